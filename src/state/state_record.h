#ifndef VORNIX_STATE_STATE_RECORD_H_
#define VORNIX_STATE_STATE_RECORD_H_

// The state record and state.txt's form: the six fields, their invariants, and the one text of a
// record with its checksum line.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornix {

inline constexpr uint64_t kMaxStateFileBytes = 2048;
inline constexpr size_t kStateChecksumLineBytes = 74;
inline constexpr size_t kStateTextBufferBytes = 512;

// The defaults are a new install: the baseline version is current and highest.
struct StateRecord {
  uint64_t current = 1;
  uint64_t previous = 0;
  uint64_t pending = 0;
  uint64_t bad = 0;
  uint64_t highest = 1;
  uint32_t attempts = 0;

  friend bool operator==(const StateRecord&, const StateRecord&) = default;
};

// Whether the record satisfies the invariants that every state file must hold.
bool SatisfiesStateInvariants(const StateRecord& record);

// The first invariant the record breaks, in the reader's order, as a short text ("current is 0",
// "previous is greater than highest"); null when it satisfies them all.
const char* BrokenStateInvariant(const StateRecord& record);

// Lines 1 to 7 of the state file form of the record; false when formatting fails.
bool FormatStateText(const StateRecord& record, std::string& text);

// The whole state file form: the state text and its checksum line.
bool FormatStateFile(const StateRecord& record, std::string& file);

// Tests bytes as a state file: true exactly when they are the state file form of a record that
// satisfies the invariants, and then that record is stored; record is untouched otherwise.
bool ParseStateFileBytes(const uint8_t* data, size_t size, StateRecord& record);

// Reads the state file at path; the record is filled only on true and untouched otherwise.
bool ReadStateFile(const std::string& path, StateRecord& record);

// ReadStateFile of the install root's state.txt.
bool LoadState(const std::string& root, StateRecord& record);

}  // namespace vornix

#endif  // VORNIX_STATE_STATE_RECORD_H_
