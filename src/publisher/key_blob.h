#ifndef VORNIX_PUBLISHER_KEY_BLOB_H_
#define VORNIX_PUBLISHER_KEY_BLOB_H_

// The publisher's public key file: the blob the bootstrap embeds, made from a PEM key. Only the
// publisher's tool makes one, so it is not among the manifests' code, which only reads blobs.

#include <string>

#include "fs/file_io.h"
#include "manifest/signed_manifest.h"
#include "publisher/rsa_signing.h"

namespace vornix {

// The blob of an RSA-2048 public key whose exponent fits in three bytes; any other key is
// refused with a reason. blob is valid only on success.
bool MakePublicKeyBlob(const platform::RsaPublicNumbers& numbers, ByteBuffer& blob);

// The blob of a PEM public key, or of the public half of a PEM private key.
bool PublicKeyBlobFromPem(const std::string& public_pem, ByteBuffer& blob);
bool PublicKeyBlobFromPrivatePem(const std::string& private_pem, ByteBuffer& blob);

}  // namespace vornix

#endif  // VORNIX_PUBLISHER_KEY_BLOB_H_
