#include "platform/resource.h"

#include <windows.h>

// windows.h spells FindResource as a macro for FindResourceW; the layer's own name is meant here.
#undef FindResource

namespace vornix::platform {

// The resources are the image's own, compiled from a .rc file; a ResourceEntry pointer here is
// the system's HRSRC and is never dereferenced.
const ResourceEntry* FindResource(uint16_t type, uint16_t id) {
  return reinterpret_cast<const ResourceEntry*>(
      FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type)));
}

size_t SizeofResource(const ResourceEntry* resource) {
  if (resource == nullptr) return 0;
  return ::SizeofResource(nullptr, reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(resource)));
}

const unsigned char* LockResource(const ResourceEntry* resource) {
  if (resource == nullptr) return nullptr;
  HGLOBAL loaded =
      LoadResource(nullptr, reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(resource)));
  if (loaded == nullptr) return nullptr;
  // The bytes stay in the image's read-only memory; they are used there and never copied.
  return static_cast<const unsigned char*>(::LockResource(loaded));
}

}  // namespace vornix::platform
