#include "manifest/path_rules.h"

#include <string_view>

#include "fs/hex.h"
#include "fs/install_files.h"

namespace vornix {
namespace {

enum class PathRule {
  kSafe,
  kEmpty,
  kTooLong,
  kLeadingSlash,
  kTrailingSlash,
  kEmptyComponent,
  kDotComponent,
  kDotDotComponent,
  kComponentEndsWithDot,
  kBadCharacter,
  kDeviceName,
  kManifestFile,
};

// What CheckPath found wrong, with the component or byte that broke the rule.
struct PathFinding {
  // The defaults describe an accepted path. component is a view into the string given to
  // CheckPath, so a finding must not outlive that string.
  PathRule rule = PathRule::kSafe;
  std::string_view component;
  char byte = 0;
};

PathFinding Found(PathRule rule, std::string_view component = {}, char byte = 0) {
  PathFinding finding;
  finding.rule = rule;
  finding.component = component;
  finding.byte = byte;
  return finding;
}

// Plain range tests do not depend on the C locale, and they refuse a byte from 0x80 up whether
// char is signed or not.
bool IsComponentCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Expects a stem already in upper case. The digit runs from 1 to 9, so "COM1" matches and "COM0"
// does not.
bool IsDeviceStem(std::string_view stem) {
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.substr(0, 3) == "COM" || stem.substr(0, 3) == "LPT") &&
         stem[3] >= '1' && stem[3] <= '9';
}

// The one implementation of the rules; IsSafeManifestPath and ManifestPathProblem both read it.
PathFinding CheckPath(const std::string& path) {
  if (path.empty()) return Found(PathRule::kEmpty);
  if (path.size() > kMaxManifestPathLength) return Found(PathRule::kTooLong);
  if (path.front() == '/') return Found(PathRule::kLeadingSlash);
  if (path.back() == '/') return Found(PathRule::kTrailingSlash);

  const std::string_view whole(path);
  size_t start = 0;
  while (start < whole.size()) {
    size_t slash = whole.find('/', start);
    if (slash == std::string_view::npos) slash = whole.size();
    const std::string_view component = whole.substr(start, slash - start);
    start = slash + 1;

    if (component.empty()) return Found(PathRule::kEmptyComponent);
    if (component == ".") return Found(PathRule::kDotComponent, component);
    if (component == "..") return Found(PathRule::kDotDotComponent, component);
    if (component.back() == '.') return Found(PathRule::kComponentEndsWithDot, component);
    for (char c : component) {
      if (!IsComponentCharacter(c)) return Found(PathRule::kBadCharacter, component, c);
    }
    // Only the stem up to the first dot matters, and it is at most four characters when it can be
    // a device name, so upper-casing a small fixed buffer is enough.
    const size_t dot = component.find('.');
    const std::string_view stem = component.substr(0, dot);
    if (stem.size() == 3 || stem.size() == 4) {
      char upper[4];
      for (size_t i = 0; i < stem.size(); ++i) upper[i] = AsciiUpper(stem[i]);
      if (IsDeviceStem(std::string_view(upper, stem.size()))) {
        return Found(PathRule::kDeviceName, component);
      }
    }
  }

  if (path.size() == 12) {
    char lower[12];
    for (size_t i = 0; i < 12; ++i) lower[i] = AsciiLower(path[i]);
    const std::string_view lowered(lower, 12);
    if (lowered == kManifestFile || lowered == kSignatureFile)
      return Found(PathRule::kManifestFile);
  }
  return Found(PathRule::kSafe);
}

std::string ByteName(char c) {
  // Without the cast, a byte from 0x80 up would be negative where char is signed. A space lies
  // just below the printable range used here and comes out as "byte 0x20".
  const unsigned char byte = static_cast<unsigned char>(c);
  std::string name;
  if (byte >= 0x21 && byte <= 0x7E) {
    name.append(1, '\'').append(1, c).append(1, '\'');
  } else {
    name += "byte 0x";
    AppendLowercaseHex(&byte, 1, name);
  }
  return name;
}

}  // namespace

bool IsSafeManifestPath(const std::string& path) { return CheckPath(path).rule == PathRule::kSafe; }

std::string ManifestPathProblem(const std::string& path) {
  const PathFinding finding = CheckPath(path);
  std::string component = "\"";
  component.append(finding.component).append("\"");
  switch (finding.rule) {
    case PathRule::kSafe:
      return "";
    case PathRule::kEmpty:
      return "is empty";
    case PathRule::kTooLong:
      return "is " + std::to_string(path.size()) + " bytes long, more than " +
             std::to_string(kMaxManifestPathLength);
    case PathRule::kLeadingSlash:
      return "begins with \"/\"";
    case PathRule::kTrailingSlash:
      return "ends with \"/\"";
    case PathRule::kEmptyComponent:
      return "has an empty component";
    case PathRule::kDotComponent:
      return "has a \".\" component";
    case PathRule::kDotDotComponent:
      return "has a \"..\" component";
    case PathRule::kComponentEndsWithDot:
      return "has a component ending in a dot: " + component;
    case PathRule::kBadCharacter:
      return "has " + ByteName(finding.byte) +
             ", which is not an ASCII letter, digit, \"_\", \"-\" or \".\"";
    case PathRule::kDeviceName:
      return "has a component named after a device: " + component;
    case PathRule::kManifestFile:
      return "names the manifest's own file";
  }
  return "";
}

}  // namespace vornix
