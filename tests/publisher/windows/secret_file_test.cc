// The access list the create of a private key file is given, tested as given: Wine keeps no
// access list with the file, so the portable test cannot always read it back.

#include "publisher/secret_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/owner_only_security.h"
#include "support/windows/owner_alone.h"

namespace vornix::platform {
namespace {

using testing::ExpectOwnerOnly;

// The descriptor the create is given; it is what Windows stores with the new file.
TEST(SecretFileTest, CreatesWithAnAccessListForItsOwnerAlone) {
  OwnerOnlySecurity security;
  ASSERT_TRUE(security.Make());
  ASSERT_EQ(security.attributes()->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(security.attributes()->bInheritHandle);
  ExpectOwnerOnly(security.attributes()->lpSecurityDescriptor);
}

}  // namespace
}  // namespace vornix::platform
