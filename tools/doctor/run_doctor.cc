#include "run_doctor.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/entry.h"
#include "base/refusal.h"
#include "examine.h"
#include "fs/file_io.h"
#include "fs/path.h"
#include "manifest/key_fingerprint.h"
#include "manifest/signed_manifest.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "publisher/key_blob.h"
#include "render.h"
#include "tools/common/install_root.h"
#include "tools/common/tool_version.h"

namespace vornix::doctor {
namespace {

// Far more than any PEM public key; a larger file is not one.
constexpr uint64_t kMaxKeyFileBytes = 65536;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vornix-doctor: %s\n", message.c_str());
  return kExitUsage;
}

// The directory of this program, cut from its path as the bootstrap cuts its own, when a
// bootstrap lies beside it (an installed bin/), else the current directory.
std::string DefaultRoot() {
  // A directory is accepted only when the bootstrap is found beside this program; a doctor started
  // from elsewhere, such as a build tree, falls through to the current directory.
  std::string directory = InstallRoot();
  if (!directory.empty() && platform::PathExists(JoinPath(directory, BootstrapFileName()))) {
    return directory;
  }
  // With an error_code the call does not throw on failure but gives an empty path, which the
  // caller then hands to ResolveInstallRoot like any other root.
  std::error_code error;
  return std::filesystem::current_path(error).string();
}

// A PEM public key or the 283-byte blob that a bootstrap embeds.
bool LoadKey(const std::string& path, ByteBuffer& blob, std::string& error) {
  RefusalListener collector;
  ByteBuffer bytes;
  if (!ReadWholeFile(path, bytes, kMaxKeyFileBytes)) {
    error = collector.First(path + ": unreadable");
    return false;
  }
  const std::string text(bytes.begin(), bytes.end());
  if (text.find("-----BEGIN") != std::string::npos) {
    if (!PublicKeyBlobFromPem(text, blob)) {
      error = path + ": " + collector.First("not a PEM public key");
      return false;
    }
    return true;
  }
  if (bytes.size() != kPublicKeyBlobBytes) {
    error = path + ": neither a PEM public key nor a " + std::to_string(kPublicKeyBlobBytes) +
            "-byte key blob";
    return false;
  }
  blob = std::move(bytes);
  return true;
}

// Whether a text reads as a link (a scheme, then "://"), such as the one a browser passes to the
// bootstrap: no install root is named so, and it is judged as the bootstrap's argument instead.
bool LooksLikeLink(const std::string& text) {
  const size_t colon = text.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t at = 0; at < colon; ++at) {
    const char c = text[at];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(at > 0 && (digit || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

}  // namespace

int RunDoctor(const std::vector<std::string>& args) {
  CLI::App app(
      "Says in words why an install will not start: the state lock, state.txt and state.bak, "
      "what recovery would do, whether the current and previous versions verify, and which "
      "launcher the bootstrap would start. Reads the install and changes nothing.\n"
      "The words after -- are the arguments the bootstrap would be started with (a link such as "
      "vornixgame://resume may also stand alone); the bootstrap accepts none, or exactly one of "
      "--resume and vornixgame://resume, byte for byte.\n"
      "Exit code 0: the bootstrap would hand off; 1: it would exit 1; 2: usage error.",
      "vornix-doctor");
  bool json = false;
  std::vector<std::string> positionals;
  std::string key_path;
  std::string root_key_path;
  bool version = false;
  app.add_flag("--json", json, "Print the report as one JSON document");
  app.add_flag("--version", version, "Print the version and the fingerprint of the embedded key");
  app.add_option("INSTALL_ROOT", positionals,
                 "The install root (default: this program's directory when vornix-bootstrap is "
                 "there, else the current directory), and after it a link such as "
                 "vornixgame://resume/ to judge as the bootstrap's argument")
      ->expected(0, 2);
  app.footer(
      "Usage with the bootstrap's command line: vornix-doctor [--json] [INSTALL_ROOT] -- "
      "[ARGUMENT...]");
  // Checking with another key is for tests and publishers; players never need it.
  app.add_option("--public-key", key_path, "PEM public key or 283-byte key blob")->group("");
  // The root key that trust statements are checked with, in place of the embedded one.
  app.add_option("--root-key", root_key_path, "PEM public key or 283-byte key blob")->group("");

  // Everything after the first "--" is the bootstrap's command line, taken as it is.
  std::vector<std::string> own(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::optional<std::vector<std::string>> bootstrap_arguments;
  if (const auto split = std::find(own.begin(), own.end(), "--"); split != own.end()) {
    bootstrap_arguments.emplace(split + 1, own.end());
    own.erase(split, own.end());
  }
  std::vector<std::string> reversed(own.rbegin(), own.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitHandsOff;
  } catch (const CLI::ParseError& error) {
    return UsageError(std::string(error.what()) + " (see --help)");
  }

  if (version) {
    std::fputs(ToolVersionText("vornix-doctor").c_str(), stdout);
    return kExitHandsOff;
  }

  ExamineOptions options;
  // A link given without -- is the bootstrap's one argument, wherever it stands.
  if (!bootstrap_arguments && !positionals.empty() && LooksLikeLink(positionals.back())) {
    bootstrap_arguments.emplace(1, positionals.back());
    positionals.pop_back();
  }
  if (positionals.size() > 1) return UsageError("one INSTALL_ROOT at most (see --help)");
  const std::string root_argument = positionals.empty() ? std::string() : positionals.front();
  options.bootstrap_arguments = std::move(bootstrap_arguments);
  std::string error;
  if (!tools::ResolveInstallRoot(root_argument.empty() ? DefaultRoot() : root_argument,
                                 options.root, error)) {
    return UsageError(error);
  }
  options.key_description = "the embedded key";
  options.key_fingerprint = EmbeddedKeyFingerprint();
  if (!key_path.empty()) {
    ByteBuffer blob;
    if (!LoadKey(key_path, blob, error)) return UsageError(error);
    options.key_blob = std::move(blob);
    options.key_description = "the public key " + key_path;
    options.key_fingerprint = KeyFingerprint(options.key_blob->data(), options.key_blob->size());
  }
  if (!root_key_path.empty()) {
    ByteBuffer blob;
    if (!LoadKey(root_key_path, blob, error)) return UsageError(error);
    options.root_key_blob = std::move(blob);
  }
  options.show_progress = platform::StandardErrorIsTerminal();

  const Report report = ExamineInstall(options);
  const std::string output = json ? RenderJson(report) : RenderText(report);
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  return report.decision.exit_code == 0 ? kExitHandsOff : kExitWouldFail;
}

}  // namespace vornix::doctor
