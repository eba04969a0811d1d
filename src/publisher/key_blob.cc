// The public key blob from an RSA key's numbers or a PEM key: the fixed header, then the exponent
// and the modulus padded to their widths, as the bootstrap reads it.

#include "publisher/key_blob.h"

#include <cstddef>
#include <utility>

#include "base/refusal.h"
#include "manifest/signed_manifest.h"

namespace vornix {
namespace {

// Pads a big-endian number with leading zero bytes to exactly width bytes.
void AppendBigEndian(const std::vector<uint8_t>& number, size_t width, ByteBuffer& out) {
  out.insert(out.end(), width - number.size(), 0);
  out.insert(out.end(), number.begin(), number.end());
}

}  // namespace

bool MakePublicKeyBlob(const platform::RsaPublicNumbers& numbers, ByteBuffer& blob) {
  if (numbers.bit_length != kPublicKeyBitLength ||
      numbers.modulus.size() != kPublicKeyModulusBytes) {
    Refuse([&] {
      return "the key is RSA-" + std::to_string(numbers.bit_length) +
             "; the bootstrap takes only RSA-2048 keys";
    });
    return false;
  }
  if (numbers.exponent.empty() || numbers.exponent.size() > kPublicKeyExponentBytes) {
    Refuse([&] {
      return "the key's public exponent is " + std::to_string(numbers.exponent.size()) +
             " bytes long; the bootstrap's key blob holds at most 3 bytes (65537 fits)";
    });
    return false;
  }
  ByteBuffer result;
  result.reserve(kPublicKeyBlobBytes);
  constexpr auto kHeader = PublicKeyBlobHeaderBytes();
  result.insert(result.end(), kHeader.begin(), kHeader.end());
  AppendBigEndian(numbers.exponent, kPublicKeyExponentBytes, result);
  AppendBigEndian(numbers.modulus, kPublicKeyModulusBytes, result);
  blob = std::move(result);
  return true;
}

bool PublicKeyBlobFromPem(const std::string& public_pem, ByteBuffer& blob) {
  platform::RsaPublicNumbers numbers;
  return platform::ReadRsaPublicKeyPem(public_pem, numbers) && MakePublicKeyBlob(numbers, blob);
}

bool PublicKeyBlobFromPrivatePem(const std::string& private_pem, ByteBuffer& blob) {
  platform::RsaPublicNumbers numbers;
  return platform::ReadRsaPrivateKeyPublicNumbers(private_pem, numbers) &&
         MakePublicKeyBlob(numbers, blob);
}

}  // namespace vornix
