#ifndef VORNIX_TESTS_SUPPORT_C_STATE_H_
#define VORNIX_TESTS_SUPPORT_C_STATE_H_

// The client library's C state record as the inner layers' StateRecord, so that the library's
// tests compare records with the same type the state tests use.

#include "state/state_record.h"
#include "vornix/client.h"

namespace vornix::testing {

inline StateRecord FromC(const vornix_state& s) {
  return {s.current, s.previous, s.pending, s.bad, s.highest, s.attempts};
}

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_C_STATE_H_
