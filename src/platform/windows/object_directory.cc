// The Windows side of the object directory: there is none, and an object's name is checked and
// widened here.

#include "platform/windows/object_directory.h"

#include "base/refusal.h"
#include "platform/named_objects.h"
#include "platform/refusal_reason.h"
#include "platform/windows/wide.h"

namespace vornix::platform {
namespace {

constexpr char kLocalPrefix[] = "Local\\";

}  // namespace

bool WideObjectName(const std::string& object_name, std::wstring& wide) {
  const std::string prefix = kLocalPrefix;
  if (object_name.compare(0, prefix.size(), prefix) != 0 || object_name.size() == prefix.size()) {
    RefuseFor(RefusalReason::kObjectNameNotLocal, object_name);
    return false;
  }
  if (!WidenWtf8(object_name, wide)) {
    Refuse([&] { return "object name " + object_name + " is not WTF-8 text"; });
    return false;
  }
  return true;
}

// Windows keeps named objects in the session's own namespace: there is no directory to name.
bool ObjectDirectory(std::string&) { return false; }

std::vector<std::string> ObjectDirectoryPassedOver() { return {}; }

bool NamedObjectsAreFiles() { return false; }

bool ObjectPath(const std::string& object_name, std::string& path) {
  std::wstring wide;
  if (!WideObjectName(object_name, wide)) return false;
  // With no file behind the object, its checked name stands in for a path; a refused name leaves
  // path as it was.
  path = object_name;
  return true;
}

}  // namespace vornix::platform
