// The manifest's text as the publisher's tool writes it, line for line in the order the parser
// reads.

#include "publisher/writer.h"

namespace vornix {

std::string FormatManifest(const Manifest& manifest) {
  return FormatManifest(manifest, kBootstrapVersion);
}

std::string FormatManifest(const Manifest& manifest, uint64_t min_bootstrap) {
  std::string text;
  // Header lines and a file line of the longest path, largest size and a digest stay well under
  // this, so the text grows once in the usual case.
  text.reserve(128 + manifest.entries.size() * 96);
  text += "VORNIX-UPDATE-1\n";
  text += "product=vornix-microclient\n";
  text += "channel=stable\n";
  text += "platform=win-x86\n";
  text += "sequence=" + std::to_string(manifest.sequence) + "\n";
  text += "version=" + manifest.version + "\n";
  text += "min_bootstrap=" + std::to_string(min_bootstrap) + "\n";
  for (const ManifestEntry& entry : manifest.entries) {
    text += "file=";
    text += entry.path;
    text += '\t';
    text += std::to_string(entry.size);
    text += '\t';
    text += entry.sha256;
    text += '\n';
  }
  return text;
}

}  // namespace vornix
