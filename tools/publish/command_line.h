#ifndef VORNIX_TOOLS_PUBLISH_COMMAND_LINE_H_
#define VORNIX_TOOLS_PUBLISH_COMMAND_LINE_H_

// The publisher's tool's command line of one subcommand, read the way the tool has always read it.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vornix::publish {

// The arguments of one subcommand: options "--name VALUE" or "--name=VALUE", positionals, and
// "--help"/"-h". "--" ends the options, so a positional may begin with a dash.
struct ParsedArguments {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> options;  // keyed by the name without the dashes
  bool help = false;
};

// Parses args against the option names the subcommand knows (all of them take a value). error
// says what is wrong when this returns false; out is valid only on success.
bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& known,
                    ParsedArguments& out, std::string& error);

}  // namespace vornix::publish

#endif  // VORNIX_TOOLS_PUBLISH_COMMAND_LINE_H_
