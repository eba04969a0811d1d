// The CPU count on Linux follows the affinity mask.

#include "platform/cpu.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

namespace vornix::platform {
namespace {

// The count follows the affinity mask, not the machine: pinned to one CPU, a start uses one.
TEST(AvailableCpuCountTest, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0) << std::strerror(errno);
  EXPECT_EQ(AvailableCpuCount(), static_cast<size_t>(CPU_COUNT(&saved)));

  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0) << std::strerror(errno);
  EXPECT_EQ(AvailableCpuCount(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0) << std::strerror(errno);
}

}  // namespace
}  // namespace vornix::platform
