// How each kind of Windows handle is closed.

#include "platform/unique_handle.h"

#include <windows.h>

#include <type_traits>

namespace vornix::platform {

static_assert(std::is_same_v<HANDLE, NativeHandle>, "a native handle is a HANDLE");

void FileHandleTraits::Close(Type handle) { CloseHandle(handle); }

void ObjectHandleTraits::Close(Type handle) { CloseHandle(handle); }

void SearchHandleTraits::Close(Type handle) { FindClose(handle); }

}  // namespace vornix::platform
