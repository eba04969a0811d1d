// The hooks of FaultInjector and BetweenReads.

#include "support/fault_injector.h"

namespace vornix::testing {

using platform::FaultCall;

FaultInjector::FaultInjector() { platform::SetFaultHook(&FaultInjector::Hook, this); }

FaultInjector::~FaultInjector() { platform::SetFaultHook(nullptr, nullptr); }

// The rule is stored as an absolute count: after two calls of this kind, nth = 1 fails the third.
void FaultInjector::FailNth(FaultCall call, int nth) { fail_nth_[call].insert(Count(call) + nth); }

void FaultInjector::FailAll(FaultCall call) { fail_all_.insert(call); }

void FaultInjector::CrashAfterFileSystemSteps(int steps) {
  crash_after_ = file_system_steps_ + steps;
}

int FaultInjector::Count(FaultCall call) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

bool FaultInjector::IsFileSystemCall(FaultCall call) {
  switch (call) {
    case FaultCall::kOpen:
    case FaultCall::kRead:
    case FaultCall::kReadEof:
    case FaultCall::kWrite:
    case FaultCall::kFsync:
    case FaultCall::kUnlink:
    case FaultCall::kRename:
    case FaultCall::kCopy:
    case FaultCall::kStat:
    case FaultCall::kListDirectory:
    case FaultCall::kCreateEvent:
      return true;
    default:
      return false;
  }
}

bool FaultInjector::Hook(FaultCall call, void* context) {
  return static_cast<FaultInjector*>(context)->Decide(call);
}

bool FaultInjector::Decide(FaultCall call) {
  const std::lock_guard<std::mutex> hold(mutex_);
  int n = ++counts_[call];
  if (IsFileSystemCall(call)) {
    ++file_system_steps_;
    file_system_calls_.push_back(call);
    if (crash_after_ >= 0 && file_system_steps_ > crash_after_) return true;
  }
  if (fail_all_.count(call) != 0) return true;
  auto it = fail_nth_.find(call);
  return it != fail_nth_.end() && it->second.count(n) != 0;
}

}  // namespace vornix::testing
