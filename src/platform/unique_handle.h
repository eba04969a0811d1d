#ifndef VORNIX_PLATFORM_UNIQUE_HANDLE_H_
#define VORNIX_PLATFORM_UNIQUE_HANDLE_H_

// The backend that is built gives its own native_handle.h under this name (src/CMakeLists.txt):
// the handle types and the traits of each kind (how "none" is spelt, how it is closed).
#include "platform/native_handle.h"

namespace vornix::platform {

// Owns one handle of the kind Traits describes and closes it when it goes out of scope; the
// result of the close is ignored, because nothing useful can be done about it.
template <typename Traits>
class ScopedHandle {
 public:
  using Type = typename Traits::Type;

  ScopedHandle() = default;
  explicit ScopedHandle(Type handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Reset(); }

  Type get() const { return handle_; }
  bool valid() const { return Traits::IsValid(handle_); }
  Type Release() {
    Type handle = handle_;
    handle_ = Traits::Invalid();
    return handle;
  }
  void Reset(Type handle = Traits::Invalid()) {
    if (Traits::IsValid(handle_)) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  Type handle_ = Traits::Invalid();
};

// An open file or directory: a descriptor on Linux, a file handle on Windows.
using UniqueFileHandle = ScopedHandle<FileHandleTraits>;
// A process, a thread or a synchronisation object: a descriptor on Linux (a pidfd, a lock file, a
// FIFO), a kernel object's handle on Windows.
using UniqueObjectHandle = ScopedHandle<ObjectHandleTraits>;

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_UNIQUE_HANDLE_H_
