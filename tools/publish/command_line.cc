// ParseArguments over CLI11, with "--name=value" split first.

#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>

namespace vornix::publish {
namespace {

// CLI11 reads "--name=" as a name without a value and takes the next argument for it; this tool
// has always read it as the empty value, so every "--name=value" before "--" is handed over as
// "--name" "value". A name the command does not know is refused here, since CLI11 would take
// "--help=x" for --help.
bool SplitAssignments(const std::vector<std::string>& args, const std::set<std::string>& known,
                      std::vector<std::string>& split, std::string& error) {
  bool options_ended = false;
  for (const std::string& arg : args) {
    const size_t equals = arg.find('=');
    if (options_ended || arg.rfind("--", 0) != 0 || equals == std::string::npos) {
      options_ended = options_ended || arg == "--";
      split.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2, equals - 2);
    if (known.count(name) == 0) {
      error = "unknown option --" + name;
      return false;
    }
    split.push_back("--" + name);
    split.push_back(arg.substr(equals + 1));
  }
  return true;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& known,
                    ParsedArguments& out, std::string& error) {
  CLI::App app;
  // The help texts are the tool's own; CLI11 only reads the arguments.
  app.set_help_flag();
  // A path such as /x is a positional on every platform, never a Windows-style option.
  app.allow_windows_style_options(false);
  // Unknown options are reported in this tool's words below, not CLI11's.
  app.allow_extras(true);
  ParsedArguments result;
  app.add_flag("-h,--help", result.help);
  // Every value is kept, so that an option given twice is told apart from one given once.
  std::map<std::string, std::vector<std::string>> values;
  for (const std::string& name : known) {
    app.add_option("--" + name, values[name])
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
  app.add_option("positionals", result.positionals);

  std::vector<std::string> reversed;
  if (!SplitAssignments(args, known, reversed, error)) return false;
  std::reverse(reversed.begin(), reversed.end());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& mismatch) {
    // CLI11 names the option before a colon: "--sequence: 1 required TEXT missing".
    const std::string what = mismatch.what();
    error = "option " + what.substr(0, what.find(':')) + " needs a value";
    return false;
  } catch (const CLI::ParseError& other) {
    error = other.what();
    return false;
  }
  for (const std::string& extra : app.remaining()) {
    if (extra == "--") continue;
    error = "unknown option " + extra;
    return false;
  }
  for (auto& [name, given] : values) {
    if (given.size() > 1) {
      error = "option --" + name + " is given twice";
      return false;
    }
    if (!given.empty()) result.options.emplace(name, std::move(given.front()));
  }
  out = std::move(result);
  return true;
}

}  // namespace vornix::publish
