#include "command_line.h"

namespace vornix::publish {

bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& known,
                    ParsedArguments& out, std::string& error) {
  ParsedArguments result;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      result.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      result.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      error = "unknown option " + arg;
      return false;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool has_value = false;
    if (size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      has_value = true;
    }
    if (known.count(name) == 0) {
      error = "unknown option --" + name;
      return false;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = "option --" + name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!result.options.emplace(name, value).second) {
      error = "option --" + name + " is given twice";
      return false;
    }
  }
  out = std::move(result);
  return true;
}

}  // namespace vornix::publish
