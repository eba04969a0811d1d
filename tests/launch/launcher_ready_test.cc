#include "launch/launcher_ready.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_objects.h"
#include "support/child_mode.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vornix {
namespace {

using testing::ReadFileOrDie;
using testing::ScopedTempDir;

constexpr char kEventName[] = "Local\\VornixMicroClient-launch-1469598103934665603-ready";

// Sets VORNIX_LAUNCHER_EVENT (or removes it) for one test and puts the old value back.
class ScopedEventVariable {
 public:
  explicit ScopedEventVariable(const std::optional<std::string>& value) {
    if (const char* old = getenv("VORNIX_LAUNCHER_EVENT")) old_ = old;
    Set(value);
  }
  ~ScopedEventVariable() { Set(old_); }
  ScopedEventVariable(const ScopedEventVariable&) = delete;
  ScopedEventVariable& operator=(const ScopedEventVariable&) = delete;

 private:
  static void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv("VORNIX_LAUNCHER_EVENT", value->c_str(), 1);
    } else {
      unsetenv("VORNIX_LAUNCHER_EVENT");
    }
  }
  std::optional<std::string> old_;
};

bool IsSignalled(const platform::NamedEvent& event) {
  struct pollfd p = {event.handle().get(), POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Runs a program with this process's environment; its stderr goes to stderr_path. Returns the
// exit code, or -1 when it could not be started or did not end within the bound.
int RunProgram(std::vector<std::string> argv_text, const std::string& stderr_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(error);
    return -1;
  }
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ADD_FAILURE() << argv_text[0] << " did not end";
  return -1;
}

TEST(LauncherReadyTest, SignalsTheEventNamedInTheEnvironment) {
  platform::NamedEvent event;
  ASSERT_TRUE(event.Create(kEventName));
  {
    ScopedEventVariable variable(kEventName);
    EXPECT_TRUE(ReportLauncherReady());
    EXPECT_TRUE(IsSignalled(event));
    EXPECT_TRUE(ReportLauncherReady());
  }
  event.Close();
}

TEST(LauncherReadyTest, FailsWithoutAVariableOrAnEvent) {
  // An event this process never signalled: one it did is remembered as signalled.
  const std::optional<std::string> cases[] = {std::nullopt, std::string(),
                                              std::string(kEventName) + "-never",
                                              std::string("not-an-object-name")};
  for (const std::optional<std::string>& value : cases) {
    ScopedEventVariable variable(value);
    EXPECT_FALSE(ReportLauncherReady()) << value.value_or("(unset)");
  }
}

TEST(LauncherReadyTest, HelperProgramReportsByItsExitCode) {
  const std::string program = testing::BinDir() + "/vornix-ready";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << ": " << std::strerror(errno);
  ScopedTempDir temp;
  const std::string stderr_path = temp.Join("stderr");

  {
    ScopedEventVariable variable(std::nullopt);
    EXPECT_EQ(RunProgram({program}, stderr_path), 1);
    const std::string message = ReadFileOrDie(stderr_path);
    EXPECT_NE(message.find("VORNIX_LAUNCHER_EVENT"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;

    EXPECT_EQ(RunProgram({program, "--help"}, stderr_path), 0);
    EXPECT_EQ(RunProgram({program, "extra"}, stderr_path), 1);
  }

  platform::NamedEvent event;
  ASSERT_TRUE(event.Create(kEventName));
  {
    ScopedEventVariable variable(kEventName);
    EXPECT_EQ(RunProgram({program}, stderr_path), 0);
    EXPECT_TRUE(IsSignalled(event));
    EXPECT_EQ(ReadFileOrDie(stderr_path), "");
  }
  event.Close();
  {
    ScopedEventVariable variable(kEventName);
    EXPECT_EQ(RunProgram({program}, stderr_path), 1);
  }
}

}  // namespace
}  // namespace vornix
