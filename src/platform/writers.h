#ifndef VORNIX_PLATFORM_WRITERS_H_
#define VORNIX_PLATFORM_WRITERS_H_

#include <string>
#include <vector>

namespace vornix::platform {

// Who other than the effective user and root can change what is at path (lstat: a symbolic link
// is judged as itself): one phrase per writer, such as "user 1001 (mallory)", "the members of
// group 4242 (players)" or "every user". A directory with the sticky bit keeps others from
// renaming or removing what they do not own, so its group and other write bits name nobody.
// False when path cannot be examined. Windows: access lists are not read; nobody is named.
bool OtherWriters(const std::string& path, std::vector<std::string>& writers);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_WRITERS_H_
