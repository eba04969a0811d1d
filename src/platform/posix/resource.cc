// The embedded resources, looked up in the table the build links in: a POSIX image has no
// resource section of its own to read.
#include "platform/resource.h"

namespace vornix::platform {

const ResourceEntry* FindEmbeddedResource(uint16_t type, uint16_t id) {
  for (size_t i = 0; i < kResourceTable.count; ++i) {
    const ResourceEntry& entry = kResourceTable.entries[i];
    if (entry.type == type && entry.id == id) return &entry;
  }
  return nullptr;
}

size_t SizeofResource(const ResourceEntry* resource) {
  return resource == nullptr ? 0 : resource->size;
}

const unsigned char* LockResource(const ResourceEntry* resource) {
  return resource == nullptr ? nullptr : resource->data;
}

ProgramResourceResult ReadProgramResource(const std::string&, uint16_t, uint16_t,
                                          std::vector<uint8_t>&) {
  return ProgramResourceResult::kInWholeFile;
}

}  // namespace vornix::platform
