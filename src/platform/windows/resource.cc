// The Windows form of resource.h: the image's own RCDATA resources, and another image's read by
// LoadLibraryExW as a data file.

#include "platform/resource.h"

#include <windows.h>

#include <memory>
#include <type_traits>

#include "base/refusal.h"
#include "platform/refusal_reason.h"
#include "platform/windows/wide.h"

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

struct ModuleFreer {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

std::string ResourceName(uint16_t type, uint16_t id) {
  return (type == kResourceTypeRcdata ? std::string("RCDATA") : "type " + std::to_string(type)) +
         " resource " + std::to_string(id);
}

}  // namespace

// The resources are the image's own, compiled from a .rc file; a ResourceEntry pointer here is
// the system's HRSRC and is never dereferenced.
// An image that cannot be named has no key: a null module would be the host program's.
const ResourceEntry* FindEmbeddedResource(uint16_t type, uint16_t id) {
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

ProgramResourceResult ReadProgramResource(const std::string& path, uint16_t type, uint16_t id,
                                          std::vector<uint8_t>& bytes) {
  std::wstring wide;
  if (!WidenWtf8(path, wide)) {
    RefuseFor(RefusalReason::kNotWtf8, path);
    return ProgramResourceResult::kRefused;
  }
  // Mapped as data and as an image's resources only: no code of it runs, no DLL it imports is
  // loaded, and the full path means no search.
  const UniqueModule image(LoadLibraryExW(
      wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (image == nullptr) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      RefuseFor(RefusalReason::kMissing, path);
    } else {
      Refuse([&] { return path + ": not a program image that can be read"; });
    }
    return ProgramResourceResult::kRefused;
  }
  const HRSRC found = FindResourceW(image.get(), MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
  const DWORD size = found == nullptr ? 0 : ::SizeofResource(image.get(), found);
  const HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(image.get(), found);
  const auto* data =
      loaded == nullptr ? nullptr : static_cast<const uint8_t*>(::LockResource(loaded));
  if (data == nullptr) {
    Refuse([&] { return path + ": has no " + ResourceName(type, id); });
    return ProgramResourceResult::kRefused;
  }
  bytes.assign(data, data + size);
  return ProgramResourceResult::kRead;
}

}  // namespace vornix::platform
