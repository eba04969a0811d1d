// The launcher's side: ReportLauncherReady and the vornix-ready program set the event named in
// VORNIX_LAUNCHER_EVENT.
#include "launch/launcher_ready.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fs/path.h"
#include "platform/environment.h"
#include "platform/named_objects.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/event_probe.h"
#include "support/run_program.h"

namespace vornix {
namespace {

using testing::IsEventSignalled;

// Tests call this once to create the event and again to fill the variable, so every call within
// one process has to give the same name.
std::string EventName() {
  return "Local\\VornixMicroClient-launch-1469598103934665603-ready" + testing::ProcessOwnSuffix();
}

// Sets VORNIX_LAUNCHER_EVENT (or removes it) for one scope and puts the old value back.
class ScopedEventVariable {
 public:
  explicit ScopedEventVariable(const std::optional<std::string>& value) {
    std::string old;
    // The old value has to be read before Set overwrites it. When the read fails, old_ stays empty
    // and the destructor removes the variable.
    if (platform::ReadEnvironmentVariable("VORNIX_LAUNCHER_EVENT", old)) old_ = old;
    Set(value);
  }
  ~ScopedEventVariable() { Set(old_); }
  ScopedEventVariable(const ScopedEventVariable&) = delete;
  ScopedEventVariable& operator=(const ScopedEventVariable&) = delete;

 private:
  // Only nullopt removes the variable; an empty string still goes through the write branch.
  static void Set(const std::optional<std::string>& value) {
    if (value) {
      platform::WriteEnvironmentVariable("VORNIX_LAUNCHER_EVENT", *value);
    } else {
      platform::RemoveEnvironmentVariable("VORNIX_LAUNCHER_EVENT");
    }
  }
  std::optional<std::string> old_;
};

TEST(LauncherReadyTest, SignalsTheEventNamedInTheEnvironment) {
  platform::NamedEvent event;
  ASSERT_TRUE(event.Create(EventName()));
  {
    ScopedEventVariable variable(EventName());
    EXPECT_TRUE(ReportLauncherReady());
    EXPECT_TRUE(IsEventSignalled(event.handle()));
    // A second report must succeed too, although the event is already signalled.
    EXPECT_TRUE(ReportLauncherReady());
  }
  event.Close();
}

TEST(LauncherReadyTest, FailsWithoutAVariableOrAnEvent) {
  // An event this process never signalled: one it did is remembered as signalled.
  const std::optional<std::string> cases[] = {std::nullopt, std::string(), EventName() + "-never",
                                              std::string("not-an-object-name")};
  for (const std::optional<std::string>& value : cases) {
    ScopedEventVariable variable(value);
    EXPECT_FALSE(ReportLauncherReady()) << value.value_or("(unset)");
  }
}

TEST(LauncherReadyTest, HelperProgramReportsByItsExitCode) {
  const std::string program =
      JoinPath(testing::BinDir(), std::string("vornix-ready") + platform::ExecutableSuffix());
  testing::CaptureOptions options;
  options.timeout_ms = 30000;
  options.include_standard_error = true;
  // Takes argv by value so that the program path can go in front: run({"--help"}) starts {program,
  // "--help"}.
  const auto run = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), program);
    return testing::RunCapturingOutput(argv, options);
  };
  {
    ScopedEventVariable variable(std::nullopt);
    const testing::CapturedResult unset = run({});
    EXPECT_EQ(unset.exit_code, 1);
    EXPECT_NE(unset.output.find("VORNIX_LAUNCHER_EVENT"), std::string::npos) << unset.output;
    // The first newline must be the last character, so the message is exactly one line: with 40
    // characters it sits at index 39. Empty output would pass here as well, since 0 - 1 wraps to
    // npos; the search for the variable name above rules that out.
    EXPECT_EQ(unset.output.find('\n'), unset.output.size() - 1) << unset.output;

    // Help succeeds even though the variable is unset in this scope.
    EXPECT_EQ(run({"--help"}).exit_code, 0);
    EXPECT_EQ(run({"extra"}).exit_code, 1);
  }
  platform::NamedEvent event;
  ASSERT_TRUE(event.Create(EventName()));
  {
    ScopedEventVariable variable(EventName());
    const testing::CapturedResult ready = run({});
    EXPECT_EQ(ready.exit_code, 0);
    // The helper ran as another process, so its signal is seen here through the handle this test
    // holds on the same named event.
    EXPECT_TRUE(IsEventSignalled(event.handle()));
    // Standard error is captured too, so success must print nothing on either stream.
    EXPECT_EQ(ready.output, "");
  }
  event.Close();
  {
    // The bootstrap has stopped waiting: the event is gone.
    ScopedEventVariable variable(EventName());
    EXPECT_EQ(run({}).exit_code, 1);
  }
}

}  // namespace
}  // namespace vornix
