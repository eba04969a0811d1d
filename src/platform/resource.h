#ifndef VORNIX_PLATFORM_RESOURCE_H_
#define VORNIX_PLATFORM_RESOURCE_H_

#include <cstddef>
#include <cstdint>

namespace vornix::platform {

inline constexpr uint16_t kResourceTypeRcdata = 10;

struct ResourceEntry {
  uint16_t type;
  uint16_t id;
  const unsigned char* data;
  size_t size;
};

struct ResourceTable {
  const ResourceEntry* entries;
  size_t count;
};

// The program's resource table. It is not part of the library: every program links exactly one
// table (the build's embedded key, or a test table), so no release build can swap it at run time.
extern const ResourceTable kResourceTable;

// Finds the resource of the given type and id; null when the program has none.
const ResourceEntry* FindResource(uint16_t type, uint16_t id);
size_t SizeofResource(const ResourceEntry* resource);
// The resource's bytes in read-only memory; they are used in place and never copied.
const unsigned char* LockResource(const ResourceEntry* resource);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_RESOURCE_H_
