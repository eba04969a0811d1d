#ifndef VORNIX_PLATFORM_POSIX_NATIVE_HANDLE_H_
#define VORNIX_PLATFORM_POSIX_NATIVE_HANDLE_H_

namespace vornix::platform {

// On Linux every kind of handle is a descriptor, closed with close; -1 is none.
using NativeHandle = int;

struct DescriptorTraits {
  using Type = int;
  static constexpr int Invalid() { return -1; }
  static constexpr bool IsValid(int fd) { return fd >= 0; }
  static void Close(int fd);
};

using FileHandleTraits = DescriptorTraits;
using ObjectHandleTraits = DescriptorTraits;

template <typename Traits>
class ScopedHandle;

// The Linux backend's own name for its owner, the same type as both portable owners.
using UniqueFd = ScopedHandle<DescriptorTraits>;

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_NATIVE_HANDLE_H_
