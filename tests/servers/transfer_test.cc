// The platform's HTTP transfers against real servers and the fault proxy: ranges, bounds, stalls,
// cut connections, redirects, error statuses and cancels.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/http_fetch.h"
#include "servers/fault_proxy.h"
#include "servers/loopback_socket.h"
#include "servers/test_servers.h"
#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

using platform::FetchOutcome;
using platform::FetchRequest;
using platform::FetchResult;

// Checks platform::Fetch by comparing what reaches its sink, byte for byte, with a file of known
// content. The fixture finds the servers and puts that file in a fresh folder for each test;
// Request fills in the usual limits and Get runs the transfer, keeping body, result and duration.
// Plain cases go straight to nginx, while damaged answers come through a FaultProxy in front of
// the origin, whose plan must be set before the request it is meant to spoil.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // Since 151 is odd, the low byte of i * 151 runs through all 256 values before it repeats, and i
  // >> 13 changes the sequence every 8192 bytes. Byte 0 is 0 but byte 8192 is 0 ^ 1 = 1, so data
  // resumed at a wrong block offset shows up in the comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 151) ^ (i >> 13));
  return bytes;
}

// The body is kept apart from the result so that a failed transfer's partial data can be checked
// as well.
struct Received {
  std::string body;
  FetchResult result;
  double seconds = 0;
};

// max_bytes bounds the bytes delivered from offset on, not the size of the whole file, so a
// resuming caller passes size - offset. The time-outs are generous defaults; the stall and cancel
// tests replace the stall limit.
FetchRequest Request(const std::string& url, uint64_t offset, uint64_t max_bytes) {
  FetchRequest request;
  request.url = url;
  request.offset = offset;
  request.max_bytes = max_bytes;
  request.connect_timeout_ms = 5000;
  request.stall_timeout_ms = 10000;
  return request;
}

Received Get(const FetchRequest& request, const std::atomic<bool>* cancel = nullptr) {
  Received received;
  const auto start = std::chrono::steady_clock::now();
  received.result = platform::Fetch(
      request,
      [&](std::span<const uint8_t> bytes) {
        // The sink accepts everything, so whatever ends a transfer early comes from Fetch or the
        // cancel flag, never from here.
        received.body.append(bytes.begin(), bytes.end());
        return true;
      },
      cancel);
  received.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return received;
}

// An address on which nothing listens: a port the system gave and that is closed again.
std::string DeadAddress() {
  LoopbackSocket socket;
  uint16_t port = 0;
  EXPECT_TRUE(socket.Listen(port));
  // The text is built before socket is destroyed; its destructor then closes the port, and a later
  // connection is refused.
  return "http://127.0.0.1:" + std::to_string(port);
}

class TransferTest : public ::testing::Test {
 protected:
  // 3145745 bytes. The odd 17 keeps the size off any round buffer boundary, so a final short read
  // is part of the transfer.
  static constexpr size_t kSize = 3 * 1024 * 1024 + 17;

  void SetUp() override {
    servers_ = FindTestServers(why_not_);
    // A skip in SetUp also keeps the test body from running, so the bodies use servers_ and
    // served_ without a null check.
    if (servers_ == nullptr) GTEST_SKIP() << "no test servers: " << why_not_;
    served_ = std::make_unique<ServedDirectory>(*servers_);
    content_ = Pattern(kSize);
    served_->Put("blob.bin", content_, /*on_mirror=*/true);
  }

  std::string OriginUrl() const { return served_->OriginUrl() + "/blob.bin"; }
  // The proxy forwards the path it is given, so the folder's path part is joined to the proxy's
  // address in place of the origin's.
  std::string ProxyUrl(const FaultProxy& proxy) const {
    return proxy.url() + served_->PathPart() + "/blob.bin";
  }

  std::string why_not_;
  const TestServers* servers_ = nullptr;
  std::unique_ptr<ServedDirectory> served_;
  std::string content_;
};

TEST_F(TransferTest, GetsTheWholeBodyAndResumesWithRange) {
  Received whole = Get(Request(OriginUrl(), 0, kSize));
  EXPECT_EQ(whole.result.outcome, FetchOutcome::kOk) << whole.result.detail;
  EXPECT_EQ(whole.result.http_status, 200);
  EXPECT_EQ(whole.result.bytes, kSize);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both multi-megabyte strings on a
  // mismatch.
  EXPECT_TRUE(whole.body == content_);
  // For the reader of the log only; no expectation depends on the speed.
  std::printf("[ figures  ] %zu bytes over loopback in %.3f s: %.0f MB/s\n", kSize, whole.seconds,
              kSize / whole.seconds / 1e6);

  const uint64_t offset = 1024 * 1024 + 7;
  // Starts at 1048583 and leaves 2097162 bytes, which is exactly the bound. Status 206 shows that
  // the server honoured the range and that Fetch did not just skip over a full body.
  Received rest = Get(Request(OriginUrl(), offset, kSize - offset));
  EXPECT_EQ(rest.result.outcome, FetchOutcome::kOk) << rest.result.detail;
  EXPECT_EQ(rest.result.http_status, 206);
  EXPECT_TRUE(rest.body == content_.substr(offset));

  // A server that ignores Range sends everything; the first offset bytes never reach the sink.
  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  proxy.SetPlan(MakePlan(Fault::kIgnoreRange));
  Received ignored = Get(Request(ProxyUrl(proxy), offset, kSize - offset));
  EXPECT_EQ(ignored.result.outcome, FetchOutcome::kOk) << ignored.result.detail;
  EXPECT_EQ(ignored.result.http_status, 200);
  // The whole file crosses the connection, but both the count and the bound cover only what
  // follows offset; otherwise this transfer would end as too large.
  EXPECT_EQ(ignored.result.bytes, kSize - offset);
  EXPECT_TRUE(ignored.body == content_.substr(offset));
}

TEST_F(TransferTest, ABodyPastTheBoundIsRefused) {
  // One byte under the file's size: nginx's own body is too large.
  Received under = Get(Request(OriginUrl(), 0, kSize - 1));
  EXPECT_EQ(under.result.outcome, FetchOutcome::kTooLarge);
  // Only an upper limit is checked: Fetch may refuse on the announced length before any data, or
  // after passing on part of it.
  EXPECT_LE(under.result.bytes, kSize - 1);

  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  // A file larger than listed, the listed size being the bound.
  proxy.SetPlan(MakePlan(Fault::kLarger, 0, -1, 1000));
  // The proxy announces and sends 3146745 bytes against a bound of 3145745. Whatever did reach the
  // sink must still be a true prefix of the file.
  Received larger = Get(Request(ProxyUrl(proxy), 0, kSize));
  EXPECT_EQ(larger.result.outcome, FetchOutcome::kTooLarge);
  EXPECT_LE(larger.result.bytes, kSize);
  EXPECT_TRUE(larger.body == content_.substr(0, larger.body.size()));

  // An endless body costs at most the bound.
  proxy.SetPlan(MakePlan(Fault::kEndless));
  // With no Content-Length there is nothing to refuse in advance, so the bound of 1048576 has to
  // be enforced on the bytes as they arrive.
  Received endless = Get(Request(ProxyUrl(proxy), 0, uint64_t{1024} * 1024));
  EXPECT_EQ(endless.result.outcome, FetchOutcome::kTooLarge);
  EXPECT_LE(endless.result.bytes, 1024u * 1024u);
}

TEST_F(TransferTest, AStallEndsAfterTheStallTimeOut) {
  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  proxy.SetPlan(MakePlan(Fault::kStall, 100000));
  FetchRequest request = Request(ProxyUrl(proxy), 0, kSize);
  // Far below the default of 10 seconds, to keep the test short.
  request.stall_timeout_ms = 1000;
  Received stalled = Get(request);
  EXPECT_EQ(stalled.result.outcome, FetchOutcome::kStalled) << stalled.result.detail;
  // Bytes that came before the stall are still delivered and counted, so a caller could resume
  // from them.
  EXPECT_EQ(stalled.result.bytes, 100000u);
  // The lower limit shows that Fetch did wait for the stall time, with 0.1 s of slack for timers.
  // The upper one shows that it did not hang.
  EXPECT_GE(stalled.seconds, 0.9);
  EXPECT_LT(stalled.seconds, 10.0);
}

TEST_F(TransferTest, ACutConnectionIsANetworkFailureAndARangeRequestResumesIt) {
  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  // With times at 1 the plan spoils the first request only, so the resuming request below passes
  // through the same proxy unharmed.
  proxy.SetPlan(MakePlan(Fault::kCut, 200000, 1));
  Received cut = Get(Request(ProxyUrl(proxy), 0, kSize));
  EXPECT_EQ(cut.result.outcome, FetchOutcome::kNetwork);
  EXPECT_FALSE(cut.result.detail.empty());
  EXPECT_EQ(cut.result.bytes, 200000u);
  EXPECT_TRUE(cut.body == content_.substr(0, 200000));

  // The next try asks for the rest only.
  Received rest = Get(Request(ProxyUrl(proxy), cut.result.bytes, kSize - cut.result.bytes));
  EXPECT_EQ(rest.result.outcome, FetchOutcome::kOk) << rest.result.detail;
  EXPECT_EQ(rest.result.http_status, 206);
  EXPECT_TRUE(cut.body + rest.body == content_);
  const std::vector<std::string> requests = proxy.Requests();
  // Exactly two requests also shows that Fetch did not retry the cut transfer by itself.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("| bytes=200000-"), std::string::npos) << requests[1];
}

TEST_F(TransferTest, RedirectsAreFollowedWithinTheirBound) {
  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  // Two redirects, then the file.
  proxy.SetPlan(MakePlan(Fault::kRedirectLoop, 0, 2));
  FetchRequest request = Request(ProxyUrl(proxy), 0, kSize);
  // Requests one and two are redirected and the third gets the file, so exactly max_redirects hops
  // must still succeed.
  request.max_redirects = 2;
  Received followed = Get(request);
  EXPECT_EQ(followed.result.outcome, FetchOutcome::kOk) << followed.result.detail;
  EXPECT_TRUE(followed.body == content_);

  proxy.SetPlan(MakePlan(Fault::kRedirectLoop));
  request.max_redirects = 3;
  // Requests() keeps growing over the proxy's life, so the earlier ones are subtracted.
  const size_t before = proxy.Requests().size();
  Received looped = Get(request);
  EXPECT_EQ(looped.result.outcome, FetchOutcome::kTooManyRedirects);
  EXPECT_EQ(looped.result.bytes, 0u);
  // The first request plus the three allowed redirects; the fourth redirect answer is not
  // followed.
  EXPECT_EQ(proxy.Requests().size() - before, 4u);

  // A redirect to anything but http or https is not followed: a hostile server cannot point the
  // transfer at a local file.
  ScopedTempDir local;
  // The file really exists, so an empty body below means the redirect was refused and not that
  // there was nothing to read.
  WriteFileOrDie(local.Join("secret"), "local bytes");
  std::string path = local.Join("secret");
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  for (const std::string& location :
       {std::string("file://") + (path.front() == '/' ? "" : "/") + path,
        std::string("ftp://127.0.0.1/x")}) {
    FaultPlan elsewhere = MakePlan(Fault::kRedirectLoop);
    elsewhere.location = location;
    proxy.SetPlan(elsewhere);
    Received refused = Get(request);
    EXPECT_EQ(refused.result.outcome, FetchOutcome::kNetwork) << location;
    EXPECT_TRUE(refused.body.empty()) << location;
  }
}

TEST_F(TransferTest, AnErrorStatusReachesNoSink) {
  Received missing = Get(Request(served_->OriginUrl() + "/nothing", 0, kSize));
  EXPECT_EQ(missing.result.outcome, FetchOutcome::kHttpStatus);
  EXPECT_EQ(missing.result.http_status, 404);
  // The server's 404 page has a body of its own, which must not be mistaken for file content.
  EXPECT_TRUE(missing.body.empty());

  // No HTTP answer exists here, so the outcome is a network failure, with detail saying why,
  // rather than a status.
  Received refused = Get(Request(DeadAddress() + "/x", 0, kSize));
  EXPECT_EQ(refused.result.outcome, FetchOutcome::kNetwork);
  EXPECT_FALSE(refused.result.detail.empty());
}

TEST_F(TransferTest, ACancelEndsTheTransfer) {
  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  // Slowed to a trickle by a stall after the first bytes, so that the body cannot end first.
  proxy.SetPlan(MakePlan(Fault::kStall, 500000));
  std::atomic<bool> cancel{false};
  FetchRequest request = Request(ProxyUrl(proxy), 0, kSize);
  // Much longer than the 10 seconds allowed below, so a stall time-out cannot be what ends the
  // transfer in time.
  request.stall_timeout_ms = 60000;
  uint64_t seen = 0;
  const auto start = std::chrono::steady_clock::now();
  const FetchResult result = platform::Fetch(
      request,
      [&](std::span<const uint8_t> bytes) {
        seen += bytes.size();
        // Raised from inside the sink at the first bytes, while the sink still returns true, so
        // that the flag alone has to stop the transfer. Get is not used because its sink cannot do
        // this.
        cancel = true;
        return true;
      },
      &cancel);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.outcome, FetchOutcome::kCancelled);
  EXPECT_LT(seen, 500000u);
  EXPECT_LT(seconds, 10.0);
}

TEST_F(TransferTest, ACancelEndsAStalledTransfer) {
  if (HostPath("/") != "/") {
    GTEST_SKIP() << "WinHTTP's synchronous read is not interrupted by the cancel flag: it "
                    "ends at the stall time-out (ACancelEndsTheTransfer covers a flowing body)";
  }
  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  proxy.SetPlan(MakePlan(Fault::kStall, 1000));
  std::atomic<bool> cancel{false};
  FetchRequest request = Request(ProxyUrl(proxy), 0, kSize);
  request.stall_timeout_ms = 60000;
  // The transfer blocks this thread, so the flag has to come from another one. After 300 ms the
  // 1000 bytes should have arrived and the connection be silent.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  Received cancelled = Get(request, &cancel);
  // Joined before the expectations, and before cancel, which the thread refers to, goes out of
  // scope.
  canceller.join();
  EXPECT_EQ(cancelled.result.outcome, FetchOutcome::kCancelled);
  // With a stall limit of 60 seconds, an end within 5 can only come from the flag.
  EXPECT_LT(cancelled.seconds, 5.0);
}

TEST_F(TransferTest, HttpsTrustsTheExtraAuthorityOnly) {
  ASSERT_FALSE(servers_->origin_https.empty());
  // Without the test authority the origin's certificate is not trusted.
  Received refused = Get(Request(served_->OriginHttpsUrl() + "/blob.bin", 0, kSize));
  EXPECT_EQ(refused.result.outcome, FetchOutcome::kNetwork);
  EXPECT_TRUE(refused.body.empty());
  EXPECT_FALSE(refused.result.detail.empty());

  // Starting at 4096 also checks ranges over HTTPS. The bound of kSize is looser than the 3141649
  // bytes that remain, which is allowed.
  FetchRequest request = Request(served_->OriginHttpsUrl() + "/blob.bin", 4096, kSize);
  request.extra_ca_file = servers_->ca_file;
  Received trusted = Get(request);
  EXPECT_EQ(trusted.result.outcome, FetchOutcome::kOk) << trusted.result.detail;
  EXPECT_EQ(trusted.result.http_status, 206);
  EXPECT_TRUE(trusted.body == content_.substr(4096));
}

}  // namespace
}  // namespace vornix::testing
