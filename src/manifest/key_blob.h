#ifndef VORNIX_MANIFEST_KEY_BLOB_H_
#define VORNIX_MANIFEST_KEY_BLOB_H_

// The public key blob, the 283-byte form in which the programs embed a key, made from a key's
// numbers or a PEM file: only the publisher makes blobs, the bootstrap only reads them.

#include <string>

#include "fs/file_io.h"
#include "manifest/signed_manifest.h"
#include "platform/rsa_signing.h"

namespace vornix {

// The blob of an RSA-2048 public key whose exponent fits in three bytes; any other key is
// refused with a reason. blob is valid only on success.
bool MakePublicKeyBlob(const platform::RsaPublicNumbers& numbers, ByteBuffer& blob);

// The blob of a PEM public key, or of the public half of a PEM private key.
bool PublicKeyBlobFromPem(const std::string& public_pem, ByteBuffer& blob);
bool PublicKeyBlobFromPrivatePem(const std::string& private_pem, ByteBuffer& blob);

}  // namespace vornix

#endif  // VORNIX_MANIFEST_KEY_BLOB_H_
