#ifndef VORNIX_PLATFORM_WINDOWS_SYSTEM_LIBRARY_H_
#define VORNIX_PLATFORM_WINDOWS_SYSTEM_LIBRARY_H_

// Loading a DLL from System32 alone and looking up its functions, for every DLL the images must not
// import.

#include <windows.h>

namespace vornix::platform {

// A DLL that is not one of the system's known DLLs (bcrypt, winhttp, crypt32) would be loaded from
// beside an image that imported it, which is the player-writable install root. The layer loads
// such a DLL from System32 alone and calls it through pointers; the images import only known
// DLLs. Never freed: the functions are used until the process ends.
inline HMODULE LoadFromSystem32(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Looks up one function of module as its declared type; false when it is missing.
template <typename Function>
bool LookUpFunction(HMODULE module, const char* name, Function& function) {
  // GetProcAddress gives a generic function pointer; the declared type is the real one.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_WINDOWS_SYSTEM_LIBRARY_H_
