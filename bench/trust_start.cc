// What a trust statement costs a start: the bootstrap's checks of the current version (the part
// of a start that reads the statement) on a version of four small files, where fixed costs show
// most, and on the 2000 files of 512 KiB: with no statement; with the statement after a leak (the
// old key capped, the signing key uncapped, which is tried first); and with the worst a statement
// can hold, sixteen uncapped keys and the signing key tried last (sixteen signature checks before
// the manifest is believed). Rows run in turn within each round so that every row meets the same
// load; the goal is no measurable cost. Then whole starts of the bootstrap process on the small
// version: the build's own bootstrap, one built with the root key and no statement installed,
// and that one with the statement after a leak.
//
// The program holds the development key as RCDATA 101 and the tests' root key as RCDATA 102, so
// that it can sign statements of its own; nothing else links that table.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fs/path.h"
#include "manifest/trust.h"
#include "manifest/trust_statement.h"
#include "manifest/version_check.h"
#include "platform/random.h"
#include "publisher/rsa_signing.h"
#include "support/version_fixture.h"

namespace {

vornix::KeyBlob DevelopmentKey() {
  const std::string bytes =
      vornix::bench::ReadFile(std::string(VORNIX_SOURCE_DIR) + "/keys/development_public_key.blob");
  vornix::KeyBlob blob{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), blob.size()), blob.begin());
  return blob;
}

// A well-formed public key blob whose modulus is random: it verifies nothing, at the cost of a
// real key. Its first modulus byte, 0x80, sorts it before the development key's (0x93), so the
// signing key is the last one tried.
bool RandomKey(vornix::KeyBlob& blob) {
  blob = DevelopmentKey();
  if (!vornix::platform::RandomBytes(blob.data() + 28, 255)) return false;
  blob[27] = 0x80;
  blob[282] |= 0x01;
  return true;
}

// Writes trust.txt and trust.sig into root: the development key, uncapped, last among key_count
// keys; the others capped at old_cap (none: as uncapped as the signing key, so that it is tried
// last of all).
bool WriteStatement(const std::string& root, size_t key_count, uint64_t old_cap) {
  vornix::TrustStatement statement;
  statement.serial = 1;
  for (size_t i = 1; i < key_count; ++i) {
    vornix::TrustedKey other;
    if (!RandomKey(other.blob)) return false;
    other.cap = old_cap;
    statement.keys.push_back(other);
  }
  vornix::TrustedKey signing;
  signing.blob = DevelopmentKey();
  statement.keys.push_back(signing);
  std::sort(statement.keys.begin(), statement.keys.end(),
            [](const auto& a, const auto& b) { return a.blob < b.blob; });
  if (!(statement.keys.back().blob == signing.blob)) return false;
  std::string text;
  if (!vornix::FormatTrustStatement(statement, text)) return false;
  vornix::ByteBuffer signature;
  const std::string root_pem = vornix::bench::ReadFile(std::string(VORNIX_SOURCE_DIR) +
                                                       "/tests/data/test_root_private_key.pem");
  if (!vornix::platform::SignRsaSha256(root_pem, reinterpret_cast<const uint8_t*>(text.data()),
                                       text.size(), signature)) {
    return false;
  }
  std::ofstream(vornix::JoinPath(root, "trust.txt"), std::ios::binary) << text;
  std::ofstream(vornix::JoinPath(root, "trust.sig"), std::ios::binary)
      .write(reinterpret_cast<const char*>(signature.data()),
             static_cast<std::streamsize>(signature.size()));
  return vornix::LoadTrustPolicy(root).source == vornix::TrustSource::kStatement;
}

int Fail(const char* what) {
  std::fprintf(stderr, "bench-trust-start: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  vornix::bench::BenchDir bench_dir;
  const vornix::bench::FileList small = {{"launcher.exe", 65536},
                                         {"resources/app.asar", 65536},
                                         {"updater.exe", 65536},
                                         {"vornix.tarnwick.exe", 65536}};
  struct Version {
    const char* name;
    vornix::bench::FileList files;
    int rounds;
  };
  const std::vector<Version> versions = {
      {"4 files of 64 KiB", small, 301},
      {"2000 files of 512 KiB", vornix::bench::VersionFixtures().front().files, 15},
  };
  const char* labels[] = {"no statement", "statement, old key capped + signing key",
                          "statement, 16 uncapped keys, signing key last",
                          "LoadTrustPolicy alone (old key capped + signing key)"};
  const size_t key_counts[] = {0, 2, 16};
  const uint64_t old_caps[] = {0, 1000, vornix::kNoCap};
  int install_number = 0;
  for (const Version& version : versions) {
    std::vector<std::string> installs;
    for (size_t row = 0; row < 3; ++row) {
      const size_t key_count = key_counts[row];
      const std::string root = vornix::JoinPath(bench_dir.path(), std::to_string(++install_number));
      if (!vornix::bench::WriteSignedVersion(vornix::VersionDirectory(root, 2), 2, version.files)) {
        return Fail("cannot write the version");
      }
      if (key_count != 0 && !WriteStatement(root, key_count, old_caps[row])) {
        return Fail("cannot write a statement that verifies");
      }
      if (!vornix::VerifyVersion(root, 2)) return Fail("the version does not verify");
      installs.push_back(root);
    }
    std::vector<std::function<bool()>> rows;
    for (const std::string& root : installs) {
      rows.push_back([&root] { return vornix::VerifyVersion(root, 2); });
    }
    // What the statement adds on its own, without the hashing's noise: reading and verifying
    // it, and the manifest check under it.
    rows.push_back([&installs] {
      return vornix::LoadTrustPolicy(installs[1]).source == vornix::TrustSource::kStatement;
    });
    const std::vector<double> times = vornix::bench::TimeRows(version.rounds, false, rows);
    if (times.empty()) return Fail("a measurement failed");
    std::printf("%s, warm, median of %d rounds:\n", version.name, version.rounds);
    for (size_t i = 0; i + 1 < times.size(); ++i) {
      std::printf("  %-48s %9.3f ms  (%+.3f ms, %+.1f %%)\n", labels[i], times[i] * 1e3,
                  (times[i] - times[0]) * 1e3, (times[i] / times[0] - 1) * 100);
    }
    std::printf("  %-48s %9.3f ms\n", labels[3], times.back() * 1e3);
  }
  // Whole starts: a launcher that signals at once (the readiness helper as launcher.exe), the
  // state naming version 2 current, in a private object directory.
  vornix::bench::UsePrivateRuntimeDirectory(bench_dir.path());
  const std::string ready = vornix::bench::ReadFile(vornix::bench::BinDir() + "/vornix-ready");
  struct Start {
    const char* label;
    const char* image;
    bool statement;
  };
  const Start starts[] = {
      {"the build's bootstrap (no root key)", "vornix-bootstrap", false},
      {"with a root key, no statement", "vornix-bootstrap-bench-trust", false},
      {"with a root key and the statement after a leak", "vornix-bootstrap-bench-trust", true},
  };
  std::vector<std::string> programs;
  for (const Start& start : starts) {
    const std::string root = vornix::JoinPath(bench_dir.path(), std::to_string(++install_number));
    vornix::bench::MakeInstall(root, vornix::bench::BinDir() + "/" + start.image,
                               "vornix-bootstrap");
    const std::string version = vornix::VersionDirectory(root, 2);
    if (!vornix::bench::WriteSignedVersion(version, 2, small, ready)) {
      return Fail("cannot write the version");
    }
    chmod(vornix::JoinPath(version, "launcher.exe").c_str(), 0755);
    if (start.statement && !WriteStatement(root, 2, 1000)) {
      return Fail("cannot write a statement that verifies");
    }
    programs.push_back(vornix::JoinPath(root, "vornix-bootstrap"));
  }
  std::vector<std::function<bool()>> start_rows;
  for (const std::string& program : programs) {
    start_rows.push_back([&program] { return vornix::bench::RunBootstrap(program) >= 0; });
  }
  const std::vector<double> start_times = vornix::bench::TimeRows(201, false, start_rows);
  if (start_times.empty()) {
    return Fail("a start failed (is the build's key the development key?)");
  }
  std::printf("whole bootstrap starts, 4 files of 64 KiB, warm, median of 201 rounds:\n");
  for (size_t i = 0; i < start_times.size(); ++i) {
    std::printf("  %-48s %9.3f ms  (%+.3f ms)\n", starts[i].label, start_times[i] * 1e3,
                (start_times[i] - start_times[0]) * 1e3);
  }
  return 0;
}
