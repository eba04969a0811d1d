#ifndef VORNIX_PLATFORM_WINDOWS_NATIVE_HANDLE_H_
#define VORNIX_PLATFORM_WINDOWS_NATIVE_HANDLE_H_

// The Windows handle types and the traits of each kind of handle, found by the portable headers as
// platform/native_handle.h.

#include <cstdint>

namespace vornix::platform {

// A HANDLE, spelt as the pointer it is so that portable code never includes windows.h and its
// macros; unique_handle.cc checks that the two agree.
using NativeHandle = void*;

// CreateFileW reports failure with INVALID_HANDLE_VALUE, which is also the current process's
// pseudo-handle and must never be closed.
struct FileHandleTraits {
  using Type = NativeHandle;
  static Type Invalid() { return reinterpret_cast<Type>(static_cast<intptr_t>(-1)); }
  static bool IsValid(Type handle) { return handle != Invalid(); }
  static void Close(Type handle);  // CloseHandle
};

// CreateEventW, CreateMutexW, OpenEventW and the process and thread of CreateProcessW report
// none with NULL.
struct ObjectHandleTraits {
  using Type = NativeHandle;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type handle) { return handle != nullptr; }
  static void Close(Type handle);  // CloseHandle
};

// A directory search (FindFirstFileW) fails with INVALID_HANDLE_VALUE and ends with FindClose,
// never CloseHandle.
struct SearchHandleTraits {
  using Type = NativeHandle;
  static Type Invalid() { return FileHandleTraits::Invalid(); }
  static bool IsValid(Type handle) { return handle != Invalid(); }
  static void Close(Type handle);  // FindClose
};

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_WINDOWS_NATIVE_HANDLE_H_
