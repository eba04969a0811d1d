#ifndef VORNIX_TESTS_SUPPORT_OPEN_WATCH_H_
#define VORNIX_TESTS_SUPPORT_OPEN_WATCH_H_

// Whether anything opened a file, for tests that prove a file was never read.

#include <string>

namespace vornix::testing {

// Watches one file with inotify and tells whether anything opened it, whatever the opener's code.
// Windows has no such notice (and Wine none either): there Available() is false, and the tests
// that need it leave that one check out and say so.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool Available() const;
  bool Opened() const;

 private:
  int fd_;
};

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_OPEN_WATCH_H_
