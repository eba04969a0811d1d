// MakeStatement and the tests' key files.

#include "support/trust_statement.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fs/path.h"
#include "manifest/key_fingerprint.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace vornix::testing {

std::string TestKeyPrivatePath(const std::string& name) {
  return std::string(VORNIX_TEST_DATA_DIR) + "/" + name + "_private_key.pem";
}

std::string TestKeyBlobPath(const std::string& name) {
  return std::string(VORNIX_TEST_DATA_DIR) + "/" + name + "_public_key.blob";
}

ByteBuffer TestKeyBlob(const std::string& name) {
  const std::string bytes = ReadFileOrDie(TestKeyBlobPath(name));
  return ByteBuffer(bytes.begin(), bytes.end());
}

std::string TestKeyFingerprint(const std::string& name) {
  const ByteBuffer blob = TestKeyBlob(name);
  return KeyFingerprint(blob.data(), blob.size());
}

SignedStatement MakeStatement(uint64_t serial,
                              const std::vector<std::pair<std::string, uint64_t>>& keys,
                              const std::string& signer) {
  TrustStatement statement;
  statement.serial = serial;
  for (const auto& [name, cap] : keys) {
    TrustedKey key;
    const ByteBuffer blob = TestKeyBlob(name);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. The copy below is therefore bounded by the smaller of the two sizes: a key file of
    // the wrong length fails the test without reading or writing past either buffer.
    EXPECT_EQ(blob.size(), key.blob.size()) << name;
    std::copy_n(blob.begin(), std::min(blob.size(), key.blob.size()), key.blob.begin());
    key.cap = cap;
    statement.keys.push_back(key);
  }
  // Orders the keys by their blob bytes, so callers may name them in any order. Nothing is merged:
  // a name given twice gives two entries.
  std::sort(statement.keys.begin(), statement.keys.end(),
            [](const TrustedKey& a, const TrustedKey& b) { return a.blob < b.blob; });
  SignedStatement signed_statement;
  // The text has to be final before it is signed, because the signature is made over exactly these
  // bytes.
  EXPECT_TRUE(FormatTrustStatement(statement, signed_statement.text));
  signed_statement.signature =
      SignBytes(ByteBuffer(signed_statement.text.begin(), signed_statement.text.end()),
                TestKeyPrivatePath(signer));
  return signed_statement;
}

// Checks nothing, so a test can alter the text or the signature after MakeStatement and still have
// the mismatched pair written.
void WriteStatementFiles(const std::string& root, const SignedStatement& statement) {
  WriteFileOrDie(JoinPath(root, kTrustStatementFile), statement.text);
  WriteFileOrDie(JoinPath(root, kTrustSignatureFile),
                 std::string(statement.signature.begin(), statement.signature.end()));
}

}  // namespace vornix::testing
