#include <string>
#include <vector>

#include "platform/arguments.h"
#include "publish_tool.h"
#include "tools/common/tool_run.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments = vornix::platform::ProgramArguments(argc, argv);
  // An empty list has no first element to erase.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return vornix::tools::RunTool("vornix-publish",
                                [&] { return vornix::publish::RunPublishTool(arguments); });
}
