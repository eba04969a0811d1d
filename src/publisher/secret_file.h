#ifndef VORNIX_PUBLISHER_SECRET_FILE_H_
#define VORNIX_PUBLISHER_SECRET_FILE_H_

// The publisher's private key file, created readable by its owner alone; a file of its own
// because it is the one file whose access is set by the create, with one backend per platform.

#include <string>

namespace vornix::platform {

// Creates a new file at path readable and writable by its owner alone, writes bytes and flushes
// them. The access is given to the create itself, so the file is never readable by others, not
// even for a moment: on Linux the mode 0600 (narrowed further by the umask), on Windows a
// protected DACL with one ACE for the token's user, who is also made the owner. Fails when
// anything, a dangling symbolic link included, is at the path; on a failure after the create the
// file is removed.
bool WriteNewSecretFile(const std::string& path, const std::string& bytes);

}  // namespace vornix::platform

#endif  // VORNIX_PUBLISHER_SECRET_FILE_H_
