// Each OpenResult as its RefusalReason.

#include "fs/open_refusal.h"

#include "platform/file.h"
#include "platform/refusal_reason.h"

namespace vornix {

bool OpenForReadingOrRefuse(const std::string& path, platform::UniqueFileHandle& fd,
                            platform::FileStamp& stamp) {
  using platform::RefusalReason;
  RefusalReason reason = RefusalReason::kUnreadable;
  switch (platform::OpenForReading(path, fd, stamp)) {
    case platform::OpenResult::kOpened:
      return true;
    case platform::OpenResult::kMissing:
      reason = RefusalReason::kMissing;
      break;
    case platform::OpenResult::kSymbolicLink:
      reason = RefusalReason::kSymbolicLink;
      break;
    case platform::OpenResult::kNotRegular:
      reason = RefusalReason::kNotRegularFile;
      break;
    case platform::OpenResult::kFailed:
      break;
  }
  platform::RefuseFor(reason, path);
  return false;
}

}  // namespace vornix
