#ifndef VORNIX_TESTS_SUPPORT_SPECIAL_FILES_H_
#define VORNIX_TESTS_SUPPORT_SPECIAL_FILES_H_

// Symbolic links, FIFOs and file identities where each platform can make them, a case that cannot
// be made being skipped and said so.

#include <string>

namespace vornix::testing {

// Makes a symbolic link at path to target (which need not exist). True only when a link now
// stands there: Wine's CreateSymbolicLinkW reports success and makes nothing, so a test that
// gets false skips the case and says so; the refusal is then tested through the fault seam.
bool MakeSymbolicLink(const std::string& target, const std::string& path);

// Makes a FIFO at path: true on Linux; Windows has no FIFO in the file system, so false there.
bool MakeFifo(const std::string& path);

// Which file is at path and when it was last written, as text that differs when the file was
// replaced or rewritten (Linux: device, inode and modification time; Windows: volume, file index
// and last write time). Empty, with a test failure, when it cannot be read.
std::string FileIdentity(const std::string& path);

// Whether a directory without write permission keeps this process from writing into it: not for
// root on Linux, and never on Windows, where a directory's read-only attribute is only a hint.
bool ReadOnlyDirectoriesRefuseWrites();

// Says, in the test's output, that a case was left out on this platform and why.
void NoteSkippedCase(const std::string& what, const std::string& why);

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SUPPORT_SPECIAL_FILES_H_
