#ifndef VORNIX_LAUNCH_LAUNCH_H_
#define VORNIX_LAUNCH_LAUNCH_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornix {

inline constexpr size_t kLaunchTokenBytes = 16;
inline constexpr char kLauncherEventVariable[] = "VORNIX_LAUNCHER_EVENT";

// 32 lowercase hex characters of fresh random bytes; empty when no random bytes could be drawn.
std::string MakeLaunchToken();

// Starts the launcher of version sequence and waits, without a time limit, until it signals its
// launch event (true) or ends (true only with exit code 0). The state lock must not be held.
bool LaunchVersion(const std::string& root, uint64_t sequence, bool resume);

}  // namespace vornix

#endif  // VORNIX_LAUNCH_LAUNCH_H_
