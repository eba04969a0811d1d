#ifndef VORNIX_TESTS_SUPPORT_C_STATE_H_
#define VORNIX_TESTS_SUPPORT_C_STATE_H_

// The client library's C state record as the inner layers' StateRecord, so that the library's
// tests compare records with the same type the state tests use.

#include "sdk/c_state.h"

namespace vornix::testing {

using vornix::FromC;

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_C_STATE_H_
