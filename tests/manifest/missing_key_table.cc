#include "platform/resource.h"

namespace vornix::platform {
namespace {

// A well-formed key under the wrong id: the lookup is by type and id alone, so it is not found.
alignas(4) constexpr unsigned char kNotTheKey[283] = {0x52, 0x53, 0x41, 0x31};

constexpr ResourceEntry kEntries[] = {
    {kResourceTypeRcdata, 102, kNotTheKey, sizeof(kNotTheKey)},
};

}  // namespace

const ResourceTable kResourceTable = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

}  // namespace vornix::platform
