// The refusal listeners: which listener hears a reason, on which thread, and what each gives back.

#include "base/refusal.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vornix {
namespace {

using Reasons = std::vector<std::string>;

TEST(RefusalListenerTest, TheNewestHearsAndTheOneItHidHearsAgainAfterIt) {
  EXPECT_FALSE(RefusalsWanted());
  {
    RefusalListener outer;
    Refuse("before");
    {
      RefusalListener inner;
      Refuse("during");
      EXPECT_EQ(inner.reasons(), Reasons{"during"});
    }
    Refuse("after");
    EXPECT_EQ(outer.reasons(), (Reasons{"before", "after"}));
  }
  EXPECT_FALSE(RefusalsWanted());
}

// A thread listener keeps its thread's reasons from the process-wide one, never makes reasons
// wanted, and hears nothing of other threads.
TEST(RefusalListenerTest, AThreadListenerTakesOnlyItsOwnThreadsReasons) {
  {
    RefusalListener alone(RefusalListener::Scope::kThread);
    EXPECT_FALSE(RefusalsWanted());
    // The calling thread has a listener, but with no process-wide one the reason is not wanted and
    // reaches nobody.
    Refuse([] { return std::string("never built"); });
    EXPECT_TRUE(alone.reasons().empty());
  }
  RefusalListener process;
  RefusalListener thread(RefusalListener::Scope::kThread);
  Refuse("on this thread");
  Reasons other_thread_heard;
  std::thread other([&] {
    RefusalListener mine(RefusalListener::Scope::kThread);
    Refuse("on the other thread");
    other_thread_heard = mine.TakeReasons();
  });
  // The other thread fills other_thread_heard without a lock, so it may be read only after the
  // join.
  other.join();
  EXPECT_EQ(thread.reasons(), Reasons{"on this thread"});
  EXPECT_EQ(other_thread_heard, Reasons{"on the other thread"});
  EXPECT_TRUE(process.reasons().empty());
}

// A calling-thread listener makes reasons wanted on its own thread alone: another thread of the
// program builds none while it lives.
TEST(RefusalListenerTest, ACallingThreadListenerWantsOnlyItsOwnThreadsReasons) {
  RefusalListener calling(RefusalListener::Scope::kCallingThread);
  EXPECT_TRUE(RefusalsWanted());
  bool other_thread_wanted = true;
  std::thread other([&] { other_thread_wanted = RefusalsWanted(); });
  other.join();
  EXPECT_FALSE(other_thread_wanted);
  {
    RefusalListener quiet(RefusalListener::Scope::kThread);
    Refuse("kept apart");
  }
  Refuse([] { return std::string("built"); });
  EXPECT_EQ(calling.reasons(), Reasons{"built"});
}

TEST(RefusalListenerTest, FirstAndJoinedFallBackOnlyWithoutReasons) {
  RefusalListener listener;
  EXPECT_EQ(listener.First("none"), "none");
  EXPECT_EQ(listener.Joined("none"), "none");
  Refuse("specific");
  Refuse("general");
  // First gives the oldest reason, not the latest, while Joined keeps them in the order they were
  // refused.
  EXPECT_EQ(listener.First("none"), "specific");
  EXPECT_EQ(listener.Joined("none"), "specific; general");
  listener.Clear();
  // Clearing brings the fallback back, and the default fallback is an empty string.
  EXPECT_EQ(listener.First(), "");
}

}  // namespace
}  // namespace vornix
