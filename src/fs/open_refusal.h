#ifndef VORNIX_FS_OPEN_REFUSAL_H_
#define VORNIX_FS_OPEN_REFUSAL_H_

// An open for reading that says why it refused, shared by ReadWholeFile and Sha256FileHex: the
// platform's OpenResult given as the refusal reason that platform/refusal_reason.h words.

#include <string>

#include "platform/file.h"
#include "platform/unique_handle.h"

namespace vornix {

// platform::OpenForReading, with the file's stamp at the open, that says in words why it refused
// ("missing", "a symbolic link", "not a regular file", "unreadable"), for ReadWholeFile and
// Sha256FileHex alike.
bool OpenForReadingOrRefuse(const std::string& path, platform::UniqueFileHandle& fd,
                            platform::FileStamp& stamp);

}  // namespace vornix

#endif  // VORNIX_FS_OPEN_REFUSAL_H_
