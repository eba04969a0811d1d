/*
 * Checks the file and directory calls against real entries: regular files, links, FIFOs, a socket
 * and directories, made in a temporary directory of each test's own. The tests look at what is
 * left on disk as well as at the result, since a refused or failed call must not change what was
 * there. Where a disk error or a crash matters, a FaultInjector counts the calls or makes chosen
 * ones fail for as long as it lives, so its scope decides which steps are hit. The copy tests run
 * once for each of the two ways to copy and hold both to the same rules.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/directory.h"
#include "platform/unique_handle.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using vornix::testing::FaultInjector;
using vornix::testing::MakeDirectories;
using vornix::testing::ReadFileOrDie;
using vornix::testing::ScopedTempDir;
using vornix::testing::WriteFileOrDie;

// The target need not exist, which is how the dangling links are made. A failure is recorded and
// the test goes on.
void SymlinkOrDie(const std::string& target, const std::string& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) {
    ADD_FAILURE() << "symlink " << link << ": " << std::strerror(errno);
  }
}

void MkfifoOrDie(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
}

// A set, so that the order in which the directory is read does not matter. Comparing it whole also
// shows a temporary file left behind.
std::set<std::string> Names(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Uses lstat, so a link would give its own mode and not its target's. The mask drops the file type
// and keeps the set-id and sticky bits.
mode_t PermissionsOf(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "lstat: " << std::strerror(errno);
  return status.st_mode & 07777;
}

TEST(OpenForReadingTest, TellsApartWhatIsAtThePath) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("file"), "x");
  SymlinkOrDie(dir.Join("file"), dir.Join("link-to-file"));
  SymlinkOrDie(dir.Join("nowhere"), dir.Join("dangling-link"));
  MakeDirectories(dir.Join("directory"));
  MkfifoOrDie(dir.Join("fifo"));
  {
    // A socket file stays after its descriptor is closed.
    UniqueFd sock(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir.Join("socket");
    // sun_path is a short fixed array. The size must be strictly less, because the copy below
    // takes the closing null byte too.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << std::strerror(errno);
  }

  // A link is told as a link whether or not its target exists, and a missing parent directory
  // counts the same as a missing file.
  const struct {
    std::string path;
    OpenResult expected;
  } cases[] = {
      {dir.Join("file"), OpenResult::kOpened},
      {dir.Join("missing"), OpenResult::kMissing},
      {dir.Join("missing-directory/file"), OpenResult::kMissing},
      {dir.Join("link-to-file"), OpenResult::kSymbolicLink},
      {dir.Join("dangling-link"), OpenResult::kSymbolicLink},
      {dir.Join("directory"), OpenResult::kNotRegular},
      // Opening a FIFO with no writer must return at once rather than wait for one.
      {dir.Join("fifo"), OpenResult::kNotRegular},
      {dir.Join("socket"), OpenResult::kNotRegular},
      {"/dev/null", OpenResult::kNotRegular},
  };
  for (const auto& c : cases) {
    UniqueFd fd;
    EXPECT_EQ(OpenForReading(c.path, fd), c.expected) << c.path;
    // Only kOpened may hand out a descriptor; with any other result fd stays empty.
    EXPECT_EQ(fd.valid(), c.expected == OpenResult::kOpened) << c.path;
  }
}

TEST(OpenForReadingTest, DescriptorsAreCloseOnExec) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("file"), "x");
  UniqueFd fd;
  ASSERT_EQ(OpenForReading(dir.Join("file"), fd), OpenResult::kOpened);
  // Without this flag a program started later would inherit the descriptor.
  EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(CreateNewFileTest, FailsWhenAnythingIsThereAndKeepsIt) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("file"), "old");
  SymlinkOrDie(dir.Join("target-of-dangling"), dir.Join("dangling"));
  // An open that followed the dangling link would create its target, so that case checks the
  // target's absence as well as the refusal.
  for (const std::string name : {"file", "dangling"}) {
    UniqueFd fd;
    EXPECT_FALSE(CreateNewFile(dir.Join(name), fd)) << name;
    EXPECT_FALSE(fd.valid());
  }
  EXPECT_EQ(ReadFileOrDie(dir.Join("file")), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.Join("target-of-dangling")));

  UniqueFd fd;
  ASSERT_TRUE(CreateNewFile(dir.Join("new"), fd));
  EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(PermissionsOf(dir.Join("new")), 0644 & ~mask);
}

// The umask decides the group and other bits, never the owner's own: a state file written under
// umask 0477 must still read back on the next start.
TEST(CreateNewFileTest, OwnerKeepsReadAndWriteWhateverTheUmask) {
  ScopedTempDir dir;
  for (mode_t mask : {mode_t{0477}, mode_t{0277}, mode_t{0777}, mode_t{0022}}) {
    SCOPED_TRACE(mask);
    // A name for each mask, since CreateNewFile refuses one that is taken. The number is decimal:
    // 0477 gives "new-319".
    const std::string path = dir.Join("new-" + std::to_string(mask));
    const mode_t previous = umask(mask);
    UniqueFd fd;
    const bool created = CreateNewFile(path, fd);
    // The umask belongs to the whole process. It is put back before the ASSERT, which would leave
    // the test early and keep the mask for later tests.
    umask(previous);
    ASSERT_TRUE(created);
    // For 0477, 0644 & ~0477 is 0200, and the owner's bits make it 0600. For 0022 the result is
    // plain 0644.
    EXPECT_EQ(PermissionsOf(path), (0644 & ~mask) | 0600);
  }
}

TEST(FileTest, StampFollowsWrites) {
  ScopedTempDir dir;
  UniqueFd fd;
  ASSERT_TRUE(CreateNewFile(dir.Join("f"), fd));
  FileStamp empty;
  ASSERT_TRUE(StatFile(fd.get(), empty));
  EXPECT_EQ(empty.size, 0u);
  const uint8_t bytes[] = {1, 2, 3};
  size_t written = 0;
  ASSERT_TRUE(WriteSome(fd.get(), bytes, sizeof(bytes), written));
  EXPECT_EQ(written, 3u);
  ASSERT_TRUE(SyncFile(fd.get()));
  FileStamp filled;
  // The second stamp comes from the same descriptor, so the size must be the file's present one
  // and not that of its opening.
  ASSERT_TRUE(StatFile(fd.get(), filled));
  EXPECT_EQ(filled.size, 3u);
}

TEST(RemoveFileTest, RemovesFilesAndLinksButNoDirectory) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("file"), "x");
  SymlinkOrDie(dir.Join("file"), dir.Join("link"));
  MakeDirectories(dir.Join("directory"));
  // The link goes first, to show that removal takes the link itself and leaves its target.
  EXPECT_TRUE(RemoveFile(dir.Join("link")));
  EXPECT_TRUE(PathExists(dir.Join("file")));
  EXPECT_TRUE(RemoveFile(dir.Join("file")));
  EXPECT_FALSE(RemoveFile(dir.Join("directory")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Join("directory")));
  EXPECT_FALSE(RemoveFile(dir.Join("missing")));
}

TEST(PathExistsTest, SeesEntriesAsLstatDoes) {
  ScopedTempDir dir;
  SymlinkOrDie(dir.Join("nowhere"), dir.Join("dangling"));
  MakeDirectories(dir.Join("directory"));
  EXPECT_TRUE(PathExists(dir.Join("dangling")));
  EXPECT_TRUE(PathExists(dir.Join("directory")));
  EXPECT_FALSE(PathExists(dir.Join("nowhere")));
}

TEST(MoveFileDurablyTest, ReplacesTheTargetAndSyncsItsDirectory) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("from"), "new");
  WriteFileOrDie(dir.Join("to"), "old");
  FaultInjector faults;
  ASSERT_TRUE(MoveFileDurably(dir.Join("from"), dir.Join("to")));
  EXPECT_EQ(ReadFileOrDie(dir.Join("to")), "new");
  EXPECT_FALSE(PathExists(dir.Join("from")));
  // A rename lasts through a crash only once the directory is synced. Both names share one
  // directory here, so one sync is enough.
  EXPECT_EQ(faults.Count(FaultCall::kFsync), 1);
}

TEST(MoveFileDurablyTest, AFailedDirectorySyncFailsTheMove) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("from"), "new");
  FaultInjector faults;
  faults.FailNth(FaultCall::kFsync, 1);
  // Only the result is checked: the test says nothing about which name holds the bytes after a
  // failed sync.
  EXPECT_FALSE(MoveFileDurably(dir.Join("from"), dir.Join("to")));
}

TEST(MoveFileDurablyTest, MissingSourceFails) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("to"), "old");
  EXPECT_FALSE(MoveFileDurably(dir.Join("from"), dir.Join("to")));
  EXPECT_EQ(ReadFileOrDie(dir.Join("to")), "old");
}

// The parameter picks the way to copy: true goes through a temporary name, false calls
// CopyFileNoReplace.
class CopyTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Copy(const std::string& from, const std::string& to) {
    return GetParam() ? CopyFileNoReplaceViaTemporaryName(from, to) : CopyFileNoReplace(from, to);
  }
  ScopedTempDir dir_;
};

TEST_P(CopyTest, CopiesBytesAndPermissionBits) {
  // 196625 bytes: three blocks of 64 KiB and 17 bytes more, so the copy must also get a short tail
  // right.
  std::string content(3 * 65536 + 17, '\0');
  // i * 7 alone repeats every 256 bytes, which would hide swapped or repeated blocks. i / 251
  // shifts the pattern: byte 0 is 0, byte 256 is 1 and byte 65536 is 5.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  WriteFileOrDie(dir_.Join("from"), content);
  // 0640 is not the 0644 a new file gets under umask 022, so the mode must come from the source.
  ASSERT_EQ(chmod(dir_.Join("from").c_str(), 0640), 0);
  FaultInjector faults;
  ASSERT_TRUE(Copy(dir_.Join("from"), dir_.Join("to")));
  EXPECT_EQ(ReadFileOrDie(dir_.Join("to")), content);
  EXPECT_EQ(PermissionsOf(dir_.Join("to")), 0640u);
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"from", "to"}));
  // The copy and its directory both reach the disk before the copy reports success.
  EXPECT_EQ(faults.Count(FaultCall::kFsync), 2);
}

TEST_P(CopyTest, CopiesAnEmptyFile) {
  WriteFileOrDie(dir_.Join("from"), "");
  ASSERT_TRUE(Copy(dir_.Join("from"), dir_.Join("to")));
  EXPECT_EQ(ReadFileOrDie(dir_.Join("to")), "");
}

TEST_P(CopyTest, NeverReplacesAnythingAtTheTarget) {
  WriteFileOrDie(dir_.Join("from"), "new");
  WriteFileOrDie(dir_.Join("file"), "old");
  SymlinkOrDie(dir_.Join("nowhere"), dir_.Join("dangling"));
  MakeDirectories(dir_.Join("directory"));
  for (const std::string name : {"file", "dangling", "directory"}) {
    EXPECT_FALSE(Copy(dir_.Join("from"), dir_.Join(name))) << name;
  }
  EXPECT_EQ(ReadFileOrDie(dir_.Join("file")), "old");
  // A copy written through the dangling link would have made this file.
  EXPECT_FALSE(PathExists(dir_.Join("nowhere")));
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"from", "file", "dangling", "directory"}));
}

TEST_P(CopyTest, RefusesASourceThatIsNoRegularFile) {
  WriteFileOrDie(dir_.Join("file"), "x");
  SymlinkOrDie(dir_.Join("file"), dir_.Join("link"));
  MkfifoOrDie(dir_.Join("fifo"));
  // The link leads to a regular file and is refused all the same: the source itself must be
  // regular.
  for (const std::string name : {"link", "fifo", "missing"}) {
    EXPECT_FALSE(Copy(dir_.Join(name), dir_.Join("to"))) << name;
    EXPECT_FALSE(PathExists(dir_.Join("to"))) << name;
  }
}

TEST_P(CopyTest, AFailureLeavesNoTargetAndNoTemporaryFile) {
  WriteFileOrDie(dir_.Join("from"), std::string(200000, 'z'));
  for (FaultCall call : {FaultCall::kCopy, FaultCall::kRead, FaultCall::kWrite, FaultCall::kFsync,
                         FaultCall::kRename}) {
    // A new injector for each round, so that one kind of call fails at a time. Both ways to copy
    // must fail on each kind, kRename included.
    FaultInjector faults;
    faults.FailNth(call, 1);
    EXPECT_FALSE(Copy(dir_.Join("from"), dir_.Join("to"))) << static_cast<int>(call);
    EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"from"})) << static_cast<int>(call);
  }
}

TEST_P(CopyTest, WhatACopyCutShortLeavesIsRemovedAsLeftover) {
  WriteFileOrDie(dir_.Join("from"), "x");
  MakeDirectories(dir_.Join("to.tmp-directory"));
  // Two entries that only resemble leftovers of "to": a directory with the temporary prefix, and a
  // file whose name starts with "too". Both must survive the cleanup.
  WriteFileOrDie(dir_.Join("too.tmp-1"), "kept");
  {
    // A crash after the bytes are written: neither the move nor the removal happens.
    FaultInjector faults;
    faults.FailNth(FaultCall::kRename, 1);
    // With unlink failing too, the copy cannot clean up after itself, as after a crash.
    faults.FailAll(FaultCall::kUnlink);
    EXPECT_FALSE(Copy(dir_.Join("from"), dir_.Join("to")));
  }
  // Runs after the injector is gone, so unlink works again. "other" has no leftovers, which must
  // not disturb the removal for "to".
  RemoveCopyLeftovers(dir_.path(), {"other", "to"});
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"from", "to.tmp-directory", "too.tmp-1"}));
  ASSERT_TRUE(Copy(dir_.Join("from"), dir_.Join("to")));
}

// Bool() gives false and true, so each TEST_P runs twice, under names such as
// CopiesAnEmptyFile/TemporaryName.
INSTANTIATE_TEST_SUITE_P(UnnamedAndNamedTemporary, CopyTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "TemporaryName" : "UnnamedTemporary";
                         });

TEST(ListDirectoryTest, OnlyRealDirectoriesAreDirectories) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("file"), "x");
  MakeDirectories(dir.Join("directory"));
  SymlinkOrDie(dir.Join("directory"), dir.Join("link-to-directory"));
  MkfifoOrDie(dir.Join("fifo"));
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(dir.path(), entries));
  // A directory is read in no fixed order, so the entries are sorted to match the expected list.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  // Four entries means "." and ".." are left out. It must be an ASSERT: the loop below indexes
  // expected, which has four elements, by the size of entries.
  ASSERT_EQ(entries.size(), 4u);
  const std::pair<std::string, bool> expected[] = {
      {"directory", true}, {"fifo", false}, {"file", false}, {"link-to-directory", false}};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].is_directory, expected[i].second) << entries[i].name;
  }
}

TEST(ListDirectoryTest, FailsOnlyWhenTheDirectoryCannotBeOpened) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("file"), "x");
  std::vector<DirectoryEntry> entries;
  EXPECT_FALSE(ListDirectory(dir.Join("missing"), entries));
  EXPECT_FALSE(ListDirectory(dir.Join("file"), entries));
  // Neither failed call may add an entry.
  EXPECT_TRUE(entries.empty());
  ASSERT_TRUE(ListDirectory(dir.path(), entries));
  EXPECT_EQ(entries.size(), 1u);
}

TEST(ListDirectoryTest, AReadErrorEndsTheListingWithWhatWasRead) {
  ScopedTempDir dir;
  for (const char* name : {"a", "b", "c"}) WriteFileOrDie(dir.Join(name), "x");
  FaultInjector faults;
  // The first call opens the listing; the second and third read "." and ".." or entries.
  faults.FailNth(FaultCall::kListDirectory, 2);
  std::vector<DirectoryEntry> entries;
  // The very first read fails, so nothing is listed although three files exist. The call still
  // returns true: a caller cannot tell this from an empty directory.
  EXPECT_TRUE(ListDirectory(dir.path(), entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace vornix::platform
