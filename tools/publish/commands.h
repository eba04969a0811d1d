#ifndef VORNIX_TOOLS_PUBLISH_COMMANDS_H_
#define VORNIX_TOOLS_PUBLISH_COMMANDS_H_

#include "command_line.h"

// The publisher tool's commands, each with the text its --help prints and its run on the
// parsed arguments, which returns the exit code.
namespace vornix::publish {

// keys.cc
extern const char kKeygenHelp[];
extern const char kKeyblobHelp[];
extern const char kRootKeygenHelp[];
int RunKeygen(const ParsedArguments& arguments);
int RunKeyblob(const ParsedArguments& arguments);
int RunRootKeygen(const ParsedArguments& arguments);

// manifest_command.cc
extern const char kManifestHelp[];
int RunManifest(const ParsedArguments& arguments);

// sign_command.cc
extern const char kSignHelp[];
int RunSign(const ParsedArguments& arguments);

// verify_command.cc
extern const char kVerifyHelp[];
int RunVerify(const ParsedArguments& arguments);

// trust_commands.cc
extern const char kTrustSignHelp[];
extern const char kTrustShowHelp[];
int RunTrustSign(const ParsedArguments& arguments);
int RunTrustShow(const ParsedArguments& arguments);

// channel_command.cc
extern const char kChannelHelp[];
int RunChannel(const ParsedArguments& arguments);

}  // namespace vornix::publish

#endif  // VORNIX_TOOLS_PUBLISH_COMMANDS_H_
