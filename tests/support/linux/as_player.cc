// A player's home and runtime directory, and children run with the player's ids alone.

#include "support/linux/as_player.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

// Builds a user's directories as root and runs children under that user's ids. The constructor
// makes the home and runtime directories, Own hands further paths over, and Start forks a child
// that takes on the ids, umask and output file before exec. Run passes the pid from Start on to
// WaitProgram. Failed calls that are checked here become gtest failures, not exceptions, so the
// code after them still runs.
extern char** environ;

namespace vornix::testing {
namespace {

// lchown changes a symbolic link itself, so a link inside a tree never hands its target to the
// player.
void ChownOrFail(const std::string& path, uid_t id) {
  if (lchown(path.c_str(), id, id) != 0) {
    ADD_FAILURE() << "lchown " << path << ": " << std::strerror(errno);
  }
}

// The caller's environment with the player's own variables in place of the caller's.
std::vector<std::string> PlayerEnvironment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // A changed name is dropped here and appended below, so it occurs once; one with an empty
    // value is dropped and stays away.
    if (changes.count(name) == 0) environment.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) environment.push_back(name + "=" + value);
  }
  return environment;
}

}  // namespace

std::string WhyPlayersCannotRun() {
  if (geteuid() != 0) return "only root can start a child as another user";
  return {};
}

ScopedPlayer::ScopedPlayer(uid_t id) : id_(id) {
  home_ = base_.Join("home");
  runtime_ = base_.Join("run");
  if (chmod(base_.path().c_str(), 0711) != 0) {
    ADD_FAILURE() << "chmod " << base_.path() << ": " << std::strerror(errno);
  }
  for (const std::string& directory : {home_, runtime_}) {
    if (mkdir(directory.c_str(), 0700) != 0) {
      ADD_FAILURE() << "mkdir " << directory << ": " << std::strerror(errno);
    }
    ChownOrFail(directory, id_);
  }
}

void ScopedPlayer::Own(const std::string& path) const {
  ChownOrFail(path, id_);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    ChownOrFail(it->path().string(), id_);
  }
  if (error) ADD_FAILURE() << "listing " << path << ": " << error.message();
  for (std::filesystem::path above = std::filesystem::path(path).parent_path();
       !above.empty() && above != above.root_path(); above = above.parent_path()) {
    struct stat info;
    // The player's own directories (its runtime directory, which must stay 0700) it enters as
    // their owner.
    if (stat(above.c_str(), &info) == 0 && info.st_uid != id_ && (info.st_mode & S_IXOTH) == 0) {
      // Adds search permission for others and nothing more: 0700 becomes 0701, which can be passed
      // through but not listed.
      chmod(above.c_str(), (info.st_mode & 07777) | S_IXOTH);
    }
  }
}

int ScopedPlayer::Start(const std::vector<std::string>& argv,
                        const PlayerRunOptions& options) const {
  std::map<std::string, std::string> changes = options.environment;
  // emplace keeps an entry that is already there, so HOME or XDG_RUNTIME_DIR in
  // options.environment wins over these defaults.
  changes.emplace("HOME", home_);
  changes.emplace("XDG_RUNTIME_DIR", options.runtime_directory.value_or(runtime_));
  // The pointer arrays below point into these strings, which must stay unchanged until execve;
  // building them before the fork keeps allocation out of the child.
  std::vector<std::string> environment = PlayerEnvironment(changes);
  std::vector<char*> raw_argv;
  for (const std::string& arg : argv) raw_argv.push_back(const_cast<char*>(arg.c_str()));
  raw_argv.push_back(nullptr);
  std::vector<char*> raw_environment;
  for (std::string& entry : environment) raw_environment.push_back(entry.data());
  raw_environment.push_back(nullptr);

  const std::string& output = options.standard_output;
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return -1;
  }
  // Groups and gid go first, because after setresuid the child lacks the privilege to change them.
  // A failed step shows in the exit code: 126 for ids, 125 for the output file, 127 for exec.
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the test may run other threads.
    if (setgroups(0, nullptr) != 0 || setresgid(id_, id_, id_) != 0 ||
        setresuid(id_, id_, id_) != 0) {
      _exit(126);
    }
    umask(options.umask);
    if (!output.empty()) {
      // Opened after the change of ids, so a new file belongs to the player and obeys the umask
      // just set: 0644 under 077 gives 0600.
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, 1) != 1) _exit(125);
    }
    execve(raw_argv[0], raw_argv.data(), raw_environment.data());
    _exit(127);
  }
  return pid;
}

ProgramResult ScopedPlayer::Run(const std::vector<std::string>& argv,
                                const PlayerRunOptions& options) const {
  return WaitProgram(Start(argv, options), options.timeout_ms);
}

}  // namespace vornix::testing
