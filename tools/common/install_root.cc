#include "tools/common/install_root.h"

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_text.h"

namespace vornix::tools {

bool ResolveInstallRoot(const std::string& given, std::string& root, std::string& error) {
  std::string resolved;
  if (!platform::FullPath(given, resolved) || !platform::PathExists(resolved)) {
    error = given + ": missing";
    return false;
  }
  if (!platform::IsDirectory(resolved)) {
    error = given + ": not a directory";
    return false;
  }
  // A root has no trailing separator, like the directory the bootstrap cuts from its own path.
  while (resolved.size() > 1 && platform::IsPathSeparator(resolved.back())) resolved.pop_back();
  root = resolved;
  return true;
}

}  // namespace vornix::tools
