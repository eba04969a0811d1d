// The reason of a failed call of the client library, as a launcher or an updater reads it back on
// the calling thread: the words the tools print, kept per thread, cleared by the next success.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/refusal.h"
#include "fs/path.h"
#include "manifest/version_check.h"
#include "support/signed_version.h"
#include "support/temp_dir.h"
#include "vornix/client.h"

namespace vornix {
namespace {

std::string LastFailureReason() {
  std::string reason(vornix_last_failure_reason(nullptr, 0), '\0');
  vornix_last_failure_reason(reason.data(), reason.size() + 1);
  return reason;
}

class FailureReasonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteBaseline(install_.path());
    version_ = testing::WriteSignedVersion(install_.path(), 2);
    // The same size, other bytes: only the digest can tell.
    const std::string listed = JoinPath(version_, "resources/app.asar");
    std::string bytes = testing::ReadFileOrDie(listed);
    bytes[0] ^= 1;
    testing::WriteFileOrDie(listed, bytes);
  }
  void TearDown() override { SetVerifyWorkerCountForTesting(0); }

  testing::ScopedTempDir install_;
  std::string version_;
};

// A tampered file is named with why, whether the files are hashed on one thread or on several
// (whose reasons are made on threads the caller never sees), and the next success clears it.
TEST_F(FailureReasonTest, ARefusedVersionNamesTheFileAndWhy) {
  for (const size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    SetVerifyWorkerCountForTesting(workers);
    EXPECT_EQ(vornix_verify_version(install_.path().c_str(), 2), VORNIX_ERROR_VERSION_REFUSED);
    EXPECT_EQ(LastFailureReason(), "resources/app.asar: digest does not match");
    EXPECT_EQ(vornix_verify_version(install_.path().c_str(), 1), VORNIX_OK);
    EXPECT_EQ(LastFailureReason(), "");
  }
}

// A failure without a reason of its own gives its status's text; each thread keeps its own; a
// listener of the host program (a tool's) still hears what the call refused.
TEST_F(FailureReasonTest, EachThreadKeepsItsOwnAndAToolStillHearsTheReasons) {
  EXPECT_EQ(vornix_verify_version(nullptr, 2), VORNIX_ERROR_ARGUMENT);
  EXPECT_EQ(LastFailureReason(), vornix_status_text(VORNIX_ERROR_ARGUMENT));
  std::string other_thread;
  std::thread other([&] {
    EXPECT_EQ(LastFailureReason(), "");
    vornix_verify_version(install_.path().c_str(), 2);
    other_thread = LastFailureReason();
  });
  other.join();
  EXPECT_EQ(other_thread, "resources/app.asar: digest does not match");
  EXPECT_EQ(LastFailureReason(), vornix_status_text(VORNIX_ERROR_ARGUMENT));

  RefusalListener tool;
  EXPECT_EQ(vornix_verify_version(install_.path().c_str(), 2), VORNIX_ERROR_VERSION_REFUSED);
  EXPECT_EQ(tool.First(), "resources/app.asar: digest does not match");
}

// The copy is cut to the buffer, NUL included, between two characters; the length is the whole.
TEST_F(FailureReasonTest, TheCopyIsCutBetweenCharactersToFitTheBuffer) {
  const std::string root = install_.Join("caf\xc3\xa9");
  EXPECT_EQ(vornix_verify_version(root.c_str(), 2), VORNIX_ERROR_VERSION_REFUSED);
  const std::string reason = LastFailureReason();
  const size_t accent = reason.find("\xc3\xa9");
  ASSERT_NE(accent, std::string::npos) << reason;
  std::string buffer(reason.size() + 1, 'x');
  // Room for the first byte of the accent and the NUL: the accent is left out whole.
  EXPECT_EQ(vornix_last_failure_reason(buffer.data(), accent + 2), reason.size());
  EXPECT_STREQ(buffer.c_str(), reason.substr(0, accent).c_str());
  EXPECT_EQ(vornix_last_failure_reason(buffer.data(), accent + 3), reason.size());
  EXPECT_STREQ(buffer.c_str(), reason.substr(0, accent + 2).c_str());
}

}  // namespace
}  // namespace vornix
