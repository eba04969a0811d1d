#ifndef VORNIX_FS_OPEN_REFUSAL_H_
#define VORNIX_FS_OPEN_REFUSAL_H_

// The words for each way an open for reading can be refused, kept apart from the open itself so
// that the platform layer returns values and the words are written once.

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
