#ifndef VORNIX_TESTS_STATE_OPENSSL_DIGEST_H_
#define VORNIX_TESTS_STATE_OPENSSL_DIGEST_H_

// The state file form of a text, its checksum made outside the code under test.

#include <string>

#include "support/signing.h"

namespace vornix::testing {

// The state file form of a state text, checksummed outside the code under test.
inline std::string StateFileOf(const std::string& text) {
  return text + "checksum=" + ReferenceSha256Hex(text) + "\n";
}

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_STATE_OPENSSL_DIGEST_H_
