// Loading bcrypt.dll from System32 and looking up each set of its functions once.

#include "platform/windows/bcrypt_library.h"

#include <cstring>

#include "platform/windows/system_library.h"

namespace vornix::platform {
namespace {

// Resolves two separate tables of bcrypt function pointers and packs and unpacks the RSA key blobs
// passed to those functions. Bcrypt and BcryptKeys each fill a static table on their first call
// and hand out the same pointer, or the same null, from then on. Both tables come from the same
// DLL, which is not released here, so the pointers stay usable. The blob functions touch neither
// table and work on plain bytes.
HMODULE LoadBcrypt() { return LoadFromSystem32(L"bcrypt.dll"); }

bool Load(BcryptFunctions& functions) {
  HMODULE module = LoadBcrypt();
  if (module == nullptr) return false;
  // The chain stops at the first name that is not found, leaving the later pointers null; the
  // caller then discards the whole table.
  return LookUpFunction(module, "BCryptOpenAlgorithmProvider", functions.OpenAlgorithmProvider) &&
         LookUpFunction(module, "BCryptCloseAlgorithmProvider", functions.CloseAlgorithmProvider) &&
         LookUpFunction(module, "BCryptCreateHash", functions.CreateHash) &&
         LookUpFunction(module, "BCryptHashData", functions.HashData) &&
         LookUpFunction(module, "BCryptFinishHash", functions.FinishHash) &&
         LookUpFunction(module, "BCryptDestroyHash", functions.DestroyHash) &&
         LookUpFunction(module, "BCryptImportKeyPair", functions.ImportKeyPair) &&
         LookUpFunction(module, "BCryptVerifySignature", functions.VerifySignature) &&
         LookUpFunction(module, "BCryptDestroyKey", functions.DestroyKey) &&
         LookUpFunction(module, "BCryptGenRandom", functions.GenRandom);
}

bool LoadKeyFunctions(BcryptKeyFunctions& functions) {
  HMODULE module = LoadBcrypt();
  if (module == nullptr) return false;
  return LookUpFunction(module, "BCryptGenerateKeyPair", functions.GenerateKeyPair) &&
         LookUpFunction(module, "BCryptFinalizeKeyPair", functions.FinalizeKeyPair) &&
         LookUpFunction(module, "BCryptExportKey", functions.ExportKey) &&
         LookUpFunction(module, "BCryptSignHash", functions.SignHash);
}

}  // namespace

const BcryptFunctions* Bcrypt() {
  // A function-local static is initialised once, even when threads race to the first call.
  static const BcryptFunctions* const loaded = [] {
    static BcryptFunctions functions{};
    // A failed load is remembered too: later calls return null without trying again.
    return Load(functions) ? &functions : nullptr;
  }();
  return loaded;
}

const BcryptKeyFunctions* BcryptKeys() {
  static const BcryptKeyFunctions* const loaded = [] {
    static BcryptKeyFunctions functions{};
    return LoadKeyFunctions(functions) ? &functions : nullptr;
  }();
  return loaded;
}

std::vector<uint8_t> MakeRsaKeyBlob(ULONG magic, ULONG bit_length, RsaBlobNumber exponent,
                                    RsaBlobNumber modulus, RsaBlobNumber prime1,
                                    RsaBlobNumber prime2) {
  // The order here is the order of the bytes after the header and must match the order of the
  // lengths in it, since a reader finds each number by adding up the lengths before it.
  const RsaBlobNumber numbers[] = {exponent, modulus, prime1, prime2};
  BCRYPT_RSAKEY_BLOB header = {magic,
                               bit_length,
                               static_cast<ULONG>(exponent.size),
                               static_cast<ULONG>(modulus.size),
                               static_cast<ULONG>(prime1.size),
                               static_cast<ULONG>(prime2.size)};
  std::vector<uint8_t> blob(sizeof(header));
  std::memcpy(blob.data(), &header, sizeof(header));
  // With the 24-byte header, a 3-byte exponent, a 256-byte modulus and no primes, this comes to
  // 283.
  size_t total = sizeof(header);
  for (const RsaBlobNumber& number : numbers) total += number.size;
  blob.reserve(total);
  for (const RsaBlobNumber& number : numbers) {
    // An empty number may have a null pointer, so it is skipped and adds no bytes.
    if (number.size != 0) blob.insert(blob.end(), number.bytes, number.bytes + number.size);
  }
  return blob;
}

bool ReadRsaKeyBlobHeader(const std::vector<uint8_t>& blob, ULONG magic,
                          BCRYPT_RSAKEY_BLOB& header) {
  if (blob.size() < sizeof(header)) return false;
  // Copied out rather than cast in place, as the bytes need not be aligned for the struct. The
  // header is filled before its magic is compared, so a wrong magic still overwrites it, while a
  // short blob leaves it untouched.
  std::memcpy(&header, blob.data(), sizeof(header));
  return header.Magic == magic;
}

}  // namespace vornix::platform
