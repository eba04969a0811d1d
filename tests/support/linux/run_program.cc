// The Linux form of run_program.h: posix_spawn, bounded waits and captured output.

#include "support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// Starts child processes, waits for them within a time limit and collects their exit codes and
// output. StartProgram and WaitProgram work as a pair joined by the pid, with KillProgram usable
// in between, and RunProgram chains the two. RunCapturingOutput does the whole job itself, since
// it must drain a pipe while the child runs. Both waiting paths kill and reap a child that
// overruns its limit.
extern char** environ;

namespace vornix::testing {

int StartProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and it does no PATH search, so
  // argv[0] must be a path.
  int error = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (error != 0) {
    ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(error);
    return -1;
  }
  return pid;
}

void KillProgram(int pid) {
  // kill treats 0 and -1 as the caller's process group and every process it may signal, so a
  // failed start's -1 must not get through.
  if (pid > 0) kill(pid, SIGKILL);
}

ProgramResult WaitProgram(int pid, int timeout_ms) {
  ProgramResult result;
  // A failed start has already been reported; waitpid with -1 would take the status of some
  // unrelated child.
  if (pid < 0) return result;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exited = WIFEXITED(status);
      // A child ended by a signal keeps exited false and leaves exit_code at its initial value.
      if (result.exited) result.exit_code = WEXITSTATUS(status);
      return result;
    }
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return result;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2 * 1000 - 800 = 1200 ms.
    long elapsed_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed_ms > timeout_ms) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon, and it leaves no zombie.
      waitpid(pid, &status, 0);
      result.timed_out = true;
      return result;
    }
    usleep(2000);
  }
}

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeout_ms) {
  return WaitProgram(StartProgram(argv), timeout_ms);
}

CapturedResult RunCapturingOutput(const std::vector<std::string>& argv,
                                  const CaptureOptions& options) {
  CapturedResult result;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (options.environment.count(text.substr(0, text.find('='))) == 0) {
      environment.push_back(text);
    }
  }
  // An empty value sets an empty variable here (NAME=) and does not remove it.
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  std::vector<char*> raw_environment;
  for (std::string& text : environment) raw_environment.push_back(text.data());
  raw_environment.push_back(nullptr);
  std::vector<char*> raw_argv;
  for (const std::string& arg : argv) raw_argv.push_back(const_cast<char*>(arg.c_str()));
  raw_argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes on 1
  // and 2 stay open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  if (options.include_standard_error) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  }
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, raw_argv[0], &actions, nullptr, raw_argv.data(), raw_environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the read below would never see end of file.
  close(pipe_fds[1]);
  if (error != 0) {
    close(pipe_fds[0]);
    ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(error);
    return result;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  bool timed_out = false;
  for (;;) {
    // Worked out afresh each turn, so a child that keeps printing cannot stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd entry = {pipe_fds[0], POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[4096];
    const ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once every copy of the write end is closed, including those inherited by
    // the child's own children.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  if (timed_out) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << argv[0] << " did not finish within the time limit";
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A time-out and death by a signal both give -1, which no normal exit code can equal.
  result.exit_code = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vornix::testing
