#ifndef VORNIX_TOOLS_COMMON_INSTALL_ROOT_H_
#define VORNIX_TOOLS_COMMON_INSTALL_ROOT_H_

// How a tool resolves the install root it is given, so that it derives the same object names as the
// bootstrap that lies there.

#include <string>

namespace vornix::tools {

// A bootstrap finds its root through its own path as the system reports it (on Linux
// /proc/self/exe, with every link resolved; on Windows GetModuleFileNameW, absolute with
// backslashes), and the object names hash that text; a tool resolves a root it is given alike
// (platform::FullPath), so both arrive at the same names. False, with the reason in error, when
// it is missing or no directory.
bool ResolveInstallRoot(const std::string& given, std::string& root, std::string& error);

}  // namespace vornix::tools

#endif  // VORNIX_TOOLS_COMMON_INSTALL_ROOT_H_
