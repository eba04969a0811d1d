#ifndef VORNIX_MANIFEST_KEY_BLOB_H_
#define VORNIX_MANIFEST_KEY_BLOB_H_

#include <cstdint>
#include <string>

#include "fs/file_io.h"
#include "platform/rsa_signing.h"

namespace vornix {

// The header of the 283-byte public key blob that the bootstrap embeds: six little-endian 32-bit
// fields, then the exponent (3 bytes) and the modulus (256 bytes), both big-endian.
inline constexpr uint32_t kRsaPublicMagic = 0x31415352;  // "RSA1"
inline constexpr uint32_t kPublicKeyBitLength = 2048;
inline constexpr uint32_t kPublicKeyExponentBytes = 3;
inline constexpr uint32_t kPublicKeyModulusBytes = 256;
inline constexpr size_t kPublicKeyBlobHeaderBytes = 24;

// The blob of an RSA-2048 public key whose exponent fits in three bytes; any other key is
// refused with a reason. blob is valid only on success.
bool MakePublicKeyBlob(const platform::RsaPublicNumbers& numbers, ByteBuffer& blob);

// The blob of a PEM public key, or of the public half of a PEM private key.
bool PublicKeyBlobFromPem(const std::string& public_pem, ByteBuffer& blob);
bool PublicKeyBlobFromPrivatePem(const std::string& private_pem, ByteBuffer& blob);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_KEY_BLOB_H_
