// Signing on Windows with bcrypt and the tests' private key blobs, outside the code under test.

#include "support/signing.h"

#include <windows.h>

#include <bcrypt.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vornix::testing {
namespace {

// The RSAPRIVATEBLOB made from the PEM key of the same name, kept in tests/data.
std::string PrivateBlobPath(const std::string& private_key_path) {
  // Only the file name's stem is kept, and the directory and extension are dropped: "a/b/key.pem"
  // becomes "key.rsaprivateblob" in the test data directory.
  return std::string(VORNIX_TEST_DATA_DIR) + "/" +
         std::filesystem::path(private_key_path).stem().string() + ".rsaprivateblob";
}

// Only status 0 counts as success. ADD_FAILURE marks the test failed but does not stop it, so each
// caller has to look at the result and give up by itself.
bool Ok(NTSTATUS status, const char* what) {
  if (status == 0) return true;
  ADD_FAILURE() << what << " failed with status 0x" << std::hex
                << static_cast<unsigned long>(status);
  return false;
}

bool Digest(const wchar_t* algorithm_name, const ByteBuffer& bytes, ByteBuffer& digest) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Ok(BCryptOpenAlgorithmProvider(&algorithm, algorithm_name, nullptr, 0), "open hash")) {
    return false;
  }
  // The std::wstring on the right makes this a comparison of characters, not of pointers.
  // BCryptHash wants an output buffer of exactly the hash's length: 48 bytes for SHA-384, 32 for
  // SHA-256.
  digest.assign(algorithm_name == std::wstring(BCRYPT_SHA384_ALGORITHM) ? 48 : 32, 0);
  // The const_cast is there because the parameter is not const, although the input is only read.
  // The result is kept in a variable so that the provider is closed on failure too.
  bool done = Ok(BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                            static_cast<ULONG>(bytes.size()), digest.data(),
                            static_cast<ULONG>(digest.size())),
                 "BCryptHash");
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return done;
}

}  // namespace

std::string OpenSslError() { return "(no OpenSSL on Windows)"; }

std::string ReferenceSha256Hex(const std::string& bytes) {
  ByteBuffer digest;
  if (!Digest(BCRYPT_SHA256_ALGORITHM, ByteBuffer(bytes.begin(), bytes.end()), digest)) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    // The high half of the byte goes first, so 0xA5 gives "a5" and 32 bytes give 64 digits.
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

ByteBuffer SignBytes(const ByteBuffer& bytes, const std::string& private_key_path,
                     SignatureScheme scheme) {
  const std::string blob_text = ReadFileOrDie(PrivateBlobPath(private_key_path));
  if (blob_text.empty()) return {};
  ByteBuffer blob(blob_text.begin(), blob_text.end());
  // Every scheme but kPkcs1Sha384 hashes with SHA-256, so the digest always fits the SHA-256 named
  // in the PSS padding below.
  const wchar_t* hash_name =
      scheme == SignatureScheme::kPkcs1Sha384 ? BCRYPT_SHA384_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  ByteBuffer digest;
  if (!Digest(hash_name, bytes, digest)) return {};

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Ok(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0), "open RSA")) {
    return {};
  }
  ByteBuffer signature;
  BCRYPT_KEY_HANDLE key = nullptr;
  if (Ok(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_RSAPRIVATE_BLOB, &key, blob.data(),
                             static_cast<ULONG>(blob.size()), 0),
         "BCryptImportKeyPair")) {
    // PKCS #1 padding writes the hash's name into what is signed, so it must be the hash that made
    // the digest. PSS is fixed to a 32-byte salt, the length of its digest.
    BCRYPT_PKCS1_PADDING_INFO pkcs1 = {hash_name};
    BCRYPT_PSS_PADDING_INFO pss = {BCRYPT_SHA256_ALGORITHM, 32};
    const bool use_pss = scheme == SignatureScheme::kPssSha256;
    void* padding = use_pss ? static_cast<void*>(&pss) : static_cast<void*>(&pkcs1);
    const ULONG flags = use_pss ? BCRYPT_PAD_PSS : BCRYPT_PAD_PKCS1;
    ULONG length = 0;
    // With no output buffer this call signs nothing and only reports the signature's length, which
    // is the size of the key's modulus.
    if (Ok(BCryptSignHash(key, padding, digest.data(), static_cast<ULONG>(digest.size()), nullptr,
                          0, &length, flags),
           "BCryptSignHash (size)")) {
      signature.assign(length, 0);
      if (!Ok(BCryptSignHash(key, padding, digest.data(), static_cast<ULONG>(digest.size()),
                             signature.data(), length, &length, flags),
              "BCryptSignHash")) {
        signature.clear();
      }
      signature.resize(length);
    }
    // The key was imported through the provider, so it is destroyed before the provider is closed.
    BCryptDestroyKey(key);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return signature;
}

}  // namespace vornix::testing
