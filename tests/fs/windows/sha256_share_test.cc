// The Windows share modes under a hash: no writer while a file is hashed, and no hash of a file
// another holds open for writing or of a reparse point.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "fs/file_io.h"
#include "fs/sha256.h"
#include "platform/fault.h"
#include "platform/unique_handle.h"
#include "platform/windows/wide.h"
#include "support/fault_injector.h"
#include "support/temp_dir.h"

// Windows keeps writers out with the read-only share mode while a file is read or hashed, so the
// bytes hashed are the bytes whose size was tested; and a file held open for writing elsewhere
// cannot be opened at all.
namespace vornix {
namespace {

using platform::FaultCall;
using testing::BetweenReads;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

platform::UniqueFileHandle OpenForWriting(const std::string& path, DWORD share) {
  std::wstring wide;
  EXPECT_TRUE(platform::WidenWtf8(path, wide));
  return platform::UniqueFileHandle(CreateFileW(wide.c_str(), GENERIC_WRITE, share, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(Sha256ShareModeTest, NobodyCanWriteAFileWhileItIsHashed) {
  ScopedTempDir dir;
  const std::string path = dir.Join("f");
  const std::string content(4 * kHashChunkBytes, 'q');
  WriteFileOrDie(path, content);
  bool writer_opened = true;
  DWORD error = 0;
  {
    BetweenReads hook([&] {
      platform::UniqueFileHandle writer =
          OpenForWriting(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
      writer_opened = writer.valid();
      error = GetLastError();
    });
    std::string hex;
    EXPECT_TRUE(Sha256FileHex(path, content.size(), hex));
  }
  EXPECT_FALSE(writer_opened);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(Sha256ShareModeTest, AFileOpenForWritingElsewhereCannotBeReadOrHashed) {
  ScopedTempDir dir;
  const std::string path = dir.Join("f");
  WriteFileOrDie(path, "abc");
  platform::UniqueFileHandle writer =
      OpenForWriting(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(writer.valid()) << GetLastError();
  std::string hex = "untouched";
  EXPECT_FALSE(Sha256FileHex(path, 3, hex));
  EXPECT_EQ(hex, "untouched");
  ByteBuffer buffer;
  EXPECT_FALSE(ReadWholeFile(path, buffer, 2048));
}

TEST(Sha256ShareModeTest, AReparsePointIsRefusedBeforeHashing) {
  // Wine can make no reparse point: the seam makes the file information report one.
  ScopedTempDir dir;
  const std::string path = dir.Join("f");
  WriteFileOrDie(path, "abc");
  testing::FaultInjector faults;
  faults.FailAll(FaultCall::kReparsePoint);
  RefusalListener refusals;
  std::string hex = "untouched";
  EXPECT_FALSE(Sha256FileHex(path, 3, hex));
  EXPECT_EQ(hex, "untouched");
  EXPECT_EQ(faults.Count(FaultCall::kRead), 0);
  EXPECT_EQ(refusals.reasons(), std::vector<std::string>{path + ": a symbolic link"});
  ByteBuffer buffer;
  EXPECT_FALSE(ReadWholeFile(path, buffer, 2048));
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace vornix
