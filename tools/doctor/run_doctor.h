#ifndef VORNIX_TOOLS_DOCTOR_RUN_DOCTOR_H_
#define VORNIX_TOOLS_DOCTOR_RUN_DOCTOR_H_

// vornix-doctor's command line and exit codes.

#include <string>
#include <vector>

namespace vornix::doctor {

inline constexpr int kExitHandsOff = 0;
inline constexpr int kExitWouldFail = 1;
inline constexpr int kExitUsage = 2;

// vornix-doctor [--json] [INSTALL_ROOT] [-- ARGUMENT...]: prints the report and returns
// kExitHandsOff when the bootstrap would hand off to a launcher, kExitWouldFail when it would exit
// 1, and kExitUsage for a command line it cannot use.
int RunDoctor(const std::vector<std::string>& args);

}  // namespace vornix::doctor

#endif  // VORNIX_TOOLS_DOCTOR_RUN_DOCTOR_H_
