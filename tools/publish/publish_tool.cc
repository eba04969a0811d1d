#include "publish_tool.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "command_line.h"
#include "command_support.h"
#include "commands.h"
#include "tools/common/tool_version.h"
#include "version_files.h"

namespace vornix::publish {
namespace {

// The command list here is plain text apart from the table in Commands(), so a new command has to
// be entered in both.
constexpr char kToolHelp[] = R"(usage: vornix-publish <command> [options]

Makes the publisher's signing key, writes and signs the manifest of a version directory, and
checks a version directory the way the bootstrap does.

commands:
  keygen    make a new RSA-2048 signing key and the key blob the bootstrap is built with
  keyblob   turn a PEM public key into the 283-byte key blob
  manifest  write DIR/manifest.txt, listing every file of a version directory
  sign      write DIR/manifest.sig, the signature of DIR/manifest.txt
  verify    check a version directory: signature, manifest and every listed file
  root-keygen  make the root key that signs trust statements (keep it offline)
  trust-sign   write a trust statement (which signing keys count, each up to its cap) and sign it
  trust-show   print a trust statement and check its signature
  channel      add a signed version to a channel of static files, re-sign its pointer, check it

"vornix-publish <command> --help" describes a command; "vornix-publish --version" prints the
version and the fingerprint of the key built into this program (commands use the key files they
are given, and print the fingerprint of each).
Exit codes: 0 success, 1 refused, 2 usage error.
)";

// One row of the command table: the word typed, the text for --help, the options the parser
// accepts, and the function to run.
struct Command {
  const char* name;
  const char* help;
  // Names what may be given, not what must be. For verify four options are accepted and
  // RequireOptions asks for public-key alone; an option left out here cannot reach the command.
  std::set<std::string> options;
  int (*run)(const ParsedArguments&);
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"keygen", kKeygenHelp, {"private-key", "public-key", "blob"}, RunKeygen},
      {"keyblob", kKeyblobHelp, {}, RunKeyblob},
      {"manifest", kManifestHelp, {"sequence", "version", "min-bootstrap"}, RunManifest},
      {"sign", kSignHelp, {"private-key"}, RunSign},
      {"verify", kVerifyHelp, {"public-key", "sequence", "root-key", "trust"}, RunVerify},
      {"root-keygen", kRootKeygenHelp, {"private-key", "public-key", "blob"}, RunRootKeygen},
      {"trust-sign", kTrustSignHelp, {"root-key", "serial"}, RunTrustSign},
      {"trust-show", kTrustShowHelp, {"root-key"}, RunTrustShow},
      {"channel", kChannelHelp, {"private-key", "public-key", "expires-days"}, RunChannel},
  };
  return commands;
}

}  // namespace

// args starts with the command word, since main has removed the program's name.
int RunPublishTool(const std::vector<std::string>& args) {
  if (args.empty()) {
    // A call without arguments is a usage error, so the help goes to standard error. When asked
    // for, it goes to standard output with a success code.
    std::cerr << kToolHelp;
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kToolHelp;
    return kExitSuccess;
  }
  // With anything after it, --version falls through to the table, where it is reported as an
  // unknown command.
  if (args[0] == "--version" && args.size() == 1) {
    std::cout << ToolVersionText(kToolName);
    return kExitSuccess;
  }
  // name is a plain character pointer, but args[0] is a std::string, so the comparison is by
  // content. The match must be exact, with no abbreviations.
  auto command = std::find_if(Commands().begin(), Commands().end(),
                              [&](const Command& c) { return args[0] == c.name; });
  if (command == Commands().end()) {
    std::cerr << kToolName << ": unknown command " << Quote(args[0]) << "\n\n" << kToolHelp;
    return kExitUsage;
  }
  ParsedArguments arguments;
  std::string error;
  // The command word is left out of what is parsed, so positional 0 in each command is its first
  // real argument. args is known not to be empty here, so begin() + 1 is a valid position.
  if (!ParseArguments(std::vector<std::string>(args.begin() + 1, args.end()), command->options,
                      arguments, error)) {
    return Usage(command->name, error);
  }
  // Comes before run, so "sign --help" prints its text without complaint about the missing
  // directory and key.
  if (arguments.help) {
    std::cout << command->help;
    return kExitSuccess;
  }
  return command->run(arguments);
}

}  // namespace vornix::publish
