#include "tools/common/tool_version.h"

#include "build_info.h"
#include "manifest/key_fingerprint.h"
#include "manifest/trust.h"

namespace vornix {

std::string ToolVersionText(const std::string& tool_name) {
  std::string text = tool_name + " " + kProjectVersion + "\n";
  const std::string fingerprint = EmbeddedKeyFingerprint();
  if (fingerprint.empty()) return text + "embedded key: none\n";
  text += "embedded key: " + fingerprint;
  if (IsDevelopmentKeyFingerprint(fingerprint)) text += " (development key: not for players)";
  text += "\n";
  // Only a build with a root key says so: one without prints what it always printed.
  size_t root_bytes = 0;
  if (const unsigned char* root = EmbeddedRootKey(root_bytes); root != nullptr) {
    text += "root key: " + KeyFingerprint(root, root_bytes) + "\n";
  }
  return text;
}

}  // namespace vornix
