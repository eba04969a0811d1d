// Every tool's answer reaches its destination or the tool says it did not: a script that reads
// an empty file after exit code 0 takes it for a good answer. And the JSON of every tool is valid
// whatever bytes the paths hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fs/path.h"
#include "state/state_record.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using testing::ScopedTempDir;
using testing::WriteFileOrDie;

const std::string kTestKeyBlob = std::string(VORNIX_TEST_DATA_DIR) + "/test_public_key.blob";

enum class Destination {
  kDevNull,     // the output is taken: the control case
  kDevFull,     // every write fails with ENOSPC
  kClosed,      // descriptor 1 is not open
  kBrokenPipe,  // a pipe without a reader, SIGPIPE ignored: every write fails with EPIPE
};

const char* Describe(Destination destination) {
  switch (destination) {
    case Destination::kDevNull:
      return "/dev/null";
    case Destination::kDevFull:
      return "/dev/full";
    case Destination::kClosed:
      return "a closed standard output";
    case Destination::kBrokenPipe:
      return "a broken pipe with SIGPIPE ignored";
  }
  return "?";
}

struct Ending {
  int exit_code = -1;  // -1 when killed or still running at the bound
  std::string standard_error;
};

// Runs argv[0] with its standard output sent to the destination and its standard error captured.
Ending RunWithStandardOutput(const std::vector<std::string>& argv, Destination destination,
                             const std::string& runtime_directory) {
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(error_pipe[1], 2);
    switch (destination) {
      case Destination::kDevNull:
      case Destination::kDevFull: {
        const int fd =
            open(destination == Destination::kDevNull ? "/dev/null" : "/dev/full", O_WRONLY);
        dup2(fd, 1);
        break;
      }
      case Destination::kClosed:
        close(1);
        break;
      case Destination::kBrokenPipe: {
        // Made in the child, so that no other process ever holds its reading end: a reader in
        // the parent, until the parent closed it, let an early write succeed.
        int output_pipe[2];
        if (pipe2(output_pipe, O_CLOEXEC) != 0) _exit(126);
        close(output_pipe[0]);
        dup2(output_pipe[1], 1);
        signal(SIGPIPE, SIG_IGN);
        break;
      }
    }
    setenv("XDG_RUNTIME_DIR", runtime_directory.c_str(), 1);
    execv(args[0], args.data());
    _exit(127);
  }
  close(error_pipe[1]);
  Ending ending;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd fd = {error_pipe[0], POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t got = read(error_pipe[0], buffer, sizeof(buffer));
      if (got <= 0) break;
      ending.standard_error.append(buffer, static_cast<size_t>(got));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << argv[0] << " did not end in time";
      break;
    }
  }
  close(error_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) ending.exit_code = WEXITSTATUS(status);
  return ending;
}

std::string Tool(const char* name) { return JoinPath(testing::BinDir(), name); }

// An install that the doctor says would start: a baseline whose launcher is a script that runs,
// state.txt, and a signed version 2 for the publisher's check.
class ToolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteBaseline(root());
    const std::string launcher = JoinPath(root(), "versions/1/launcher.exe");
    WriteFileOrDie(launcher, "#!/bin/sh\n");
    ASSERT_EQ(chmod(launcher.c_str(), 0755), 0) << std::strerror(errno);
    WriteFileOrDie(JoinPath(root(), "state.txt"), testing::StateFileBytes(StateRecord{}));
    version_ = testing::WriteSignedVersion(root(), 2);
    ASSERT_EQ(chmod(JoinPath(version_, "launcher.exe").c_str(), 0755), 0) << std::strerror(errno);
  }
  const std::string& root() const { return install_.path(); }

  ScopedTempDir install_;
  ScopedTempDir runtime_;
  std::string version_;
};

TEST_F(ToolOutputTest, EveryToolExitsOneWithOneLineWhenItsOutputIsLost) {
  const struct {
    const char* tool;
    std::vector<std::string> args;
  } kCommands[] = {
      {"vornix-state", {"show", root()}},
      {"vornix-state", {"show", "--json", root()}},
      {"vornix-state", {"--help"}},
      {"vornix-state", {"--version"}},
      {"vornix-doctor", {"--public-key", kTestKeyBlob, root()}},
      {"vornix-doctor", {"--json", "--public-key", kTestKeyBlob, root()}},
      {"vornix-doctor", {"--help"}},
      {"vornix-doctor", {"--version"}},
      {"vornix-publish", {"verify", version_, "--public-key", kTestKeyBlob}},
      {"vornix-publish", {"--help"}},
      {"vornix-publish", {"--version"}},
      {"vornix-ready", {"--help"}},
      {"vornix-ready", {"--version"}},
  };
  for (const auto& command : kCommands) {
    std::vector<std::string> argv = {Tool(command.tool)};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    const std::string what = ::testing::PrintToString(argv);
    const Ending taken = RunWithStandardOutput(argv, Destination::kDevNull, runtime_.path());
    ASSERT_EQ(taken.exit_code, 0) << what << ": " << taken.standard_error;
    for (Destination lost :
         {Destination::kDevFull, Destination::kClosed, Destination::kBrokenPipe}) {
      const Ending ending = RunWithStandardOutput(argv, lost, runtime_.path());
      EXPECT_EQ(ending.exit_code, 1) << what << " to " << Describe(lost);
      const std::string prefix = std::string(command.tool) + ": write error on standard output";
      EXPECT_EQ(ending.standard_error.rfind(prefix, 0), 0u)
          << what << " to " << Describe(lost) << ": " << ending.standard_error;
      EXPECT_EQ(ending.standard_error.find('\n'), ending.standard_error.size() - 1)
          << what << " to " << Describe(lost) << ": " << ending.standard_error;
    }
  }
}

// A tool that writes nothing to standard output has lost nothing when it is closed.
TEST_F(ToolOutputTest, ClosedStandardOutputIsNoErrorForAToolThatPrintsNothing) {
  const Ending ending = RunWithStandardOutput({Tool("vornix-state"), "set", root(), "attempts=1"},
                                              Destination::kClosed, runtime_.path());
  EXPECT_EQ(ending.exit_code, 0) << ending.standard_error;
  EXPECT_EQ(ending.standard_error, "");
}

// Install roots and runtime directories are bytes; the JSON replaces those that are not UTF-8
// with U+FFFD instead of aborting.
TEST(ToolJsonTest, EveryJsonOutputIsValidWithBytesThatAreNotUtf8) {
  ScopedTempDir temp;
  const std::string root = temp.Join("install-\xff\xfe");
  const std::string runtime = temp.Join("runtime-\xc3(");
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(runtime);
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  testing::WriteBaseline(root);
  WriteFileOrDie(JoinPath(root, "state.txt"), testing::StateFileBytes(StateRecord{}));
  const std::vector<std::vector<std::string>> kCommands = {
      {Tool("vornix-state"), "show", "--json", root},
      {Tool("vornix-doctor"), "--json", "--public-key", kTestKeyBlob, root},
  };
  for (const auto& argv : kCommands) {
    testing::CaptureOptions options;
    options.environment["XDG_RUNTIME_DIR"] = runtime;
    const testing::CapturedResult result = testing::RunCapturingOutput(argv, options);
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << argv[0] << ": " << result.output;
    const nlohmann::json document = nlohmann::json::parse(result.output, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << argv[0] << ": " << result.output;
    EXPECT_NE(result.output.find("install-\xef\xbf\xbd\xef\xbf\xbd"), std::string::npos)
        << argv[0] << ": " << result.output;
    EXPECT_NE(result.output.find("runtime-\xef\xbf\xbd("), std::string::npos)
        << argv[0] << ": " << result.output;
  }
}

}  // namespace
}  // namespace vornix
