#ifndef VORNIX_TESTS_SUPPORT_TRUST_STATEMENT_H_
#define VORNIX_TESTS_SUPPORT_TRUST_STATEMENT_H_

// Trust statements for tests: the tests' keys by name, and statements made in the one form and
// signed.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_io.h"
#include "manifest/trust_statement.h"

namespace vornix::testing {

// The tests' keys in tests/data by name ("test", "test_second", "test_root"): the private key
// that SignBytes takes and the public key blob.
std::string TestKeyPrivatePath(const std::string& name);
std::string TestKeyBlobPath(const std::string& name);
ByteBuffer TestKeyBlob(const std::string& name);
// The fingerprint the tools print for the key.
std::string TestKeyFingerprint(const std::string& name);

struct SignedStatement {
  std::string text;
  ByteBuffer signature;
};

// A statement listing the named keys with their caps (kNoCap for none), in the one form the
// format allows, signed with the named key (the root key unless said otherwise).
SignedStatement MakeStatement(uint64_t serial,
                              const std::vector<std::pair<std::string, uint64_t>>& keys,
                              const std::string& signer = "test_root");

// Writes trust.txt and trust.sig into root directly, as a damaged or hostile disk could.
void WriteStatementFiles(const std::string& root, const SignedStatement& statement);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_TRUST_STATEMENT_H_
