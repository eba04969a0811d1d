#include <string>
#include <vector>

#include "publish_tool.h"
#include "tool_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vornix::tools::RunTool("vornix-publish",
                                [&] { return vornix::publish::RunPublishTool(args); });
}
