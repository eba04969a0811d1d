// The client library's locked update and read, through its C interface.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/path.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "state/state_record.h"
#include "support/captured_program.h"
#include "support/child_mode.h"
#include "support/fault_injector.h"
#include "support/install_fixture.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "sync/state_lock.h"
#include "vornix/client.h"

namespace vornix {
namespace {

using testing::DirectoryContents;
using testing::FaultInjector;
using testing::ReadFileOrDie;
using testing::ScopedRuntimeDir;
using testing::ScopedTempDir;
using testing::StateFileBytes;
using testing::WriteFileOrDie;

const StateRecord kOld = {3, 2, 0, 0, 3, 1};
const StateRecord kOlder = {2, 1, 0, 0, 2, 0};

StateRecord FromC(const vornix_state& s) {
  return {s.current, s.previous, s.pending, s.bad, s.highest, s.attempts};
}

// What an updater does when it records version 4: the old current becomes previous.
int Promote(vornix_state* state, void*) {
  state->previous = state->current;
  state->current = 4;
  state->highest = 4;
  state->attempts = 0;
  return 0;
}
const StateRecord kPromotedFromOld = {4, 3, 0, 0, 4, 0};
const StateRecord kPromotedFromDefaults = {4, 1, 0, 0, 4, 0};

// An install with a good state.txt and state.bak, and an object directory of its own.
class ClientUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileOrDie(install_.Join("state.txt"), StateFileBytes(kOld));
    WriteFileOrDie(install_.Join("state.bak"), StateFileBytes(kOlder));
  }
  const std::string& root() const { return install_.path(); }

  ScopedTempDir install_;
  ScopedTempDir runtime_;
  ScopedRuntimeDir runtime_variable_{runtime_.path()};
};

TEST_F(ClientUpdateTest, SavesTheChangedRecordWithTheRotation) {
  vornix_state saved{};
  ASSERT_EQ(vornix_state_update(root().c_str(), 1000, Promote, nullptr, &saved), VORNIX_OK);
  EXPECT_EQ(FromC(saved), kPromotedFromOld);
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.txt")), StateFileBytes(kPromotedFromOld));
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.bak")), StateFileBytes(kOld));

  vornix_state read{};
  ASSERT_EQ(vornix_state_read(root().c_str(), 1000, &read), VORNIX_OK);
  EXPECT_EQ(FromC(read), kPromotedFromOld);
}

// Each failing step gives its own code and leaves every file as it was.
TEST_F(ClientUpdateTest, EachRefusedStepSaysWhichAndWritesNothing) {
  const auto break_invariant = [](vornix_state* s, void*) {
    s->previous = s->highest + 1;
    return 0;
  };
  const auto cancel = [](vornix_state*, void*) { return 1; };
  const std::map<std::string, std::string> before = DirectoryContents(root());

  EXPECT_EQ(vornix_state_update(root().c_str(), 1000, break_invariant, nullptr, nullptr),
            VORNIX_ERROR_INVARIANT_BROKEN);
  EXPECT_EQ(vornix_state_update(root().c_str(), 1000, cancel, nullptr, nullptr),
            VORNIX_ERROR_CANCELLED);
  EXPECT_EQ(vornix_state_update(nullptr, 1000, cancel, nullptr, nullptr), VORNIX_ERROR_ARGUMENT);
  EXPECT_EQ(vornix_state_update("", 1000, cancel, nullptr, nullptr), VORNIX_ERROR_ARGUMENT);
  EXPECT_EQ(vornix_state_update(root().c_str(), 1000, nullptr, nullptr, nullptr),
            VORNIX_ERROR_ARGUMENT);
  {
    // Another holder keeps the lock past the time-out. It is another thread: a Windows mutex
    // belongs to the thread that took it, which may take it again.
    std::promise<bool> held;
    std::promise<void> release;
    std::thread holder([&] {
      StateLock other("state", root(), 0);
      held.set_value(other.IsHeld());
      release.get_future().wait_for(std::chrono::seconds(30));
    });
    std::future<bool> held_result = held.get_future();
    ASSERT_EQ(held_result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const bool other_held = held_result.get();
    if (other_held) {
      EXPECT_EQ(vornix_state_update(root().c_str(), 100, Promote, nullptr, nullptr),
                VORNIX_ERROR_LOCK_TIMEOUT);
      vornix_state read{};
      EXPECT_EQ(vornix_state_read(root().c_str(), 100, &read), VORNIX_ERROR_LOCK_TIMEOUT);
    }
    release.set_value();
    holder.join();
    ASSERT_TRUE(other_held);
  }
  EXPECT_EQ(DirectoryContents(root()), before);

  // A damaged state.txt is the bootstrap's to recover from state.bak, not the updater's.
  WriteFileOrDie(install_.Join("state.txt"), "VORNIX-STATE-1\ncurrent=1\n");
  const std::map<std::string, std::string> damaged = DirectoryContents(root());
  EXPECT_EQ(vornix_state_update(root().c_str(), 1000, Promote, nullptr, nullptr),
            VORNIX_ERROR_STATE_UNREADABLE);
  vornix_state untouched = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(vornix_state_read(root().c_str(), 1000, &untouched), VORNIX_ERROR_STATE_UNREADABLE);
  EXPECT_EQ(untouched.current, 7u);
  EXPECT_EQ(DirectoryContents(root()), damaged);

  std::set<std::string> texts;
  for (int code = VORNIX_OK; code <= VORNIX_ERROR_TRUST_NOT_NEWER; ++code) {
    texts.insert(vornix_status_text(static_cast<vornix_status>(code)));
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(VORNIX_ERROR_TRUST_NOT_NEWER + 1));
}

TEST_F(ClientUpdateTest, AFreshInstallStartsFromTheDefaults) {
  std::filesystem::remove(install_.Join("state.txt"));
  std::filesystem::remove(install_.Join("state.bak"));
  ASSERT_EQ(vornix_state_update(root().c_str(), 1000, Promote, nullptr, nullptr), VORNIX_OK);
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.txt")), StateFileBytes(kPromotedFromDefaults));
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.bak")), StateFileBytes(kPromotedFromDefaults));
}

// Threads of one process take turns on the lock as processes do: no update of either is lost.
TEST_F(ClientUpdateTest, TwoThreadsUpdatingOneInstallLoseNothing) {
  WriteFileOrDie(install_.Join("state.txt"), StateFileBytes({1, 0, 0, 0, 1000, 0}));
  constexpr int kRounds = 40;
  const auto count_bad = [](vornix_state* s, void*) {
    ++s->bad;
    return 0;
  };
  const auto count_pending = [](vornix_state* s, void*) {
    ++s->pending;
    return 0;
  };
  std::vector<vornix_status> failures[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const vornix_status status =
            vornix_state_update(root().c_str(), VORNIX_STATE_LOCK_TIMEOUT_MS,
                                t == 0 ? +count_bad : +count_pending, nullptr, nullptr);
        if (status != VORNIX_OK) failures[t].push_back(status);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(failures[0].empty() && failures[1].empty());
  vornix_state read{};
  ASSERT_EQ(vornix_state_read(root().c_str(), 1000, &read), VORNIX_OK);
  EXPECT_EQ(FromC(read), (StateRecord{1, 0, kRounds, kRounds, 1000, 0}));
}

// The record in the C struct breaks exactly the invariants the state file reader refuses.
TEST(ClientStateTest, BrokenInvariantsAreNamedAsTheReaderRefusesThem) {
  const struct {
    vornix_state state;
    const char* broken;  // null when valid
  } kCases[] = {
      {{1, 0, 0, 0, 1, 0}, nullptr},
      {{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, 2}, nullptr},
      {{0, 0, 0, 0, 1, 0}, "current is 0"},
      {{1, 0, 0, 0, 0, 0}, "highest is 0"},
      {{1, 0, 0, 0, 1, 3}, "attempts is greater than 2"},
      {{2, 0, 0, 0, 1, 0}, "current is greater than highest"},
      {{1, 2, 0, 0, 1, 0}, "previous is greater than highest"},
      {{1, 0, 2, 0, 1, 0}, "pending is greater than highest"},
      {{1, 0, 0, 2, 1, 0}, "bad is greater than highest"},
  };
  for (const auto& c : kCases) {
    const char* broken = vornix_state_broken_invariant(&c.state);
    EXPECT_EQ(broken == nullptr ? std::string("(valid)") : std::string(broken),
              c.broken == nullptr ? std::string("(valid)") : std::string(c.broken));
    std::string file;
    ASSERT_TRUE(FormatStateFile(FromC(c.state), file));
    StateRecord read;
    EXPECT_EQ(ParseStateFileBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(), read),
              c.broken == nullptr);
  }
  vornix_state defaults;
  vornix_state_defaults(&defaults);
  EXPECT_EQ(FromC(defaults), StateRecord{});
}

// A crash after k file-system steps of the update (the lock's own steps included): the steps
// done stay done, every later one fails. A restart must read the old or the new record from
// state.txt or state.bak, and the next update must succeed.
TEST(ClientCrashTest, ACrashAtAnyStepOfTheUpdateLeavesTheOldOrTheNewRecord) {
  const struct {
    const char* name;
    bool fresh;
  } kStarts[] = {{"good state.txt", false}, {"fresh install", true}};
  int cases_run = 0;
  for (const auto& start : kStarts) {
    const auto install = [&](const ScopedTempDir& dir) {
      if (start.fresh) return;
      WriteFileOrDie(dir.Join("state.txt"), StateFileBytes(kOld));
      WriteFileOrDie(dir.Join("state.bak"), StateFileBytes(kOlder));
    };
    const StateRecord expected_new = start.fresh ? kPromotedFromDefaults : kPromotedFromOld;
    ScopedTempDir runtime;
    ScopedRuntimeDir runtime_variable(runtime.path());
    int steps = 0;
    {
      ScopedTempDir dir;
      install(dir);
      FaultInjector counter;
      ASSERT_EQ(vornix_state_update(dir.path().c_str(), 1000, Promote, nullptr, nullptr),
                VORNIX_OK);
      steps = counter.FileSystemSteps();
    }
    ASSERT_GT(steps, 0);
    for (int k = 0; k <= steps; ++k) {
      SCOPED_TRACE(std::string(start.name) + ", crash after step " + std::to_string(k));
      ScopedTempDir dir;
      install(dir);
      vornix_status status;
      {
        FaultInjector faults;
        faults.CrashAfterFileSystemSteps(k);
        status = vornix_state_update(dir.path().c_str(), 1000, Promote, nullptr, nullptr);
      }
      std::optional<StateRecord> seen;
      StateRecord record;
      if (LoadState(dir.path(), record) || ReadStateFile(dir.Join("state.bak"), record)) {
        seen = record;
      }
      if (status == VORNIX_OK || k == steps) {
        EXPECT_EQ(status, VORNIX_OK);
        EXPECT_EQ(seen, expected_new);
      } else if (start.fresh) {
        EXPECT_TRUE(!seen.has_value() || *seen == expected_new);
      } else {
        ASSERT_TRUE(seen.has_value());
        EXPECT_TRUE(*seen == kOld || *seen == expected_new);
      }
      // Whatever the crash left, the next update reads a good record or, with nothing left of a
      // fresh install, starts over from the defaults.
      vornix_state saved{};
      ASSERT_EQ(vornix_state_update(dir.path().c_str(), 1000, Promote, nullptr, &saved), VORNIX_OK);
      ++cases_run;
    }
  }
  std::cout << "client update crash cases run: " << cases_run << "\n";
}

TEST(ClientLaunchTest, ReadinessWithoutABootstrapSaysSo) {
  ScopedTempDir runtime;
  ScopedRuntimeDir runtime_variable(runtime.path());
  std::string kept;
  const bool was_set = platform::GetEnvironmentVariable("VORNIX_LAUNCHER_EVENT", kept);
  platform::RemoveEnvironmentVariable("VORNIX_LAUNCHER_EVENT");
  EXPECT_EQ(vornix_report_launcher_ready(), VORNIX_ERROR_NOT_SIGNALLED);
  platform::SetEnvironmentVariable("VORNIX_LAUNCHER_EVENT",
                                   "Local\\VornixMicroClient-launch-1-gone");
  EXPECT_EQ(vornix_report_launcher_ready(), VORNIX_ERROR_NOT_SIGNALLED);
  if (was_set) {
    platform::SetEnvironmentVariable("VORNIX_LAUNCHER_EVENT", kept);
  } else {
    platform::RemoveEnvironmentVariable("VORNIX_LAUNCHER_EVENT");
  }
}

TEST(ClientVersionTest, TheVersionCheckIsTheBootstrapsAndTheVersionIsTheProjects) {
  ScopedTempDir install;
  EXPECT_EQ(vornix_verify_version(install.path().c_str(), 1), VORNIX_ERROR_VERSION_REFUSED);
  testing::MakeDirectories(install.Join("versions/1"));
  WriteFileOrDie(install.Join("versions/1/vornix.tarnwick.exe"), "game");
  EXPECT_EQ(vornix_verify_version(install.path().c_str(), 1), VORNIX_OK);
  EXPECT_EQ(vornix_verify_version(install.path().c_str(), 2), VORNIX_ERROR_VERSION_REFUSED);
  EXPECT_EQ(vornix_verify_version(nullptr, 1), VORNIX_ERROR_ARGUMENT);
  EXPECT_STREQ(vornix_client_version(), VORNIX_PROJECT_VERSION);
}

// The shared library checks versions with the build's key, which it carries itself, even inside a
// host program whose own image holds another key (the tests' key, which signed version 2).
TEST(ClientLibraryTest, TheSharedLibraryTrustsItsOwnKeyNotItsHosts) {
  ScopedTempDir install;
  testing::WriteBaseline(install.path());
  testing::WriteSignedVersion(install.path(), 2);
  ASSERT_EQ(vornix_verify_version(install.path().c_str(), 2), VORNIX_OK);
  const std::string probe = JoinPath(
      testing::BinDir(), std::string("client-library-probe") + platform::ExecutableSuffix());
  const std::string version = VORNIX_PROJECT_VERSION;
  const testing::CapturedResult baseline =
      testing::RunCapturingOutput({probe, install.path(), "1"});
  EXPECT_EQ(baseline.exit_code, 0) << baseline.output;
  EXPECT_EQ(baseline.output, version + " " + vornix_status_text(VORNIX_OK) + "\n");
  const testing::CapturedResult signed_by_host_key =
      testing::RunCapturingOutput({probe, install.path(), "2"});
  EXPECT_EQ(signed_by_host_key.exit_code, 1) << signed_by_host_key.output;
  EXPECT_EQ(signed_by_host_key.output,
            version + " " + vornix_status_text(VORNIX_ERROR_VERSION_REFUSED) + "\n");
}

}  // namespace
}  // namespace vornix
