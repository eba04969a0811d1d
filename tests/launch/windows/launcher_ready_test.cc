// The launcher's side on Windows: ReportLauncherReady and vornix-ready.exe set the event named in
// VORNIX_LAUNCHER_EVENT.
#include "launch/launcher_ready.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "fs/path.h"
#include "platform/environment.h"
#include "platform/named_objects.h"
#include "platform/path_text.h"
#include "platform/windows/wide.h"
#include "support/child_mode.h"
#include "support/run_program.h"

namespace vornix {
namespace {

std::string EventName() {
  return "Local\\VornixMicroClient-launch-1469598103934665603-ready-" +
         std::to_string(GetCurrentProcessId());
}

// Sets VORNIX_LAUNCHER_EVENT (or removes it) in this process's environment block for one scope.
class ScopedEventVariable {
 public:
  explicit ScopedEventVariable(const std::optional<std::string>& value) {
    if (value) {
      platform::WriteEnvironmentVariable("VORNIX_LAUNCHER_EVENT", *value);
    } else {
      platform::RemoveEnvironmentVariable("VORNIX_LAUNCHER_EVENT");
    }
  }
  // Leaves the variable unset whatever it held before, so each block that needs a value opens its
  // own scope.
  ~ScopedEventVariable() { platform::RemoveEnvironmentVariable("VORNIX_LAUNCHER_EVENT"); }
  ScopedEventVariable(const ScopedEventVariable&) = delete;
  ScopedEventVariable& operator=(const ScopedEventVariable&) = delete;
};

// The zero timeout makes this a poll: an unsignalled event gives WAIT_TIMEOUT at once, and the
// test fails instead of hanging.
bool IsSignalled(const platform::NamedEvent& event) {
  return WaitForSingleObject(event.handle().get(), 0) == WAIT_OBJECT_0;
}

TEST(LauncherReadyTest, SignalsTheEventNamedInTheEnvironment) {
  platform::NamedEvent event;
  ASSERT_TRUE(event.Create(EventName()));
  {
    ScopedEventVariable variable(EventName());
    EXPECT_TRUE(ReportLauncherReady());
    EXPECT_TRUE(IsSignalled(event));
    // Reporting again after the event is signalled must still return true.
    EXPECT_TRUE(ReportLauncherReady());
  }
  event.Close();
}

TEST(LauncherReadyTest, FailsWithoutAVariableOrAnEvent) {
  // An event this process never signalled: one it did is remembered as signalled.
  const std::optional<std::string> cases[] = {std::nullopt, std::string(), EventName() + "-never",
                                              std::string("not-an-object-name")};
  // Each case gets a fresh scope, so no value carries over to the next; the streamed text tells
  // which case failed.
  for (const std::optional<std::string>& value : cases) {
    ScopedEventVariable variable(value);
    EXPECT_FALSE(ReportLauncherReady()) << value.value_or("(unset)");
  }
}

TEST(LauncherReadyTest, HelperProgramReportsByItsExitCode) {
  const std::string program =
      JoinPath(testing::BinDir(), std::string("vornix-ready") + platform::ExecutableSuffix());
  // Upper limit in milliseconds handed to every helper run, 30 seconds each.
  constexpr int kBoundMs = 30000;
  {
    ScopedEventVariable variable(std::nullopt);
    EXPECT_EQ(testing::RunProgram({program}, kBoundMs).exit_code, 1);
    // Asking for help is a success even with the variable unset, while a plain run in the same
    // scope ends with 1.
    EXPECT_EQ(testing::RunProgram({program, "--help"}, kBoundMs).exit_code, 0);
    EXPECT_EQ(testing::RunProgram({program, "extra"}, kBoundMs).exit_code, 1);
  }
  platform::NamedEvent event;
  ASSERT_TRUE(event.Create(EventName()));
  {
    ScopedEventVariable variable(EventName());
    EXPECT_EQ(testing::RunProgram({program}, kBoundMs).exit_code, 0);
    // Exit code 0 alone would not show that the right event was reached, so the handle held here
    // is polled as well.
    EXPECT_TRUE(IsSignalled(event));
  }
  // Must come before the last block, which sets the same name again and expects the helper to find
  // no event behind it.
  event.Close();
  {
    // The bootstrap has stopped waiting: the event is gone.
    ScopedEventVariable variable(EventName());
    EXPECT_EQ(testing::RunProgram({program}, kBoundMs).exit_code, 1);
  }
}

}  // namespace
}  // namespace vornix
