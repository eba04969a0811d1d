#include <string>
#include <vector>

#include "publish_tool.h"

int main(int argc, char** argv) {
  return vornix::publish::RunPublishTool(std::vector<std::string>(argv + 1, argv + argc));
}
