#ifndef VORNIX_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H_
#define VORNIX_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H_

// Small file systems for the tests of full disks, where the platform can mount them.

#include <cstdint>
#include <string>

namespace vornix::testing {

// Mounts a file system of at most `bytes` bytes and `inodes` files (a tmpfs) over directory, in a
// mount namespace of this test process's own, so that no mount outlives the process or is seen
// by other tests; what was in the directory is copied onto it first. False, with the reason in
// why, where no such mount can be made (not root, no right to mount, Windows).
bool MountSmallFileSystem(const std::string& directory, uint64_t bytes, uint64_t inodes,
                          std::string& why);
// Unmounts what MountSmallFileSystem put over directory.
void UnmountSmallFileSystem(const std::string& directory);

// Fills the file system that holds directory, with files in it named "filler-*": to the last
// byte but leave_bytes (a multiple of 4 KiB), or to the last inode. Fails the test when the file
// system will not run full.
void FillBytes(const std::string& directory, uint64_t leave_bytes = 0);
void FillInodes(const std::string& directory);

// The bytes that the files of a tree take on a file system of 4 KiB pages.
uint64_t TreeBytes(const std::string& directory);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H_
