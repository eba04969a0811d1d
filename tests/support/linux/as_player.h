#ifndef VORNIX_TESTS_SUPPORT_LINUX_AS_PLAYER_H_
#define VORNIX_TESTS_SUPPORT_LINUX_AS_PLAYER_H_

// Players: tests that run as root start their children as unprivileged users, because root's
// permission override would hide every fault of modes, a umask or ownership.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornix::testing {

// Root passes every permission check, so a test whose outcome depends on modes, a umask or
// ownership runs its child as one of these unprivileged ids instead (uid and gid alike).
inline constexpr uid_t kPlayerId = 65534;
inline constexpr uid_t kOtherPlayerId = 65533;

// Empty when this process can start children as another user (it runs as root); otherwise why
// not, for a skip.
std::string WhyPlayersCannotRun();

#define VORNIX_SKIP_UNLESS_PLAYERS_CAN_RUN()                                     \
  do {                                                                           \
    const std::string why_not = ::vornix::testing::WhyPlayersCannotRun();        \
    if (!why_not.empty()) GTEST_SKIP() << "cannot run as a player: " << why_not; \
  } while (false)

struct PlayerRunOptions {
  // The umask the child starts with.
  mode_t umask = 022;
  // XDG_RUNTIME_DIR for the child: the player's own runtime directory unless set here; an empty
  // value removes the variable.
  std::optional<std::string> runtime_directory;
  // Further variables to set (an empty value removes the variable).
  std::map<std::string, std::string> environment;
  // A file (made by the player) that takes the child's standard output; the test's when empty.
  std::string standard_output;
  int timeout_ms = 30000;
};

// A user for the length of a test: its own home and runtime directory (0700, owned by the
// player) under a fresh directory that every user may enter. Children run with the real,
// effective and saved uid and gid all the player's, no supplementary groups, HOME set to the
// player's home and XDG_RUNTIME_DIR to its runtime directory.
class ScopedPlayer {
 public:
  explicit ScopedPlayer(uid_t id = kPlayerId);
  ScopedPlayer(const ScopedPlayer&) = delete;
  ScopedPlayer& operator=(const ScopedPlayer&) = delete;

  uid_t id() const { return id_; }
  const std::string& home() const { return home_; }
  const std::string& runtime() const { return runtime_; }

  // Hands path and everything below it to the player (owner and group), and makes every
  // directory above it enterable, so that the player can reach it.
  void Own(const std::string& path) const;

  // Starts argv[0] (no PATH search) as the player; its pid for WaitProgram, or -1.
  int Start(const std::vector<std::string>& argv, const PlayerRunOptions& options = {}) const;
  ProgramResult Run(const std::vector<std::string>& argv,
                    const PlayerRunOptions& options = {}) const;

 private:
  uid_t id_;
  ScopedTempDir base_;
  std::string home_;
  std::string runtime_;
};

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_LINUX_AS_PLAYER_H_
