#ifndef VORNIX_PLATFORM_RESOURCE_H_
#define VORNIX_PLATFORM_RESOURCE_H_

// The program's resources: its own embedded keys, and those of another program file, which a
// support tool reads without running it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
const ResourceEntry* FindEmbeddedResource(uint16_t type, uint16_t id);
size_t SizeofResource(const ResourceEntry* resource);
// The resource's bytes in read-only memory; they are used in place and never copied.
const unsigned char* LockResource(const ResourceEntry* resource);

// How ReadProgramResource came out.
enum class ProgramResourceResult {
  kRead,     // bytes holds the resource's data
  kRefused,  // the file is no program image, cannot be read, or lacks the resource (said why)
  // The system's programs carry their resource table inside their read-only data, where nothing
  // marks an entry (Linux): the caller finds the resource by its own form among the file's bytes.
  kInWholeFile,
};

// The resource of the given type and id of the program file at path, not of the running program,
// read without starting it or running any of its code. Windows: LoadLibraryExW with
// LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE, then FindResourceW, SizeofResource,
// LoadResource and LockResource, the bytes copied out before FreeLibrary. Linux: kInWholeFile at
// once, nothing read. bytes is valid only for kRead.
ProgramResourceResult ReadProgramResource(const std::string& path, uint16_t type, uint16_t id,
                                          std::vector<uint8_t>& bytes);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_RESOURCE_H_
