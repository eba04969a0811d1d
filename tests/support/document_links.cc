// DeadDocumentLinks over the Markdown files of a folder.

#include "support/document_links.h"

#include <filesystem>
#include <regex>
#include <system_error>

#include "support/temp_dir.h"

namespace vornix::testing {

std::vector<std::string> DeadDocumentLinks(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::regex link(R"(\]\(([^)#\s]+)(#[^)]*)?\))");
  std::vector<std::string> dead;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(folder), error)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".md") continue;
    const std::string text = ReadFileOrDie(entry.path().string());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      if (target.find("://") != std::string::npos) continue;
      if (!fs::exists(entry.path().parent_path() / fs::path(target))) {
        dead.push_back(entry.path().string() + " links to " + target);
      }
    }
  }
  if (error) dead.push_back(folder + ": cannot be listed: " + error.message());
  return dead;
}

}  // namespace vornix::testing
