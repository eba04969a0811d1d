#include "state/rolled_back.h"

#include <algorithm>
#include <string_view>

#include "base/refusal.h"
#include "fs/decimal.h"
#include "fs/file_io.h"
#include "fs/path.h"
#include "platform/file.h"

namespace vornix {
namespace {

constexpr char kHeader[] = "VORNIX-ROLLED-BACK-1\n";
constexpr uint64_t kMaxFileBytes = uint64_t{32} * 1024;

bool WriteRolledBack(const std::string& root, const std::vector<uint64_t>& versions) {
  std::string text = kHeader;
  for (uint64_t version : versions) text += DecimalU64(version) + "\n";
  const std::string path = JoinPath(root, kRolledBackFile);
  const std::string new_path = JoinPath(root, kRolledBackNewFile);
  platform::RemoveFile(new_path);
  if (!WriteNewFile(new_path, ByteBuffer(text.begin(), text.end())) ||
      !platform::MoveFileDurably(new_path, path)) {
    Refuse([&] { return path + " cannot be written"; });
    return false;
  }
  return true;
}

}  // namespace

bool ReadRolledBack(const std::string& root, std::vector<uint64_t>& versions) {
  versions.clear();
  const std::string path = JoinPath(root, kRolledBackFile);
  if (!platform::PathExists(path)) return true;
  ByteBuffer bytes;
  if (!ReadWholeFile(path, bytes, kMaxFileBytes)) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string_view header(kHeader);
  if (text.substr(0, header.size()) != header) {
    Refuse([&] {
      return path + ": line 1 is not " + std::string(header.substr(0, header.size() - 1));
    });
    return false;
  }
  size_t offset = header.size();
  std::vector<uint64_t> read;
  while (offset < text.size()) {
    const size_t end = text.find('\n', offset);
    uint64_t version = 0;
    if (end == std::string_view::npos ||
        ReadDecimal(text.substr(offset, end - offset), UINT64_MAX, LeadingZeros::kRefused,
                    version) != DecimalForm::kNumber ||
        version == 0) {
      Refuse([&] { return path + ": a line is not a version number"; });
      return false;
    }
    read.push_back(version);
    offset = end + 1;
  }
  versions = std::move(read);
  return true;
}

bool RememberRolledBack(const std::string& root, uint64_t version,
                        std::vector<uint64_t>& versions) {
  if (version == 0 || std::find(versions.begin(), versions.end(), version) != versions.end()) {
    return true;
  }
  versions.push_back(version);
  if (versions.size() > kMaxRolledBackVersions) {
    versions.erase(
        versions.begin(),
        versions.begin() + static_cast<std::ptrdiff_t>(versions.size() - kMaxRolledBackVersions));
  }
  return WriteRolledBack(root, versions);
}

bool ForgetRolledBack(const std::string& root, uint64_t version, std::vector<uint64_t>& versions) {
  const auto found = std::find(versions.begin(), versions.end(), version);
  if (found == versions.end()) return true;
  versions.erase(found);
  return WriteRolledBack(root, versions);
}

}  // namespace vornix
