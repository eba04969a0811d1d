#include "install_root.h"

#include <filesystem>
#include <system_error>

namespace vornix::tools {

bool ResolveInstallRoot(const std::string& given, std::string& root, std::string& error) {
  std::error_code code;
  const std::filesystem::path resolved = std::filesystem::canonical(given, code);
  if (code) {
    error = given + ": " + code.message();
    return false;
  }
  if (!std::filesystem::is_directory(resolved, code)) {
    error = given + ": not a directory";
    return false;
  }
  root = resolved.string();
  return true;
}

}  // namespace vornix::tools
