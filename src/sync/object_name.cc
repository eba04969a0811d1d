// RootHash over UTF-16 units and ObjectName over it.

#include "sync/object_name.h"

#include "fs/path.h"
#include "platform/path_text.h"

namespace vornix {
namespace {

constexpr char kObjectNamePrefix[] = "Local\\VornixMicroClient-";

}  // namespace

uint64_t RootHash(const std::u16string& root) {
  uint64_t hash = kRootHashBasis;
  for (char16_t unit : root) {
    // Only A to Z are folded, so C:\App and c:\app meet on one object, while other letters keep
    // their case.
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + (u'a' - u'A'));
    // The whole 16-bit unit goes in at one step; hashing its two bytes separately would give
    // another name.
    hash ^= static_cast<uint64_t>(unit);
    hash *= kRootHashPrime;
  }
  return hash;
}

uint64_t RootHash(const std::string& root) { return RootHash(platform::PathUnits(root)); }

std::string ObjectName(const std::string& purpose, const std::string& root) {
  return kObjectNamePrefix + purpose + "-" + DecimalU64(RootHash(root));
}

}  // namespace vornix
