// The client library's locked update and read, through its C interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/refusal.h"
#include "fs/path.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/named_objects.h"
#include "platform/path_text.h"
#include "state/state_record.h"
#include "support/c_state.h"
#include "support/child_mode.h"
#include "support/fault_injector.h"
#include "support/install_fixture.h"
#include "support/launcher_install.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "sync/state_lock.h"
#include "vornix/client.h"

namespace vornix {
namespace {

using testing::DirectoryContents;
using testing::FaultInjector;
using testing::FromC;
using testing::ReadFileOrDie;
using testing::ScopedRuntimeDir;
using testing::ScopedTempDir;
using testing::StateFileBytes;
using testing::WriteFileOrDie;

const StateRecord kOld = {3, 2, 0, 0, 3, 1};
const StateRecord kOlder = {2, 1, 0, 0, 2, 0};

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

// A program built against a later header, whose record has a field after attempts, reads through
// the calls with its size: the fields this library knows are filled, the bytes beyond them keep
// what the caller put there, and the calls without a size write the six fields alone.
TEST_F(ClientUpdateTest, SizedReadsFillOnlyTheFieldsTheLibraryKnows) {
  EXPECT_EQ(vornix_state_size(), sizeof(vornix_state));
  struct LaterRecord {
    vornix_state known;
    uint64_t later_field;
  };
  const uint64_t kUntouched = 0x5a5a5a5a5a5a5a5aull;
  LaterRecord later{};
  later.later_field = kUntouched;
  ASSERT_EQ(vornix_state_read_sized(root().c_str(), 1000, &later.known, sizeof(later)), VORNIX_OK);
  EXPECT_EQ(FromC(later.known), kOld);
  EXPECT_EQ(later.later_field, kUntouched);

  later = LaterRecord{};
  later.later_field = kUntouched;
  vornix_state_origin origin = VORNIX_ORIGIN_RECOVERY;
  ASSERT_EQ(
      vornix_state_read_install_sized(root().c_str(), 1000, &later.known, sizeof(later), &origin),
      VORNIX_OK);
  EXPECT_EQ(FromC(later.known), kOld);
  EXPECT_EQ(origin, VORNIX_ORIGIN_STATE_FILE);
  EXPECT_EQ(later.later_field, kUntouched);

  // A record smaller than the six fields is refused before anything is read.
  vornix_state small = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(vornix_state_read_sized(root().c_str(), 1000, &small, offsetof(vornix_state, attempts)),
            VORNIX_ERROR_ARGUMENT);
  EXPECT_EQ(small.current, 7u);
  EXPECT_EQ(vornix_state_read_install_sized(root().c_str(), 1000, &small, 0, nullptr),
            VORNIX_ERROR_ARGUMENT);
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
  for (int code = VORNIX_OK; code <= VORNIX_ERROR_UPDATE_CANCELLED; ++code) {
    texts.insert(vornix_status_text(static_cast<vornix_status>(code)));
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(VORNIX_ERROR_UPDATE_CANCELLED + 1));
  EXPECT_STREQ(vornix_status_text(static_cast<vornix_status>(VORNIX_ERROR_UPDATE_CANCELLED + 1)),
               "unknown status");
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

// Sets VORNIX_LAUNCHER_EVENT (or removes it) for one test and puts the old value back.
class ScopedEventVariable {
 public:
  ScopedEventVariable() { was_set_ = platform::ReadEnvironmentVariable(kVariable, kept_); }
  ~ScopedEventVariable() { Set(was_set_ ? std::optional<std::string>(kept_) : std::nullopt); }
  ScopedEventVariable(const ScopedEventVariable&) = delete;
  ScopedEventVariable& operator=(const ScopedEventVariable&) = delete;

  static void Set(const std::optional<std::string>& value) {
    if (value) {
      platform::WriteEnvironmentVariable(kVariable, *value);
    } else {
      platform::RemoveEnvironmentVariable(kVariable);
    }
  }

 private:
  static constexpr char kVariable[] = "VORNIX_LAUNCHER_EVENT";
  bool was_set_ = false;
  std::string kept_;
};

TEST(ClientLaunchTest, ReadinessTellsNoEventFromABootstrapThatHasGone) {
  ScopedTempDir runtime;
  ScopedRuntimeDir runtime_variable(runtime.path());
  ScopedEventVariable variable;
  const struct {
    std::optional<std::string> value;
    vornix_status expected;
  } kCases[] = {
      {std::nullopt, VORNIX_ERROR_NOT_SIGNALLED},
      {std::string(), VORNIX_ERROR_NOT_SIGNALLED},
      {std::string("not-an-object-name"), VORNIX_ERROR_NOT_SIGNALLED},
      {std::string("Local\\VornixMicroClient-launch-1-gone"), VORNIX_ERROR_BOOTSTRAP_GONE},
  };
  for (const auto& c : kCases) {
    ScopedEventVariable::Set(c.value);
    EXPECT_EQ(vornix_report_launcher_ready(), c.expected) << c.value.value_or("(unset)");
  }
}

// Once signalled, a second call gives the same answer whether the bootstrap still waits or has
// removed its event; before, it depended on how far the bootstrap had got with its exit.
TEST(ClientLaunchTest, ASecondReadinessCallAnswersAsTheFirstWhateverTheBootstrapDid) {
  ScopedTempDir runtime;
  ScopedRuntimeDir runtime_variable(runtime.path());
  ScopedEventVariable variable;
  const std::string name = "Local\\VornixMicroClient-launch-1-twice";
  platform::NamedEvent event;
  ASSERT_TRUE(event.Create(name));
  ScopedEventVariable::Set(name);
  EXPECT_EQ(vornix_report_launcher_ready(), VORNIX_OK);
  EXPECT_EQ(vornix_report_launcher_ready(), VORNIX_OK);
  // The bootstrap has seen the signal and gone.
  event.Close();
  EXPECT_EQ(vornix_report_launcher_ready(), VORNIX_OK);
  // A launch event of another start is signalled afresh.
  ScopedEventVariable::Set(std::string("Local\\VornixMicroClient-launch-1-other"));
  EXPECT_EQ(vornix_report_launcher_ready(), VORNIX_ERROR_BOOTSTRAP_GONE);
}

// Every spelling of one install root resolves to the bootstrap's and so takes the one lock: with
// it held, each times out, and with it free, each reads and writes the one state.txt.
TEST_F(ClientUpdateTest, EverySpellingOfTheRootTakesTheOneLock) {
  std::string canonical;
  ASSERT_TRUE(platform::ResolveDirectory(root(), canonical));
  const std::string name = std::filesystem::path(canonical).filename().string();
  const char separator = platform::PathSeparator();
  std::vector<std::string> spellings = {
      canonical,
      canonical + separator,
      canonical + separator + separator,
      canonical + separator + ".",
      canonical + separator + "." + separator,
      canonical + separator + ".." + separator + name,
      canonical + "/",
  };
  ScopedTempDir links;
  std::error_code error;
  std::filesystem::create_directory_symlink(canonical, links.Join("root"), error);
  if (!error && std::filesystem::is_symlink(links.Join("root"))) {
    spellings.push_back(links.Join("root"));
    spellings.push_back(links.Join("root") + separator);
  } else {
    std::cout << "no symbolic link can be made here (" << error.message()
              << "); the spellings through one are left out\n";
  }
  std::string lock_path(4096, '\0');
  const size_t lock_length =
      vornix_state_lock_path(canonical.c_str(), lock_path.data(), lock_path.size());
  ASSERT_GT(lock_length, 0u);
  lock_path.resize(lock_length);
  {
    std::promise<bool> held;
    std::promise<void> release;
    std::thread holder([&] {
      StateLock other("state", canonical, 0);
      held.set_value(other.IsHeld());
      release.get_future().wait_for(std::chrono::seconds(30));
    });
    std::future<bool> held_result = held.get_future();
    ASSERT_EQ(held_result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const bool other_held = held_result.get();
    for (const std::string& spelling : spellings) {
      if (!other_held) break;
      SCOPED_TRACE(spelling);
      EXPECT_EQ(vornix_state_update(spelling.c_str(), 50, Promote, nullptr, nullptr),
                VORNIX_ERROR_LOCK_TIMEOUT);
      EXPECT_EQ(vornix_state_confirm(spelling.c_str(), 50, 3, nullptr), VORNIX_ERROR_LOCK_TIMEOUT);
      std::string path(4096, '\0');
      path.resize(vornix_state_lock_path(spelling.c_str(), path.data(), path.size()));
      EXPECT_EQ(path, lock_path);
    }
    release.set_value();
    holder.join();
    ASSERT_TRUE(other_held);
  }
  EXPECT_EQ(ReadFileOrDie(install_.Join("state.txt")), StateFileBytes(kOld));
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    WriteFileOrDie(install_.Join("state.txt"), StateFileBytes(kOld));
    vornix_state read{};
    ASSERT_EQ(vornix_state_read(spelling.c_str(), 1000, &read), VORNIX_OK);
    EXPECT_EQ(FromC(read), kOld);
    ASSERT_EQ(vornix_state_update(spelling.c_str(), 1000, Promote, nullptr, nullptr), VORNIX_OK);
    EXPECT_EQ(ReadFileOrDie(install_.Join("state.txt")), StateFileBytes(kPromotedFromOld));
  }

  // A root that resolves to no directory is refused before anything is read or written.
  WriteFileOrDie(install_.Join("a-file"), "");
  const std::map<std::string, std::string> before = DirectoryContents(root());
  std::vector<std::string> unresolved_roots = {install_.Join("missing"), install_.Join("a-file")};
  // Linux resolves ".." on the disk, through the missing directory; Windows takes it off the
  // text, as its loader does, so there that spelling is the root itself.
  if (separator == '/') unresolved_roots.push_back(install_.Join("missing") + "/..");
  for (const std::string& unresolved : unresolved_roots) {
    SCOPED_TRACE(unresolved);
    vornix_state read{};
    EXPECT_EQ(vornix_state_read(unresolved.c_str(), 100, &read), VORNIX_ERROR_ROOT_UNRESOLVED);
    EXPECT_EQ(vornix_state_update(unresolved.c_str(), 100, Promote, nullptr, nullptr),
              VORNIX_ERROR_ROOT_UNRESOLVED);
    EXPECT_EQ(vornix_state_promote(unresolved.c_str(), 100, 3, nullptr),
              VORNIX_ERROR_ROOT_UNRESOLVED);
    EXPECT_EQ(vornix_state_confirm(unresolved.c_str(), 100, 3, nullptr),
              VORNIX_ERROR_ROOT_UNRESOLVED);
    EXPECT_EQ(vornix_state_lock_path(unresolved.c_str(), lock_path.data(), lock_path.size()), 0u);
  }
  EXPECT_EQ(DirectoryContents(root()), before);
}

// Promote and confirm change only what their contract names, and refuse without writing.
TEST_F(ClientUpdateTest, PromoteAndConfirmChangeTheRecordAsDocumented) {
  testing::WriteBaseline(root());
  for (uint64_t sequence : {2, 3, 4}) testing::WriteSignedVersion(root(), sequence);
  const struct {
    const char* name;
    StateRecord before;
    bool promote;  // else confirm
    uint64_t sequence;
    vornix_status status;
    StateRecord after;  // state.txt afterwards; before when nothing is written
  } kCases[] = {
      {"promote over a confirmed current",
       {3, 2, 0, 0, 3, 1},
       true,
       4,
       VORNIX_OK,
       {4, 3, 4, 0, 4, 0}},
      {"promote over an unconfirmed current",
       {3, 2, 3, 0, 3, 0},
       true,
       4,
       VORNIX_OK,
       {4, 2, 4, 0, 4, 0}},
      {"promote an older version",
       {4, 3, 0, 0, 4, 0},
       true,
       2,
       VORNIX_ERROR_NOT_NEWER,
       {4, 3, 0, 0, 4, 0}},
      {"promote the current version", {3, 2, 3, 0, 3, 0}, true, 3, VORNIX_OK, {3, 2, 3, 0, 3, 0}},
      {"promote the bad version",
       {2, 0, 0, 3, 3, 0},
       true,
       3,
       VORNIX_ERROR_VERSION_BAD,
       {2, 0, 0, 3, 3, 0}},
      {"promote a version that is not there",
       {2, 1, 0, 0, 2, 0},
       true,
       5,
       VORNIX_ERROR_VERSION_REFUSED,
       {2, 1, 0, 0, 2, 0}},
      {"promote version 0", {2, 1, 0, 0, 2, 0}, true, 0, VORNIX_ERROR_ARGUMENT, {2, 1, 0, 0, 2, 0}},
      {"confirm the pending current", {4, 3, 4, 0, 4, 2}, false, 4, VORNIX_OK, {4, 3, 0, 0, 4, 0}},
      {"confirm a current marked bad by a recovery",
       {4, 3, 0, 4, 4, 0},
       false,
       4,
       VORNIX_OK,
       {4, 3, 0, 0, 4, 0}},
      {"confirm a confirmed current", {4, 3, 0, 0, 4, 0}, false, 4, VORNIX_OK, {4, 3, 0, 0, 4, 0}},
      {"confirm a version rolled back from",
       {3, 0, 0, 4, 4, 0},
       false,
       4,
       VORNIX_ERROR_NOT_CURRENT,
       {3, 0, 0, 4, 4, 0}},
      {"confirm while another is pending",
       {4, 3, 2, 0, 4, 0},
       false,
       4,
       VORNIX_ERROR_NOT_CURRENT,
       {4, 3, 2, 0, 4, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFileOrDie(install_.Join("state.txt"), StateFileBytes(c.before));
    WriteFileOrDie(install_.Join("state.bak"), StateFileBytes(kOlder));
    vornix_state saved = {9, 9, 9, 9, 9, 9};
    const vornix_status status =
        c.promote ? vornix_state_promote(root().c_str(), 1000, c.sequence, &saved)
                  : vornix_state_confirm(root().c_str(), 1000, c.sequence, &saved);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ReadFileOrDie(install_.Join("state.txt")), StateFileBytes(c.after));
    if (status == VORNIX_OK) {
      EXPECT_EQ(FromC(saved), c.after);
    }
    const bool written = status == VORNIX_OK && (!c.promote || !(c.after == c.before));
    // A promote saves once (state.bak: the record before it); a confirm twice (both files hold
    // the confirmed record).
    const StateRecord backup = !written ? kOlder : c.promote ? c.before : c.after;
    EXPECT_EQ(ReadFileOrDie(install_.Join("state.bak")), StateFileBytes(backup));
  }
}

// Stage, check, then expose: a staged directory is checked where it is and moved into place only
// when nothing is at versions/<n>, flushed first.
TEST_F(ClientUpdateTest, AStagedVersionIsCheckedThenMovedIntoPlaceOnlyWhereNothingIs) {
  const std::string staging = install_.Join("staging");
  const auto stage = [&](uint64_t sequence, uint64_t manifest_sequence) {
    testing::VersionFiles files = testing::RequiredVersionFiles(sequence);
    files["launcher.exe"] = ReadFileOrDie(testing::TestLauncherPath());
    testing::SignedVersionOptions options;
    options.manifest_sequence = manifest_sequence;
    const std::string written = testing::WriteSignedVersion(root(), sequence, files, options);
    testing::InstallTestLauncher(written, "signal");
    const std::string staged = JoinPath(staging, DecimalU64(sequence));
    testing::MakeDirectories(staging);
    std::filesystem::rename(written, staged);
    return staged;
  };
  const std::string staged = stage(5, 5);
  EXPECT_EQ(vornix_verify_staged_version(staged.c_str(), 5), VORNIX_OK);
  EXPECT_EQ(vornix_verify_staged_version(staged.c_str(), 6), VORNIX_ERROR_VERSION_REFUSED);
  EXPECT_EQ(vornix_place_staged_version(root().c_str(), staged.c_str(), 6),
            VORNIX_ERROR_VERSION_REFUSED);
  EXPECT_EQ(vornix_verify_staged_version(staged.c_str(), 1), VORNIX_ERROR_ARGUMENT);
  EXPECT_EQ(vornix_verify_staged_version(nullptr, 5), VORNIX_ERROR_ARGUMENT);
  EXPECT_EQ(vornix_place_staged_version(root().c_str(), staged.c_str(), 1), VORNIX_ERROR_ARGUMENT);
  EXPECT_EQ(vornix_place_staged_version(install_.Join("missing").c_str(), staged.c_str(), 5),
            VORNIX_ERROR_ROOT_UNRESOLVED);
  // A flush that fails moves nothing.
  {
    FaultInjector faults;
    faults.FailNth(platform::FaultCall::kFsync, 2);
    RefusalListener refusals;
    EXPECT_EQ(vornix_place_staged_version(root().c_str(), staged.c_str(), 5),
              VORNIX_ERROR_MOVE_FAILED);
    // The failure says which step failed.
    EXPECT_EQ(refusals.First(), staged + ": the staged tree cannot be flushed");
  }
  EXPECT_TRUE(platform::IsDirectory(staged));
  EXPECT_FALSE(platform::PathExists(JoinPath(root(), "versions/5")));

  // No versions/ yet: it is made; then the version is there, the staging directory gone.
  std::filesystem::remove_all(install_.Join("versions"));
  ASSERT_EQ(vornix_place_staged_version(root().c_str(), staged.c_str(), 5), VORNIX_OK);
  EXPECT_FALSE(platform::PathExists(staged));
  EXPECT_EQ(vornix_verify_version(root().c_str(), 5), VORNIX_OK);

  // Something at versions/<n> is never replaced, a half-written directory included.
  const std::string again = stage(6, 6);
  testing::MakeDirectories(install_.Join("versions/6"));
  WriteFileOrDie(install_.Join("versions/6/partial"), "x");
  EXPECT_EQ(vornix_place_staged_version(root().c_str(), again.c_str(), 6),
            VORNIX_ERROR_VERSION_EXISTS);
  EXPECT_TRUE(platform::IsDirectory(again));
  EXPECT_EQ(ReadFileOrDie(install_.Join("versions/6/partial")), "x");

  // A damaged file, or a launcher nobody can start, fails the staged check.
  WriteFileOrDie(JoinPath(again, "resources/app.asar"), "damaged");
  EXPECT_EQ(vornix_verify_staged_version(again.c_str(), 6), VORNIX_ERROR_VERSION_REFUSED);
  const std::string not_runnable = testing::WriteSignedVersion(root(), 7);
  EXPECT_EQ(vornix_verify_staged_version(not_runnable.c_str(), 7), VORNIX_ERROR_VERSION_REFUSED);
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
