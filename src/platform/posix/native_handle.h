#ifndef VORNIX_PLATFORM_POSIX_NATIVE_HANDLE_H_
#define VORNIX_PLATFORM_POSIX_NATIVE_HANDLE_H_

// The POSIX backend's handle types, which the portable headers find as platform/native_handle.h:
// a descriptor for every kind, with a traits type per kind.

namespace vornix::platform {

// On a POSIX system every kind of handle is a descriptor, closed with close; -1 is none.
using NativeHandle = int;

struct DescriptorTraits {
  using Type = int;
  static constexpr int Invalid() { return -1; }
  static constexpr bool IsValid(int fd) { return fd >= 0; }
  static void Close(int fd);
};

// A file's descriptor and an object's (a lock file, a FIFO, a pidfd) close alike, but they are
// two kinds, as on Windows, so that an owner of one never passes where the other is wanted.
struct FileHandleTraits : DescriptorTraits {};
struct ObjectHandleTraits : DescriptorTraits {};

template <typename Traits>
class ScopedHandle;

// The POSIX backend's own name for what its open helpers give: the owner of a file's
// descriptor, the same type as the portable UniqueFileHandle.
using UniqueFd = ScopedHandle<FileHandleTraits>;

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_NATIVE_HANDLE_H_
