#ifndef VORNIX_FS_HEX_H_
#define VORNIX_FS_HEX_H_

// Lowercase hexadecimal, the one form in which the install spells digests, keys and tokens: one
// place for it, so that no two spellings differ.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornix {

// Appends each byte as two characters of "0123456789abcdef", high four bits first.
void AppendLowercaseHex(const uint8_t* bytes, size_t count, std::string& out);

}  // namespace vornix

#endif  // VORNIX_FS_HEX_H_
