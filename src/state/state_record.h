#ifndef VORNIX_STATE_STATE_RECORD_H_
#define VORNIX_STATE_STATE_RECORD_H_

// The state record, its field table, its invariants and its file form: the one place that says
// what a field is called, how large it may be and who may change it, which the reader, the
// writer, the tools and the client library all loop over.

#include <array>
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

// What a writer of the state may do to a field, beyond carrying it over from a file it read.
enum class StateWrite {
  kSets,    // any value within the invariants
  kRaises,  // only to a larger value
  kClears,  // only to 0
};

// One field of the record. Exactly one of wide and narrow names its member.
struct StateField {
  const char* name;               // as spelt in the state file and by every tool
  uint64_t StateRecord::*wide;    // a 64-bit member
  uint32_t StateRecord::*narrow;  // a 32-bit member
  bool never_zero;                // 0 breaks an invariant
  uint64_t at_most;               // a fixed bound of the invariants; UINT64_MAX for none
  bool within_highest;            // at most highest
  StateWrite bootstrap;           // at a rollback or a recovery
  StateWrite library;             // by the client library's promote and confirm
  StateWrite tool;                // by vornix-state set and vornix_state_update's change
};

// The fields in record order, which is also their order in the state file and in every listing.
inline constexpr std::array<StateField, 6> kStateFields = {{
    {"current", &StateRecord::current, nullptr, true, UINT64_MAX, true, StateWrite::kSets,
     StateWrite::kSets, StateWrite::kSets},
    {"previous", &StateRecord::previous, nullptr, false, UINT64_MAX, true, StateWrite::kClears,
     StateWrite::kSets, StateWrite::kSets},
    {"pending", &StateRecord::pending, nullptr, false, UINT64_MAX, true, StateWrite::kClears,
     StateWrite::kSets, StateWrite::kSets},
    {"bad", &StateRecord::bad, nullptr, false, UINT64_MAX, true, StateWrite::kSets,
     StateWrite::kClears, StateWrite::kSets},
    {"highest", &StateRecord::highest, nullptr, true, UINT64_MAX, false, StateWrite::kRaises,
     StateWrite::kRaises, StateWrite::kSets},
    {"attempts", nullptr, &StateRecord::attempts, false, 2, false, StateWrite::kClears,
     StateWrite::kClears, StateWrite::kSets},
}};

// The field the others are bounded by.
inline constexpr const StateField& kHighestField = kStateFields[4];

// The largest value the field's member can hold, which bounds its number in a file.
constexpr uint64_t StateFieldWidthMax(const StateField& field) {
  return field.wide != nullptr ? UINT64_MAX : UINT32_MAX;
}

constexpr uint64_t StateFieldValue(const StateRecord& record, const StateField& field) {
  return field.wide != nullptr ? record.*field.wide : record.*field.narrow;
}

// value is at most StateFieldWidthMax(field).
constexpr void SetStateFieldValue(StateRecord& record, const StateField& field, uint64_t value) {
  if (field.wide != nullptr) {
    record.*field.wide = value;
  } else {
    record.*field.narrow = static_cast<uint32_t>(value);
  }
}

// The field of that name; null for any other name.
const StateField* FindStateField(const std::string& name);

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
