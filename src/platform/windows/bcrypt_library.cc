/*
 * Resolves bcrypt.dll's functions at run time into two separate tables, and packs and checks the
 * RSA key blobs those functions exchange. Each table is filled on the first call of its accessor
 * and handed out only when every name in it was found. The outcome, failure included, is kept
 * until the process ends.
 */
#include "platform/windows/bcrypt_library.h"

#include <cstring>

namespace vornix::platform {
namespace {

template <typename Function>
bool Look(HMODULE module, const char* name, Function& function) {
  // GetProcAddress gives a generic function pointer; the declared type is the real one.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

// Never freed: the functions are used until the process ends.
HMODULE LoadFromSystem32() {
  return LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The chain stops at the first missing name and leaves the later pointers null, so a table is
// usable only after true.
bool Load(BcryptFunctions& functions) {
  HMODULE module = LoadFromSystem32();
  if (module == nullptr) return false;
  return Look(module, "BCryptOpenAlgorithmProvider", functions.OpenAlgorithmProvider) &&
         Look(module, "BCryptCloseAlgorithmProvider", functions.CloseAlgorithmProvider) &&
         Look(module, "BCryptCreateHash", functions.CreateHash) &&
         Look(module, "BCryptHashData", functions.HashData) &&
         Look(module, "BCryptFinishHash", functions.FinishHash) &&
         Look(module, "BCryptDestroyHash", functions.DestroyHash) &&
         Look(module, "BCryptImportKeyPair", functions.ImportKeyPair) &&
         Look(module, "BCryptVerifySignature", functions.VerifySignature) &&
         Look(module, "BCryptDestroyKey", functions.DestroyKey) &&
         Look(module, "BCryptGenRandom", functions.GenRandom);
}

bool LoadKeyFunctions(BcryptKeyFunctions& functions) {
  HMODULE module = LoadFromSystem32();
  if (module == nullptr) return false;
  return Look(module, "BCryptGenerateKeyPair", functions.GenerateKeyPair) &&
         Look(module, "BCryptFinalizeKeyPair", functions.FinalizeKeyPair) &&
         Look(module, "BCryptExportKey", functions.ExportKey) &&
         Look(module, "BCryptSignHash", functions.SignHash);
}

}  // namespace

const BcryptFunctions* Bcrypt() {
  // A function-local static is initialised once, even when threads race to the first call.
  static const BcryptFunctions* const loaded = [] {
    // Static because the returned pointer outlives the lambda; a failed load is remembered as null
    // and not tried again.
    static BcryptFunctions functions{};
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

// The sizes in the header are the only separators between the numbers. A 2048-bit public key with
// exponent 65537 takes 24 + 3 + 256 = 283 bytes, with both prime sizes 0.
std::vector<uint8_t> MakeRsaKeyBlob(ULONG magic, ULONG bit_length, RsaBlobNumber exponent,
                                    RsaBlobNumber modulus, RsaBlobNumber prime1,
                                    RsaBlobNumber prime2) {
  const RsaBlobNumber numbers[] = {exponent, modulus, prime1, prime2};
  BCRYPT_RSAKEY_BLOB header = {magic,
                               bit_length,
                               static_cast<ULONG>(exponent.size),
                               static_cast<ULONG>(modulus.size),
                               static_cast<ULONG>(prime1.size),
                               static_cast<ULONG>(prime2.size)};
  std::vector<uint8_t> blob(sizeof(header));
  std::memcpy(blob.data(), &header, sizeof(header));
  size_t total = sizeof(header);
  for (const RsaBlobNumber& number : numbers) total += number.size;
  // Reserved before any prime is copied in: a reallocation during the inserts would leave key
  // bytes behind in freed memory.
  blob.reserve(total);
  for (const RsaBlobNumber& number : numbers) {
    if (number.size != 0) blob.insert(blob.end(), number.bytes, number.bytes + number.size);
  }
  return blob;
}

// Copied out because the byte buffer need not be aligned for the struct. The number lengths come
// back as read, not compared with the blob's size, and header is overwritten even when the magic
// differs.
bool ReadRsaKeyBlobHeader(const std::vector<uint8_t>& blob, ULONG magic,
                          BCRYPT_RSAKEY_BLOB& header) {
  if (blob.size() < sizeof(header)) return false;
  std::memcpy(&header, blob.data(), sizeof(header));
  return header.Magic == magic;
}

}  // namespace vornix::platform
