// Feeds arbitrary bytes to IsSafeManifestPath and checks, by a second and plainer reading, that
// every accepted path is one that can be joined below a version directory without escaping it or
// naming a device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "manifest/path_rules.h"

namespace {

// Starts with one empty component and opens another at each '/', so empty ones are kept: "a//b"
// gives "a", "", "b", and "a/" ends in "".
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> components(1);
  for (char c : path) {
    if (c == '/') {
      components.emplace_back();
    } else {
      components.back() += c;
    }
  }
  return components;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const bool safe = vornix::IsSafeManifestPath(path);
  // Checked before the early return, so a refused path must also come with a non-empty problem
  // text.
  if (safe != vornix::ManifestPathProblem(path).empty()) abort();
  if (!safe) return 0;

  if (path.empty() || path.size() > vornix::kMaxManifestPathLength) abort();
  const std::string upper = Upper(path);
  // Compares the whole path in either case, so "sub/manifest.txt" does not abort here.
  if (upper == "MANIFEST.TXT" || upper == "MANIFEST.SIG") abort();
  for (const std::string& component : Split(path)) {
    // The empty() test must come first, since back() on an empty string is undefined.
    if (component.empty() || component == "." || component == ".." || component.back() == '.') {
      abort();
    }
    for (char c : component) {
      const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
      if (!allowed) abort();
    }
    // The stem ends at the first dot, so "nul.tar.gz" gives "NUL"; without a dot, find returns
    // npos and substr keeps the whole component.
    const std::string stem = Upper(component.substr(0, component.find('.')));
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
      if (stem == device) abort();
    }
    for (const char* prefix : {"COM", "LPT"}) {
      for (char digit = '1'; digit <= '9'; ++digit) {
        // Matches the whole stem: "com1.txt" aborts, "com10" does not.
        if (stem == std::string(prefix) + digit) abort();
      }
    }
  }
  return 0;
}
