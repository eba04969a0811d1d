// file:// addresses: the local path each names, and transfers from a local file with the same
// bounds and answers as from a web server.

#include "fetch/fetch_url.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vornix::fetch {
namespace {

using platform::FetchOutcome;
using platform::FetchRequest;
using platform::FetchResult;
using testing::ScopedTempDir;
using testing::WriteFileOrDie;

// Checks how file addresses turn into local paths and how a transfer from a local file behaves.
// The transfer tests write a patterned blob to a temporary directory, name it through FileUrl and
// fetch it. FetchInto hands back the collected bytes with the result, so a test can check what
// reached the sink even when the transfer failed. The sink refusal test calls FetchUrl directly,
// because it needs a sink that says no.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
  return bytes;
}

// The file:// address of a local path of either system.
std::string FileUrl(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path.front() == '/' ? "file://" + path : "file:///" + path;
}

struct Received {
  std::string body;
  FetchResult result;
};

Received FetchInto(const std::string& url, uint64_t offset, uint64_t max_bytes,
                   const std::atomic<bool>* cancel = nullptr) {
  Received received;
  FetchRequest request;
  request.url = url;
  request.offset = offset;
  request.max_bytes = max_bytes;
  received.result = FetchUrl(
      request,
      [&](std::span<const uint8_t> bytes) {
        received.body.append(bytes.begin(), bytes.end());
        return true;
      },
      cancel);
  return received;
}

TEST(FileUrlPathTest, NamesTheLocalPath) {
  // An empty host and "localhost" both mean this machine and drop out of the path, while another
  // host stays as "//server". Escapes are decoded in either case of hex digit, so "%2f" becomes a
  // separator.
  const struct {
    const char* url;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"file:///srv/channel/pointer.txt", "/srv/channel/pointer.txt"},
      {"FILE:///srv/x", "/srv/x"},
      {"file://localhost/srv/x", "/srv/x"},
      {"file:///C:/Games/channel/x", "C:/Games/channel/x"},
      {"file://server/share/channel", "//server/share/channel"},
      {"file:///media/usb%20stick/x%2fy", "/media/usb stick/x/y"},
      {"file:///a%00b", nullptr},
      {"file:///a%2", nullptr},
      {"file:///a%zz", nullptr},
      {"file://host-without-path", nullptr},
      {"http://127.0.0.1/x", nullptr},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(FileUrlPath(c.url, path), c.path != nullptr) << c.url;
    if (c.path != nullptr) {
      EXPECT_EQ(path, c.path) << c.url;
    }
  }
}

TEST(FetchUrlTest, ReadsALocalFileWithTheTransfersBounds) {
  ScopedTempDir dir;
  // The odd 3 bytes keep the size, 716803, from being a multiple of an even chunk size, so the
  // last chunk is a short one.
  const std::string content = Pattern(700 * 1024 + 3);
  WriteFileOrDie(dir.Join("blob"), content);
  const std::string url = FileUrl(dir.Join("blob"));

  Received whole = FetchInto(url, 0, content.size());
  EXPECT_EQ(whole.result.outcome, FetchOutcome::kOk);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.result.bytes, content.size());

  // A resume gets exactly the bytes from the offset on, over several chunks.
  Received rest = FetchInto(url, 300 * 1024 + 1, content.size());
  EXPECT_EQ(rest.result.outcome, FetchOutcome::kOk);
  EXPECT_EQ(rest.body, content.substr(300 * 1024 + 1));

  // One byte more than allowed is refused before the sink sees it.
  Received over = FetchInto(url, 0, content.size() - 1);
  EXPECT_EQ(over.result.outcome, FetchOutcome::kTooLarge);
  EXPECT_LT(over.body.size(), content.size());
  // How much arrives before the refusal is left open, but whatever did arrive must be an unaltered
  // prefix.
  EXPECT_EQ(over.body, content.substr(0, over.body.size()));

  Received missing = FetchInto(FileUrl(dir.Join("nothing")), 0, 10);
  EXPECT_EQ(missing.result.outcome, FetchOutcome::kHttpStatus);
  EXPECT_EQ(missing.result.http_status, 404);

  // An offset equal to the size leaves no byte to send, which is answered as a range error and not
  // as an empty success.
  Received past = FetchInto(url, content.size(), content.size());
  EXPECT_EQ(past.result.outcome, FetchOutcome::kHttpStatus);
  EXPECT_EQ(past.result.http_status, 416);

  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(FetchInto(url, 0, content.size(), &cancelled).result.outcome, FetchOutcome::kCancelled);

  Received other = FetchInto("ftp://127.0.0.1/x", 0, 10);
  EXPECT_EQ(other.result.outcome, FetchOutcome::kNetwork);
  EXPECT_NE(other.result.detail.find("ftp://"), std::string::npos);
}

TEST(FetchUrlTest, SinkRefusalEndsTheTransfer) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("blob"), Pattern(size_t{600} * 1024));
  FetchRequest request;
  request.url = FileUrl(dir.Join("blob"));
  // The limit equals the file size, so only the sink can end this transfer early.
  request.max_bytes = uint64_t{600} * 1024;
  int calls = 0;
  // The sink accepts the first chunk and refuses the second. A final count of 2 shows that it is
  // not called again after refusing.
  const FetchResult result = FetchUrl(
      request, [&](std::span<const uint8_t>) { return ++calls < 2; }, nullptr);
  EXPECT_EQ(result.outcome, FetchOutcome::kSinkRefused);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vornix::fetch
