#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vornix::testing {

ScopedTempDir::ScopedTempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/vornix-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code error;
  // Tests make files unreadable or directories read-only; give the owner access back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  std::filesystem::remove_all(path_, error);
}

std::string ScopedTempDir::Join(const std::string& name) const { return path_ + "/" + name; }

ScopedRuntimeDir::ScopedRuntimeDir(const std::optional<std::string>& value) {
  if (const char* old = getenv("XDG_RUNTIME_DIR")) old_ = old;
  if (value) {
    setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

ScopedRuntimeDir::~ScopedRuntimeDir() {
  if (old_) {
    setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

void WriteFileOrDie(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) ADD_FAILURE() << "writing " << path << ": " << std::strerror(errno);
}

std::string ReadFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "reading " << path << ": " << std::strerror(errno);
    return {};
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void MakeDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) ADD_FAILURE() << "mkdir " << path << ": " << error.message();
}

std::map<std::string, std::string> DirectoryContents(const std::string& directory) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    contents[entry.path().filename().string()] =
        entry.is_directory() ? "<directory>" : ReadFileOrDie(entry.path().string());
  }
  return contents;
}

}  // namespace vornix::testing
