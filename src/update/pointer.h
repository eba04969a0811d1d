#ifndef VORNIX_UPDATE_POINTER_H_
#define VORNIX_UPDATE_POINTER_H_

// The channel's signed pointer to its newest version, and the rules by which an updater takes it
// (its serial only grows, it expires, it binds the manifest and the index).

#include <cstdint>
#include <string>

#include "fs/file_io.h"
#include "manifest/trust.h"

namespace vornix {

// The channel's pointer, pointer.txt with its 256-byte signature pointer.sig: the one small,
// short-cached file that names the newest version. Its serial only grows (an older pointer served
// again is refused), it expires (a channel frozen by whoever serves it is refused once the
// pointer's time is up), and it names the digests of the version's manifest and chunk index, so
// that nothing served beside it can be mixed in from another version.
inline constexpr char kPointerFile[] = "pointer.txt";
inline constexpr char kPointerSignatureFile[] = "pointer.sig";
inline constexpr uint64_t kMaxPointerBytes = 1024;

struct ChannelPointer {
  uint64_t serial = 0;          // at least 1
  uint64_t sequence = 0;        // the newest version, at least 2
  uint64_t expires = 0;         // seconds since 1970-01-01 00:00 UTC, at least 1
  std::string manifest_sha256;  // of the version's manifest.txt, 64 lowercase hex digits
  std::string index_sha256;     // of the version's index.txt, 64 lowercase hex digits
};

// Parses pointer.txt. Exactly one text stands for a pointer, the one FormatPointer writes:
// "VORNIX-POINTER-1", then "serial=", "sequence=", "expires=", "manifest=" and "index=" lines in
// this order, numbers in their shortest decimal form, every line ended by a line feed and nothing
// after the last. pointer must be freshly constructed; discard it on false (a reason is given).
bool ParsePointer(const ByteBuffer& text, ChannelPointer& pointer);

// The text of a pointer; ParsePointer gives the same pointer back when its fields are in range.
std::string FormatPointer(const ChannelPointer& pointer);

// Whether signature is a signature of text by a key the install's trust rule accepts for a
// version of the given sequence: the signing key when no statement is in force, one of the
// statement's keys whose cap is at least sequence when one is, and none under a broken statement.
bool VerifyUnderTrustPolicy(const TrustPolicy& policy, const ByteBuffer& text,
                            const ByteBuffer& signature, uint64_t sequence);

// "2027-01-04 12:30:00 UTC" for seconds since 1970-01-01 00:00 UTC.
std::string UtcTimeText(uint64_t seconds);

}  // namespace vornix

#endif  // VORNIX_UPDATE_POINTER_H_
