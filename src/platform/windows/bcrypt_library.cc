#include "platform/windows/bcrypt_library.h"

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

}  // namespace vornix::platform
