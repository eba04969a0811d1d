#ifndef VORNIX_TESTS_SUPPORT_OWNER_ALONE_H_
#define VORNIX_TESTS_SUPPORT_OWNER_ALONE_H_

// What "its owner's alone" means for a file on each platform, for the tests of secret files.

#include <memory>
#include <string>

namespace vornix::testing {

// For its lifetime, new files of this process get the most open default the system has: umask 0
// on Linux; on Windows, where a new file takes its directory's access list, nothing changes.
class OpenCreationDefaults {
 public:
  OpenCreationDefaults();
  ~OpenCreationDefaults();
  OpenCreationDefaults(const OpenCreationDefaults&) = delete;
  OpenCreationDefaults& operator=(const OpenCreationDefaults&) = delete;

 private:
  unsigned previous_ = 0;
};

// Expects the file at path to be its owner's alone: mode 0600 on Linux; on Windows an access list
// protected from inheritance, owned by this user, with one entry that grants this user alone.
// False, with why, when the system keeps no access list with the file to check (Wine derives one
// from the Unix mode).
bool ExpectOwnerAlone(const std::string& path, std::string& why);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_OWNER_ALONE_H_
