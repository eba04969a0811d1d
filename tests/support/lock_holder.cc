// The lock holder's child mode and the parent's side of it.

#include "support/lock_holder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/named_objects.h"
#include "support/child_mode.h"
#include "support/event_probe.h"
#include "sync/state_lock.h"

namespace vornix::testing {
namespace {

// Each holder has events of its own, so that one killed before it could remove its event leaves
// nothing that the next one meets.
int g_next_holder = 0;

std::string EventName(int holder, const std::string& what) {
  return "Local\\vornix-test-lock" + ProcessOwnSuffix() + "-" + std::to_string(holder) + "-" + what;
}

// args: root, the event (made here) whose signal ends the hold, the most milliseconds to hold,
// "release" or "exit", the event to signal once the lock is held.
VORNIX_CHILD_MODE(hold_state_lock) {
  if (args.size() != 5) return 2;
  platform::NamedEvent release;
  if (!release.Create(args[1])) return 5;
  StateLock lock("state", args[0], kStateLockTimeoutMs);
  if (!lock.IsHeld()) return 3;
  if (!platform::SignalNamedEvent(args[4])) return 4;
  WaitForEvent(release.handle(), std::atoi(args[2].c_str()));
  if (args[3] == "exit") std::_Exit(0);  // no destructor runs: the lock is never let go
  release.Close();
  return 0;
}

}  // namespace

LockHolder::LockHolder(const std::string& root, int hold_ms, Ending ending)
    : LockHolder("hold_state_lock",
                 {root, EventName(g_next_holder, "release"), std::to_string(hold_ms),
                  ending == Ending::kRelease ? "release" : "exit"}) {}

LockHolder::LockHolder(const std::string& mode, std::vector<std::string> args)
    : held_name_(EventName(g_next_holder, "held")),
      released_name_(EventName(g_next_holder, "release")) {
  ++g_next_holder;
  EXPECT_TRUE(held_.Create(held_name_));
  args.push_back(held_name_);
  pid_ = StartProgram(ChildArgv(mode, args));
}

LockHolder::~LockHolder() {
  if (pid_ > 0) {
    Kill();
    Reap();
  }
  held_.Close();
  // A child that was killed or ended holding never removed its event's FIFO.
  std::string path;
  if (platform::NamedObjectsAreFiles() && platform::ObjectPath(released_name_, path)) {
    std::remove(path.c_str());
  }
}

bool LockHolder::WaitUntilHeld() { return WaitForEvent(held_.handle(), 20'000); }

void LockHolder::Release() { EXPECT_TRUE(platform::SignalNamedEvent(released_name_)); }

void LockHolder::Kill() { KillProgram(pid_); }

ProgramResult LockHolder::Reap() {
  const ProgramResult result = WaitProgram(pid_, 20'000);
  pid_ = -1;
  return result;
}

bool TakenByAnotherThread(const std::string& root, unsigned timeout_ms) {
  bool held = false;
  std::thread([&] { held = StateLock("state", root, timeout_ms).IsHeld(); }).join();
  return held;
}

}  // namespace vornix::testing
