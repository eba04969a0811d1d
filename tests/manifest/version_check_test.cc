/*
 * Checks the verification of version directories by building real ones: signed versions go into a
 * temporary root, a case damages them, and the answer and the collected refusal reasons are
 * compared with what is expected. The parameterized tests repeat this with one worker thread and
 * with several, since neither answer nor reason may depend on which thread meets a failure first.
 * Other tests reach into the running check through the platform fault hook, to change a file
 * mid-hash, throw from a read, or count threads and open files. The worker count and the hook
 * outlive the call that sets them, so a test has to put them back before it ends.
 */
#include "manifest/version_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/refusal.h"
#include "fs/path.h"
#include "manifest/listed_file.h"
#include "platform/fault.h"
#include "platform/path_text.h"
#include "support/open_watch.h"
#include "support/signed_version.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using testing::MakeDirectories;
using testing::OpenWatch;
using testing::ReadFileOrDie;
using testing::RequiredVersionFiles;
using testing::ScopedTempDir;
using testing::SignedVersionOptions;
using testing::VersionFiles;
using testing::WriteBaseline;
using testing::WriteFileOrDie;
using testing::WriteSignedVersion;

// Set when a case needed a symbolic link that this system could not make (Wine makes none); the
// case is then left out, and the refusal is tested through the fault seam instead.
bool g_link_missing = false;

// A link that cannot be made sets the flag instead of failing the test, so a case that uses this
// must be followed by LeftOutForMissingLink before its result is judged.
void Symlink(const std::string& target, const std::string& path) {
  if (!testing::MakeSymbolicLink(target, path)) g_link_missing = true;
}

// Reading the flag also clears it, so one missing link leaves out just the case that asked for it
// and not the cases after it.
bool LeftOutForMissingLink(const std::string& name) {
  if (!g_link_missing) return false;
  g_link_missing = false;
  testing::NoteSkippedCase(name, "this system cannot make a symbolic link");
  return true;
}

// The failure is recorded without leaving the function or the test; a file that silently stayed in
// place would make the later mismatch hard to explain.
void Remove(const std::string& path) {
  if (std::remove(path.c_str()) != 0) {
    ADD_FAILURE() << "remove " << path << ": " << std::strerror(errno);
  }
}

TEST(EntryDiskPathTest, KeepsTheLetterCaseAndSpellsTheSlashesAsTheSystemDoes) {
  // The digest and the size only fill the entry; the expected results are built from the directory
  // and the path alone.
  ManifestEntry entry{"Resources/Sub/app.asar", std::string(64, '0'), 0};
  if (platform::PathSeparator() == '/') {
    EXPECT_EQ(EntryDiskPath("/r/versions/7", entry), "/r/versions/7/Resources/Sub/app.asar");
  } else {
    EXPECT_EQ(EntryDiskPath("C:\\r\\versions\\7", entry),
              "C:\\r\\versions\\7\\Resources\\Sub\\app.asar");
  }
}

// One setting of the worker threads; the fixture hands count and from_disk to the check before a
// test body runs.
struct Workers {
  size_t count;
  // The first file is taken as read from the disk, so that the check starts more threads while
  // it runs.
  bool from_disk;
  // Becomes the suffix of the test's name, so it must be unique among the settings and hold only
  // characters that GoogleTest accepts there: no spaces or dashes.
  const char* name;
};

// Every check of a version runs with the files hashed by one thread and by several.
class VerifyVersionTest : public ::testing::TestWithParam<Workers> {
 protected:
  void SetUp() override { SetVerifyWorkerCountForTesting(GetParam().count, GetParam().from_disk); }
  // Runs even when an expectation failed, so a setting does not leak into the tests that follow.
  void TearDown() override { SetVerifyWorkerCountForTesting(0); }
};

INSTANTIATE_TEST_SUITE_P(Workers, VerifyVersionTest,
                         ::testing::Values(Workers{1, false, "OneWorker"},
                                           Workers{4, false, "FourWorkers"},
                                           Workers{4, true, "FourWorkersGrowingFromDisk"}),
                         [](const ::testing::TestParamInfo<Workers>& info) {
                           // Without this, GoogleTest would number the settings, and a failure
                           // would not say which one it came from.
                           return std::string(info.param.name);
                         });

// For the baseline, what counts is that the name exists in the version directory. Its kind and
// content do not matter, nor does a manifest beside it.
TEST_P(VerifyVersionTest, TheBaselineNeedsOnlyItsGameClientToBePresent) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> make;
    bool expected;
  };
  const Case cases[] = {
      {"baseline files", [](const std::string& root) { WriteBaseline(root); }, true},
      {"the game client alone",
       [](const std::string& root) {
         MakeDirectories(VersionDirectory(root, 1));
         // The file is empty on purpose: presence is enough, so no content may be asked for.
         WriteFileOrDie(JoinPath(VersionDirectory(root, 1), "vornix.tarnwick.exe"), "");
       },
       true},
      {"a directory of that name",
       [](const std::string& root) {
         MakeDirectories(JoinPath(VersionDirectory(root, 1), "vornix.tarnwick.exe"));
       },
       true},
      {"a dangling symbolic link of that name",
       [](const std::string& root) {
         MakeDirectories(VersionDirectory(root, 1));
         // The target does not exist, so a presence test that follows links would call the client
         // missing; the expected answer needs one that looks at the name itself.
         Symlink("nowhere", JoinPath(VersionDirectory(root, 1), "vornix.tarnwick.exe"));
       },
       true},
      {"a bad manifest beside it",
       [](const std::string& root) {
         std::string directory = WriteBaseline(root);
         // Neither file would pass as a manifest or a signature, so the expected success shows
         // that the baseline is accepted without consulting them.
         WriteFileOrDie(JoinPath(directory, "manifest.txt"), "not a manifest\n");
         WriteFileOrDie(JoinPath(directory, "manifest.sig"), std::string(256, 'x'));
       },
       true},
      {"a correctly signed version 1 without its game client",
       [](const std::string& root) {
         std::string directory = WriteSignedVersion(root, 1);
         // The manifest and signature stay correct, yet the case must fail: a good signature does
         // not stand in for the client.
         Remove(JoinPath(directory, "vornix.tarnwick.exe"));
       },
       false},
      {"no version directory", [](const std::string&) {}, false},
  };
  for (const Case& c : cases) {
    ScopedTempDir root;
    c.make(root.path());
    // Has to stand between making the case and judging it: make sets the flag, and a case without
    // its link would be judged on the wrong directory.
    if (LeftOutForMissingLink(c.name)) continue;
    EXPECT_EQ(VerifyVersion(root.path(), kBaselineSequence), c.expected) << c.name;
  }
}

// Each case starts from an intact version 7 and changes one thing, so the expected reason can come
// from that change alone.
TEST_P(VerifyVersionTest, ASignedVersionNeedsItsManifestAndEveryListedFile) {
  struct Case {
    const char* name;
    // Damages version 7 after it was written intact.
    std::function<void(const std::string& root, const std::string& directory)> damage;
    bool expected;
    // Searched for as a part of the joined reasons, so "updater.exe: missing" also matches when
    // the version directory stands in front of it.
    const char* reason;
  };
  // Taken from the same source as the files written below, so the sizes in the expected reason
  // follow if that content changes.
  const std::string launcher_content = RequiredVersionFiles(7).at("launcher.exe");
  const std::string launcher_size = std::to_string(launcher_content.size());
  // Kept in a named string because the case holds only its c_str() pointer; a temporary would be
  // gone before the loop reads it.
  const std::string longer_reason = "launcher.exe: size is " +
                                    std::to_string(launcher_content.size() + 1) + ", expected " +
                                    launcher_size;
  const Case cases[] = {
      {"intact", [](const std::string&, const std::string&) {}, true, ""},
      {"an extra unlisted file",
       [](const std::string&, const std::string& directory) {
         WriteFileOrDie(JoinPath(directory, "extra.dat"), "not listed\n");
       },
       true, ""},
      {"a manifest for 8 in directory 7",
       [](const std::string& root, const std::string&) {
         // Writes over the intact version already in directory 7. The directory keeps its name
         // while the manifest says 8, so the two disagree though the listed files are those of 7.
         SignedVersionOptions options;
         options.manifest_sequence = 8;
         WriteSignedVersion(root, 7, RequiredVersionFiles(7), options);
       },
       false, "manifest names sequence 8, not 7"},
      {"a listed file one byte longer",
       [&](const std::string&, const std::string& directory) {
         WriteFileOrDie(JoinPath(directory, "launcher.exe"), launcher_content + "x");
       },
       false, longer_reason.c_str()},
      {"a listed file replaced by a symbolic link to an identical copy",
       [&](const std::string& root, const std::string& directory) {
         // The copy has the right size and content, so following the link would find nothing
         // wrong; the refusal has to come from the link itself. The original is removed first
         // because its name must be free for the link.
         WriteFileOrDie(JoinPath(root, "copy.exe"), launcher_content);
         Remove(JoinPath(directory, "launcher.exe"));
         Symlink(JoinPath(root, "copy.exe"), JoinPath(directory, "launcher.exe"));
       },
       false, "launcher.exe: a symbolic link"},
      {"one changed byte",
       [](const std::string&, const std::string& directory) {
         std::string path = JoinPath(directory, "resources/app.asar");
         std::string content = ReadFileOrDie(path);
         // Flipping one bit keeps the size as listed, so the size comparison cannot catch this and
         // the digest has to.
         content[0] ^= 0x01;
         WriteFileOrDie(path, content);
       },
       false, "resources/app.asar: digest does not match"},
      {"a missing listed file",
       [](const std::string&, const std::string& directory) {
         Remove(JoinPath(directory, "updater.exe"));
       },
       false, "updater.exe: missing"},
      {"a missing signature",
       [](const std::string&, const std::string& directory) {
         Remove(JoinPath(directory, "manifest.sig"));
       },
       false, "manifest.sig: missing"},
      {"a signature made with another key",
       [](const std::string& root, const std::string&) {
         // The whole version is written again with a private key other than the default of the
         // helper, so the files and sequence still fit and the key is what differs.
         SignedVersionOptions options;
         options.private_key_path =
             std::string(VORNIX_SOURCE_DIR) + "/keys/development_private_key.pem";
         WriteSignedVersion(root, 7, RequiredVersionFiles(7), options);
       },
       false, "the signature does not verify with the embedded key"},
  };
  for (const Case& c : cases) {
    ScopedTempDir root;
    std::string directory = WriteSignedVersion(root.path(), 7, RequiredVersionFiles(7));
    c.damage(root.path(), directory);
    if (LeftOutForMissingLink(c.name)) continue;
    // Created after the damage and destroyed at the end of the turn, so it gathers the reasons of
    // this one check and none from another case.
    RefusalListener reasons;
    EXPECT_EQ(VerifyVersion(root.path(), 7), c.expected) << c.name;
    EXPECT_NE(reasons.Joined().find(c.reason), std::string::npos) << c.name << ":\n"
                                                                  << reasons.Joined();
  }
}

// Needs exactly one worker: with several, another thread could have opened the last file before
// the first mismatch was found.
TEST(VerifyVersionOneWorkerTest, TheFirstMismatchEndsTheCheck) {
  SetVerifyWorkerCountForTesting(1);
  ScopedTempDir root;
  std::string directory = WriteSignedVersion(root.path(), 7);
  // launcher.exe is listed first, vornix.tarnwick.exe last.
  WriteFileOrDie(JoinPath(directory, "launcher.exe"), "damaged");
  // The watch begins after the version is written, because writing the file opens it too.
  OpenWatch last(JoinPath(directory, "vornix.tarnwick.exe"));
  // No RefusalListener is alive here, which is the condition under which the first failure stops
  // the check.
  EXPECT_FALSE(VerifyVersion(root.path(), 7));
  if (last.Available()) {
    EXPECT_FALSE(last.Opened());
  } else {
    testing::NoteSkippedCase("no open", "Windows gives no notice of an open to watch for");
  }
  // This test does not use the fixture, so no TearDown puts the worker count back.
  SetVerifyWorkerCountForTesting(0);
}

// A version whose listed files differ in size, so that hashing them largest first takes them in
// another order than the manifest's: data/00.pak, the first listed, is the smallest.
VersionFiles FilesOfManySizes() {
  VersionFiles files = RequiredVersionFiles(7);
  for (int i = 0; i < 12; ++i) {
    char name[32];
    // The two-digit number keeps text order equal to number order: 02 sorts before 10, which a
    // plain 2 would not.
    std::snprintf(name, sizeof(name), "data/%02d.pak", i);
    // Sizes run from 1 byte for 00 through 120001 for 03 to 440001 for 11. The added 1 keeps 00
    // from being empty, which change_byte below relies on.
    files[name] = std::string(static_cast<size_t>(i) * 40000 + 1, static_cast<char>('a' + i));
  }
  return files;
}

// Hashing runs largest first, but the reason must be the one a reader of the manifest would meet
// first. The cases set these two orders against each other.
TEST_P(VerifyVersionTest, TheFirstDamagedFileInManifestOrderGivesTheReason) {
  using Damage = std::function<void(const std::string& directory)>;
  // The three helpers return the damage as a function to run later. Copying name copies a pointer,
  // which stays valid because the callers pass string literals.
  auto change_byte = [](const char* name) -> Damage {
    return [=](const std::string& directory) {
      std::string path = JoinPath(directory, name);
      std::string content = ReadFileOrDie(path);
      // Needs a file with content: for the single byte of data/00.pak the index is 1 / 2 = 0. The
      // size stays the same, so the digest is what fails.
      content[content.size() / 2] ^= 0x01;
      WriteFileOrDie(path, content);
    };
  };
  auto remove = [](const char* name) -> Damage {
    return [=](const std::string& directory) { Remove(JoinPath(directory, name)); };
  };
  // One added byte turns the 440001 of data/11.pak into 440002, the number in the expected reason.
  auto grow = [](const char* name) -> Damage {
    return [=](const std::string& directory) {
      std::string path = JoinPath(directory, name);
      WriteFileOrDie(path, ReadFileOrDie(path) + "x");
    };
  };
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    // The reason, with the version directory in front where it is a path.
    std::string reason;
    // Size and missing-file reasons name the path on disk, while a digest reason names the entry
    // as listed; this tells the loop which form to build.
    bool with_directory;
  };
  const Case cases[] = {
      {"the first listed, hashed last",
       {change_byte("data/00.pak")},
       "data/00.pak: digest does not match",
       false},
      {"the last listed", {remove("vornix.tarnwick.exe")}, "vornix.tarnwick.exe: missing", true},
      {"the largest, hashed first",
       {change_byte("data/11.pak")},
       "data/11.pak: digest does not match",
       false},
      {"several, the first of them small",
       {grow("data/11.pak"), remove("launcher.exe"), change_byte("data/03.pak"),
        change_byte("updater.exe")},
       "data/03.pak: digest does not match",
       false},
      {"several, the first of them large",
       {grow("data/11.pak"), change_byte("updater.exe"), remove("vornix.tarnwick.exe")},
       "data/11.pak: size is 440002, expected 440001",
       true},
  };
  for (const Case& c : cases) {
    ScopedTempDir root;
    std::string directory = WriteSignedVersion(root.path(), 7, FilesOfManySizes());
    for (const Damage& damage : c.damage) damage(directory);
    {
      // The inner block ends the listener before the second check below, which must run without
      // one.
      RefusalListener reasons;
      EXPECT_FALSE(VerifyVersion(root.path(), 7)) << c.name;
      // A path in the reason is the file on disk, in the system's spelling.
      std::string expected =
          c.with_directory ? JoinPath(directory, platform::EntryPathOnDisk(c.reason)) : c.reason;
      // Compares the whole list, not a part of it: several damaged files must still give exactly
      // one reason. With 11, launcher.exe, 03 and updater.exe damaged, it is the one for 03.
      EXPECT_EQ(reasons.reasons(), std::vector<std::string>{expected}) << c.name;
    }
    // Without a listener the first failure stops every thread; the answer stays the same.
    EXPECT_FALSE(VerifyVersion(root.path(), 7)) << c.name;
  }
  // The same files undamaged must pass without a reason, which ties the failures above to the
  // damage and not to the mix of sizes.
  ScopedTempDir root;
  WriteSignedVersion(root.path(), 7, FilesOfManySizes());
  RefusalListener reasons;
  EXPECT_TRUE(VerifyVersion(root.path(), 7));
  EXPECT_EQ(reasons.Joined(), "");
}

// Appends a byte to a file at the nth read of any thread, in the middle of that file's hash when
// it is the only file with more than one chunk.
class GrowAtRead {
 public:
  // The hook keeps a pointer to this object, so it must stay in place and outlive the check it
  // acts on.
  GrowAtRead(std::string path, int nth) : path_(std::move(path)), nth_(nth) {
    platform::SetFaultHook(&GrowAtRead::Hook, this);
  }
  ~GrowAtRead() { platform::SetFaultHook(nullptr, nullptr); }

 private:
  static bool Hook(platform::FaultCall call, void* context) {
    auto* self = static_cast<GrowAtRead*>(context);
    // Only reads advance the counter, and the atomic increment gives each a number of its own, so
    // exactly one thread sees nth_ and appends, however many are reading.
    if (call == platform::FaultCall::kRead && ++self->reads_ == self->nth_) {
      std::ofstream out(self->path_, std::ios::binary | std::ios::app);
      out << 'x';
      // Closing before the stream is tested matters: the byte may still be buffered, and a failed
      // write would only show up here.
      out.close();
      self->appended_ = static_cast<bool>(out);
    }
    // The read itself is not made to fail; the file is only changed around it.
    return false;
  }

 public:
  // Whether the append went through; Windows keeps writers out while a file is hashed.
  bool appended() const { return appended_; }

 private:
  const std::string path_;
  const int nth_;
  // Both atomics are touched from whichever worker thread is reading, while the test thread asks
  // for appended().
  std::atomic<int> reads_{0};
  std::atomic<bool> appended_{false};
};

TEST_P(VerifyVersionTest, AFileThatChangesWhileItIsHashedFails) {
  ScopedTempDir root;
  VersionFiles files = RequiredVersionFiles(7);
  // 64 chunks; the other three files take two reads each, so the 20th read is in this one.
  files["resources/app.asar"] = std::string(4 << 20, 'q');
  std::string directory = WriteSignedVersion(root.path(), 7, files);
  std::string path = JoinPath(directory, "resources/app.asar");
  RefusalListener reasons;
  if (platform::PathSeparator() == '/') {
    // Installed after the version is written, so reads made during the setup do not shift the
    // count.
    GrowAtRead grow(path, 20);
    EXPECT_FALSE(VerifyVersion(root.path(), 7));
    EXPECT_TRUE(grow.appended());
    EXPECT_EQ(reasons.reasons(), std::vector<std::string>{path + ": changed while it was read"});
  } else {
    // The read-only share mode refuses the writer: the bytes hashed stay the bytes tested.
    GrowAtRead grow(path, 20);
    EXPECT_TRUE(VerifyVersion(root.path(), 7));
    EXPECT_FALSE(grow.appended());
  }
}

// Memory that runs out while a file is hashed, on whichever thread, ends the check with the
// exception, as on one thread, so that the start fails without marking a sound version bad.
TEST_P(VerifyVersionTest, MemoryThatRunsOutWhileHashingEndsTheCheckWithTheException) {
  ScopedTempDir root;
  WriteSignedVersion(root.path(), 7, FilesOfManySizes());
  struct ThrowAtRead {
    ThrowAtRead() { platform::SetFaultHook(&ThrowAtRead::Hook, this); }
    ~ThrowAtRead() { platform::SetFaultHook(nullptr, nullptr); }
    static bool Hook(platform::FaultCall call, void* context) {
      auto* self = static_cast<ThrowAtRead*>(context);
      // Thrown inside the thread doing the read. With several workers it must be carried over to
      // the caller, since an exception that leaves a thread's function ends the process.
      if (call == platform::FaultCall::kRead && ++self->reads == 5) throw std::bad_alloc();
      return false;
    }
    std::atomic<int> reads{0};
  } hook;
  EXPECT_THROW(VerifyVersion(root.path(), 7), std::bad_alloc);
}

// Files from the disk make the check start more threads, still within the documented bound of
// 16 threads hashing and 16 listed files open at once (descriptors counted in /proc).
TEST(VerifyVersionFromDiskTest, NoMoreThanSixteenThreadsAndOpenFiles) {
  if (platform::PathSeparator() != '/') {
    GTEST_SKIP() << "open descriptors are counted in Linux's /proc";
  }
  ScopedTempDir root;
  VersionFiles files = RequiredVersionFiles(7);
  // With more than 60 files there are more than 16 to hand out, so the bound, and not a lack of
  // work, is what keeps the numbers down.
  for (int i = 0; i < 60; ++i) files["data/" + std::to_string(i) + ".pak"] = std::string(3000, 'd');
  const std::string directory = WriteSignedVersion(root.path(), 7, files);
  struct Count {
    // Open descriptors of files below directory.
    static size_t OpenBelow(const std::string& directory) {
      size_t open = 0;
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        // A descriptor may be closed between the listing and this call; the error then gives an
        // empty path, which is not counted. The search from position 0 tests for a prefix.
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind(directory, 0) == 0) {
          ++open;
        }
      }
      return open;
    }
    static bool Hook(platform::FaultCall call, void* context) {
      auto* self = static_cast<Count*>(context);
      if (call != platform::FaultCall::kRead) return false;
      {
        // Guards readers and open, which all workers update. The block ends before the sleep, so
        // that sleeping threads overlap instead of queuing for the lock.
        std::lock_guard<std::mutex> lock(self->mutex);
        self->readers.insert(std::this_thread::get_id());
        // Keeps the highest number seen at any read. The added slash stops a sibling whose name
        // merely begins the same from being counted.
        self->open = std::max(self->open, OpenBelow(self->directory + "/"));
      }
      // Slow reads, as from a disk: every thread started gets files to read.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return false;
    }
    std::string directory;
    std::mutex mutex;
    std::set<std::thread::id> readers;
    size_t open = 0;
  } count;
  count.directory = directory;
  // Starts with two workers and allows more, so finding over two readers below proves that threads
  // were added during the run.
  SetVerifyWorkerCountForTesting(2, true);
  platform::SetFaultHook(&Count::Hook, &count);
  // The answer is held back until the hook and the worker count are reset, so no expectation runs
  // while the hook still points at the local count.
  const bool verified = VerifyVersion(root.path(), 7);
  platform::SetFaultHook(nullptr, nullptr);
  SetVerifyWorkerCountForTesting(0);
  EXPECT_TRUE(verified);
  // The threads that read a listed file; a sanitizer's own threads do not count.
  EXPECT_GT(count.readers.size(), 2u);
  EXPECT_LE(count.readers.size(), 16u);
  // Guards against an empty measurement: if the descriptors could not be listed, the count would
  // stay 0 and the upper bound would pass without proving anything.
  EXPECT_GE(count.open, 1u);
  EXPECT_LE(count.open, 16u);
}

// The version is signed and written like the others, so the sequence itself is what gets it
// refused.
TEST_P(VerifyVersionTest, SequenceZeroNeverVerifies) {
  ScopedTempDir root;
  WriteSignedVersion(root.path(), 0);
  EXPECT_FALSE(VerifyVersion(root.path(), 0));
}

TEST_P(VerifyVersionTest, AGivenKeyChecksAGivenDirectory) {
  ScopedTempDir root;
  std::string directory = WriteSignedVersion(root.path(), 7);
  ByteBuffer test_key = testing::TestPublicKeyBlob();
  std::string development =
      ReadFileOrDie(std::string(VORNIX_SOURCE_DIR) + "/keys/development_public_key.blob");
  ByteBuffer development_key(development.begin(), development.end());
  EXPECT_TRUE(VerifyVersionDirectory(directory, 7, test_key.data(), test_key.size()));
  // The directory is intact and the key is right, so this fails on the sequence alone: the
  // caller's number is compared with the one in the manifest.
  EXPECT_FALSE(VerifyVersionDirectory(directory, 8, test_key.data(), test_key.size()));
  EXPECT_FALSE(
      VerifyVersionDirectory(directory, 7, development_key.data(), development_key.size()));
  // The baseline has no manifest, and this check has no shortcut for it.
  EXPECT_FALSE(
      VerifyVersionDirectory(WriteBaseline(root.path()), 1, test_key.data(), test_key.size()));
}

TEST(FindHighestVerifiedVersionTest, TheHighestCorrectlySignedNameWins) {
  using Make = std::function<void(const std::string& root)>;
  // Sets the directory's name and the signed sequence apart from each other, which lets a case
  // pair a name with a manifest that does not belong to it.
  auto signed_as = [](const char* name, uint64_t sequence) {
    return [=](const std::string& root) {
      SignedVersionOptions options;
      options.directory_name = name;
      WriteSignedVersion(root, sequence, RequiredVersionFiles(sequence), options);
    };
  };
  // Runs the steps in the order given, so a later step can damage what an earlier one wrote. The
  // list is copied into the returned function and outlives this call.
  auto all = [](std::vector<Make> makes) {
    return [=](const std::string& root) {
      for (const Make& make : makes) make(root);
    };
  };
  struct Case {
    const char* name;
    Make make;
    // 1 is the baseline's sequence and also the answer when nothing else qualifies, even without a
    // versions directory.
    uint64_t expected;
  };
  // The number cases sign the value a careless parser would reach: 2^64 + 3 wraps to 3 in 64 bits,
  // so that directory is signed as 3 and would be accepted if overflow went unnoticed. Leading
  // zeros as in 007 are read, but a long run of them is refused though its value would fit.
  const Case cases[] = {
      {"no versions directory", [](const std::string&) {}, 1},
      {"only the baseline", [](const std::string& root) { WriteBaseline(root); }, 1},
      {"an empty versions directory",
       [](const std::string& root) { MakeDirectories(JoinPath(root, "versions")); }, 1},
      {"9 with a bad signature, 5 in order",
       all({signed_as("5", 5), signed_as("9", 9),
            [](const std::string& root) {
              std::string sig = JoinPath(VersionDirectory(root, 9), "manifest.sig");
              std::string bytes = ReadFileOrDie(sig);
              // One flipped bit leaves the signature's length unchanged, so 9 falls out on the
              // signature's value and the search must go on down to 5.
              bytes[10] ^= 0x01;
              WriteFileOrDie(sig, bytes);
            }}),
       5},
      {"12 signed with a damaged listed file",
       all({signed_as("12", 12),
            [](const std::string& root) {
              // The search still answers 12: it goes by the signed manifest and does not compare
              // the listed files, which VerifyVersion does.
              WriteFileOrDie(JoinPath(VersionDirectory(root, 12), "launcher.exe"), "damaged");
            }}),
       12},
      {"a manifest for 8 in directory 7", signed_as("7", 8), 1},
      {"the 20 digits of 2^64 - 1", signed_as("18446744073709551615", UINT64_MAX), UINT64_MAX},
      {"the digits of 2^64", signed_as("18446744073709551616", 5), 1},
      {"2^64 + 3, which wraps to 3", signed_as("18446744073709551619", 3), 1},
      {"twenty zeros then 7", signed_as("000000000000000000007", 7), 1},
      {"007 read from 007", signed_as("007", 7), 7},
      {"7 and 07 both in order", all({signed_as("7", 7), signed_as("07", 7)}), 7},
      {"a name with a non-digit", signed_as("7a", 7), 1},
      {"a lower version beside a higher one", all({signed_as("3", 3), signed_as("5", 5)}), 5},
      {"a symbolic link named 9 to a signed directory",
       [&](const std::string& root) {
         // The relative name puts the signed directory beside versions instead of in it, so the
         // link named 9 is the only way to reach it from there.
         signed_as("../elsewhere", 9)(root);
         Symlink(JoinPath(root, "elsewhere"), JoinPath(root, "versions/9"));
       },
       1},
      {"a plain file named 9",
       [](const std::string& root) {
         MakeDirectories(JoinPath(root, "versions"));
         // The name is a valid number, so the entry has to be passed over for not being a
         // directory.
         WriteFileOrDie(JoinPath(root, "versions/9"), "not a directory");
       },
       1},
  };
  for (const Case& c : cases) {
    ScopedTempDir root;
    c.make(root.path());
    if (LeftOutForMissingLink(c.name)) continue;
    EXPECT_EQ(FindHighestVerifiedVersion(root.path()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vornix
