#ifndef VORNIX_PLATFORM_WINDOWS_BCRYPT_LIBRARY_H_
#define VORNIX_PLATFORM_WINDOWS_BCRYPT_LIBRARY_H_

// The bcrypt functions the Windows backend calls, looked up once from System32, in two sets so that
// the bootstrap never asks for the publisher's key functions.

#include <windows.h>

#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornix::platform {

// bcrypt.dll is not one of the system's known DLLs, so an image that imported it would load a
// copy planted beside it in the player-writable install root. The layer loads it from System32
// alone, once, and calls it through these pointers; the image imports only known DLLs.
struct BcryptFunctions {
  decltype(&BCryptOpenAlgorithmProvider) OpenAlgorithmProvider;
  decltype(&BCryptCloseAlgorithmProvider) CloseAlgorithmProvider;
  decltype(&BCryptCreateHash) CreateHash;
  decltype(&BCryptHashData) HashData;
  decltype(&BCryptFinishHash) FinishHash;
  decltype(&BCryptDestroyHash) DestroyHash;
  decltype(&BCryptImportKeyPair) ImportKeyPair;
  decltype(&BCryptVerifySignature) VerifySignature;
  decltype(&BCryptDestroyKey) DestroyKey;
  decltype(&BCryptGenRandom) GenRandom;
};

// Null when bcrypt.dll or any of the functions cannot be had: every call then fails.
const BcryptFunctions* Bcrypt();

// The publisher's key functions, looked up apart from the bootstrap's so that the bootstrap never
// needs them: making a key pair, exporting it and signing.
struct BcryptKeyFunctions {
  decltype(&BCryptGenerateKeyPair) GenerateKeyPair;
  decltype(&BCryptFinalizeKeyPair) FinalizeKeyPair;
  decltype(&BCryptExportKey) ExportKey;
  decltype(&BCryptSignHash) SignHash;
};

// Null when bcrypt.dll or any of these functions cannot be had.
const BcryptKeyFunctions* BcryptKeys();

// One big-endian number of an RSA key blob; empty for a number the blob does not hold.
struct RsaBlobNumber {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};
inline RsaBlobNumber BlobNumber(const std::vector<uint8_t>& number) {
  return {number.data(), number.size()};
}

// bcrypt's RSA key blob: the BCRYPT_RSAKEY_BLOB header (magic, bit length, then the byte length
// of each number), then the public exponent, the modulus and, in a BCRYPT_RSAPRIVATE_BLOB, the
// two primes. A public blob of the embedded key is exactly the bytes of the resource.
std::vector<uint8_t> MakeRsaKeyBlob(ULONG magic, ULONG bit_length, RsaBlobNumber exponent,
                                    RsaBlobNumber modulus, RsaBlobNumber prime1 = {},
                                    RsaBlobNumber prime2 = {});

// The header at the start of blob; false when blob is shorter than one or has another magic.
bool ReadRsaKeyBlobHeader(const std::vector<uint8_t>& blob, ULONG magic,
                          BCRYPT_RSAKEY_BLOB& header);

// The one status that counts as success; every other value, whatever it is, is failure.
inline bool Succeeded(NTSTATUS status) { return status == 0; }

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_WINDOWS_BCRYPT_LIBRARY_H_
