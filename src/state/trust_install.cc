// The checks and the writes and renames of InstallTrustStatement.

#include "state/trust_install.h"

#include "base/refusal.h"
#include "fs/path.h"
#include "manifest/trust.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "sync/state_lock.h"

namespace vornix {

TrustInstallResult InstallTrustStatementWithKey(const std::string& root, const ByteBuffer& text,
                                                const ByteBuffer& signature, uint32_t timeout_ms,
                                                const unsigned char* root_blob,
                                                size_t root_blob_bytes, uint64_t lowest_serial) {
  if (root_blob == nullptr) {
    Refuse("this program has no root key, so it installs no trust statement");
    return TrustInstallResult::kNoRootKey;
  }
  TrustStatement offered;
  if (text.size() > kMaxTrustStatementBytes) {
    Refuse("the statement is larger than a trust statement can be");
    return TrustInstallResult::kRefused;
  }
  if (!VerifyTrustStatement(root_blob, root_blob_bytes, text, signature, offered)) {
    return TrustInstallResult::kRefused;
  }
  if (offered.serial < lowest_serial) {
    Refuse([&] {
      return "the statement's serial " + DecimalU64(offered.serial) + " is below " +
             DecimalU64(lowest_serial) + ", the lowest serial this program takes";
    });
    return TrustInstallResult::kRefused;
  }

  StateLock lock("state", root, timeout_ms);
  if (!lock.IsHeld()) {
    return lock.WasMade() ? TrustInstallResult::kLockTimeout : TrustInstallResult::kLockUnavailable;
  }
  const TrustPolicy installed =
      LoadTrustPolicyWithKeys(root, nullptr, 0, root_blob, root_blob_bytes, lowest_serial);
  const std::string text_path = JoinPath(root, kTrustStatementFile);
  const std::string signature_path = JoinPath(root, kTrustSignatureFile);
  const std::string new_text_path = JoinPath(root, kTrustStatementNewFile);
  const std::string new_signature_path = JoinPath(root, kTrustSignatureNewFile);
  // The pair a crash left is the statement in force: its text takes its place first, whatever is
  // offered, or reusing trust.new could leave no verifying pair after a second crash.
  if (installed.source == TrustSource::kStatement && installed.statement_path == new_text_path &&
      !platform::MoveFileDurably(new_text_path, text_path)) {
    return TrustInstallResult::kWriteFailed;
  }
  if (installed.source == TrustSource::kStatement && offered.serial <= installed.statement.serial) {
    Refuse([&] {
      return "the statement's serial " + std::to_string(offered.serial) +
             " is not higher than the installed serial " +
             std::to_string(installed.statement.serial);
    });
    return TrustInstallResult::kNotNewer;
  }

  platform::RemoveFile(new_text_path);
  platform::RemoveFile(new_signature_path);
  // The root is flushed before trust.sig is replaced: a file system may keep that rename through
  // a power cut and lose the creation of trust.new, which would leave the old text beside the new
  // signature, a broken statement.
  if (!WriteNewFile(new_text_path, text) || !WriteNewFile(new_signature_path, signature) ||
      !platform::SyncDirectoryEntries(root) ||
      !platform::MoveFileDurably(new_signature_path, signature_path) ||
      !platform::MoveFileDurably(new_text_path, text_path)) {
    return TrustInstallResult::kWriteFailed;
  }
  return TrustInstallResult::kInstalled;
}

TrustInstallResult InstallTrustStatement(const std::string& root, const ByteBuffer& text,
                                         const ByteBuffer& signature, uint32_t timeout_ms) {
  size_t root_blob_bytes = 0;
  const unsigned char* root_blob = EmbeddedRootKey(root_blob_bytes);
  return InstallTrustStatementWithKey(root, text, signature, timeout_ms, root_blob,
                                      root_blob_bytes);
}

}  // namespace vornix
