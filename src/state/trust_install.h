#ifndef VORNIX_STATE_TRUST_INSTALL_H_
#define VORNIX_STATE_TRUST_INSTALL_H_

// The installer of a new trust statement: under the state lock, only a statement the root key
// signed with a higher serial, written so that a crash leaves a pair that verifies.

#include <cstdint>
#include <string>

#include "fs/file_io.h"
#include "manifest/trust.h"

namespace vornix {

enum class TrustInstallResult {
  kInstalled,
  kNoRootKey,        // this program has no root key, so it can vouch for no statement
  kRefused,          // the text or the signature does not make a statement the root key signed
  kNotNewer,         // the installed statement's serial is as high or higher
  kLockTimeout,      // the state lock was not taken in time
  kLockUnavailable,  // the state lock cannot be made or opened, so nothing was waited for
  kWriteFailed,      // a write or rename failed; the old statement or the new one stands
};

// Installs trust.txt and trust.sig in the install root when the pair verifies against this
// program's root key and its serial is higher than that of the statement installed now (any
// serial replaces a statement that is missing or no longer verifies), and never one below the
// lowest serial of the build. Under the state lock, waited for at most timeout_ms: both files are
// written in full under temporary names and flushed, the install root is flushed, then
// trust.sig.new is renamed over trust.sig and trust.new over trust.txt, each rename made
// durable. A crash between the renames leaves the new trust.sig beside trust.new, which
// every reader then takes for the statement; an install that finds that pair finishes its rename
// first, so that a crash never leaves only a pair that does not verify.
TrustInstallResult InstallTrustStatement(const std::string& root, const ByteBuffer& text,
                                         const ByteBuffer& signature, uint32_t timeout_ms);

// The same with a root key (a null key is a build without one) and a lowest serial the caller
// holds (tests).
TrustInstallResult InstallTrustStatementWithKey(const std::string& root, const ByteBuffer& text,
                                                const ByteBuffer& signature, uint32_t timeout_ms,
                                                const unsigned char* root_blob,
                                                size_t root_blob_bytes,
                                                uint64_t lowest_serial = LowestTrustSerial());

}  // namespace vornix

#endif  // VORNIX_STATE_TRUST_INSTALL_H_
