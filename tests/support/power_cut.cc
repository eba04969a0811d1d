// The power-cut model's runs, one for each step of the action, and the files each cut leaves.

#include "support/power_cut.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "fs/path.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

using platform::FaultCall;

// One step's change: the names it touched, each with its bytes after the step, or none.
using Change = std::map<std::string, std::optional<std::string>>;

Change Difference(const DirectoryFiles& before, const DirectoryFiles& after) {
  Change change;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      change[name] = std::nullopt;
    } else if (it->second != bytes) {
      change[name] = it->second;
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) change[name] = bytes;
  }
  return change;
}

DirectoryFiles FilesAfter(const std::function<void(const std::string&)>& setup,
                          const std::function<void(const std::string&)>& action, int steps) {
  ScopedTempDir dir;
  setup(dir.path());
  {
    FaultInjector faults;
    faults.CrashAfterFileSystemSteps(steps);
    action(dir.path());
  }
  return DirectoryContents(dir.path());
}

}  // namespace

void WriteDirectoryFiles(const std::string& directory, const DirectoryFiles& files) {
  for (const auto& [name, bytes] : files) WriteFileOrDie(JoinPath(directory, name), bytes);
}

int ForEachPowerCutState(const std::function<void(const std::string& directory)>& setup,
                         const std::function<void(const std::string& directory)>& action,
                         const std::function<void(const DirectoryFiles& files)>& check) {
  std::vector<FaultCall> calls;
  {
    ScopedTempDir dir;
    setup(dir.path());
    FaultInjector counter;
    action(dir.path());
    calls = counter.FileSystemCalls();
  }
  const int steps = static_cast<int>(calls.size());
  // after[k]: the files once k steps are done.
  std::vector<DirectoryFiles> after;
  for (int k = 0; k <= steps; ++k) after.push_back(FilesAfter(setup, action, k));
  auto flushes = [&](int step) {
    const FaultCall call = calls[step - 1];
    if (call == FaultCall::kFsync) return step >= 2 && calls[step - 2] == FaultCall::kOpen;
    return kMovesAreWriteThrough && call == FaultCall::kRename;
  };

  std::set<DirectoryFiles> seen;
  int flushed = 0;  // the last step that flushed the directory, 0 for none yet
  for (int k = 0; k <= steps; ++k) {
    if (k > 0 && flushes(k)) flushed = k;
    std::vector<Change> changes;
    for (int j = flushed + 1; j <= k; ++j) {
      Change change = Difference(after[j - 1], after[j]);
      if (!change.empty()) changes.push_back(std::move(change));
    }
    // Twelve unflushed changes are 4096 states: more means the code under test flushes too little
    // for this model to be worth running.
    EXPECT_LE(changes.size(), 12u) << "after step " << k;
    if (changes.size() > 12) return static_cast<int>(seen.size());
    for (unsigned kept = 0; kept < (1u << changes.size()); ++kept) {
      DirectoryFiles state = after[flushed];
      for (size_t i = 0; i < changes.size(); ++i) {
        if ((kept & (1u << i)) == 0) continue;
        for (const auto& [name, bytes] : changes[i]) {
          if (bytes) {
            state[name] = *bytes;
          } else {
            state.erase(name);
          }
        }
      }
      if (seen.insert(state).second) check(state);
    }
  }
  return static_cast<int>(seen.size());
}

}  // namespace vornix::testing
