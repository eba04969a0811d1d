#ifndef VORNIX_PLATFORM_FILE_H_
#define VORNIX_PLATFORM_FILE_H_

// The file service: the opens, reads, writes, flushes, renames and copies the layers above are made
// of, each with the platform's difference named at its declaration.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/unique_handle.h"

namespace vornix::platform {

// True when anything is at path, as lstat sees it: a symbolic link counts as present, as its
// own entry, whatever it points to.
bool PathExists(const std::string& path);

// Why an open for reading failed, so that callers can say it in words.
enum class OpenResult {
  kOpened,
  kMissing,       // nothing at the path, or a directory on the way is missing
  kSymbolicLink,  // the path itself is a symbolic link; it is never followed
  kNotRegular,    // a directory, FIFO, socket or device
  kFailed,        // any other error: no permission, no descriptors left, ...
};

// Opens a regular file for reading without following a symbolic link at the path. The open does
// not block on a FIFO, and anything but a regular file is refused after it. On Linux nothing
// stands for the read-only share mode: Sha256FileHex compares the file's stamp instead.
// fd is set only when the result is kOpened.
OpenResult OpenForReading(const std::string& path, UniqueFileHandle& fd);

// The parts of a file's status that show whether it changed.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  int64_t changed_seconds = 0;
  int64_t changed_nanoseconds = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// OpenForReading that also gives the opened file's stamp, as StatFile would right after the open
// (on Linux from the status the open already took); a stamp that cannot be had is kFailed.
OpenResult OpenForReading(const std::string& path, UniqueFileHandle& fd, FileStamp& stamp);

// The stamp of an open file (Linux: fstat); stamp is valid only on true.
bool StatFile(NativeHandle fd, FileStamp& stamp);

// Creates a new file with mode 0644 (before the umask) and opens it for writing; fails when
// anything, a dangling symbolic link included, is at the path. fd is set only on true.
bool CreateNewFile(const std::string& path, UniqueFileHandle& fd);

// One read of at most count bytes; bytes_read is 0 at the end of the file. Loops over chunks
// belong to the callers. bytes_read is valid only on true.
bool ReadSome(NativeHandle fd, uint8_t* buffer, size_t count, size_t& bytes_read);

// One read of at most count bytes from offset on, leaving the file position as it is undefined
// (Windows moves it, Linux does not); bytes_read is 0 at or past the end. Several threads may
// read one file at once this way. bytes_read is valid only on true.
bool ReadSomeAt(NativeHandle fd, uint64_t offset, uint8_t* buffer, size_t count,
                size_t& bytes_read);

// One write of at most count bytes; bytes_written may be less than count. Valid only on true.
bool WriteSome(NativeHandle fd, const uint8_t* data, size_t count, size_t& bytes_written);

// Writes all count bytes, one WriteSome after another; a write that takes nothing fails it.
bool WriteAll(NativeHandle fd, const uint8_t* data, size_t count);

// The file's data and metadata are on disk when this returns true (Linux: fsync; Windows:
// FlushFileBuffers).
bool SyncFile(NativeHandle fd);

// Gives an open file the execute permission wherever it has read permission (0644 becomes
// 0755), for a program that an updater put together from downloaded bytes. Windows: a program
// is known by its name and form, so there is nothing to change and this returns true.
bool MarkExecutable(NativeHandle fd);

// Removes the file (or symbolic link) at path; a directory is never removed.
bool RemoveFile(const std::string& path);

// Moves from over to, replacing a file there. The move stands for a write-through move: it is
// durable when this returns true (Linux: the directory is fsynced after the rename, and a failed
// directory fsync fails the move; Windows: MOVEFILE_WRITE_THROUGH). A move refused because another
// process holds one of the files open is tried again, at most kMoveAttempts times in all with
// kMoveRetryPauseMs between tries, as on Windows an on-access scanner or indexer holds for a moment
// each file that a save has just made, and the next save must replace it; every other failure fails
// at once.
bool MoveFileDurably(const std::string& from, const std::string& to);

// The bound on MoveFileDurably's tries: under a second of pauses, so that a save with two moves
// stays well inside the state lock's wait of another program, and long enough for a scanner to
// look at a small file and let go.
inline constexpr int kMoveAttempts = 20;
inline constexpr int kMoveRetryPauseMs = 50;

enum class FileMoveResult {
  kMoved,
  kHeldOpen,  // refused while another process holds from or to open; may pass by itself
  kFailed,
};

// One try of MoveFileDurably, nothing retried. Windows: MoveFileExW fails with
// ERROR_ACCESS_DENIED while another process holds the target open (whatever it shares) and with
// ERROR_SHARING_VIOLATION while one holds either file without sharing delete; both are kHeldOpen
// unless the target is a directory or read-only, which no wait mends. Linux: never kHeldOpen,
// since an open file never keeps a rename from replacing it.
FileMoveResult MoveFileDurablyOnce(const std::string& from, const std::string& to);

// Copies the regular file at from (a symbolic link there is refused) to to, failing when
// anything is already at to. The copy gets from's permission bits, is fsynced before it appears
// and appears whole or not at all: the bytes go into an unnamed temporary file in to's directory
// that is linked into place, and the directory is fsynced afterwards.
bool CopyFileNoReplace(const std::string& from, const std::string& to);

// The same copy through a uniquely named temporary file beside to (to's name, then
// kCopyTemporaryInfix and a unique tail), moved into place with a rename that never replaces, and
// removed on any failure. CopyFileNoReplace takes this way where the file system has no unnamed
// temporary files, and always on Windows; tests call it directly. On Windows the copy is written
// and flushed through the handle that created it and gets no attributes of from: the file is
// never opened again, so another program that holds it open, as on-access scanners and indexers
// hold each new file, cannot fail the copy before its move.
bool CopyFileNoReplaceViaTemporaryName(const std::string& from, const std::string& to);

// What a copy's temporary name puts after the target's name.
inline constexpr char kCopyTemporaryInfix[] = ".tmp-";

// Removes the temporary files that copies to directory's entries of these names left behind:
// a copy cut short by a crash, or one whose temporary file another program held open without
// sharing delete, so that it could not be removed. A copy to one of the names running meanwhile
// would lose its temporary file and fail, so only a caller that serialises those copies (as the
// state lock does for the state files) may call this.
void RemoveCopyLeftovers(const std::string& directory,
                         std::initializer_list<std::string_view> names);

// The byte loop of the copies above, on the layer's reads and writes: the rest of source is
// written to target, which is then flushed.
bool CopyBytesAndSync(NativeHandle source, NativeHandle target);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_FILE_H_
