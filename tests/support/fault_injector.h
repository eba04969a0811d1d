#ifndef VORNIX_TESTS_SUPPORT_FAULT_INJECTOR_H_
#define VORNIX_TESTS_SUPPORT_FAULT_INJECTOR_H_

// The tests' side of the fault seam: failing chosen calls, crash points after a number of steps,
// and an action between two reads.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/fault.h"

namespace vornix::testing {

// Installs the layer's fault hook for its lifetime. Rules are checked in this order: a crash
// point (every file-system call after the first `steps` fails, as if the process had died there),
// then the chosen failing calls. Every call is counted, failing or not.
class FaultInjector {
 public:
  FaultInjector();
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // The nth call (1-based, counted from now) of this kind fails.
  void FailNth(platform::FaultCall call, int nth);
  // Every call of this kind fails.
  void FailAll(platform::FaultCall call);
  // After `steps` file-system calls, every further file-system call fails.
  void CrashAfterFileSystemSteps(int steps);

  int Count(platform::FaultCall call) const;
  int FileSystemSteps() const { return file_system_steps_; }
  // The file-system calls seen so far, in order.
  const std::vector<platform::FaultCall>& FileSystemCalls() const { return file_system_calls_; }

  static bool IsFileSystemCall(platform::FaultCall call);

 private:
  static bool Hook(platform::FaultCall call, void* context);
  bool Decide(platform::FaultCall call);

  // The hook is asked from every thread (a version is hashed on several), so what it records is
  // changed under this.
  mutable std::mutex mutex_;
  std::map<platform::FaultCall, int> counts_;
  std::map<platform::FaultCall, std::set<int>> fail_nth_;
  std::set<platform::FaultCall> fail_all_;
  int crash_after_ = -1;
  int file_system_steps_ = 0;
  std::vector<platform::FaultCall> file_system_calls_;
};

// Installs the layer's fault hook and runs action once, between the first and the second read
// (a file changed, or a writer tried, while it is being hashed). Nothing is made to fail.
class BetweenReads {
 public:
  explicit BetweenReads(std::function<void()> action) : action_(std::move(action)) {
    platform::SetFaultHook(&BetweenReads::Hook, this);
  }
  ~BetweenReads() { platform::SetFaultHook(nullptr, nullptr); }
  BetweenReads(const BetweenReads&) = delete;
  BetweenReads& operator=(const BetweenReads&) = delete;

  // How many reads the hook has seen.
  int reads() const { return reads_; }

 private:
  static bool Hook(platform::FaultCall call, void* context) {
    auto* self = static_cast<BetweenReads*>(context);
    if (call == platform::FaultCall::kRead && ++self->reads_ == 2) self->action_();
    return false;
  }
  std::function<void()> action_;
  int reads_ = 0;
};

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_FAULT_INJECTOR_H_
