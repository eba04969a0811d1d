// The channel (made by the real vornix-publish) and the updater core, over file:// addresses and
// through a transport seam that cuts, damages and counts transfers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fetch/fetch_url.h"
#include "fs/file_io.h"
#include "fs/path.h"
#include "manifest/version_check.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "state/state_record.h"
#include "state/state_save.h"
#include "support/child_mode.h"
#include "support/fault_injector.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "update/chunk_index.h"
#include "update/pointer.h"
#include "update/updater.h"
#include "vornix/client.h"

namespace vornix {
namespace {

using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

// The publish tool signs with the first key in `channel add` and checks with the second in
// `channel verify`, so the two must stay a matching pair.
const std::string kTestPrivateKey = std::string(VORNIX_TEST_DATA_DIR) + "/test_private_key.pem";
const std::string kTestPublicKey = std::string(VORNIX_TEST_DATA_DIR) + "/test_public_key.pem";

// Bytes that do not compress and do not repeat, the same on every run.
std::string NoiseBytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  // The seed is spread over 64 bits before the first step, and the added 1 keeps seed 0 from
  // starting at state 0. Different seeds give unrelated bytes, so noise made with seeds 1, 2 and 3
  // has no chunks in common by design.
  uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (char& byte : bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top byte is taken because the low bits of a generator modulo 2^64 repeat after very few
    // steps; the lowest bit merely alternates, which would make the bytes compressible.
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

// Puts the tool's path in front of the arguments and merges standard error into the output, so
// that a failed assertion can print why the tool refused.
testing::CapturedResult RunPublish(std::vector<std::string> args) {
  args.insert(args.begin(), JoinPath(testing::BinDir(),
                                     std::string("vornix-publish") + platform::ExecutableSuffix()));
  testing::CaptureOptions options;
  options.include_standard_error = true;
  options.timeout_ms = 120000;
  return testing::RunCapturingOutput(args, options);
}

std::string FileUrl(const std::string& path) {
  std::string url = "file://";
  if (!path.empty() && path[0] != '/') url += "/";
  for (char c : path) url += c == '\\' ? '/' : c;
  return url;
}

// Every object file of a channel by its name.
std::set<std::string> ObjectNames(const std::string& channel) {
  // Objects lie two levels down, in a directory named by the first two characters of the object's
  // name. The set holds bare names, and callers that need the file rebuild its path with substr(0,
  // 2).
  std::set<std::string> names;
  std::vector<platform::DirectoryEntry> prefixes;
  platform::ListDirectory(JoinPath(channel, kChannelObjectsDirectory), prefixes);
  for (const platform::DirectoryEntry& prefix : prefixes) {
    std::vector<platform::DirectoryEntry> objects;
    platform::ListDirectory(JoinPath(JoinPath(channel, kChannelObjectsDirectory), prefix.name),
                            objects);
    for (const platform::DirectoryEntry& object : objects) names.insert(object.name);
  }
  return names;
}

// Versions 2 and 3 of a small game: 3 has one changed small file, 64 KiB inserted in the middle
// of a 3 MiB file, and one new file.
testing::VersionFiles VersionTwo() {
  testing::VersionFiles files = testing::RequiredVersionFiles(2);
  // At 3 MiB with chunks of at most 1 MiB, this file has at least three chunks, which the test
  // that swaps two index lines depends on.
  files["data/big.pak"] = NoiseBytes(size_t{3} * 1024 * 1024, 1);
  files["data/same.txt"] = "unchanged from 2 to 3\n";
  return files;
}

testing::VersionFiles VersionThree() {
  testing::VersionFiles files = VersionTwo();
  // A reference into the map, to the very entry assigned below. That works because the right-hand
  // side is built in full as a temporary before the entry is overwritten. The insertion lands at
  // 1.5 MiB and shifts the second half by 64 KiB, so reusing that half needs chunk borders that
  // follow the content and not fixed offsets.
  const std::string& big = files["data/big.pak"];
  files["data/big.pak"] =
      big.substr(0, big.size() / 2) + NoiseBytes(size_t{64} * 1024, 2) + big.substr(big.size() / 2);
  files["data/new.bin"] = NoiseBytes(size_t{200} * 1024, 3);
  // Replaces the required files inherited from version 2 with those made for sequence 3; without
  // this the version would carry the files of another sequence.
  for (auto& [path, content] : testing::RequiredVersionFiles(3)) files[path] = content;
  return files;
}

// A publisher, a channel and an install side by side in one temporary directory. Publish signs a
// version under publisher_ and adds it to channel_; Update reads channel_ through a file address
// and changes root_; State reads back what is on disk. Nothing else links the three, so a test can
// damage one of them between the steps.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    publisher_ = temp_.Join("publisher");
    channel_ = temp_.Join("channel");
    root_ = temp_.Join("install");
    testing::MakeDirectories(root_);
    testing::WriteBaseline(root_);
  }

  // The ASSERT ends this helper and not the test that called it; a failed publish is recorded, and
  // the test's later checks still run.
  void Publish(uint64_t sequence, const testing::VersionFiles& files) {
    const std::string version = testing::WriteSignedVersion(publisher_, sequence, files);
    const testing::CapturedResult added =
        RunPublish({"channel", "add", channel_, version, "--private-key", kTestPrivateKey});
    ASSERT_EQ(added.exit_code, 0) << added.output;
  }

  // Version 2 installed and confirmed, the channel holding 2 and 3.
  void InstallTwoPublishThree() {
    // Order matters: 3 must be added last to be what the channel's pointer offers. The two adds
    // also bring the pointer to serial 2, which the serial test expects by number.
    Publish(2, VersionTwo());
    Publish(3, VersionThree());
    // Version 2 is written straight into the install without the updater, so a later failure to
    // update cannot come from how version 2 got there.
    testing::WriteSignedVersion(root_, 2, VersionTwo());
    // Current 2, previous 1, highest 2, and zero for the pending field: version 2 counts as
    // confirmed.
    ASSERT_TRUE(SaveState(root_, StateRecord{2, 1, 0, 0, 2, 0}));
  }

  // wrap, when given, runs the update itself (with faults armed after the updater lock is taken).
  UpdateResult Update(const Transport& transport = nullptr, uint64_t now = 0,
                      const std::function<void(const std::function<void()>&)>& wrap = nullptr) {
    UpdateOptions options;
    options.root = root_;
    options.channels = {FileUrl(channel_)};
    options.transport = transport;
    // Transfers that fail in passing are retried after a millisecond, which keeps the tests that
    // cut connections short.
    options.first_retry_ms = 1;
    options.now = now;
    UpdateSteps steps;
    // The core leaves placing and promoting to its caller. These two steps use the public library
    // calls, with the returned bool deciding success; the error text is filled in either way.
    steps.place = [](const std::string& root, const std::string& staged, uint64_t sequence,
                     std::string& error) {
      const vornix_status status =
          vornix_place_staged_version(root.c_str(), staged.c_str(), sequence);
      error = vornix_status_text(status);
      return status == VORNIX_OK;
    };
    // The version the updater started from is passed on as expected_current, so the promote is
    // conditional on the state it planned against. The snapshot is left unused here; a file
    // changed after the check is tested through vornix_update_run instead.
    steps.promote = [](const std::string& root, uint64_t sequence, uint64_t expected_current,
                       const VersionSnapshot& /*snapshot*/, std::string& error) {
      const vornix_status status =
          vornix_state_promote_if(root.c_str(), 5000, sequence, expected_current, 0, nullptr);
      error = vornix_status_text(status);
      return status == VORNIX_OK;
    };
    // The handle stands for the updater lock and also gives the staging directory, so it has to be
    // taken before RunUpdate and ended after it.
    vornix_update* update = nullptr;
    EXPECT_EQ(vornix_update_begin(root_.c_str(), 0, &update), VORNIX_OK);
    char staging[4096];
    // A returned length below the buffer's size means that the path and its terminator fitted.
    EXPECT_LT(vornix_update_staging_path(update, staging, sizeof staging), sizeof staging);
    options.staging = staging;
    UpdateResult result;
    // The run is wrapped in a function so that a test can arm faults around it alone. An injector
    // local to wrap is gone when wrap returns, so ending the update below happens with working
    // file calls.
    const std::function<void()> run = [&] { result = RunUpdate(options, steps, nullptr, nullptr); };
    if (wrap) {
      wrap(run);
    } else {
      run();
    }
    vornix_update_end(update);
    return result;
  }

  // Reads the state from disk again at each call. A failed load is reported without ending the
  // test, and the record returned then tells nothing about the install.
  StateRecord State() {
    StateRecord record;
    EXPECT_TRUE(LoadState(root_, record));
    return record;
  }

  ScopedTempDir temp_;
  std::string publisher_;
  std::string channel_;
  std::string root_;
};

TEST(PointerTest, ParsesExactlyItsOneForm) {
  ChannelPointer pointer;
  pointer.serial = 7;
  pointer.sequence = 12;
  pointer.expires = 1800000000;
  pointer.manifest_sha256 = std::string(64, 'a');
  // The index digest differs from the manifest digest and starts with zeros, so the round trip
  // would show the two being mixed up or leading zeros being dropped.
  pointer.index_sha256 = std::string(63, '0') + "f";
  const std::string good = FormatPointer(pointer);
  ChannelPointer parsed;
  ASSERT_TRUE(ParsePointer(ByteBuffer(good.begin(), good.end()), parsed));
  EXPECT_EQ(FormatPointer(parsed), good);

  // Changes the first place where the text occurs. If it is absent, find gives npos and replace
  // throws std::out_of_range, so a case cannot quietly test the unchanged pointer.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Texts a lenient parser might let through. For example, 18446744073709551616 is 2^64, one more
  // than uint64_t can hold, and would wrap to 0 if overflow went unnoticed; sequence 1 is the
  // baseline, which a pointer may not offer.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"empty", ""},
      {"no final line feed", good.substr(0, good.size() - 1)},
      {"carriage returns", replaced("\nserial", "\r\nserial")},
      {"another header", replaced("POINTER-1", "POINTER-2")},
      {"serial 0", replaced("serial=7", "serial=0")},
      {"leading zero", replaced("serial=7", "serial=07")},
      {"sign", replaced("serial=7", "serial=+7")},
      {"baseline sequence", replaced("sequence=12", "sequence=1")},
      {"lines swapped", replaced("serial=7\nsequence=12", "sequence=12\nserial=7")},
      {"upper-case digest", replaced(std::string(64, 'a'), std::string(64, 'A'))},
      {"short digest", replaced(std::string(64, 'a'), std::string(63, 'a'))},
      {"space", replaced("expires=", "expires= ")},
      {"extra line", good + "extra=1\n"},
      {"blank line at the end", good + "\n"},
      {"serial past 2^64", replaced("serial=7", "serial=18446744073709551616")},
      {"too large", good + std::string(kMaxPointerBytes, 'x') + "\n"},
  };
  for (const auto& [name, text] : refused) {
    ChannelPointer out;
    EXPECT_FALSE(ParsePointer(ByteBuffer(text.begin(), text.end()), out)) << name;
  }
}

// The epoch itself, a leap day in a century year (2000 is divisible by 400, so it has one), and
// the last second of a year, where an error of one would change every field.
TEST(PointerTest, UtcTimeText) {
  EXPECT_EQ(UtcTimeText(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(UtcTimeText(951782400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(UtcTimeText(1798761599), "2026-12-31 23:59:59 UTC");
}

TEST_F(UpdaterTest, ChannelAddWritesOnlyNewObjectsAndVerifyFindsADamagedOne) {
  Publish(2, VersionTwo());
  const std::set<std::string> after_two = ObjectNames(channel_);
  Publish(3, VersionThree());
  const std::set<std::string> after_three = ObjectNames(channel_);
  std::vector<std::string> added;
  for (const std::string& name : after_three) {
    if (after_two.count(name) == 0) added.push_back(name);
  }
  // The four required files changed, the new file is one chunk, and the insertion touches at
  // most two chunks of the large file (up to 1 MiB each): everything else is shared.
  EXPECT_LE(added.size(), 4u + 1u + 3u);
  // Adding version 3 must leave the objects of version 2 in place, since an install can still be
  // updated to or compared with it.
  for (const std::string& name : after_two) EXPECT_EQ(after_three.count(name), 1u);

  testing::CapturedResult verified =
      RunPublish({"channel", "verify", channel_, "--public-key", kTestPublicKey});
  EXPECT_EQ(verified.exit_code, 0) << verified.output;

  // An object that version 3 brought in. The names come from a sorted set, so the choice is the
  // first of them in order.
  const std::string victim = added.front();
  const std::string path =
      JoinPath(JoinPath(JoinPath(channel_, kChannelObjectsDirectory), victim.substr(0, 2)), victim);
  std::string bytes = ReadFileOrDie(path);
  // Flipping one bit keeps the file's size, so verify has to compare the content with the name to
  // find it.
  bytes[bytes.size() / 2] ^= 1;
  platform::RemoveFile(path);
  WriteFileOrDie(path, bytes);
  verified = RunPublish({"channel", "verify", channel_, "--public-key", kTestPublicKey});
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.output.find(victim), std::string::npos) << verified.output;
}

TEST_F(UpdaterTest, CopiesUnchangedFilesReusesChunksAndFetchesTheRest) {
  InstallTwoPublishThree();
  const UpdateResult result = Update();
  ASSERT_EQ(result.outcome, UpdateOutcome::kUpdated) << result.message;
  EXPECT_EQ(result.from, 2u);
  EXPECT_EQ(result.to, 3u);
  const StateRecord state = State();
  EXPECT_EQ(state.current, 3u);
  // Promoted but not yet confirmed: the new version is current and pending at once, with 2 kept as
  // the one to go back to.
  EXPECT_EQ(state.pending, 3u);
  EXPECT_EQ(state.previous, 2u);
  EXPECT_TRUE(VerifyVersion(root_, 3));
  // data/same.txt is copied; most of data/big.pak comes from its installed form; the new file
  // and the chunks around the insertion are fetched.
  EXPECT_EQ(result.bytes_copied, std::string("unchanged from 2 to 3\n").size());
  // The insertion can spoil up to two chunks of at most 1 MiB, so more than 1 MiB of the 3 MiB
  // file must come from the installed copy.
  EXPECT_GT(result.bytes_reused, 3u * 1024 * 1024 - 2u * 1024 * 1024);
  // The new file is noise and does not compress, so its 200 KiB are a floor. The ceiling adds the
  // 64 KiB inserted, two full chunks around it, and 64 KiB for the small files.
  EXPECT_GT(result.bytes_fetched, 200u * 1024);
  EXPECT_LT(result.bytes_fetched, 200u * 1024 + 64u * 1024 + 2u * 1024 * 1024 + 64u * 1024);
  // A finished update leaves neither the staged version nor its chunk cache behind.
  EXPECT_FALSE(platform::PathExists(JoinPath(JoinPath(root_, "staging"), "3")));
  EXPECT_FALSE(platform::PathExists(JoinPath(JoinPath(root_, "staging"), kChunkCacheDirectory)));

  const UpdateResult again = Update();
  EXPECT_EQ(again.outcome, UpdateOutcome::kAlreadyNewest) << again.message;
}

// The installed version's index comes from the channel unsigned: a chunk that is not where it
// says is caught as it is copied, and the files are planned again by chunking the installed ones.
TEST_F(UpdaterTest, AnInstalledVersionsIndexThatLiesIsCaughtAndTheFileChunkedAgain) {
  InstallTwoPublishThree();
  const std::string index_path = JoinPath(channel_, "versions/2/index.txt");
  std::string index = ReadFileOrDie(index_path);
  const size_t file = index.find("file=data/big.pak\t");
  ASSERT_NE(file, std::string::npos);
  // The offsets where the first, second and third lines after the file's own line begin. Swapping
  // the first two of these chunk lines leaves the index well formed and its digests real, but the
  // order, and with it the place of each chunk, is now wrong.
  const size_t first = index.find('\n', file) + 1;
  const size_t second = index.find('\n', first) + 1;
  const size_t third = index.find('\n', second) + 1;
  index = index.substr(0, first) + index.substr(second, third - second) +
          index.substr(first, second - first) + index.substr(third);
  WriteFileOrDie(index_path, index);

  const UpdateResult result = Update();
  ASSERT_EQ(result.outcome, UpdateOutcome::kUpdated) << result.message;
  EXPECT_TRUE(VerifyVersion(root_, 3));
  // The high reuse shows that the updater recovered by chunking the installed file and did not
  // simply fetch it all.
  EXPECT_GT(result.bytes_reused, 3u * 1024 * 1024 - 2u * 1024 * 1024);
}

TEST_F(UpdaterTest, FromTheBaselineEveryFileComesWhole) {
  Publish(2, VersionTwo());
  const UpdateResult result = Update();
  ASSERT_EQ(result.outcome, UpdateOutcome::kUpdated) << result.message;
  EXPECT_EQ(State().current, 2u);
  // The baseline has no chunks of the large file to offer, so its full 3 MiB, which do not
  // compress, must be fetched along with the required files.
  EXPECT_GT(result.bytes_fetched, 3u * 1024 * 1024);
}

TEST_F(UpdaterTest, AWrongDigestIsRefusedAtOnceAndNothingIsInstalled) {
  InstallTwoPublishThree();
  std::atomic<int> object_transfers{0};
  const Transport flip = [&](const platform::FetchRequest& request, const platform::FetchSink& sink,
                             const std::atomic<bool>* cancel) {
    // Only object transfers are damaged. The pointer, manifest and index pass untouched, so the
    // update gets as far as checking an object.
    const bool object = request.url.find("/objects/") != std::string::npos;
    if (object) ++object_transfers;
    return fetch::FetchUrl(
        request,
        [&](std::span<const uint8_t> piece) {
          if (!object) return sink(piece);
          // The piece is read-only, so a copy is changed. The length stays the same, which leaves
          // the digest, and not the size, as what gives the damage away.
          std::vector<uint8_t> damaged(piece.begin(), piece.end());
          damaged[0] ^= 0x80;
          return sink(damaged);
        },
        cancel);
  };
  const UpdateResult result = Update(flip);
  EXPECT_EQ(result.outcome, UpdateOutcome::kFailed);
  EXPECT_NE(result.message.find("digest"), std::string::npos) << result.message;
  // One try per object and no retry of a wrong one: damaged bytes are not a passing failure.
  EXPECT_LE(object_transfers.load(), 4);
  // The whole record is compared, not just the current version: a refused download must leave no
  // trace in the state.
  EXPECT_EQ(State(), (StateRecord{2, 1, 0, 0, 2, 0}));
  EXPECT_TRUE(VerifyVersion(root_, 2));
  EXPECT_FALSE(platform::PathExists(VersionDirectory(root_, 3)));
}

TEST_F(UpdaterTest, AnObjectLargerThanListedIsRefused) {
  InstallTwoPublishThree();
  // The new file's object is fetched in any case; grow every object by a byte so that whichever
  // is asked for is too long.
  for (const std::string& name : ObjectNames(channel_)) {
    const std::string path =
        JoinPath(JoinPath(JoinPath(channel_, kChannelObjectsDirectory), name.substr(0, 2)), name);
    const std::string bytes = ReadFileOrDie(path) + "x";
    platform::RemoveFile(path);
    WriteFileOrDie(path, bytes);
  }
  const UpdateResult result = Update();
  EXPECT_EQ(result.outcome, UpdateOutcome::kFailed);
  // The refusal must be about the size. An object with one byte too many would fail its digest as
  // well, so the wording tells the two checks apart.
  EXPECT_NE(result.message.find("more than"), std::string::npos) << result.message;
  EXPECT_EQ(State().current, 2u);
}

TEST_F(UpdaterTest, AnExpiredOrOlderPointerIsRefusedWithWhy) {
  InstallTwoPublishThree();
  const UpdateResult expired = Update(nullptr, 4102444800);  // 2100-01-01
  EXPECT_EQ(expired.outcome, UpdateOutcome::kFailed);
  // No expiry date is given to `channel add` by this test, so only the first digits of the year
  // are compared.
  EXPECT_NE(expired.message.find("expired on 20"), std::string::npos) << expired.message;

  // Makes the install remember a pointer with serial 99. The channel's is at serial 2 after two
  // adds, so it now looks like an old one served again.
  WriteFileOrDie(JoinPath(root_, kChannelSerialFile), "99\n");
  const UpdateResult older = Update();
  EXPECT_EQ(older.outcome, UpdateOutcome::kFailed);
  EXPECT_NE(older.message.find("serial 2, older than serial 99"), std::string::npos)
      << older.message;
  EXPECT_EQ(State().current, 2u);

  // With the remembered serial gone the same pointer is accepted, which shows that the serial
  // alone caused the refusal. The update then records serial 2.
  platform::RemoveFile(JoinPath(root_, kChannelSerialFile));
  ASSERT_EQ(Update().outcome, UpdateOutcome::kUpdated);
  EXPECT_EQ(ReadFileOrDie(JoinPath(root_, kChannelSerialFile)), "2\n");
}

TEST_F(UpdaterTest, ACutTransferResumesFromTheLastByteReceived) {
  InstallTwoPublishThree();
  std::atomic<int> resumed{0};
  // Every transfer of an object ends after 50,000 bytes as if the connection dropped.
  const Transport cut = [&](const platform::FetchRequest& request, const platform::FetchSink& sink,
                            const std::atomic<bool>* cancel) {
    if (request.url.find("/objects/") == std::string::npos) {
      return fetch::FetchUrl(request, sink, cancel);
    }
    // A request with an offset continues an earlier transfer; counting these proves that the
    // object was not begun again from its first byte.
    if (request.offset > 0) ++resumed;
    uint64_t given = 0;
    platform::FetchResult result = fetch::FetchUrl(
        request,
        [&](std::span<const uint8_t> piece) {
          // Passes on at most 50,000 bytes per transfer. With 48,000 given and a piece of 16,000,
          // room is 2,000: those go to the sink, and returning false for the shortened piece stops
          // the fetch. If a piece ends exactly at the limit, the next one finds no room and stops
          // it without calling the sink.
          const uint64_t room = 50000 - std::min<uint64_t>(given, 50000);
          const auto taken = piece.first(std::min<uint64_t>(room, piece.size()));
          given += taken.size();
          if (!taken.empty() && !sink(taken)) return false;
          return taken.size() == piece.size();
        },
        cancel);
    // Reports the bytes that reached the updater's sink. A stop at the limit is then turned into a
    // network failure, which may be retried; a refusal by the sink itself before the limit keeps
    // its outcome.
    result.bytes = given;
    if (given >= 50000 && result.outcome == platform::FetchOutcome::kSinkRefused) {
      result.outcome = platform::FetchOutcome::kNetwork;
    }
    return result;
  };
  const UpdateResult result = Update(cut);
  ASSERT_EQ(result.outcome, UpdateOutcome::kUpdated) << result.message;
  EXPECT_GT(resumed.load(), 0);
  EXPECT_TRUE(VerifyVersion(root_, 3));
}

TEST_F(UpdaterTest, AFailingWriteAtAnyStepLeavesTheInstallStartingAndTheNextRunFinishes) {
  InstallTwoPublishThree();
  // A full disk seen before anything is fetched.
  {
    // The injector lives in this block, so the faults end with it and the runs below see a disk
    // with room.
    testing::FaultInjector faults;
    faults.FailAll(platform::FaultCall::kFileSystemRoom);
    const UpdateResult full = Update();
    EXPECT_EQ(full.outcome, UpdateOutcome::kFailed);
    EXPECT_NE(full.message.find("not enough free space"), std::string::npos) << full.message;
    EXPECT_EQ(State().current, 2u);
  }
  // The manifest's files, the chunks fetched and the files put together, each run going on from
  // what the one before kept, so that later runs need fewer writes and one may finish.
  bool updated = false;
  // A new injector per run starts counting writes afresh, so nth is the position within that run.
  // The loop stops once a run succeeds, as later ones would find nothing to do.
  for (int nth = 1; nth <= 8 && !updated; ++nth) {
    const UpdateResult run = Update(nullptr, 0, [&](const std::function<void()>& update) {
      testing::FaultInjector faults;
      faults.FailNth(platform::FaultCall::kWrite, nth);
      update();
    });
    updated = run.outcome == UpdateOutcome::kUpdated;
    if (!updated) {
      EXPECT_EQ(run.outcome, UpdateOutcome::kFailed) << "write " << nth;
    }
    // Checks whichever version the state names, so a promote to an incomplete version would be
    // caught as well.
    EXPECT_TRUE(VerifyVersion(root_, State().current)) << "write " << nth;
  }
  // Not compared with kUpdated, because the loop may already have finished the update and this run
  // then reports kAlreadyNewest.
  EXPECT_NE(Update().outcome, UpdateOutcome::kFailed);
  EXPECT_EQ(State().current, 3u);
  EXPECT_TRUE(VerifyVersion(root_, 3));
}

TEST_F(UpdaterTest, AKillAtAnyStepLeavesTheInstallStartingAndTheNextRunResumes) {
  InstallTwoPublishThree();
  // Kills further and further into the update, each run going on from what the last one left.
  for (int steps : {5, 20, 40, 60, 90, 120, 160, 220, 300, 400}) {
    // Every file-system call after `steps` fails, as if the process had died there.
    Update(nullptr, 0, [&](const std::function<void()>& run) {
      testing::FaultInjector crash;
      crash.CrashAfterFileSystemSteps(steps);
      run();
    });
    const StateRecord state = State();
    EXPECT_TRUE(state.current == 2 || state.current == 3) << "after " << steps << " steps";
    EXPECT_TRUE(VerifyVersion(root_, state.current)) << "after " << steps << " steps";
  }
  const UpdateResult finished = Update();
  EXPECT_NE(finished.outcome, UpdateOutcome::kFailed) << finished.message;
  EXPECT_EQ(State().current, 3u);
  EXPECT_TRUE(VerifyVersion(root_, 3));
}

TEST_F(UpdaterTest, PruneKeepsCurrentPreviousAndTheBaselineOnceConfirmed) {
  for (uint64_t sequence : {2, 3, 4, 5}) {
    testing::WriteSignedVersion(root_, sequence, testing::RequiredVersionFiles(sequence));
  }
  // Current 4, previous 3, pending 4, highest 5. While 4 is unconfirmed nothing may go, not even
  // version 2, which is neither current nor previous.
  ASSERT_TRUE(SaveState(root_, StateRecord{4, 3, 4, 0, 5, 0}));
  PruneResult pending = PruneVersions(root_, 0);
  EXPECT_TRUE(pending.removed.empty());
  EXPECT_TRUE(platform::PathExists(VersionDirectory(root_, 2)));

  ASSERT_TRUE(SaveState(root_, StateRecord{4, 3, 0, 0, 5, 0}));
  PruneResult pruned = PruneVersions(root_, 0);
  ASSERT_TRUE(pruned.ok) << pruned.message;
  // With nothing pending just version 2 goes: 1 is the baseline, 3 the previous and 4 the current
  // version, and 5, above the current one, stays too.
  EXPECT_EQ(pruned.removed, std::vector<uint64_t>{2});
  EXPECT_FALSE(platform::PathExists(VersionDirectory(root_, 2)));
  for (uint64_t kept : {1, 3, 4, 5})
    EXPECT_TRUE(platform::PathExists(VersionDirectory(root_, kept)));
}

}  // namespace
}  // namespace vornix

namespace vornix {
namespace {

TEST_F(UpdaterTest, TheLibraryCallUpdatesRefusesASecondUpdaterAndCancels) {
  InstallTwoPublishThree();
  const std::string url = FileUrl(channel_);
  const char* channels[] = {url.c_str()};
  vornix_update_result result{};

  // Another updater holds the lock on a thread of its own (on Windows the lock is a mutex, which
  // the thread that holds it could take again).
  std::promise<void> held;
  std::promise<void> release;
  std::thread other([&] {
    vornix_update* update = nullptr;
    EXPECT_EQ(vornix_update_begin(root_.c_str(), 0, &update), VORNIX_OK);
    held.set_value();
    release.get_future().wait();
    vornix_update_end(update);
  });
  // Waits until the other thread has tried to take the lock; without this the call below could win
  // the race and run the update.
  held.get_future().wait();
  EXPECT_EQ(vornix_update_run(root_.c_str(), channels, 1, nullptr, nullptr, nullptr, &result),
            VORNIX_ERROR_UPDATE_RUNNING);
  EXPECT_STREQ(result.message, "another update is running on this install");
  release.set_value();
  // The join makes sure that the lock is given back before the next call, which would otherwise be
  // refused for the same reason as the last.
  other.join();

  // Set before the call, so the run finds itself cancelled from the start and must leave version 2
  // current.
  const int cancel = 1;
  EXPECT_EQ(vornix_update_run(root_.c_str(), channels, 1, nullptr, nullptr, &cancel, &result),
            VORNIX_ERROR_UPDATE_CANCELLED);
  EXPECT_EQ(State().current, 2u);

  std::vector<vornix_update_phase> phases;
  // Has no captures, so it converts to the plain function pointer the C interface takes; the
  // vector travels through user. Repeats in a row are dropped, so many download reports count
  // once, but going back to an earlier phase would add an entry and fail the comparison.
  const auto record = [](const vornix_update_progress* progress, void* user) {
    auto& seen = *static_cast<std::vector<vornix_update_phase>*>(user);
    if (seen.empty() || seen.back() != progress->phase) seen.push_back(progress->phase);
  };
  ASSERT_EQ(vornix_update_run(root_.c_str(), channels, 1, record, &phases, nullptr, &result),
            VORNIX_OK)
      << result.message;
  EXPECT_EQ(result.updated, 1);
  EXPECT_EQ(result.to, 3u);
  EXPECT_EQ(phases, (std::vector<vornix_update_phase>{
                        VORNIX_UPDATE_CHECKING, VORNIX_UPDATE_DOWNLOADING, VORNIX_UPDATE_BUILDING,
                        VORNIX_UPDATE_VERIFYING, VORNIX_UPDATE_INSTALLING}));
  EXPECT_EQ(vornix_update_run(root_.c_str(), channels, 1, nullptr, nullptr, nullptr, &result),
            VORNIX_OK);
  // Being up to date is a success: the status is VORNIX_OK, and updated tells that nothing was
  // installed.
  EXPECT_EQ(result.updated, 0);
}

// The promote trusts the updater's own check of the staged version, so a file of it changed after
// that check must still be found; a file the new version took from an installed one is a copy, so
// a change to the installed file after the check does not reach the new version.
TEST_F(UpdaterTest, AFileChangedBetweenTheCheckAndThePromoteIsRefused) {
  const struct {
    const char* changed;
    bool refused;
  } kCases[] = {{"staging/3/data/new.bin", true}, {"versions/2/data/same.txt", false}};
  for (const auto& [changed, refused] : kCases) {
    SCOPED_TRACE(changed);
    const ScopedTempDir case_temp;
    // Points the fixture's paths at directories of this case, so that its helpers work there and
    // the second case does not start from the first one's updated install.
    root_ = case_temp.Join("install");
    publisher_ = case_temp.Join("publisher");
    channel_ = case_temp.Join("channel");
    testing::MakeDirectories(root_);
    testing::WriteBaseline(root_);
    InstallTwoPublishThree();
    const std::string url = FileUrl(channel_);
    const char* channels[] = {url.c_str()};
    struct Change {
      std::string path;
      bool done = false;
    } change{JoinPath(root_, changed)};
    // The byte is flipped in place, so that the size stays and only the file's times show it.
    const auto flip_on_install = [](const vornix_update_progress* progress, void* user) {
      auto& change = *static_cast<Change*>(user);
      // The installing phase is reported after the verifying phase, so the change falls between
      // check and promote. The flag matters because the phase may be reported more than once, and
      // inverting the byte twice would restore it.
      if (progress->phase != VORNIX_UPDATE_INSTALLING || change.done) return;
      change.done = true;
      // Opening for both input and output keeps the content; output alone would truncate the file.
      std::fstream file(change.path, std::ios::in | std::ios::out | std::ios::binary);
      char byte = 0;
      file.read(&byte, 1);
      // Returns to the byte just read. A file stream also needs a seek between reading and
      // writing.
      file.seekp(0);
      file.put(static_cast<char>(~byte));
      EXPECT_TRUE(file.good()) << change.path;
    };
    vornix_update_result result{};
    const vornix_status status =
        vornix_update_run(root_.c_str(), channels, 1, flip_on_install, &change, nullptr, &result);
    // Without this, a run that ended before the installing phase would pass the refused case with
    // no file changed.
    EXPECT_TRUE(change.done);
    if (refused) {
      EXPECT_NE(status, VORNIX_OK);
      EXPECT_EQ(State().current, 2u);
    } else {
      EXPECT_EQ(status, VORNIX_OK) << result.message;
      EXPECT_EQ(State().current, 3u);
      // Version 2 now has a damaged file, yet 3 verifies, which shows that its data/same.txt is
      // separate from the installed one.
      EXPECT_EQ(vornix_verify_version(root_.c_str(), 3), VORNIX_OK);
    }
  }
}

}  // namespace
}  // namespace vornix
