// The Windows hand-off mark: a named mutex each holder keeps a handle to and never owns.

#include "platform/shared_mark.h"

#include <windows.h>

#include "platform/fault.h"
#include "platform/windows/object_directory.h"

namespace vornix::platform {

bool SharedMark::Hold(const std::string& object_name) {
  Release();
  std::wstring wide;
  if (!WideObjectName(object_name, wide)) return false;
  if (InjectFault(FaultCall::kOpen)) return false;
  // Created or opened, never owned: the handle alone keeps the object, and so the mark, alive.
  UniqueObjectHandle handle(CreateMutexW(nullptr, FALSE, wide.c_str()));
  if (!handle.valid()) return false;
  handle_ = std::move(handle);
  return true;
}

void SharedMark::Release() { handle_.Reset(); }

bool SharedMarkHeld(const std::string& object_name) {
  std::wstring wide;
  if (!WideObjectName(object_name, wide)) return false;
  UniqueObjectHandle handle(OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str()));
  return handle.valid();
}

}  // namespace vornix::platform
