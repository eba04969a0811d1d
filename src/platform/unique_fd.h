#ifndef VORNIX_PLATFORM_UNIQUE_FD_H_
#define VORNIX_PLATFORM_UNIQUE_FD_H_

namespace vornix::platform {

// What the layer hands out for an open file, lock or process: a descriptor on Linux, the value
// of a HANDLE on Windows, whose image is 32-bit only, so a handle fits an int exactly (the
// Windows backend asserts it). Kernel handles are never negative; both backends keep -1 for
// "none".
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;

// Owns one descriptor (close) or handle (CloseHandle) and closes it when it goes out of scope;
// the result of the close is ignored, because nothing useful can be done about it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(NativeHandle fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  NativeHandle get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  NativeHandle Release() {
    NativeHandle fd = fd_;
    fd_ = kNoHandle;
    return fd;
  }
  void Reset(NativeHandle fd = kNoHandle);

 private:
  NativeHandle fd_ = kNoHandle;
};

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_UNIQUE_FD_H_
