// Signing on Linux with OpenSSL, outside the code under test.

#include "support/signing.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <memory>

#include "support/temp_dir.h"

namespace vornix::testing {

// Signs bytes with a private key from a PEM file and computes reference SHA-256 digests with the
// openssl command. SignBytes moves from key to digest context to padding to signature, and each
// failing step records a gtest failure and returns an empty buffer. OpenSslError supplies the
// reason by taking the oldest entry off OpenSSL's error queue.
std::string OpenSslError() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  return text;
}

ByteBuffer SignBytes(const ByteBuffer& bytes, const std::string& private_key_path,
                     SignatureScheme scheme) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(private_key_path.c_str(), "rb"),
                                             &std::fclose);
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open " << private_key_path;
    return {};
  }
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (key == nullptr) {
    ADD_FAILURE() << "PEM_read_PrivateKey " << private_key_path << ": " << OpenSslError();
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_PKEY_CTX* key_context = nullptr;
  // Every scheme other than kPkcs1Sha384 uses SHA-256.
  const EVP_MD* md = scheme == SignatureScheme::kPkcs1Sha384 ? EVP_sha384() : EVP_sha256();
  if (context == nullptr ||
      EVP_DigestSignInit(context.get(), &key_context, md, nullptr, key.get()) != 1) {
    ADD_FAILURE() << "EVP_DigestSignInit: " << OpenSslError();
    return {};
  }
  // key_context belongs to context and is freed with it. The salt of 32 bytes is as long as a
  // SHA-256 digest.
  if (scheme == SignatureScheme::kPssSha256 &&
      (EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, 32) != 1)) {
    ADD_FAILURE() << "PSS padding: " << OpenSslError();
    return {};
  }
  size_t length = 0;
  // With no buffer this only reports the largest possible length; the second call sets the true
  // one, to which the signature is trimmed.
  if (EVP_DigestSign(context.get(), nullptr, &length, bytes.data(), bytes.size()) != 1) {
    ADD_FAILURE() << "EVP_DigestSign: " << OpenSslError();
    return {};
  }
  ByteBuffer signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, bytes.data(), bytes.size()) != 1) {
    ADD_FAILURE() << "EVP_DigestSign: " << OpenSslError();
    return {};
  }
  signature.resize(length);
  return signature;
}

std::string ReferenceSha256Hex(const std::string& bytes) {
  ScopedTempDir dir;
  WriteFileOrDie(dir.Join("input"), bytes);
  // The -r format puts the digest ahead of the file name, and the quotes keep the path one word
  // for the shell.
  std::string command = "openssl dgst -sha256 -r '" + dir.Join("input") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen " << command;
    return {};
  }
  char line[256] = {};
  bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  int status = pclose(pipe);
  if (!read || status != 0) {
    ADD_FAILURE() << command << " failed with status " << status;
    return {};
  }
  // A SHA-256 digest is 32 bytes, so 64 hex digits; the rest of the line is the file name.
  return std::string(line, 64);
}

}  // namespace vornix::testing
