#ifndef VORNIX_TESTS_SUPPORT_TEMP_DIR_H_
#define VORNIX_TESTS_SUPPORT_TEMP_DIR_H_

// Temporary directories that clean up after themselves, a runtime directory of a test's own, and
// small file helpers that fail the test with the native error.

#include <map>
#include <optional>
#include <string>

namespace vornix::testing {

// Makes a new directory named prefix + random letters under $TMPDIR (or /tmp; on Windows the
// system's temporary directory) and returns its path; empty, with a test failure, when it cannot.
std::string MakeUniqueDirectory(const std::string& prefix);

// A fresh directory from MakeUniqueDirectory, removed with everything in it at the end of scope.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // JoinPath(path(), name).
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

// Points XDG_RUNTIME_DIR (and so the object directory) elsewhere, or unsets it when value is
// empty, for its lifetime; the old value is put back afterwards.
class ScopedRuntimeDir {
 public:
  explicit ScopedRuntimeDir(const std::optional<std::string>& value);
  ~ScopedRuntimeDir();
  ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
  ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

 private:
  std::optional<std::string> old_;
};

// Small file helpers for tests; each fails the current test with the native error on failure.
void WriteFileOrDie(const std::string& path, const std::string& content);
std::string ReadFileOrDie(const std::string& path);
void MakeDirectories(const std::string& path);
// Every entry of a directory by name, with its content ("<directory>" for a directory), so a
// test can show that nothing was written.
std::map<std::string, std::string> DirectoryContents(const std::string& directory);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_TEMP_DIR_H_
