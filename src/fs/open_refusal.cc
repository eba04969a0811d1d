// The words of each OpenResult.

#include "fs/open_refusal.h"

#include "base/refusal.h"
#include "platform/file.h"

namespace vornix {

bool OpenForReadingOrRefuse(const std::string& path, platform::UniqueFileHandle& fd,
                            platform::FileStamp& stamp) {
  const char* reason = nullptr;
  switch (platform::OpenForReading(path, fd, stamp)) {
    case platform::OpenResult::kOpened:
      return true;
    case platform::OpenResult::kMissing:
      reason = "missing";
      break;
    case platform::OpenResult::kSymbolicLink:
      reason = "a symbolic link";
      break;
    case platform::OpenResult::kNotRegular:
      reason = "not a regular file";
      break;
    case platform::OpenResult::kFailed:
      reason = "unreadable";
      break;
  }
  Refuse([&] { return path + ": " + reason; });
  return false;
}

}  // namespace vornix
