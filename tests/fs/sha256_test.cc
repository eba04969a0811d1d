// SHA-256 of buffers and files against published digests, and a file hash that refuses, fails or
// stops leaving its output as it was.

#include "fs/sha256.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "fs/hex.h"
#include "platform/fault.h"
#include "support/fault_injector.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using platform::FaultCall;
using testing::FaultInjector;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

// Put in the output before a call that must fail. It is not 64 hex digits, so neither a digest nor
// a cleared string can pass for it.
constexpr char kUntouched[] = "untouched";

// Published SHA-256 values (FIPS 180-4 examples and the million-'a' message).
const struct {
  std::string content;
  std::string digest;
} kKnownDigests[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    // Over fifteen chunks, the last one partial.
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256BufferTest, MatchesPublishedDigests) {
  for (const auto& known : kKnownDigests) {
    Sha256Digest digest{};
    // The digest is compared as text below, so a mismatch prints readable hex instead of raw
    // bytes.
    ASSERT_TRUE(Sha256Buffer(reinterpret_cast<const uint8_t*>(known.content.data()),
                             known.content.size(), digest));
    std::string hex;
    AppendLowercaseHex(digest.data(), digest.size(), hex);
    EXPECT_EQ(hex, known.digest) << known.content.size();
  }
}

TEST(Sha256BufferTest, RefusesALengthBeyond32Bits) {
  // With a 32-bit size_t the cast of 2^32 below would give 0, a length that is no longer too long.
  if (sizeof(size_t) <= 4) GTEST_SKIP() << "a 32-bit size_t cannot hold a longer length";
  FaultInjector faults;
  Sha256Digest digest{};
  const uint8_t byte = 0;
  // The length is refused before anything is read, so one byte of storage is enough.
  EXPECT_FALSE(Sha256Buffer(&byte, static_cast<size_t>(uint64_t{1} << 32), digest));
  // No hash context was opened either, so the length test comes before any crypto call.
  EXPECT_EQ(faults.Count(FaultCall::kCryptoOpen), 0);
}

TEST(Sha256BufferTest, EachCallMakesItsOwnContext) {
  FaultInjector faults;
  // Only the first open fails. The second call must succeed on its own, and the count of two shows
  // that it opened a new context instead of keeping anything from the failed one.
  faults.FailNth(FaultCall::kCryptoOpen, 1);
  Sha256Digest digest{};
  const uint8_t bytes[] = {'a', 'b', 'c'};
  EXPECT_FALSE(Sha256Buffer(bytes, sizeof(bytes), digest));
  EXPECT_TRUE(Sha256Buffer(bytes, sizeof(bytes), digest));
  EXPECT_EQ(faults.Count(FaultCall::kCryptoOpen), 2);
}

TEST(Sha256FileHexTest, MatchesPublishedDigests) {
  for (const auto& known : kKnownDigests) {
    ScopedTempDir dir;
    WriteFileOrDie(dir.Join("f"), known.content);
    std::string hex = kUntouched;
    // The size passed must equal the size of the file, or the call is refused before hashing, as
    // the next test shows.
    ASSERT_TRUE(Sha256FileHex(dir.Join("f"), known.content.size(), hex));
    EXPECT_EQ(hex, known.digest);
  }
}

TEST(Sha256FileHexTest, RefusesBeforeHashingAndLeavesTheOutput) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("f"), "abc");
  const bool have_link = testing::MakeSymbolicLink(dir.Join("f"), dir.Join("link"));
  std::filesystem::create_directory(dir.Join("directory"));
  // On POSIX a plain blocking open of a FIFO for reading waits for a writer, and there is none
  // here, so the refusal must also come without hanging.
  const bool have_fifo = testing::MakeFifo(dir.Join("fifo"));
  const struct {
    std::string name;
    // The sizes are picked so that a weaker check would let the file through. 3 + 2^32 is
    // 4294967299, whose low 32 bits are 3, so a comparison cut to 32 bits would accept it. The
    // link is given the 3 bytes of its target, so only its being a link can refuse it.
    uint64_t expected_size;
    std::string reason;
  } cases[] = {
      {"f", 4, "size is 3, expected 4"},
      {"f", 2, "size is 3, expected 2"},
      {"f", 3 + (uint64_t{1} << 32), "size is 3, expected 4294967299"},
      {"link", 3, "a symbolic link"},
      {"directory", 0, "not a regular file"},
      {"fifo", 0, "not a regular file"},
      {"missing", 0, "missing"},
  };
  for (const auto& c : cases) {
    if ((c.name == "link" && !have_link) || (c.name == "fifo" && !have_fifo)) {
      testing::NoteSkippedCase(c.name, "this system cannot make one (the seam covers the link)");
      continue;
    }
    // Made anew for each case, so the counts below belong to this one call.
    FaultInjector faults;
    RefusalListener refusals;
    std::string hex = kUntouched;
    EXPECT_FALSE(Sha256FileHex(dir.Join(c.name), c.expected_size, hex)) << c.name;
    EXPECT_EQ(hex, kUntouched);
    EXPECT_EQ(faults.Count(FaultCall::kRead), 0) << c.name;
    EXPECT_EQ(faults.Count(FaultCall::kCryptoOpen), 0) << c.name;
    // The whole list is compared, so a second reason for the same file would fail the test as
    // well.
    EXPECT_EQ(refusals.reasons(), std::vector<std::string>{dir.Join(c.name) + ": " + c.reason});
  }
}

TEST(Sha256FileHexTest, AFailureWhileHashingLeavesTheOutput) {
  ScopedTempDir dir;
  const std::string content(3 * kHashChunkBytes, 'q');
  WriteFileOrDie(dir.Join("f"), content);
  for (FaultCall call : {FaultCall::kRead, FaultCall::kReadEof, FaultCall::kCryptoOpen}) {
    FaultInjector faults;
    // The read faults strike at the second call, when one chunk has already gone through, so a
    // partly hashed file is what must leave the output alone. The context fault strikes at the
    // first open, since one hash need not open a second.
    faults.FailNth(call, call == FaultCall::kCryptoOpen ? 1 : 2);
    std::string hex = kUntouched;
    EXPECT_FALSE(Sha256FileHex(dir.Join("f"), content.size(), hex)) << static_cast<int>(call);
    EXPECT_EQ(hex, kUntouched);
  }
}

TEST(Sha256FileHexTest, AStopEndsTheHashBeforeItsNextChunk) {
  ScopedTempDir dir;
  const std::string content(4 * kHashChunkBytes, 'q');
  WriteFileOrDie(dir.Join("f"), content);
  // The buffer holds one chunk, so the four chunks of the file cannot be read in fewer than four
  // reads. That makes a count of two below proof of an early end.
  std::vector<uint8_t> buffer(kHashChunkBytes);
  std::atomic<bool> stop{false};
  std::string expected, hex;
  ASSERT_TRUE(Sha256FileHex(dir.Join("f"), content.size(), expected));
  // With the flag clear, the form that takes a caller's buffer and stop flag must give the same
  // digest as the simple form.
  ASSERT_TRUE(
      Sha256FileHex(dir.Join("f"), content.size(), buffer.data(), buffer.size(), stop, hex));
  EXPECT_EQ(hex, expected);

  RefusalListener refusals;
  // The earlier call left a valid digest here, which would hide whether the stopped call wrote
  // anything.
  hex = kUntouched;
  {
    // Stands for another thread that stops the hash after its second read.
    testing::BetweenReads stopper([&] { stop.store(true); });
    EXPECT_FALSE(
        Sha256FileHex(dir.Join("f"), content.size(), buffer.data(), buffer.size(), stop, hex));
    // The flag is set after the second read, and no third read follows.
    EXPECT_EQ(stopper.reads(), 2);
  }
  EXPECT_EQ(hex, kUntouched);
  // A stop returns false like a refusal but reports no reason, so a caller that needs to tell them
  // apart can look at its own flag.
  EXPECT_EQ(refusals.Joined(), "");
}

}  // namespace
}  // namespace vornix
