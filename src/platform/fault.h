#ifndef VORNIX_PLATFORM_FAULT_H_
#define VORNIX_PLATFORM_FAULT_H_

// The fault seam: a hook through which tests make the layer's calls fail, so that every failure
// path runs on both platforms without odd disks or machines.

namespace vornix::platform {

// The layer's calls that a test can make fail. File-system calls are the steps that a crash
// test counts.
enum class FaultCall {
  kOpen,     // any open or create of a file or directory
  kRead,     // one read; a failed read reports an error
  kReadEof,  // one read that returns 0 bytes as if the file had ended
  kWrite,    // one write
  kFsync,    // fsync of a file or a directory
  // One try of an fsync (of a file or a directory) fails with EINTR, as when a signal's handler
  // interrupts it; the call must then be tried again. No file-system step of its own (kFsync is
  // asked first). Linux only: Windows has no such interruption and never asks.
  kInterruptedFsync,
  kUnlink,
  kRename,  // a rename, or the link that puts a copy in place
  // Each try of MoveFileDurably, before it is made: the try is refused as Windows refuses a move
  // while another process holds one of the files open. Asked on both platforms, so that the
  // retry is tested on both; no file-system step of its own.
  kRenameHeldOpen,
  kCopy,           // one whole copy
  kStat,           // fstat, lstat, fstatat, and fchmod of a copy
  kListDirectory,  // the opening of a listing, and each entry read from it
  kCreateEvent,    // the making of a launch event (a FIFO, or CreateEventW)
  kRandom,         // a draw of random bytes (getrandom, BCryptGenRandom)
  kSpawn,          // the start of a process (posix_spawn, fork, CreateProcessW)
  kPidfdOpen,      // Linux only: the pidfd of a child just started
  // The making of a hash context, an algorithm provider or a key (OpenSSL or bcrypt), counted to
  // prove that none was made.
  kCryptoOpen,
  // The query of a file system's free room, which then reports it full (no free bytes, no free
  // files): a full disk foreseen where no small file system can be mounted (Wine).
  kFileSystemRoom,
  // Windows only: the file information of an opened file reports a reparse point. Wine can make
  // no reparse point, so this is how its refusal is tested there; Linux never asks.
  kReparsePoint,
};

// A test installs a hook; it sees every call above and returns true to make that call fail.
// The bootstrap never installs one, so each check costs one load and one branch.
using FaultHook = bool (*)(FaultCall call, void* context);

void SetFaultHook(FaultHook hook, void* context);

// True when the installed hook asks this call to fail.
bool InjectFault(FaultCall call);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_FAULT_H_
