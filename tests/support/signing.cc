// The tests' key files and their fingerprints.

#include "support/signing.h"

#include "manifest/key_fingerprint.h"
#include "support/temp_dir.h"

namespace vornix::testing {

std::string TestPrivateKeyPath() {
  return std::string(VORNIX_TEST_DATA_DIR) + "/test_private_key.pem";
}

ByteBuffer TestPublicKeyBlob() {
  // An unreadable file fails the test and yields an empty blob, since ReadFileOrDie returns after
  // reporting.
  std::string blob = ReadFileOrDie(std::string(VORNIX_TEST_DATA_DIR) + "/test_public_key.blob");
  return ByteBuffer(blob.begin(), blob.end());
}

std::string FileKeyFingerprint(const std::string& path) {
  // The file's raw bytes are hashed as they stand, with no parsing of the key first.
  const std::string bytes = ReadFileOrDie(path);
  return KeyFingerprint(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace vornix::testing
