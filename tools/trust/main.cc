// vornix-trust: installs a trust statement in an install through the client library's call, or
// shows the statement in force and what it means for the keys that sign versions.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "fs/file_io.h"
#include "manifest/trust.h"
#include "sync/state_lock.h"
#include "tools/common/install_root.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_command.h"
#include "tools/common/trust_report.h"
#include "vornix/client.h"

namespace {

constexpr char kToolName[] = "vornix-trust";

// The text is fixed, unlike that of vornix-state, so main can pass it on directly.
constexpr char kUsage[] =
    "usage: vornix-trust install [ROOT] TRUST_TXT TRUST_SIG\n"
    "       vornix-trust show [--json] [ROOT]\n"
    "       vornix-trust --help | --version\n"
    "\n"
    "install  installs the statement TRUST_TXT with its signature TRUST_SIG (made with\n"
    "         \"vornix-publish trust-sign\") as ROOT/trust.txt and ROOT/trust.sig, under the "
    "state\n"
    "         lock and crash-safely, when it verifies against the root key built into this\n"
    "         program and its serial is higher than the installed statement's.\n"
    "show     says which keys count for the versions of ROOT: the built-in signing key alone\n"
    "         (no root key built in, or no statement installed), the keys and caps of the\n"
    "         installed statement, or none while the statement is broken, when a start runs\n"
    "         the baseline only and saves nothing.\n"
    "\n";

int Usage(const std::string& message) { return vornix::tools::UsageError(kToolName, message); }

int Failed(const std::string& message) { return vornix::tools::Failure(kToolName, message); }

// A statement and its signature are a few kilobytes; the library judges their exact sizes.
constexpr uint64_t kInputLimit = 1 << 20;

// Reads the two files and hands their bytes to the library. This function does not look at the
// statement's contents; whether it is accepted is the answer of vornix_trust_install.
int Install(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3)
    return Usage("install needs [ROOT] TRUST_TXT TRUST_SIG");
  const std::string given = args.size() == 3 ? args[0] : ".";
  // The files are counted from the end because the root in front is optional: with three arguments
  // they are at 1 and 2, with two at 0 and 1.
  const std::string& text_path = args[args.size() - 2];
  const std::string& signature_path = args[args.size() - 1];
  std::string root;
  std::string error;
  if (!vornix::tools::ResolveInstallRoot(given, root, error)) return Failed(error);
  vornix::RefusalListener refusals;
  vornix::ByteBuffer text;
  vornix::ByteBuffer signature;
  // The listener made above supplies the reason for a failed read. The limit of 1 << 20 is 1048576
  // bytes, which bounds what is read into memory if a wrong, huge file is named.
  if (!vornix::ReadWholeFile(text_path, text, kInputLimit)) {
    return Failed(text_path + ": " + refusals.First("cannot be read"));
  }
  if (!vornix::ReadWholeFile(signature_path, signature, kInputLimit)) {
    return Failed(signature_path + ": " + refusals.First("cannot be read"));
  }
  const vornix_status status =
      vornix_trust_install(root.c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS, text.data(), text.size(),
                           signature.data(), signature.size());
  // Success is printed only after this test. On failure the library's status text comes first,
  // with the first refusal heard as the reason.
  if (status != VORNIX_OK) {
    return Failed(vornix::tools::WithReason(vornix_status_text(status), refusals.First()));
  }
  std::printf("installed %s/trust.txt and trust.sig\n", root.c_str());
  return vornix::tools::kExitOk;
}

// The order inside matters: the listener comes first to hear both the lock and the policy, then
// the lock is taken, and the policy is read only once the lock is held.
int Show(const std::vector<std::string>& args) {
  vornix::tools::ShowArguments show;
  if (const int code = vornix::tools::ParseShowArguments(kToolName, args, show);
      code != vornix::tools::kExitOk) {
    return code;
  }
  const std::string& root = show.root;
  const bool json = show.json;
  // Listened to so that a broken statement keeps the reasons it is described with.
  vornix::RefusalListener refusals;
  // Read under the lock, as an install writes: a half-made change is never what is shown.
  vornix::StateLock lock("state", root, VORNIX_STATE_LOCK_TIMEOUT_MS);
  // The two messages tell a lock that is busy, where trying again may help, from one whose file
  // cannot be made or opened, where it will not help until the cause is removed.
  if (!lock.IsHeld()) {
    return Failed(vornix::tools::WithReason(lock.WasMade()
                                                ? "the state lock was not taken in time"
                                                : "the state lock cannot be made or opened",
                                            refusals.First()));
  }
  // The lock object lives until the function returns, so it covers the whole read. The policy is
  // not tested for success: a broken statement is a state to be described, and the exit code is
  // still kExitOk.
  const vornix::TrustPolicy policy = vornix::LoadTrustPolicy(root);
  if (json) {
    std::printf("%s\n", vornix::tools::JsonText(vornix::tools::TrustPolicyJson(policy)).c_str());
  } else {
    // Both output forms are made from the same policy object, so they describe the same read.
    for (const std::string& line : vornix::tools::DescribeTrustPolicy(policy)) {
      std::printf("%s\n", line.c_str());
    }
  }
  return vornix::tools::kExitOk;
}

}  // namespace

// RunToolCommand gets the table of subcommands; each handler returns an exit code, whether it
// ended in Usage, Failed or kExitOk.
int main(int argc, char** argv) {
  return vornix::tools::RunToolCommand(argc, argv, kToolName, kUsage,
                                       {{"install", Install}, {"show", Show}});
}
