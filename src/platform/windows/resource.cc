#include "platform/resource.h"

#include <windows.h>

// windows.h spells FindResource as a macro for FindResourceW; the layer's own name is meant here.
#undef FindResource

namespace vornix::platform {
namespace {

// The image that holds this code: the program itself, or the client DLL inside a host program,
// whose own resources (and key) are not the library's.
HMODULE OwnImage() {
  static const HMODULE image = [] {
    HMODULE found = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&OwnImage), &found)) {
      return HMODULE{nullptr};
    }
    return found;
  }();
  return image;
}

}  // namespace

// The resources are the image's own, compiled from a .rc file; a ResourceEntry pointer here is
// the system's HRSRC and is never dereferenced.
// An image that cannot be named has no key: a null module would be the host program's.
const ResourceEntry* FindResource(uint16_t type, uint16_t id) {
  if (OwnImage() == nullptr) return nullptr;
  return reinterpret_cast<const ResourceEntry*>(
      FindResourceW(OwnImage(), MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type)));
}

size_t SizeofResource(const ResourceEntry* resource) {
  if (resource == nullptr) return 0;
  return ::SizeofResource(OwnImage(),
                          reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(resource)));
}

const unsigned char* LockResource(const ResourceEntry* resource) {
  if (resource == nullptr) return nullptr;
  HGLOBAL loaded =
      LoadResource(OwnImage(), reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(resource)));
  if (loaded == nullptr) return nullptr;
  // The bytes stay in the image's read-only memory; they are used there and never copied.
  return static_cast<const unsigned char*>(::LockResource(loaded));
}

}  // namespace vornix::platform
