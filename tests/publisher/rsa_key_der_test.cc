// The key files written by hand against those OpenSSL and the Windows tool wrote, and the
// refusals of malformed and encrypted ones.

#include "publisher/rsa_key_der.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace vornix::platform {
namespace {

using testing::ReadFileOrDie;

std::string TestData(const std::string& name) {
  return ReadFileOrDie(std::string(VORNIX_TEST_DATA_DIR) + "/" + name);
}

// Key files written by OpenSSL and by the Windows tool: read and written again, each must come
// out byte for byte, so that a key file never tells which platform made it.
TEST(RsaKeyDerTest, WritesTheBytesOpenSslWrites) {
  for (const char* name : {"test", "windows_keygen"}) {
    SCOPED_TRACE(name);
    const std::string private_pem = TestData(std::string(name) + "_private_key.pem");
    const std::string public_pem = TestData(std::string(name) + "_public_key.pem");
    RsaPrivateNumbers key;
    ASSERT_TRUE(DecodeRsaPrivateKeyPem(private_pem, key));
    EXPECT_EQ(EncodeRsaPrivateKeyPem(key), private_pem);
    EXPECT_EQ(EncodeRsaPublicKeyPem(key.modulus, key.public_exponent), public_pem);
    EXPECT_EQ(key.public_exponent, (std::vector<uint8_t>{0x01, 0x00, 0x01}));
    EXPECT_EQ(BitLengthOf(key.modulus), 2048u);

    RsaPublicNumbers numbers;
    ASSERT_TRUE(DecodeRsaPublicKeyPem(public_pem, numbers));
    EXPECT_EQ(numbers.modulus, key.modulus);
    EXPECT_EQ(numbers.exponent, key.public_exponent);
    EXPECT_EQ(numbers.bit_length, 2048u);
  }
}

// OpenSSL also reads PKCS #1 files ("RSA PRIVATE KEY", "RSA PUBLIC KEY") and CRLF line ends.
TEST(RsaKeyDerTest, ReadsTheOtherFormsOpenSslReads) {
  RsaPrivateNumbers pkcs8;
  ASSERT_TRUE(DecodeRsaPrivateKeyPem(TestData("test_private_key.pem"), pkcs8));
  RsaPrivateNumbers pkcs1;
  ASSERT_TRUE(DecodeRsaPrivateKeyPem(TestData("test_private_key_pkcs1.pem"), pkcs1));
  EXPECT_EQ(EncodeRsaPrivateKeyPem(pkcs1), EncodeRsaPrivateKeyPem(pkcs8));

  RsaPublicNumbers public_pkcs1;
  ASSERT_TRUE(DecodeRsaPublicKeyPem(TestData("test_public_key_pkcs1.pem"), public_pkcs1));
  EXPECT_EQ(public_pkcs1.modulus, pkcs8.modulus);

  std::string crlf;
  for (char c : "text before the armour\n" + TestData("test_private_key.pem")) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  RsaPrivateNumbers from_crlf;
  ASSERT_TRUE(DecodeRsaPrivateKeyPem(crlf, from_crlf));
  EXPECT_EQ(from_crlf.prime1, pkcs8.prime1);
}

TEST(RsaKeyDerTest, RefusesWhatIsNotAnUnencryptedRsaKey) {
  const std::string private_pem = TestData("test_private_key.pem");
  const std::string public_pem = TestData("test_public_key.pem");
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // Whole lines of base64, so that the DER itself ends early.
  const size_t private_body = private_pem.find('\n') + 1;
  const size_t public_body = public_pem.find('\n') + 1;
  const struct {
    const char* name;
    std::string private_text;
    std::string public_text;
  } cases[] = {
      {"empty", "", ""},
      {"each other's file", public_pem, private_pem},
      {"encrypted PKCS #8",
       replaced(replaced(private_pem, "BEGIN PRIVATE", "BEGIN ENCRYPTED PRIVATE"), "END PRIVATE",
                "END ENCRYPTED PRIVATE"),
       ""},
      {"encrypted PKCS #1",
       replaced(TestData("test_private_key_pkcs1.pem"), "KEY-----\n",
                "KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n"),
       ""},
      {"no end line", replaced(private_pem, "-----END PRIVATE KEY-----", ""),
       replaced(public_pem, "-----END PUBLIC KEY-----", "")},
      {"a character outside base64", replaced(private_pem, "MIIE", "MII*"),
       replaced(public_pem, "MIIB", "MII*")},
      // "MIIE" starts a SEQUENCE of 0x4be bytes; "MIIF" claims 0x5be, more than there is.
      {"a length beyond the end", replaced(private_pem, "MIIE", "MIIF"),
       replaced(public_pem, "MIIB", "MIIC")},
      // The rsaEncryption OID's last byte 0x01 made 0x05 ("AQEF" -> "AQUF"): another algorithm.
      {"another algorithm", replaced(private_pem, "AQEFAASC", "AQUFAASC"),
       replaced(public_pem, "AQEFAAOC", "AQUFAAOC")},
      {"cut short", private_pem.substr(0, private_body + 3 * 65) + "-----END PRIVATE KEY-----\n",
       public_pem.substr(0, public_body + 65) + "-----END PUBLIC KEY-----\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RsaPrivateNumbers key;
    EXPECT_FALSE(DecodeRsaPrivateKeyPem(c.private_text, key));
    if (c.public_text.empty()) continue;
    RsaPublicNumbers numbers;
    EXPECT_FALSE(DecodeRsaPublicKeyPem(c.public_text, numbers));
  }
}

}  // namespace
}  // namespace vornix::platform
