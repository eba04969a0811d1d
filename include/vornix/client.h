/*
 * The client side of the bootstrap's contract, for launchers, updaters and installers.
 *
 * Plain C, usable from C, C++ and any language with a foreign-function interface. Every call is
 * the bootstrap's own code: the same state file reader, the same invariants, the same lock and
 * the same backup rotation, so a program that uses these calls writes exactly what the bootstrap
 * reads. docs/contracts.md describes the files and names; docs/sdk.md shows how to use this.
 *
 * Paths are native byte strings (UTF-8 on Linux, WTF-8 on Windows), NUL-terminated. The install
 * root is the directory that holds the bootstrap executable, with symbolic links resolved and no
 * trailing separator: the names of the cross-process objects are derived from its exact text, so a
 * root spelled another way takes another lock.
 *
 * Threads: no call keeps state between calls, and every call may be made from any thread, also
 * at the same time as others. Two threads that update the same install take turns on the state
 * lock just as two processes do. Calls that wait for the lock block only the calling thread; on
 * Linux the wait briefly unblocks and handles the real-time signal SIGRTMAX-2 on that thread.
 */
#ifndef VORNIX_CLIENT_H_
#define VORNIX_CLIENT_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How long the bootstrap itself waits for the state lock, in milliseconds. */
#define VORNIX_STATE_LOCK_TIMEOUT_MS 5000u

/* The state record of state.txt. A fresh install holds current 1, highest 1, the rest 0. The
 * invariants every state file holds: current and highest are not 0, attempts is at most 2, and
 * current, previous, pending and bad are each at most highest. 0 means "none" for previous,
 * pending and bad. */
typedef struct vornix_state {
  uint64_t current;  /* the version the bootstrap runs */
  uint64_t previous; /* the version it rolls back to */
  uint64_t pending;  /* a version recorded as pending by an updater */
  uint64_t bad;      /* the version last marked bad */
  uint64_t highest;  /* the largest version known */
  uint32_t attempts; /* a counter from 0 to 2 */
} vornix_state;

/* The result of every call that can fail; the value names the step that failed. */
typedef enum vornix_status {
  VORNIX_OK = 0,
  VORNIX_ERROR_ARGUMENT = 1, /* a null pointer or an empty root */
  /* the state lock was not taken within the time-out, or cannot be made at all (an object
   * directory that fails its checks) */
  VORNIX_ERROR_LOCK_TIMEOUT = 2,
  VORNIX_ERROR_STATE_UNREADABLE = 3, /* state.txt is missing, damaged or unreadable */
  VORNIX_ERROR_CANCELLED = 4,        /* the change callback asked not to save */
  VORNIX_ERROR_INVARIANT_BROKEN = 5, /* the changed record breaks an invariant */
  VORNIX_ERROR_SAVE_FAILED = 6,      /* writing the state files failed */
  VORNIX_ERROR_NOT_SIGNALLED = 7,    /* no launch event in the environment, or it is gone */
  VORNIX_ERROR_VERSION_REFUSED = 8,  /* the version would not pass the bootstrap's check */
  /* the trust statement does not verify against the root key built into this library, breaks
   * its format, or this library has no root key */
  VORNIX_ERROR_TRUST_REFUSED = 9,
  VORNIX_ERROR_TRUST_NOT_NEWER = 10 /* its serial is not above the installed statement's */
} vornix_status;

/* A short English text for a status ("the state lock was not taken in time", ...); never NULL,
 * never to be freed. */
const char* vornix_status_text(vornix_status status);

/* The version of this library ("1.0.0"), the same that every tool prints with --version. */
const char* vornix_client_version(void);

/* For a launcher: tells the bootstrap that started this process that the launcher is up, by
 * signalling the launch event named in the environment variable VORNIX_LAUNCHER_EVENT. Writes
 * nothing but that signal. VORNIX_OK once signalled (calling it again is harmless);
 * VORNIX_ERROR_NOT_SIGNALLED when the variable is not set or the event no longer exists because
 * the bootstrap has stopped waiting. It reads the process environment: do not change the
 * environment on another thread at the same time. */
vornix_status vornix_report_launcher_ready(void);

/* Fills the record with the defaults of a fresh install. */
void vornix_state_defaults(vornix_state* state);

/* NULL when the record satisfies every invariant, else a short English text naming the first
 * one it breaks ("previous is greater than highest"); never to be freed. */
const char* vornix_state_broken_invariant(const vornix_state* state);

/* Reads the install's state.txt exactly as the bootstrap does, under the state lock waited for at
 * most timeout_ms (VORNIX_STATE_LOCK_TIMEOUT_MS is what the bootstrap uses). Writes nothing. On
 * VORNIX_OK the record is filled; on any failure it is left as it was. A state.txt that the
 * bootstrap would refuse gives VORNIX_ERROR_STATE_UNREADABLE: the bootstrap rebuilds it from
 * state.bak on its next start. */
vornix_status vornix_state_read(const char* root, uint32_t timeout_ms, vornix_state* state);

/* Changes the record in place; return 0 to save it, anything else to leave the files as they
 * are. Called with the state lock held, so keep it short and do not call back into this
 * library's state functions for the same install from it. */
typedef int (*vornix_state_change_fn)(vornix_state* state, void* user);

/* The locked update: takes the state lock (waited for at most timeout_ms), reads the current
 * record from state.txt, lets change alter it, refuses a record that breaks an invariant, saves
 * it with the bootstrap's backup rotation and releases the lock. The save rotates a good
 * state.txt into state.bak, writes state.new, flushes it and renames it over state.txt, so a
 * crash at any point leaves state.txt or state.bak readable with the old or the new record.
 *
 * An install that has neither state.txt nor state.bak (a fresh install) starts from the defaults.
 * When only state.txt is unreadable, nothing is written (VORNIX_ERROR_STATE_UNREADABLE): the
 * bootstrap's recovery from state.bak comes first.
 *
 * On VORNIX_OK, and when saved is not NULL, *saved holds the record now in state.txt. Every
 * failure says which step failed; only VORNIX_ERROR_SAVE_FAILED may have changed files, and it
 * leaves them as a crash at that step would. */
vornix_status vornix_state_update(const char* root, uint32_t timeout_ms,
                                  vornix_state_change_fn change, void* user, vornix_state* saved);

/* Whether the bootstrap would run version `sequence` of the install: the baseline (1) when its
 * game client is present; any other when its manifest is signed with the key built into this
 * library and every listed file has the listed size and SHA-256. Reads only, takes no lock.
 * VORNIX_OK or VORNIX_ERROR_VERSION_REFUSED. An updater checks a version it has just written
 * before it records it. */
vornix_status vornix_verify_version(const char* root, uint64_t sequence);

/* For an updater: installs a trust statement (the bytes of trust.txt and of its 256-byte
 * signature trust.sig, as the publisher's tool made them) in the install root. Only a statement
 * that verifies against the root key built into this library and whose serial is higher than the
 * installed statement's is written (any serial replaces a statement that is missing or no longer
 * verifies); a lower or equal serial gives VORNIX_ERROR_TRUST_NOT_NEWER, anything else that does
 * not verify VORNIX_ERROR_TRUST_REFUSED, and nothing is written. Under the state lock (waited for
 * at most timeout_ms) both files are written under temporary names, flushed and renamed into
 * place, so a crash leaves the old statement or the new one in force. From the next check on, the
 * bootstrap, this library and the doctor trust the keys the statement lists, each up to its cap.
 * docs/contracts.md gives the format. */
vornix_status vornix_trust_install(const char* root, uint32_t timeout_ms, const void* statement,
                                   size_t statement_size, const void* signature,
                                   size_t signature_size);

/* The path of the state lock's file for the install, for programs that take the lock themselves
 * (flock from a shell). Writes at most size bytes, NUL included, into buffer. Returns the length
 * of the path without its NUL, or 0 when the object directory is unusable; a result of size or
 * more means the buffer was too small and holds nothing useful. Creates the object directory
 * when it is missing, nothing else. On Windows the lock is a named mutex with no file: the result
 * is the mutex's name ("Local\VornixMicroClient-state-<hash>", UTF-8), for CreateMutexW, and
 * nothing is created. */
size_t vornix_state_lock_path(const char* root, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* VORNIX_CLIENT_H_ */
