// Installs this build tree into a temporary prefix with `cmake --install`, as a publisher would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/child_mode.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using testing::ReadFileOrDie;
using testing::ScopedTempDir;

// Runs the real install step against a scratch prefix and inspects what lands there: programs,
// documents and the desktop entry. Install yields only an exit code, so one test demands zero
// before it looks at the tree, while the other demands a nonzero code for prefixes with special
// characters.
constexpr int kInstallTimeoutMs = 60000;

// cmake --install wants the top of the build tree, which is taken to be the parent of BinDir().
int Install(const std::string& prefix) {
  return testing::RunProgram(
             {VORNIX_CMAKE_COMMAND, "--install", testing::BinDir() + "/..", "--prefix", prefix},
             kInstallTimeoutMs)
      .exit_code;
}

TEST(InstallTest, LaysOutProgramsDocumentsAndTheLinkHandler) {
  ScopedTempDir temp;
  // A blank in the prefix must stay inside the one quoted program path of the Exec line.
  const std::string prefix = temp.Join("Vornix Games");
  ASSERT_EQ(Install(prefix), 0);

  for (const char* program :
       {"vornix-bootstrap", "vornix-publish", "vornix-ready", "vornix-doctor", "vornix-state"}) {
    struct stat info;
    const std::string path = prefix + "/bin/" + program;
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    EXPECT_TRUE(S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0) << path;
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << path << " runs with borrowed rights";
  }
  for (const char* document : {"README.md", "install.md", "doctor.md", "contracts.md"}) {
    struct stat info;
    const std::string path = prefix + "/share/doc/vornix-bootstrap/" + document;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  }

  const std::string entry = ReadFileOrDie(prefix + "/share/applications/vornix-bootstrap.desktop");
  // The leading newline ties the key to the start of a line, and the quote must close before %u so
  // that the link arrives as a separate argument.
  EXPECT_NE(entry.find("\nExec=\"" + prefix + "/bin/vornix-bootstrap\" %u\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/vornixgame;\n"), std::string::npos) << entry;
  // rfind with position 0 can match only at the start, so the group header must be the very first
  // line.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
}

TEST(InstallTest, RefusesAPrefixTheExecLineCannotCarry) {
  ScopedTempDir temp;
  for (const char* name : {"a$HOME", "a%u", "a\"b", "a\\b", "a`b`"}) {
    EXPECT_NE(Install(temp.Join(name)), 0) << name;
  }
}

}  // namespace
}  // namespace vornix
