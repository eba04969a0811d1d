// The manifest's signature: over every byte as stored, only PKCS #1 v1.5 with SHA-256, the sizes of
// both files, and a given key blob checked before any cryptography.

#include "manifest/signed_manifest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "fs/path.h"
#include "manifest/manifest.h"
#include "platform/path_text.h"
#include "support/child_mode.h"
#include "support/fault_injector.h"
#include "support/open_watch.h"
#include "support/run_program.h"
#include "support/signed_version.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using platform::FaultCall;
using testing::FaultInjector;
using testing::OpenWatch;
using testing::ReadFileOrDie;
using testing::ScopedTempDir;
using testing::SignatureScheme;
using testing::SignBytes;
using testing::TestPrivateKeyPath;
using testing::WriteFileOrDie;

ByteBuffer Bytes(const std::string& text) { return ByteBuffer(text.begin(), text.end()); }

ByteBuffer Sign(const ByteBuffer& bytes, SignatureScheme scheme = SignatureScheme::kPkcs1Sha256) {
  return SignBytes(bytes, TestPrivateKeyPath(), scheme);
}

void WriteBytes(const std::string& path, const ByteBuffer& bytes) {
  WriteFileOrDie(path, std::string(bytes.begin(), bytes.end()));
}

class SignedManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = testing::WriteSignedVersion(temp_.path(), 2);
    text_ = Bytes(ReadFileOrDie(ManifestPath()));
    signature_ = Bytes(ReadFileOrDie(SignaturePath()));
    // A fatal failure here keeps the test body from running, which matters because tests index
    // into signature_ and take end() - 1 without looking at its size.
    ASSERT_EQ(signature_.size(), kSignatureBytes);
  }

  std::string ManifestPath() const { return JoinPath(directory_, "manifest.txt"); }
  std::string SignaturePath() const { return JoinPath(directory_, "manifest.sig"); }

  ScopedTempDir temp_;
  std::string directory_;
  ByteBuffer text_;
  ByteBuffer signature_;
};

TEST_F(SignedManifestTest, TheSignatureCoversEveryByteAsStored) {
  EXPECT_TRUE(VerifyManifestSignature(text_, signature_));

  for (size_t i = 0; i < text_.size(); ++i) {
    ByteBuffer changed = text_;
    // Flipping one bit guarantees a different byte whatever was there: a line feed, 0x0a, becomes
    // 0x2a, and a lower-case letter becomes its capital.
    changed[i] ^= 0x20;
    EXPECT_FALSE(VerifyManifestSignature(changed, signature_)) << "byte " << i;
  }
  // The text with each line feed turned into CR LF reads the same to a person, but its bytes
  // differ from those signed, so it must fail.
  ByteBuffer crlf;
  for (uint8_t byte : text_) {
    if (byte == '\n') crlf.push_back('\r');
    crlf.push_back(byte);
  }
  ByteBuffer extra_line_feed = text_;
  extra_line_feed.push_back('\n');
  ByteBuffer truncated(text_.begin(), text_.end() - 1);
  for (const ByteBuffer& altered : {crlf, extra_line_feed, truncated}) {
    EXPECT_FALSE(VerifyManifestSignature(altered, signature_));
  }
}

TEST_F(SignedManifestTest, OnlyPkcs1WithSha256IsAccepted) {
  struct Case {
    const char* name;
    ByteBuffer signature;
  };
  ByteBuffer flipped = signature_;
  flipped[0] ^= 0x01;
  ByteBuffer short_signature(signature_.begin(), signature_.end() - 1);
  ByteBuffer long_signature = signature_;
  long_signature.push_back(0);
  // The first two are genuine signatures of this text by the test key, as long as the right one,
  // so the scheme or the hash alone must get them refused. The last is valid in form but belongs
  // to other bytes.
  const Case cases[] = {
      {"PSS with SHA-256", Sign(text_, SignatureScheme::kPssSha256)},
      {"PKCS #1 v1.5 with SHA-384", Sign(text_, SignatureScheme::kPkcs1Sha384)},
      {"one bit changed", flipped},
      {"255 bytes", short_signature},
      {"257 bytes", long_signature},
      {"empty", {}},
      {"another text's signature", Sign(Bytes("another text\n"))},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(VerifyManifestSignature(text_, c.signature)) << c.name;
  }
}

TEST_F(SignedManifestTest, LoadsVerifiesAndParsesAPair) {
  Manifest manifest;
  ASSERT_TRUE(LoadSignedManifest(ManifestPath(), SignaturePath(), manifest));
  EXPECT_EQ(manifest.sequence, 2u);
  ASSERT_EQ(manifest.entries.size(), 4u);
  EXPECT_EQ(manifest.entries[0].path, "launcher.exe");
}

TEST_F(SignedManifestTest, RefusesSignatureFilesOfTheWrongLength) {
  struct Case {
    const char* name;
    ByteBuffer signature;
    const char* reason;
  };
  ByteBuffer short_signature(signature_.begin(), signature_.end() - 1);
  ByteBuffer long_signature = signature_;
  long_signature.push_back(0);
  const Case cases[] = {
      {"255 bytes", short_signature, "manifest.sig is 255 bytes, a signature is 256"},
      {"257 bytes", long_signature, "manifest.sig: larger than 256 bytes"},
  };
  for (const Case& c : cases) {
    WriteBytes(SignaturePath(), c.signature);
    // Made anew for each case and before the load, so the reasons searched below can't come from
    // the case before.
    RefusalListener reasons;
    Manifest manifest;
    EXPECT_FALSE(LoadSignedManifest(ManifestPath(), SignaturePath(), manifest)) << c.name;
    EXPECT_NE(reasons.Joined().find(c.reason), std::string::npos) << c.name << reasons.Joined();
  }
}

TEST_F(SignedManifestTest, AMissingManifestNeverOpensTheSignature) {
  ASSERT_EQ(std::remove(ManifestPath().c_str()), 0);
  // The watch must exist before the load, or an open would go unseen. Where it isn't available the
  // load must still fail; only the claim about the open is noted as skipped.
  OpenWatch watch(SignaturePath());
  Manifest manifest;
  EXPECT_FALSE(LoadSignedManifest(ManifestPath(), SignaturePath(), manifest));
  if (watch.Available()) {
    EXPECT_FALSE(watch.Opened());
  } else {
    testing::NoteSkippedCase("no open", "Windows gives no notice of an open to watch for");
  }
}

TEST_F(SignedManifestTest, TheManifestLimitIsFourMebibytesExactly) {
  // No valid manifest is that long, so the text at the limit is signed, read and verified, and
  // then refused by the parser; one byte more is refused before manifest.sig is opened.
  ByteBuffer at_limit(kMaxManifestBytes, 'a');
  at_limit.back() = '\n';
  ByteBuffer signature = Sign(at_limit);
  EXPECT_TRUE(VerifyManifestSignature(at_limit, signature));
  WriteBytes(ManifestPath(), at_limit);
  WriteBytes(SignaturePath(), signature);
  {
    RefusalListener reasons;
    Manifest manifest;
    EXPECT_FALSE(LoadSignedManifest(ManifestPath(), SignaturePath(), manifest));
    // back() below needs at least one reason. The last one must say "correctly signed", which
    // shows the text got past the signature check and was refused for its content.
    ASSERT_FALSE(reasons.reasons().empty());
    EXPECT_NE(reasons.reasons().back().find("correctly signed"), std::string::npos)
        << reasons.Joined();
  }

  ByteBuffer over_limit = at_limit;
  over_limit.push_back('\n');
  WriteBytes(ManifestPath(), over_limit);
  // The longer text is correctly signed too, so a wrong signature can't explain the refusal.
  WriteBytes(SignaturePath(), Sign(over_limit));
  OpenWatch watch(SignaturePath());
  Manifest manifest;
  EXPECT_FALSE(LoadSignedManifest(ManifestPath(), SignaturePath(), manifest));
  if (watch.Available()) {
    EXPECT_FALSE(watch.Opened());
  } else {
    testing::NoteSkippedCase("no open", "Windows gives no notice of an open to watch for");
  }
}

TEST_F(SignedManifestTest, ASignedTextThatIsNoManifestIsRefused) {
  // The second text is the valid manifest without its last byte, and the third is empty; a correct
  // signature makes neither acceptable.
  const std::string texts[] = {
      "hello\n",
      std::string(reinterpret_cast<const char*>(text_.data()), text_.size() - 1),
      "",
  };
  for (const std::string& text : texts) {
    ByteBuffer bytes = Bytes(text);
    WriteBytes(ManifestPath(), bytes);
    WriteBytes(SignaturePath(), Sign(bytes));
    RefusalListener reasons;
    Manifest manifest;
    EXPECT_FALSE(LoadSignedManifest(ManifestPath(), SignaturePath(), manifest)) << text;
    ASSERT_FALSE(reasons.reasons().empty());
    EXPECT_NE(reasons.reasons().back().find("correctly signed"), std::string::npos)
        << reasons.Joined();
  }
}

// The header test of a given blob, field by field, before any library object is made.
TEST_F(SignedManifestTest, AGivenKeyBlobIsCheckedBeforeAnyCryptography) {
  ByteBuffer blob = testing::TestPublicKeyBlob();
  // The cases below write to fixed offsets of the blob, so its size is settled first.
  ASSERT_EQ(blob.size(), kPublicKeyBlobBytes);
  {
    FaultInjector faults;
    EXPECT_TRUE(VerifyManifestSignatureWithKey(blob.data(), blob.size(), text_, signature_));
    // The intact key must raise the count, or the counts of 0 expected below would prove nothing.
    EXPECT_GT(faults.Count(FaultCall::kCryptoOpen), 0);
    Manifest manifest;
    EXPECT_TRUE(LoadSignedManifestWithKey(blob.data(), blob.size(), ManifestPath(), SignaturePath(),
                                          manifest));
    EXPECT_EQ(manifest.sequence, 2u);
  }

  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
    const char* reason;
  };
  // Each case changes one byte of a little-endian 32-bit header field and leaves the rest as it
  // was. Offset 3 is the top byte of Magic: '1' (0x31) becomes '2' (0x32), so 0x31415352 turns
  // into 0x32415352. Offset 5 is the second byte of BitLength, where 0x08 becomes 0x10: 0x00000800
  // turns into 0x00001000, which is 4096.
  const Case cases[] = {
      {"private-key magic", 3, '2', "Magic is 0x32415352, expected 0x31415352"},
      {"4096 bits", 5, 0x10, "BitLength is 0x00001000, expected 0x00000800"},
      {"4-byte exponent", 8, 4, "cbPublicExp is 0x00000004"},
      {"512-byte modulus", 13, 2, "cbModulus is 0x00000200"},
      {"a first prime", 16, 1, "cbPrime1 is 0x00000001"},
      {"a second prime", 20, 1, "cbPrime2 is 0x00000001"},
  };
  for (const Case& c : cases) {
    ByteBuffer bad = blob;
    bad[c.offset] = c.value;
    FaultInjector faults;
    RefusalListener reasons;
    EXPECT_FALSE(VerifyManifestSignatureWithKey(bad.data(), bad.size(), text_, signature_))
        << c.name;
    EXPECT_EQ(faults.Count(FaultCall::kCryptoOpen), 0) << c.name;
    EXPECT_NE(reasons.Joined().find(c.reason), std::string::npos) << c.name << reasons.Joined();
  }
  // The header stays intact at both sizes, so the length alone is wrong; growing adds a zero byte
  // at the end.
  for (size_t size : {kPublicKeyBlobBytes - 1, kPublicKeyBlobBytes + 1}) {
    ByteBuffer resized = blob;
    resized.resize(size);
    FaultInjector faults;
    EXPECT_FALSE(VerifyManifestSignatureWithKey(resized.data(), resized.size(), text_, signature_));
    EXPECT_EQ(faults.Count(FaultCall::kCryptoOpen), 0);
  }
  // The size given is right, so the null pointer itself has to be refused.
  EXPECT_FALSE(VerifyManifestSignatureWithKey(nullptr, kPublicKeyBlobBytes, text_, signature_));
}

// Runs a key-table program on the fixture's pair and returns what it printed.
std::string RunKeyTableProgram(const std::string& name, const std::string& manifest_path,
                               const std::string& signature_path) {
  const std::string program =
      JoinPath(testing::BinDir(), "key-table-" + name + platform::ExecutableSuffix());
  testing::CaptureOptions options;
  options.timeout_ms = 60000;
  // Only the printed text is returned: the caller judges a run by its verified, crypto_objects and
  // refused lines, not by an exit status.
  return testing::RunCapturingOutput({program, manifest_path, signature_path}, options).output;
}

TEST_F(SignedManifestTest, ADamagedEmbeddedKeyFailsWithoutAnyCryptography) {
  struct Case {
    const char* program;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", "the embedded key (RCDATA resource 101) is missing"},
      {"282-bytes", "the embedded key is 282 bytes, an RSA-2048 public key blob is 283"},
      {"284-bytes", "the embedded key is 284 bytes"},
      {"4096-bits", "the embedded key is not an RSA-2048 public key blob: BitLength is 0x00001000"},
      {"4-byte-exponent",
       "the embedded key is not an RSA-2048 public key blob: cbPublicExp is 0x00000004, expected "
       "0x00000003"},
      {"private-magic",
       "the embedded key is not an RSA-2048 public key blob: Magic is 0x32415352, expected "
       "0x31415352"},
  };
  // The undamaged program comes first to show that the pair on disk verifies, so the failures
  // below come from the keys. rfind with position 0 matches at the start of the output and nowhere
  // else.
  std::string intact = RunKeyTableProgram("intact", ManifestPath(), SignaturePath());
  EXPECT_EQ(intact.rfind("verified=1\n", 0), 0u) << intact;
  for (const Case& c : cases) {
    std::string output = RunKeyTableProgram(c.program, ManifestPath(), SignaturePath());
    // Both lines are matched as one string, so they must follow each other: a run that failed
    // after making a crypto object doesn't count as a pass.
    EXPECT_NE(output.find("verified=0\ncrypto_objects=0\n"), std::string::npos)
        << c.program << ":\n"
        << output;
    EXPECT_NE(output.find(std::string("refused=") + c.reason), std::string::npos)
        << c.program << ":\n"
        << output;
  }
}

}  // namespace
}  // namespace vornix
