// The real programs over real servers: a publisher's channel served by nginx, a player's install
// updated by vornix-update (built with the tests' key, like the bootstrap it sits beside), every
// fault of the proxy ending with one clear line and an install that still starts, and the good
// server finishing the update.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fs/file_io.h"
#include "fs/path.h"
#include "manifest/trust_statement.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "servers/fault_proxy.h"
#include "servers/loopback_socket.h"
#include "servers/test_servers.h"
#include "state/state_record.h"
#include "support/child_mode.h"
#include "support/install_fixture.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/signing.h"
#include "support/trust_statement.h"
#include "update/pointer.h"

namespace vornix::testing {
namespace {

// Bytes that do not compress and do not repeat, the same on every run.
std::string Noise(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (char& byte : bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

// A version of a small game whose launcher is the test launcher: a 2 MiB pack that each version
// changes in its middle, and a level of its own.
VersionFiles GameVersion(uint64_t sequence) {
  VersionFiles files = RequiredVersionFiles(sequence);
  files["launcher.exe"] = ReadFileOrDie(TestLauncherPath());
  const std::string pack = Noise(size_t{2} * 1024 * 1024, 1);
  files["data/game.pak"] =
      pack.substr(0, pack.size() / 2) + Noise(64 * 1024, sequence) + pack.substr(pack.size() / 2);
  files["data/level" + std::to_string(sequence) + ".bin"] = Noise(300 * 1024, 100 + sequence);
  return files;
}

std::string Program(const std::string& name) {
  return JoinPath(BinDir(), name + platform::ExecutableSuffix());
}

CapturedResult RunTool(std::vector<std::string> argv) {
  CaptureOptions options;
  options.include_standard_error = true;
  options.timeout_ms = 180000;
  return RunCapturingOutput(argv, options);
}

std::string LastLine(const std::string& output) {
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t newline = text.find_last_of("\r\n");
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// An address on which nothing listens.
std::string DeadAddress() {
  LoopbackSocket socket;
  uint16_t port = 0;
  EXPECT_TRUE(socket.Listen(port));
  return "http://127.0.0.1:" + std::to_string(port);
}

class UpdateOverHttpTest : public InstallFixture {
 protected:
  void SetUp() override {
    servers_ = FindTestServers(why_not_);
    if (servers_ == nullptr) GTEST_SKIP() << "no test servers: " << why_not_;
    InstallFixture::SetUp();
    served_ = std::make_unique<ServedDirectory>(*servers_);
    channel_ = JoinPath(served_->origin_path(), "channel");
  }

  void Publish(uint64_t sequence) {
    const std::string version =
        WriteSignedVersion(publisher_.path(), sequence, GameVersion(sequence));
    const CapturedResult added = RunTool({Program("vornix-publish"), "channel", "add", channel_,
                                          version, "--private-key", TestPrivateKeyPath()});
    ASSERT_EQ(added.exit_code, 0) << added.output;
  }

  // vornix-update of this install from the given channel addresses, in order; the program that
  // also holds the tests' root key when asked.
  CapturedResult Update(const std::vector<std::string>& channels, bool with_root_key = false) {
    std::vector<std::string> argv = {
        Program(with_root_key ? "vornix-update-trust-test" : "vornix-update-test")};
    for (const std::string& channel : channels) {
      argv.push_back("--channel");
      argv.push_back(channel);
    }
    argv.push_back(root());
    return RunTool(argv);
  }

  std::string OriginChannel() const { return served_->OriginUrl() + "/channel"; }
  std::string ProxyChannel(const FaultProxy& proxy) const {
    return proxy.url() + served_->PathPart() + "/channel";
  }

  // The bootstrap starts the install's current version, whose launcher reports ready.
  void ExpectStarts(uint64_t sequence) {
    const size_t before = Launches(sequence).size();
    EXPECT_EQ(RunBootstrap(), 0);
    EXPECT_EQ(Launches(sequence).size(), before + 1) << "version " << sequence << " did not start";
  }

  std::string why_not_;
  const TestServers* servers_ = nullptr;
  std::unique_ptr<ServedDirectory> served_;
  ScopedTempDir publisher_;
  std::string channel_;
};

TEST_F(UpdateOverHttpTest, UpdatesFromOneToThreeThroughAMirrorListWhoseFirstIsDown) {
  Publish(2);
  Publish(3);
  // The mirror holds a copy of the channel, as a sync to a second host leaves it.
  std::filesystem::copy(channel_, JoinPath(served_->mirror_path(), "channel"),
                        std::filesystem::copy_options::recursive);
  const CapturedResult updated =
      Update({DeadAddress() + "/channel", served_->MirrorUrl() + "/channel"});
  ASSERT_EQ(updated.exit_code, 0) << updated.output;
  std::printf("[ updater  ] %s\n", LastLine(updated.output).c_str());
  ExpectStarts(3);
  EXPECT_EQ(ReadState(StatePath()).current, 3u);

  const CapturedResult again = Update({OriginChannel()});
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(LastLine(again.output).find("newest"), std::string::npos) << again.output;
}

// A pointer of the channel with another expiry, signed again with the tests' key.
void ServeExpiredPointer(FaultProxy& proxy, const std::string& channel, const std::string& path) {
  ByteBuffer text;
  ASSERT_TRUE(ReadWholeFile(JoinPath(channel, kPointerFile), text, kMaxPointerBytes));
  ChannelPointer pointer;
  ASSERT_TRUE(ParsePointer(text, pointer));
  pointer.expires = 1000000000;  // 2001-09-09
  const std::string expired = FormatPointer(pointer);
  const ByteBuffer signature =
      SignBytes(ByteBuffer(expired.begin(), expired.end()), TestPrivateKeyPath());
  proxy.ServeBody(path + "/" + kPointerFile, expired);
  proxy.ServeBody(path + "/" + kPointerSignatureFile,
                  std::string(signature.begin(), signature.end()));
}

TEST_F(UpdateOverHttpTest, EveryFaultEndsWithOneLineAndTheInstallStartsThenTheGoodServerFinishes) {
  Publish(2);
  Publish(3);
  const struct {
    const char* name;
    Fault fault;
    const char* path_part;
    uint64_t at;
    uint64_t extra;
  } faults[] = {
      {"a connection cut in every object", Fault::kCut, "/objects/", 0, 0},
      {"flipped bytes", Fault::kFlip, "/objects/", 100, 0},
      {"an object larger than listed", Fault::kLarger, "/objects/", 0, 100},
      {"an endless object", Fault::kEndless, "/objects/", 0, 0},
      {"an endless pointer", Fault::kEndless, kPointerFile, 0, 0},
      {"an endless manifest", Fault::kEndless, "manifest.txt", 0, 0},
      {"redirects without end", Fault::kRedirectLoop, "", 0, 0},
      {"an expired pointer", Fault::kNone, "", 0, 0},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.name);
    FaultProxy proxy(servers_->origin);
    ASSERT_FALSE(proxy.url().empty());
    FaultPlan plan = MakePlan(c.fault, c.at, -1, c.extra);
    plan.path_part = c.path_part;
    proxy.SetPlan(plan);
    if (c.fault == Fault::kNone) {
      ServeExpiredPointer(proxy, channel_, served_->PathPart() + "/channel");
    }
    const CapturedResult refused = Update({ProxyChannel(proxy)});
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    const std::string line = LastLine(refused.output);
    std::printf("[ %-8.8s ] %s: %s\n", "refused", c.name, line.c_str());
    EXPECT_FALSE(line.empty());
    if (c.fault == Fault::kNone) {
      EXPECT_NE(line.find("expired"), std::string::npos) << line;
      EXPECT_NE(line.find("2001-09-09"), std::string::npos) << line;
    }
    // Nothing was promoted: a fresh install has no state file until its first start.
    if (platform::PathExists(StatePath())) {
      EXPECT_EQ(ReadState(StatePath()).current, 1u);
    }
    ExpectStarts(1);
  }
  const CapturedResult updated = Update({OriginChannel()});
  ASSERT_EQ(updated.exit_code, 0) << updated.output;
  ExpectStarts(3);
}

TEST_F(UpdateOverHttpTest, AManifestSignedByAKeyCappedBelowItsVersionIsRefused) {
  // The install's statement trusts the tests' key for every version and the second key for
  // versions up to 2 only.
  WriteStatementFiles(root(), MakeStatement(1, {{"test", kNoCap}, {"test_second", 2}}));
  Publish(2);
  Publish(3);
  // The same manifest of version 3, signed by the capped key: the pointer still names its text.
  const std::string manifest = ReadFileOrDie(JoinPath(channel_, "versions/3/manifest.txt"));
  const ByteBuffer capped =
      SignBytes(ByteBuffer(manifest.begin(), manifest.end()), TestKeyPrivatePath("test_second"));
  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  proxy.ServeBody(served_->PathPart() + "/channel/versions/3/manifest.sig",
                  std::string(capped.begin(), capped.end()));
  const CapturedResult refused = Update({ProxyChannel(proxy)}, /*with_root_key=*/true);
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  std::printf("[ refused  ] a capped key's manifest: %s\n", LastLine(refused.output).c_str());
  EXPECT_NE(LastLine(refused.output).find("caps at sequence 2"), std::string::npos)
      << refused.output;
  ExpectStarts(1);

  const CapturedResult updated = Update({OriginChannel()}, /*with_root_key=*/true);
  ASSERT_EQ(updated.exit_code, 0) << updated.output;
  ExpectStarts(3);
}

TEST_F(UpdateOverHttpTest, ACutTransferResumesWithARangeRequest) {
  Publish(2);
  Publish(3);
  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  FaultPlan plan = MakePlan(Fault::kCut, 100000, 1);
  plan.path_part = "/objects/";
  proxy.SetPlan(plan);
  const CapturedResult updated = Update({ProxyChannel(proxy)});
  ASSERT_EQ(updated.exit_code, 0) << updated.output;
  bool resumed = false;
  for (const std::string& request : proxy.Requests()) {
    if (request.find("| bytes=100000-") != std::string::npos) resumed = true;
  }
  EXPECT_TRUE(resumed) << "no transfer went on from the byte where it was cut";
  ExpectStarts(3);
}

TEST_F(UpdateOverHttpTest, AStalledTransferEndsAndTheNextTryFinishes) {
  Publish(2);
  Publish(3);
  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  // The updater's stall time-out (30 s) ends the stalled transfer; its next try finishes.
  FaultPlan plan = MakePlan(Fault::kStall, 50000, 1);
  plan.path_part = "/objects/";
  proxy.SetPlan(plan);
  const CapturedResult updated = Update({ProxyChannel(proxy)});
  ASSERT_EQ(updated.exit_code, 0) << updated.output;
  ExpectStarts(3);
}

TEST_F(UpdateOverHttpTest, AnOlderPointerIsRefusedOnceANewerOneWasAccepted) {
  Publish(2);
  const std::string old_pointer = ReadFileOrDie(JoinPath(channel_, kPointerFile));
  const std::string old_signature = ReadFileOrDie(JoinPath(channel_, kPointerSignatureFile));
  Publish(3);
  const CapturedResult first = Update({OriginChannel()});
  ASSERT_EQ(first.exit_code, 0) << first.output;
  ExpectStarts(3);
  Publish(4);

  FaultProxy proxy(servers_->origin);
  ASSERT_FALSE(proxy.url().empty());
  const std::string path = served_->PathPart() + "/channel/";
  proxy.ServeBody(path + kPointerFile, old_pointer);
  proxy.ServeBody(path + kPointerSignatureFile, old_signature);
  const CapturedResult refused = Update({ProxyChannel(proxy)});
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_NE(LastLine(refused.output).find("older"), std::string::npos) << refused.output;
  ExpectStarts(3);

  // Version 3's launcher still runs (the test launchers run on 3 s after their signal), as the
  // launcher that starts an updater does: placing version 4 must not touch its image.
  const CapturedResult updated = Update({OriginChannel()});
  ASSERT_EQ(updated.exit_code, 0) << updated.output;
  ExpectStarts(4);
}

}  // namespace
}  // namespace vornix::testing
