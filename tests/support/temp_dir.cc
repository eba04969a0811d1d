// Unique temporary directories and the file helpers.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fs/path.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/random.h"

namespace vornix::testing {
namespace {

// $TMPDIR when it holds an absolute Linux path, else /tmp; on Windows the system's temporary
// directory, without its trailing backslash.
std::string TemporaryBase() {
  std::string base;
  // The separator tells the platforms apart at run time, so both branches compile everywhere.
  if (platform::PathSeparator() != '/') {
    std::string windows = std::filesystem::temp_directory_path().string();
    while (!windows.empty() && platform::IsPathSeparator(windows.back())) windows.pop_back();
    return windows;
  }
  // The empty check must come before base[0]. A relative value is passed over, as it would depend
  // on the working directory.
  if (platform::ReadEnvironmentVariable("TMPDIR", base) && !base.empty() && base[0] == '/') {
    return base;
  }
  return "/tmp";
}

}  // namespace

std::string MakeUniqueDirectory(const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[8];
    if (!platform::RandomBytes(random, sizeof(random))) break;
    std::string name = prefix;
    // sizeof counts the terminating NUL, so the modulus is 36: byte 40 gives index 4, 'e', and
    // byte 62 gives index 26, '0'.
    for (uint8_t byte : random) name += kLetters[byte % (sizeof(kLetters) - 1)];
    std::string path = JoinPath(TemporaryBase(), name);
    std::error_code error;
    // create_directory returns false with no error when the directory already exists, so a taken
    // name falls through to the next attempt and is never shared.
    if (std::filesystem::create_directory(path, error)) {
      // Private to the user, as mkdtemp would make it.
      std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      return path;
    }
    if (error && error != std::errc::file_exists) {
      ADD_FAILURE() << "mkdir " << path << ": " << error.message();
      break;
    }
  }
  // Reached when random bytes fail, when creation fails for a reason other than a taken name, or
  // after 100 taken names.
  ADD_FAILURE() << "no fresh temporary directory for " << prefix;
  return {};
}

ScopedTempDir::ScopedTempDir() : path_(MakeUniqueDirectory("vornix-test-")) {}

ScopedTempDir::~ScopedTempDir() {
  std::error_code error;
  // Tests make files unreadable or directories read-only; give the owner access back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  // The iterator enters a directory only on the next increment, so the access given in the loop
  // body comes in time to list it. Symbolic links are left out because permissions() follows them
  // and would change a target outside the tree. An error in opening or advancing gives the end
  // iterator, which ends the loop.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  std::filesystem::remove_all(path_, error);
}

std::string ScopedTempDir::Join(const std::string& name) const { return JoinPath(path_, name); }

ScopedRuntimeDir::ScopedRuntimeDir(const std::optional<std::string>& value) {
  std::string old;
  // old_ stays empty when the variable could not be read, which tells the destructor to remove it
  // rather than restore a value. The environment belongs to the whole process, so nested scopes
  // must end in reverse order.
  if (platform::ReadEnvironmentVariable("XDG_RUNTIME_DIR", old)) old_ = old;
  if (value) {
    platform::WriteEnvironmentVariable("XDG_RUNTIME_DIR", *value);
  } else {
    platform::RemoveEnvironmentVariable("XDG_RUNTIME_DIR");
  }
}

ScopedRuntimeDir::~ScopedRuntimeDir() {
  if (old_) {
    platform::WriteEnvironmentVariable("XDG_RUNTIME_DIR", *old_);
  } else {
    platform::RemoveEnvironmentVariable("XDG_RUNTIME_DIR");
  }
}

void WriteFileOrDie(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // A failed open or write leaves the stream in a failed state, and close flushes what is still
  // buffered, so this one check after close covers all three.
  if (!out) ADD_FAILURE() << "writing " << path << ": " << std::strerror(errno);
}

std::string ReadFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "reading " << path << ": " << std::strerror(errno);
    return {};
  }
  std::ostringstream content;
  // Inserting an empty file's buffer sets failbit on content, but str() still returns the empty
  // string, so the state is not checked.
  content << in.rdbuf();
  return content.str();
}

void MakeDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // Directories that already exist are no error, so callers may repeat the call for the same path.
  if (error) ADD_FAILURE() << "mkdir " << path << ": " << error.message();
}

std::map<std::string, std::string> DirectoryContents(const std::string& directory) {
  std::map<std::string, std::string> contents;
  // Lists one level only. This form of directory_iterator throws when the directory cannot be
  // opened.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    contents[entry.path().filename().string()] =
        entry.is_directory() ? "<directory>" : ReadFileOrDie(entry.path().string());
  }
  return contents;
}

}  // namespace vornix::testing
