#ifndef VORNIX_SDK_C_STATE_H_
#define VORNIX_SDK_C_STATE_H_

// Where each field of the state table lies in the client library's C record, and the copies
// between that record and StateRecord, which touch only the fields that lie wholly within the
// caller's record: the one place that knows both forms, shared by the library, vornix-state and
// the library's tests.

#include <array>
#include <cstddef>
#include <cstdint>

#include "state/state_record.h"
#include "vornix/client.h"

namespace vornix {

// A field of vornix_state: exactly one of wide and narrow is set, as in its StateField, and a
// record of at least end bytes holds it.
struct CStateMember {
  uint64_t vornix_state::*wide;
  uint32_t vornix_state::*narrow;
  size_t end;
};

// In the order of kStateFields. A field added later comes after attempts, so that every record a
// caller made before holds a prefix of the fields.
inline constexpr std::array<CStateMember, kStateFields.size()> kCStateMembers = {{
    {&vornix_state::current, nullptr, offsetof(vornix_state, current) + sizeof(uint64_t)},
    {&vornix_state::previous, nullptr, offsetof(vornix_state, previous) + sizeof(uint64_t)},
    {&vornix_state::pending, nullptr, offsetof(vornix_state, pending) + sizeof(uint64_t)},
    {&vornix_state::bad, nullptr, offsetof(vornix_state, bad) + sizeof(uint64_t)},
    {&vornix_state::highest, nullptr, offsetof(vornix_state, highest) + sizeof(uint64_t)},
    {nullptr, &vornix_state::attempts, offsetof(vornix_state, attempts) + sizeof(uint32_t)},
}};

constexpr bool CStateMembersMatchTheTable() {
  for (size_t i = 0; i < kStateFields.size(); ++i) {
    if ((kCStateMembers[i].wide != nullptr) != (kStateFields[i].wide != nullptr)) return false;
    if (i > 0 && kCStateMembers[i].end <= kCStateMembers[i - 1].end) return false;
  }
  return true;
}
static_assert(CStateMembersMatchTheTable(), "vornix_state and kStateFields list other fields");

// The record of the first library, its six fields: what every call without a size reads and
// writes, whatever fields later libraries add, so that a program built then keeps working.
inline constexpr size_t kFirstCStateSize = kCStateMembers[5].end;

// Stores the fields that lie wholly within the first size bytes of state; the rest of the
// caller's bytes are not touched.
inline void ToC(const StateRecord& record, vornix_state* state, size_t size) {
  for (size_t i = 0; i < kStateFields.size(); ++i) {
    const CStateMember& member = kCStateMembers[i];
    if (member.end > size) continue;
    const uint64_t value = StateFieldValue(record, kStateFields[i]);
    if (member.wide != nullptr) {
      state->*member.wide = value;
    } else {
      state->*member.narrow = static_cast<uint32_t>(value);
    }
  }
}

// The record of the fields that lie wholly within the first size bytes of state; the others
// keep the values of base.
inline StateRecord FromC(const vornix_state& state, size_t size, StateRecord base = {}) {
  for (size_t i = 0; i < kStateFields.size(); ++i) {
    const CStateMember& member = kCStateMembers[i];
    if (member.end > size) continue;
    SetStateFieldValue(base, kStateFields[i],
                       member.wide != nullptr ? state.*member.wide : state.*member.narrow);
  }
  return base;
}

// A whole record of this library.
inline StateRecord FromC(const vornix_state& state) { return FromC(state, sizeof(vornix_state)); }

inline vornix_state ToC(const StateRecord& record) {
  vornix_state state{};
  ToC(record, &state, sizeof(state));
  return state;
}

}  // namespace vornix

#endif  // VORNIX_SDK_C_STATE_H_
