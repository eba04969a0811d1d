// Whole-file reads and create-new writes: their limits, their refusals, and that a failure leaves
// nothing behind.

#include "fs/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "support/fault_injector.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using platform::FaultCall;
using testing::FaultInjector;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

// Exercises ReadWholeFile and WriteNewFile on real files in temporary directories. A FaultInjector
// counts the platform calls and can make the nth one fail, while a RefusalListener collects the
// reasons given for a refusal. Both are created afresh for each case, so counts and reasons do not
// carry over. The pattern's high part changes every 512 bytes, so chunks that were swapped or
// repeated would not compare equal.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
  return bytes;
}

TEST(ReadWholeFileTest, ReadsFilesUpToTheLimit) {
  // A file as large as the limit is still accepted. The read counts also show that no extra call
  // is spent on looking for the end: an empty file takes none, and two chunks plus 5 bytes take
  // exactly three.
  const struct {
    size_t size;
    uint64_t limit;
    int reads;  // a file of several chunks is read one chunk per call
  } cases[] = {
      {0, 0, 0},
      {0, 2048, 0},
      {2048, 2048, 1},
      {kIoChunkBytes, kIoChunkBytes, 1},
      {2 * kIoChunkBytes + 5, 4 * kIoChunkBytes, 3},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    std::string content = Pattern(c.size);
    WriteFileOrDie(dir.Join("f"), content);
    FaultInjector faults;
    ByteBuffer buffer;
    ASSERT_TRUE(ReadWholeFile(dir.Join("f"), buffer, c.limit)) << c.size;
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), content) << c.size;
    EXPECT_EQ(faults.Count(FaultCall::kRead), c.reads) << c.size;
  }
}

TEST(ReadWholeFileTest, RefusesWithAReasonAndWithoutReading) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("small"), "0123456789");
  // One byte over the 2048 limit used below.
  WriteFileOrDie(dir.Join("over"), std::string(2049, 'x'));
  const bool have_link = testing::MakeSymbolicLink(dir.Join("small"), dir.Join("link"));
  std::filesystem::create_directory(dir.Join("directory"));
  const bool have_fifo = testing::MakeFifo(dir.Join("fifo"));

  const struct {
    std::string name;
    uint64_t limit;
    std::string reason;
  } cases[] = {
      {"over", 2048, "larger than 2048 bytes"},
      {"small", 9, "larger than 9 bytes"},
      {"link", 2048, "a symbolic link"},
      {"directory", 2048, "not a regular file"},
      // With no writer an ordinary open would wait for one forever.
      {"fifo", 2048, "not a regular file"},
      {"missing", 2048, "missing"},
  };
  for (const auto& c : cases) {
    // The flags tell whether the setup managed to create the link and the fifo. Without this skip
    // the case would meet a missing name and fail on the wrong reason.
    if ((c.name == "link" && !have_link) || (c.name == "fifo" && !have_fifo)) {
      testing::NoteSkippedCase(c.name, "this system cannot make one (the seam covers the link)");
      continue;
    }
    FaultInjector faults;
    RefusalListener refusals;
    ByteBuffer buffer;
    EXPECT_FALSE(ReadWholeFile(dir.Join(c.name), buffer, c.limit)) << c.name;
    EXPECT_TRUE(buffer.empty()) << c.name;
    // Zero reads shows that the refusal comes from the checks made before any content is read,
    // even for a file that is merely too large.
    EXPECT_EQ(faults.Count(FaultCall::kRead), 0) << c.name;
    // Comparing the whole list requires exactly one reason per refusal, with the path in front.
    EXPECT_EQ(refusals.reasons(), std::vector<std::string>{dir.Join(c.name) + ": " + c.reason});
  }
}

TEST(ReadWholeFileTest, AFileThatEndsBeforeItsSizeIsRefused) {
  ScopedTempDir dir;
  // The extra 100 bytes make a second read necessary, so the faults can strike at the first chunk
  // or after a full one has already arrived.
  WriteFileOrDie(dir.Join("f"), Pattern(kIoChunkBytes + 100));
  const struct {
    FaultCall call;
    int nth;
    std::string reason;
  } cases[] = {
      {FaultCall::kReadEof, 1, "changed while it was read"},
      {FaultCall::kReadEof, 2, "changed while it was read"},
      {FaultCall::kRead, 2, "unreadable"},
  };
  for (const auto& c : cases) {
    FaultInjector faults;
    // An early end and a failed read are told apart: the first means that the file shrank under
    // the reader, the second that it could not be read.
    faults.FailNth(c.call, c.nth);
    RefusalListener refusals;
    ByteBuffer buffer;
    EXPECT_FALSE(ReadWholeFile(dir.Join("f"), buffer, 4 * kIoChunkBytes));
    EXPECT_EQ(refusals.reasons(), std::vector<std::string>{dir.Join("f") + ": " + c.reason});
  }
}

TEST(WriteNewFileTest, WritesExactlyTheBytesIntoANewFile) {
  // The sizes cover no content, less than one chunk, and two full chunks with a 3-byte rest. Even
  // the empty file must be flushed, once.
  for (size_t size : {size_t{0}, size_t{147}, size_t{2 * kIoChunkBytes + 3}}) {
    ScopedTempDir dir;
    std::string content = Pattern(size);
    FaultInjector faults;
    ASSERT_TRUE(WriteNewFile(dir.Join("f"), ByteBuffer(content.begin(), content.end())));
    EXPECT_EQ(ReadFileOrDie(dir.Join("f")), content);
    EXPECT_EQ(faults.Count(FaultCall::kFsync), 1);
  }
}

TEST(WriteNewFileTest, NeverTouchesWhatIsAlreadyThere) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("file"), "old");
  const ByteBuffer bytes = {'n', 'e', 'w'};
  EXPECT_FALSE(WriteNewFile(dir.Join("file"), bytes));
  EXPECT_EQ(ReadFileOrDie(dir.Join("file")), "old");
  // The link's target is never created. A create that followed the link would find nothing in the
  // way and make a file at the target, so the name itself has to count as taken.
  if (!testing::MakeSymbolicLink(dir.Join("target"), dir.Join("dangling"))) {
    testing::NoteSkippedCase("dangling link", "this system cannot make a symbolic link");
    return;
  }
  EXPECT_FALSE(WriteNewFile(dir.Join("dangling"), bytes));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Join("dangling")));
  // exists() follows links, so it is asked about the target directly, while is_symlink() above
  // looks at the link itself.
  EXPECT_FALSE(std::filesystem::exists(dir.Join("target")));
}

TEST(WriteNewFileTest, AFailedWriteOrFlushLeavesNoFile) {
  const struct {
    FaultCall call;
    int nth;
    int fsyncs;  // the flush runs after a failed write too
  } cases[] = {
      {FaultCall::kWrite, 1, 1},
      {FaultCall::kWrite, 2, 1},
      {FaultCall::kFsync, 1, 1},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    FaultInjector faults;
    faults.FailNth(c.call, c.nth);
    // Two full chunks are needed for a second write to exist. When that one fails, the first chunk
    // has already been written, so the partial file has to be removed.
    std::string content = Pattern(2 * kIoChunkBytes);
    EXPECT_FALSE(WriteNewFile(dir.Join("f"), ByteBuffer(content.begin(), content.end())));
    EXPECT_FALSE(std::filesystem::exists(dir.Join("f")));
    EXPECT_EQ(faults.Count(FaultCall::kFsync), c.fsyncs);
  }
}

}  // namespace
}  // namespace vornix
