#ifndef VORNIX_PLATFORM_WINDOWS_OBJECT_DIRECTORY_H_
#define VORNIX_PLATFORM_WINDOWS_OBJECT_DIRECTORY_H_

#include <string>

namespace vornix::platform {

// Windows-side helper of the named objects: portable code never includes this header.

// The kernel takes the name as it is; only a name outside the session's Local\ namespace, or one
// that is not WTF-8, is refused here, as on Linux. wide is the name in UTF-16.
bool WideObjectName(const std::string& object_name, std::wstring& wide);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_WINDOWS_OBJECT_DIRECTORY_H_
