#ifndef VORNIX_SYNC_OBJECT_NAME_H_
#define VORNIX_SYNC_OBJECT_NAME_H_

// RootHash and ObjectName: the names on which every program of an install meets the bootstrap's
// cross-process objects, derived from the install root alone.

#include <cstdint>
#include <string>

namespace vornix {

inline constexpr uint64_t kRootHashBasis = 0x14650FB0739D0383ULL;
inline constexpr uint64_t kRootHashPrime = 0x100000001B3ULL;

// FNV-1a over UTF-16 code units with ASCII letters lower-cased, from kRootHashBasis.
uint64_t RootHash(const std::u16string& root);
// The root's UTF-16 units as the platform layer gives them (platform::PathUnits: on Windows the
// exact units of the WTF-8 text, on Linux its UTF-8 decoding where a byte outside a well-formed
// sequence becomes the unit 0xDC00 + byte), then hashed as above, so other programs derive
// equal names.
uint64_t RootHash(const std::string& root);

// "Local\VornixMicroClient-" + purpose + "-" + RootHash(root) in decimal.
std::string ObjectName(const std::string& purpose, const std::string& root);

}  // namespace vornix

#endif  // VORNIX_SYNC_OBJECT_NAME_H_
