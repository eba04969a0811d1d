#ifndef VORNIX_TESTS_SUPPORT_WINDOWS_OWNER_ALONE_H_
#define VORNIX_TESTS_SUPPORT_WINDOWS_OWNER_ALONE_H_

// The check of an owner-only security descriptor, shared by the secret file tests.

#include <windows.h>

namespace vornix::testing {

// Protected from inheritance, owned by this user, one ACE that grants this user alone.
void ExpectOwnerOnly(PSECURITY_DESCRIPTOR descriptor);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_WINDOWS_OWNER_ALONE_H_
