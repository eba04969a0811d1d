// The RSA signature check against the exact signature of a digest and public test vectors, every
// library object made through the seam.

#include "platform/rsa.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_io.h"
#include "platform/crypto.h"
#include "support/fault_injector.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace vornix {
namespace {

using platform::FaultCall;
using platform::VerifyRsaPkcs1Sha256;
using testing::FaultInjector;

// A failed hash is reported through EXPECT_TRUE without ending the helper, so the caller goes on
// with the zero-initialised digest and the test is still marked failed.
ByteBuffer Sha256Of(const ByteBuffer& bytes) {
  platform::Sha256Digest digest{};
  EXPECT_TRUE(platform::Sha256OneShot(bytes.data(), bytes.size(), digest));
  return ByteBuffer(digest.begin(), digest.end());
}

// The exponent and modulus as the public key blob of the tests' table holds them.
struct PublicKey {
  // Both numbers are big-endian. TestKey fills in 3 and 256 bytes, but Verify passes whatever
  // sizes it finds, which lets the cases below use other lengths.
  ByteBuffer exponent;
  ByteBuffer modulus;
};

// Cuts the blob at fixed offsets: 24 bytes of header, 3 of exponent (24 to 26) and 256 of modulus
// (27 to 282), 283 in all.
PublicKey TestKey() {
  ByteBuffer blob = testing::TestPublicKeyBlob();
  EXPECT_EQ(blob.size(), 283u);
  // EXPECT_EQ does not stop the function, so this return keeps the iterators below from running
  // past the end of a shorter blob.
  if (blob.size() != 283) return {};
  return {ByteBuffer(blob.begin() + 24, blob.begin() + 27),
          ByteBuffer(blob.begin() + 27, blob.end())};
}

bool Verify(const PublicKey& key, const ByteBuffer& digest, const ByteBuffer& signature) {
  return VerifyRsaPkcs1Sha256(key.exponent.data(), key.exponent.size(), key.modulus.data(),
                              key.modulus.size(), digest.data(), digest.size(), signature.data(),
                              signature.size());
}

TEST(RsaTest, AcceptsOnlyTheExactSignatureOfTheDigest) {
  PublicKey key = TestKey();
  ByteBuffer message = {'s', 'i', 'g', 'n', 'e', 'd'};
  ByteBuffer digest = Sha256Of(message);
  ByteBuffer signature = testing::SignBytes(message, testing::TestPrivateKeyPath());
  ASSERT_EQ(signature.size(), 256u);

  // The unchanged inputs must pass first; otherwise the refusals below could all come from a
  // broken key or signature.
  EXPECT_TRUE(Verify(key, digest, signature));

  struct Case {
    const char* name;
    PublicKey key;
    ByteBuffer digest;
    ByteBuffer signature;
  };
  // Each case changes one input and leaves the others good, so a refusal can be pinned on that
  // input.
  ByteBuffer flipped_signature = signature;
  flipped_signature[100] ^= 0x01;
  ByteBuffer other_digest = digest;
  other_digest[31] ^= 0x80;
  ByteBuffer short_digest(digest.begin(), digest.end() - 1);
  ByteBuffer short_signature(signature.begin() + 1, signature.end());
  ByteBuffer long_signature = signature;
  // A leading zero leaves the signature's numeric value as it was, so only the length of 257 bytes
  // can get it refused.
  long_signature.insert(long_signature.begin(), 0);
  PublicKey other_modulus = key;
  other_modulus.modulus[200] ^= 0x01;
  PublicKey other_exponent = key;
  other_exponent.exponent = {0x03};
  // Serves as signature and as modulus, with the right length of 256 for both, so a length check
  // alone cannot refuse it.
  ByteBuffer zeros(256, 0);
  const Case cases[] = {
      {"one signature bit", key, digest, flipped_signature},
      {"one digest bit", key, other_digest, signature},
      {"31-byte digest", key, short_digest, signature},
      {"255-byte signature", key, digest, short_signature},
      {"257-byte signature", key, digest, long_signature},
      {"other modulus", other_modulus, digest, signature},
      {"other exponent", other_exponent, digest, signature},
      {"zero signature", key, digest, zeros},
      {"zero modulus", {key.exponent, zeros}, digest, signature},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Verify(c.key, c.digest, c.signature)) << c.name;
  }
}

TEST(RsaTest, EveryLibraryObjectGoesThroughTheSeamAndAFailureAtAnyOfThemRefuses) {
  PublicKey key = TestKey();
  ByteBuffer message = {'x'};
  ByteBuffer digest = Sha256Of(message);
  ByteBuffer signature = testing::SignBytes(message, testing::TestPrivateKeyPath());

  int creations = 0;
  {
    // The inner scope ends this injector before the loop sets up its own, so the counts do not
    // mix.
    FaultInjector faults;
    ASSERT_TRUE(Verify(key, digest, signature));
    creations = faults.Count(FaultCall::kCryptoOpen);
  }
  // With a count of zero the loop below would not run at all and the test would pass without
  // checking anything.
  ASSERT_GT(creations, 0);
  // Each failure point unwinds the objects already made; the sanitizer build sees any leak.
  for (int nth = 1; nth <= creations; ++nth) {
    FaultInjector faults;
    faults.FailNth(FaultCall::kCryptoOpen, nth);
    EXPECT_FALSE(Verify(key, digest, signature)) << "creation " << nth;
    // The count stops at the failed creation: with nth 2, one object is made, the second fails and
    // no third is attempted or retried.
    EXPECT_EQ(faults.Count(FaultCall::kCryptoOpen), nth) << "creation " << nth;
  }
  // Nothing is cached: a second call builds the key again.
  FaultInjector faults;
  ASSERT_TRUE(Verify(key, digest, signature));
  ASSERT_TRUE(Verify(key, digest, signature));
  EXPECT_EQ(faults.Count(FaultCall::kCryptoOpen), 2 * creations);
}

// Just enough JSON for the test-vector files: objects, arrays, strings, and numbers and literals
// kept as their text.
struct Json {
  enum class Kind { kNull, kString, kNumber, kArray, kObject } kind = Kind::kNull;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // A missing key gives an empty value instead of an error, so lookups can be chained. The shared
  // value is static because a reference to it is returned.
  const Json& operator[](const std::string& key) const {
    static const Json kMissing;
    auto it = members.find(key);
    return it == members.end() ? kMissing : it->second;
  }
};

// A recursive descent reader: ReadValue picks the form by the first character and calls itself for
// nested values, while position_ only moves forward. A false from any level ends the whole read
// and leaves the value partly filled.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  bool Read(Json& value) {
    if (!ReadValue(value)) return false;
    SkipSpace();
    // Text left over after the first complete value makes the read fail.
    return position_ == text_.size();
  }

 private:
  void SkipSpace() {
    // The cast matters because std::isspace is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) {
      ++position_;
    }
  }

  // On a mismatch the character stays unread, so a caller can try another one; only the white
  // space before it is gone.
  bool Take(char c) {
    SkipSpace();
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }

  // Appends to out without clearing it, and fails if the text ends before the closing quote.
  bool ReadString(std::string& out) {
    if (!Take('"')) return false;
    while (position_ < text_.size()) {
      char c = text_[position_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (position_ >= text_.size()) return false;
        char escaped = text_[position_++];
        switch (escaped) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'u':  // only comments hold these; their exact text does not matter
            if (position_ + 4 > text_.size()) return false;
            position_ += 4;
            out += '?';
            break;
          default:
            // Covers the quote, the backslash and the slash, which stand for themselves after a
            // backslash.
            out += escaped;
            break;
        }
      } else {
        out += c;
      }
    }
    return false;
  }

  bool ReadValue(Json& value) {
    SkipSpace();
    if (position_ >= text_.size()) return false;
    char c = text_[position_];
    if (c == '{') {
      ++position_;
      value.kind = Json::Kind::kObject;
      // The empty object is taken here because the loop below insists on a key; for the same
      // reason a comma before the closing brace fails.
      if (Take('}')) return true;
      do {
        std::string key;
        if (!ReadString(key) || !Take(':') || !ReadValue(value.members[key])) return false;
      } while (Take(','));
      return Take('}');
    }
    if (c == '[') {
      ++position_;
      value.kind = Json::Kind::kArray;
      if (Take(']')) return true;
      do {
        // The element is added first and filled in place. The recursion touches only that
        // element's own items, so the reference from back() stays valid.
        value.items.emplace_back();
        if (!ReadValue(value.items.back())) return false;
      } while (Take(','));
      return Take(']');
    }
    if (c == '"') {
      value.kind = Json::Kind::kString;
      return ReadString(value.text);
    }
    // Everything else lands here, so true, false and null also get kNumber, with their spelling in
    // text.
    value.kind = Json::Kind::kNumber;
    while (position_ < text_.size() &&
           std::string(",]} \t\r\n").find(text_[position_]) == std::string::npos) {
      value.text += text_[position_++];
    }
    // Empty text means that no value stood here, as after the comma in "[1,]".
    return !value.text.empty();
  }

  // Held by reference, so the string must outlive the reader.
  const std::string& text_;
  size_t position_ = 0;
};

// Turns "0aff" into the bytes 0x0a and 0xff; an empty string gives no bytes and succeeds. After a
// failure at a later pair, bytes still holds the earlier ones.
bool HexToBytes(const std::string& hex, ByteBuffer& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string pair = hex.substr(i, 2);
    unsigned long value = std::strtoul(pair.c_str(), &end, 16);
    // strtoul stops at the first character that is no hex digit, so for "0g" end is one short of
    // the pair's end.
    if (end != pair.c_str() + 2) return false;
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// How a verifier that holds keys in the 283-byte blob form judges one test vector: an exponent
// longer than 3 bytes, a modulus that is not 256 bytes or a signature that is not 256 bytes is
// refused before any cryptography.
bool AcceptsAsBlobVerifier(const Json& group_key, const Json& test) {
  ByteBuffer exponent, modulus, message, signature;
  EXPECT_TRUE(HexToBytes(group_key["publicExponent"].text, exponent));
  EXPECT_TRUE(HexToBytes(group_key["modulus"].text, modulus));
  EXPECT_TRUE(HexToBytes(test["msg"].text, message));
  EXPECT_TRUE(HexToBytes(test["sig"].text, signature));
  // The JSON writes the numbers as signed ASN.1 integers, so a leading zero byte may precede them.
  while (!exponent.empty() && exponent.front() == 0) exponent.erase(exponent.begin());
  while (!modulus.empty() && modulus.front() == 0) modulus.erase(modulus.begin());
  // The lengths are judged after the zeros are stripped, so a modulus written as 257 bytes with a
  // leading zero counts as 256.
  if (exponent.size() > 3 || modulus.size() != 256 || signature.size() != 256) return false;
  // Pads on the left to the fixed three bytes, which keeps the value: 03 becomes 00 00 03.
  exponent.insert(exponent.begin(), 3 - exponent.size(), 0);
  // The message is hashed with SHA-256 whichever file the vector comes from, so signatures made
  // over a SHA-384 digest are expected to fail.
  ByteBuffer digest = Sha256Of(message);
  return Verify({exponent, modulus}, digest, signature);
}

struct VectorFile {
  const char* name;
  // -1: "valid" must be accepted, "invalid" refused; otherwise only this tcId may be accepted.
  int only_accepted_tc_id;
};

TEST(RsaTest, WycheproofVectors) {
  // The vectors are part of the repository (tests/data/wycheproof/README.md), so every build
  // runs them.
  const std::string directory = std::string(VORNIX_TEST_DATA_DIR) + "/wycheproof";
  const VectorFile files[] = {
      {"rsa_signature_2048_sha256_test.json", -1},
      {"rsa_signature_2048_sha384_test.json", 221},
      {"rsa_pss_2048_sha256_mgf1_32_test.json", 108},
  };
  for (const VectorFile& file : files) {
    SCOPED_TRACE(file.name);
    std::string text = testing::ReadFileOrDie(directory + "/" + file.name);
    Json root;
    ASSERT_TRUE(JsonReader(text).Read(root));
    // A missing "testGroups" also ends here, since the lookup then gives a value without items.
    ASSERT_FALSE(root["testGroups"].items.empty());
    int tests = 0;
    int accepted = 0;
    for (const Json& group : root["testGroups"].items) {
      for (const Json& test : group["tests"].items) {
        ++tests;
        int tc_id = std::atoi(test["tcId"].text.c_str());
        const std::string& result = test["result"].text;
        bool accepts = AcceptsAsBlobVerifier(group["publicKey"], test);
        if (accepts) ++accepted;
        // For these files the vector's own result is ignored: a vector marked valid for another
        // scheme must still be refused, except for the one listed.
        if (file.only_accepted_tc_id >= 0) {
          EXPECT_EQ(accepts, tc_id == file.only_accepted_tc_id) << "tcId " << tc_id;
        } else if (result == "valid") {
          EXPECT_TRUE(accepts) << "tcId " << tc_id << " " << test["comment"].text;
        } else if (result == "invalid") {
          // Any other result is counted but not judged, so the verifier may go either way on it.
          EXPECT_FALSE(accepts) << "tcId " << tc_id << " " << test["comment"].text;
        }
      }
    }
    // Compared as text because the reader keeps numbers unparsed; a difference means that groups
    // or tests were lost in reading.
    EXPECT_EQ(std::to_string(tests), root["numberOfTests"].text);
    EXPECT_GT(accepted, 0);
  }
}

}  // namespace
}  // namespace vornix
