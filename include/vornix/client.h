/*
 * The client side of the bootstrap's contract, for launchers, updaters and installers.
 *
 * Plain C, usable from C, C++ and any language with a foreign-function interface. Every call is
 * the bootstrap's own code: the same state file reader, the same invariants, the same lock and
 * the same backup rotation, so a program that uses these calls writes exactly what the bootstrap
 * reads. docs/contracts.md describes the files and names; docs/sdk.md shows how to use this.
 *
 * Paths are native byte strings (UTF-8 on Linux, WTF-8 on Windows), NUL-terminated. The install
 * root is the directory that holds the bootstrap executable. The names of the cross-process
 * objects are derived from the exact text the bootstrap takes from its own path, so every call
 * that takes the state lock or names it first resolves the root it is given to that spelling:
 * on Linux with realpath (absolute, every symbolic link resolved, no "." or "..", no trailing
 * '/'), as the kernel reports the bootstrap's path; on Windows with GetFullPathNameW (absolute,
 * "." and ".." resolved, '/' made '\', no trailing separator; links stay as they are, as in the
 * module path). A root that does not resolve to an existing directory (or resolves to '/') is
 * refused with VORNIX_ERROR_ROOT_UNRESOLVED, so every spelling of one install takes one lock.
 *
 * Threads: no call but vornix_report_launcher_ready keeps state between calls (it remembers the
 * event it signalled), apart from the reason of each thread's last failure
 * (vornix_last_failure_reason), and every call may be made from any thread, also
 * at the same time as others. Two threads that update the same install take turns on the state
 * lock just as two processes do. Calls that wait for the lock block only the calling thread: the
 * wait tries the lock again every few milliseconds and uses no signal, so no call of the library
 * changes a signal disposition or a signal mask of the host program (but for the instant in which
 * vornix_report_launcher_ready blocks SIGPIPE on the calling thread around its one write).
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
 * pending and bad. docs/sdk.md has a table per field of what the bootstrap does with it.
 *
 * The record grows only at its end. Every call that takes a vornix_state without a size reads and
 * writes these six fields and nothing beyond them, in every later 1.x library, so that a program
 * built against this header keeps working; a field added later is read with the calls that take
 * the caller's size (vornix_state_read_sized), and vornix_state_size tells which fields the
 * library in use knows. docs/sdk.md, "A record that grows", says why. */
typedef struct vornix_state {
  uint64_t current;  /* the version the bootstrap verifies and runs */
  uint64_t previous; /* the version it rolls back to when current fails; 0: none */
  /* the updater's "not yet confirmed" mark for current (vornix_state_promote sets it,
   * vornix_state_confirm clears it); a recovery from state.bak marks a pending version bad */
  uint64_t pending;
  uint64_t bad;      /* the version last marked bad, by a rollback or a recovery */
  uint64_t highest;  /* the largest version known; a recovery raises it to the highest signed one */
  uint32_t attempts; /* 0 to 2, the updater's own; the bootstrap only ever resets it to 0 */
} vornix_state;

/* The result of every call that can fail; the value names the step that failed. */
typedef enum vornix_status {
  VORNIX_OK = 0,
  VORNIX_ERROR_ARGUMENT = 1,         /* a null pointer or an empty root */
  VORNIX_ERROR_LOCK_TIMEOUT = 2,     /* the state lock was not taken within the time-out */
  VORNIX_ERROR_STATE_UNREADABLE = 3, /* state.txt is missing, damaged or unreadable */
  VORNIX_ERROR_CANCELLED = 4,        /* the change callback asked not to save */
  VORNIX_ERROR_INVARIANT_BROKEN = 5, /* the changed record breaks an invariant */
  VORNIX_ERROR_SAVE_FAILED = 6,      /* writing the state files failed */
  /* no launch event in the environment (VORNIX_LAUNCHER_EVENT unset or empty: not started by a
   * bootstrap), or the variable names no usable event */
  VORNIX_ERROR_NOT_SIGNALLED = 7,
  VORNIX_ERROR_VERSION_REFUSED = 8, /* the version would not pass the bootstrap's check */
  /* the launch event no longer exists: the bootstrap has stopped waiting (it saw the launcher end,
   * or it ended itself); a signal now is too late */
  VORNIX_ERROR_BOOTSTRAP_GONE = 9,
  /* the install root does not resolve to an existing directory (nothing was read or written) */
  VORNIX_ERROR_ROOT_UNRESOLVED = 10,
  VORNIX_ERROR_VERSION_BAD = 11,    /* the version is the one state.txt marks bad */
  VORNIX_ERROR_NOT_CURRENT = 12,    /* the version is not the current one, or another is pending */
  VORNIX_ERROR_VERSION_EXISTS = 13, /* versions/<n> exists already; nothing was moved */
  VORNIX_ERROR_MOVE_FAILED = 14,    /* flushing or moving the staged version failed */
  /* the trust statement does not verify against the root key built into this library, breaks
   * its format, has a serial below the lowest this build takes, or this library has no root key */
  VORNIX_ERROR_TRUST_REFUSED = 15,
  VORNIX_ERROR_TRUST_NOT_NEWER = 16, /* its serial is not above the installed statement's */
  /* the state lock cannot be made or opened at all, so nothing was waited for: no safe object
   * directory, one that fails its checks, or a lock file that cannot be opened */
  VORNIX_ERROR_LOCK_UNAVAILABLE = 17,
  /* (promote with a condition) the current version is not the one the caller named: another
   * updater was first; nothing was written */
  VORNIX_ERROR_CURRENT_CHANGED = 18,
  /* (promote) the version is not above highest and is not current: an older version, or one the
   * bootstrap has seen; a downgrade is promoted only when asked for by name
   * (VORNIX_PROMOTE_DOWNGRADE); nothing was written */
  VORNIX_ERROR_NOT_NEWER = 19,
  /* (promote) a start of this install is handing off to a launcher and could still roll back
   * whatever is current then; nothing was written: try again once the launcher is up */
  VORNIX_ERROR_HANDOFF_RUNNING = 20,
  /* another update of this install is running (it holds the updater lock) */
  VORNIX_ERROR_UPDATE_RUNNING = 21,
  /* the install has never been started: it has neither state.txt nor state.bak (the record is
   * the one its first start will use when read with vornix_state_read_install) */
  VORNIX_ERROR_NOT_STARTED = 22,
  /* the staged tree, or the directory that holds it, is owned by another user than this one and
   * root, or another user can write it (mode bits, access lists); nothing was moved */
  VORNIX_ERROR_STAGED_UNSAFE = 23,
  /* state.txt holds the new record, but state.bak could not be made to hold what a recovery
   * needs (see the call); the call may be made again */
  VORNIX_ERROR_BACKUP_FAILED = 24,
  /* vornix_update_run did not update: the result's message says why in one line; the install
   * starts as before, and the next call goes on from what was already fetched */
  VORNIX_ERROR_UPDATE_FAILED = 25,
  VORNIX_ERROR_UPDATE_CANCELLED = 26 /* the caller cancelled the update */
} vornix_status;

/* A short English text for a status ("the state lock was not taken in time", ...); never NULL,
 * never to be freed. */
const char* vornix_status_text(vornix_status status);

/* The version of this library ("1.0.0"), the same that every tool prints with --version. */
const char* vornix_client_version(void);

/* Why the last call of this library that failed on the calling thread failed, in the words the
 * library's tools print ("/games/x/versions/2/resources/app.asar: size is 1025, expected 1024"):
 * the most specific reason the call met, or vornix_status_text of its status when it met none (for
 * vornix_update_run, its result's message, or why its update could not begin). Every call that
 * returns a vornix_status keeps it (a failure sets it, VORNIX_OK clears it), and so does
 * vornix_state_lock_path (0 is its failure); the calls that cannot fail (vornix_status_text,
 * vornix_client_version, vornix_state_defaults, vornix_state_broken_invariant,
 * vornix_state_size, vornix_update_staging_path, vornix_update_end) and this one leave it as it is.
 * Each thread has its own: a call on another thread never changes it. A reason is kept to its first
 * 4095 bytes. Copies it as snprintf would, at most size bytes into buffer, NUL included, cut short
 * between two characters when it does not fit; a NULL buffer or a size of 0 asks for the length
 * alone. Returns its length without the NUL: 0 after a call that succeeded, or before any call
 * failed. The text is bytes as the library's paths are (UTF-8 on Linux, WTF-8 on Windows) around
 * English in ASCII. */
size_t vornix_last_failure_reason(char* buffer, size_t size);

/* For a launcher: tells the bootstrap that started this process that the launcher is up, by
 * signalling the launch event named in the environment variable VORNIX_LAUNCHER_EVENT. Writes
 * nothing but that signal. Returns:
 *   VORNIX_OK                    signalled: the bootstrap counts the launcher as up and exits 0;
 *   VORNIX_ERROR_NOT_SIGNALLED   the variable is not set or empty (the launcher was started by
 *                                hand), or it names no usable event;
 *   VORNIX_ERROR_BOOTSTRAP_GONE  the event no longer exists: the bootstrap stopped waiting.
 * A second call in the same process, once one has returned VORNIX_OK for the same event, returns
 * VORNIX_OK again at once and touches nothing, however long after (the bootstrap removes the
 * event when it has seen the signal, so a real second signal would succeed or fail by timing
 * alone). A call after a failure tries again. It reads the process environment: do not change
 * the environment on another thread at the same time. */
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
 * state.bak on its next start. An install that was never started (neither state.txt nor
 * state.bak) gives VORNIX_ERROR_NOT_STARTED; vornix_state_read_install reads it as its first
 * start will. A root that does not resolve gives VORNIX_ERROR_ROOT_UNRESOLVED. */
vornix_status vornix_state_read(const char* root, uint32_t timeout_ms, vornix_state* state);

/* The size of the record this library knows: sizeof(vornix_state) of the header it was built
 * with. A program built against a later header, whose vornix_state is larger, learns from it
 * which of its fields the library in use fills. */
size_t vornix_state_size(void);

/* vornix_state_read for a record of state_size bytes (pass sizeof(vornix_state)): stores every
 * field this library knows that lies wholly within state_size, and leaves the caller's other
 * bytes as they were, so a record from a later header keeps the values it was given for the
 * fields this library does not know (fill it with the defaults first). A state_size below the
 * six fields above gives VORNIX_ERROR_ARGUMENT. */
vornix_status vornix_state_read_sized(const char* root, uint32_t timeout_ms, vornix_state* state,
                                      size_t state_size);

/* Changes the record in place; return 0 to save it, anything else to leave the files as they
 * are. Called with the state lock held, so keep it short and do not call back into this
 * library's state functions for the same install from it. state is the library's whole record
 * (vornix_state_size bytes): a field it does not know is saved as it was read. */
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
 * leaves them as a crash at that step would. A root that does not resolve gives
 * VORNIX_ERROR_ROOT_UNRESOLVED. */
vornix_status vornix_state_update(const char* root, uint32_t timeout_ms,
                                  vornix_state_change_fn change, void* user, vornix_state* saved);

/* Whether the bootstrap would run version `sequence` of the install: the baseline (1) when its
 * game client is present; any other when its manifest is signed with the key built into this
 * library (or a key the install's trust statement lists, up to its cap) and every listed file has
 * the listed size and SHA-256. Reads only, takes no lock, so the root's spelling does not matter
 * here. VORNIX_OK or VORNIX_ERROR_VERSION_REFUSED. */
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
 * A root that does not resolve gives VORNIX_ERROR_ROOT_UNRESOLVED. docs/contracts.md gives the
 * format. */
vornix_status vornix_trust_install(const char* root, uint32_t timeout_ms, const void* statement,
                                   size_t statement_size, const void* signature,
                                   size_t signature_size);

/* The path of the state lock's file for the install, for programs that take the lock themselves
 * (flock from a shell). Writes at most size bytes, NUL included, into buffer. Returns the length
 * of the path without its NUL, or 0 when the object directory is unusable or the root does not
 * resolve; a result of size or
 * more means the buffer was too small and holds nothing useful. Creates the object directory
 * when it is missing, nothing else. On Windows the lock is a named mutex with no file: the result
 * is the mutex's name ("Local\VornixMicroClient-state-<hash>", UTF-8), for CreateMutexW, and
 * nothing is created. */
size_t vornix_state_lock_path(const char* root, char* buffer, size_t size);

/* The updater's protocol (docs/sdk.md shows the whole sequence): stage a version beside
 * versions/, verify it there, move it into place, promote it, and let its launcher confirm it.
 * A promoted version is current and pending at once; pending is the "not yet confirmed" mark. */

/* Checks a version directory that is not under versions/ yet (a staging directory in the install
 * root, on the same file system as versions/): its manifest must be signed with the key built
 * into this library (or, when the directory that holds it has a trust statement, with a key the
 * statement lists, up to its cap) and name `sequence` (at least 2: the baseline is never staged),
 * every listed file must have the listed size and SHA-256, and its launcher.exe must be a program
 * this user can start (the bootstrap starts it without a check of its own: a copy that lost its
 * execute bit would fail at the start and be rolled back). Reads only. VORNIX_OK,
 * VORNIX_ERROR_VERSION_REFUSED, or VORNIX_ERROR_ARGUMENT for a null or empty directory or a
 * sequence below 2. */
vornix_status vornix_verify_staged_version(const char* directory, uint64_t sequence);

/* Moves the staged version directory into place as versions/<sequence> of the install, only when
 * nothing is at that path: first every file and directory of the staged tree is flushed, then
 * versions/ is made when missing, then the directory is renamed without replacing anything and
 * the directories on both sides are flushed, so that versions/<sequence> appears whole or not at
 * all, also after a power cut. The staged manifest must be signed and name the sequence (its
 * files are not hashed again: promoting checks them in place). Takes no lock.
 *   VORNIX_OK                     the version is at versions/<sequence>; directory is gone;
 *   VORNIX_ERROR_VERSION_EXISTS   something is at versions/<sequence>; nothing was moved;
 *   VORNIX_ERROR_VERSION_REFUSED  the staged manifest is not signed or names another sequence;
 *   VORNIX_ERROR_STAGED_UNSAFE    an entry of the tree, the staged directory or the directory
 *                                 that holds it is owned by another user than this one and root,
 *                                 or can be written by anyone but its owner (mode bits, which
 *                                 bound every access list on Linux; owner and access list on
 *                                 Windows): once promoted it would run that user's code;
 *   VORNIX_ERROR_MOVE_FAILED      flushing the tree, making versions/ or the rename failed (the
 *                                 staging directory gone or changed, another file system, no
 *                                 rights; the refusal names the step); when the rename was done
 *                                 and a flush after it failed, the version may be in place:
 *                                 check with vornix_verify_version;
 *   VORNIX_ERROR_ROOT_UNRESOLVED, and VORNIX_ERROR_ARGUMENT for a null or empty path, a
 *   directory that is not a real directory (a symbolic link is refused) or a sequence below 2. */
vornix_status vornix_place_staged_version(const char* root, const char* directory,
                                          uint64_t sequence);

/* Records version `sequence` (not 0) as the new current version under the state lock (waited for
 * at most timeout_ms), after checking it in place as the bootstrap will (the hash before the
 * lock, see vornix_state_promote_if): current := sequence, pending := sequence (not yet
 * confirmed), highest raised to it, attempts := 0, and the old current becomes previous, the
 * version to roll back to, when it was confirmed. An old current that was itself still pending,
 * or that a recovery marked bad, is not kept as previous: previous stays the last confirmed
 * version. The record is checked against the invariants and saved with the rotation, as
 * vornix_state_update does. This is vornix_state_promote_if with no condition and no flags, and
 * keeps all of its rules.
 *   VORNIX_OK                     saved (when sequence is current already, the same record is
 *                                 saved again); *saved, when not NULL, holds the record in
 *                                 state.txt;
 *   VORNIX_ERROR_VERSION_BAD      sequence is the version state.txt marks bad, or one the library
 *                                 has seen marked bad before: it failed, and is not tried again
 *                                 (publish a new sequence);
 *   VORNIX_ERROR_NOT_NEWER        it is at or below highest and not current;
 *   VORNIX_ERROR_HANDOFF_RUNNING  a start was still handing off to a launcher after timeout_ms;
 *   VORNIX_ERROR_VERSION_REFUSED  it would not pass the bootstrap's check, or changed after it was
 *                                 hashed;
 *   VORNIX_ERROR_BACKUP_FAILED    see vornix_state_promote_if;
 *   and the codes of vornix_state_update (VORNIX_ERROR_ARGUMENT also for sequence 0). */
vornix_status vornix_state_promote(const char* root, uint32_t timeout_ms, uint64_t sequence,
                                   vornix_state* saved);

/* The flags of vornix_state_promote_if. */
/* Promote a version at or below highest (an older version, or one a recovery found) on purpose:
 * the caller names the version it goes back to. A version marked bad is refused all the same. */
#define VORNIX_PROMOTE_DOWNGRADE 0x1u

/* vornix_state_promote with the rules an updater racing another needs, and the one every promote
 * keeps (vornix_state_promote is this call with expected_current 0 and no flags):
 *   - expected_current, when not 0, is a compare-and-set: the promote is made only while current
 *     is still that version (VORNIX_ERROR_CURRENT_CHANGED otherwise; nothing is written);
 *   - a version at or below highest that is not current is refused (VORNIX_ERROR_NOT_NEWER)
 *     unless flags hold VORNIX_PROMOTE_DOWNGRADE, so that an older updater never replaces a newer
 *     version; highest itself may be promoted when the bootstrap never marked it bad (a promote
 *     that a recovery forgot, or a version it found);
 *   - a version the bootstrap has rolled back from or marked bad, whether or not it is still the
 *     one in bad, is refused (VORNIX_ERROR_VERSION_BAD), downgrade or not: the library keeps the
 *     versions it has seen marked bad in rolled-back.txt in the install root;
 *   - previous only ever receives a confirmed version that is not bad: the old current when it
 *     is neither pending nor bad (a recovery marks a pending version bad and clears pending);
 *     otherwise previous stays as it was, or becomes 0 when that one is bad;
 *   - while a start of this install is handing off to a launcher, the promote waits, within
 *     timeout_ms, and then gives VORNIX_ERROR_HANDOFF_RUNNING: the start's second attempt would
 *     mark bad whatever is current when its launcher fails;
 *   - the version is hashed before the state lock is taken, so no start waits for the hash;
 *     under the lock only its signed manifest is read again and every listed file's size and
 *     times compared with those hashed (a change gives VORNIX_ERROR_VERSION_REFUSED);
 *   - after the save, state.bak must read back and must not hold the version as pending (a
 *     recovery from it would mark the version bad): the save is made again, at most twice, else
 *     VORNIX_ERROR_BACKUP_FAILED; a promote of the version that is current already saves the
 *     record again, without the rotation, so that a promote whose last flush failed
 *     (VORNIX_ERROR_SAVE_FAILED) is made durable by calling it again. */
vornix_status vornix_state_promote_if(const char* root, uint32_t timeout_ms, uint64_t sequence,
                                      uint64_t expected_current, uint32_t flags,
                                      vornix_state* saved);

/* Confirms version `sequence`, the current one, once its launcher has run well (docs/sdk.md says
 * when): under the state lock, pending := 0 and attempts := 0, and bad := 0 when bad names it.
 * The record is saved twice, so that state.bak holds the confirmed record too: after one save
 * state.bak would still hold the pending one, and a recovery from it (a damaged state.txt) would
 * mark the confirmed version bad. A crash between the two saves leaves that window open until the
 * next confirm, which always saves twice; confirming a confirmed version is harmless. After the
 * saves state.bak must read back with the confirmed record: a save skips its rotation when
 * state.txt does not read back at that moment (a passing read failure), so the record is saved
 * again, at most three times in all, else VORNIX_ERROR_BACKUP_FAILED (state.txt holds the
 * confirmed record; call again). The version is no longer one that was marked bad.
 *   VORNIX_OK                 confirmed; *saved, when not NULL, holds the record in state.txt;
 *   VORNIX_ERROR_NOT_CURRENT  sequence is not current (the bootstrap rolled back from it, or
 *                             another version was promoted) or another version is pending;
 *                             nothing was written;
 *   and the codes of vornix_state_update (VORNIX_ERROR_ARGUMENT also for sequence 0). */
vornix_status vornix_state_confirm(const char* root, uint32_t timeout_ms, uint64_t sequence,
                                   vornix_state* saved);

/* Where the state that vornix_state_read_install gives comes from. */
typedef enum vornix_state_origin {
  VORNIX_ORIGIN_STATE_FILE = 0,  /* state.txt, as the next start reads it */
  VORNIX_ORIGIN_FIRST_START = 1, /* a fresh install: the record its first start will save */
  VORNIX_ORIGIN_RECOVERY = 2     /* state.txt is refused: the record the next start recovers */
} vornix_state_origin;

/* vornix_state_read for every install that a start can run: where state.txt reads back, its
 * record (VORNIX_ORIGIN_STATE_FILE); on a fresh install (neither state.txt nor state.bak) and
 * where state.txt is refused, the record that the next start's recovery will save: state.bak or
 * the defaults, a pending version marked bad, highest raised to the highest signed version
 * (VORNIX_ORIGIN_FIRST_START or VORNIX_ORIGIN_RECOVERY). Writes nothing. A root without the
 * baseline's three files, which no start can recover, gives VORNIX_ERROR_STATE_UNREADABLE. origin
 * may be NULL. */
vornix_status vornix_state_read_install(const char* root, uint32_t timeout_ms, vornix_state* state,
                                        vornix_state_origin* origin);

/* vornix_state_read_install for a record of state_size bytes, filled as vornix_state_read_sized
 * fills it. */
vornix_status vornix_state_read_install_sized(const char* root, uint32_t timeout_ms,
                                              vornix_state* state, size_t state_size,
                                              vornix_state_origin* origin);

/* One updater per install. An update holds the install's updater lock from begin to end, and with
 * it the staging place <root>/staging, which this library makes (mode 0700 on Linux) and which no
 * other update uses meanwhile: download into <root>/staging/<n>, then verify, place and promote.
 * Only an updater that holds the lock writes under staging/.
 *   VORNIX_OK                    *update holds the lock; end it with vornix_update_end;
 *   VORNIX_ERROR_UPDATE_RUNNING  another update holds the lock after timeout_ms ("another update
 *                                is running");
 *   VORNIX_ERROR_LOCK_UNAVAILABLE  the lock cannot be made (no safe object directory, or one
 *                                that fails its checks);
 *   VORNIX_ERROR_STAGED_UNSAFE   <root>/staging is not a directory of this user (or root) that
 *                                only its owner can write, or cannot be made;
 *   VORNIX_ERROR_ROOT_UNRESOLVED, VORNIX_ERROR_ARGUMENT.
 * On Windows the lock is a named mutex: end the update on the thread that began it. The lock is
 * let go when the process ends, however it ends. */
typedef struct vornix_update vornix_update;
vornix_status vornix_update_begin(const char* root, uint32_t timeout_ms, vornix_update** update);

/* The staging place of the update, <root>/staging with the root resolved; as
 * vornix_state_lock_path: the length without the NUL, at most size bytes written, 0 for a NULL
 * update. */
size_t vornix_update_staging_path(const vornix_update* update, char* buffer, size_t size);

/* Lets the updater lock go and frees the update; NULL does nothing. */
void vornix_update_end(vornix_update* update);

/* The updater: fetches the newest version of the install's channel (docs/publish.md) and
 * installs it with the calls above, fetching only what no installed version holds. */

/* What an update is doing, for a launcher's progress bar. */
typedef enum vornix_update_phase {
  VORNIX_UPDATE_CHECKING = 0,    /* the channel's pointer, the version's manifest and index */
  VORNIX_UPDATE_DOWNLOADING = 1, /* the chunks no installed file holds; bytes are network bytes */
  VORNIX_UPDATE_BUILDING = 2,    /* files copied or put together in the staging place */
  VORNIX_UPDATE_VERIFYING = 3,   /* the staged version checked as the bootstrap will */
  VORNIX_UPDATE_INSTALLING = 4   /* placed beside the other versions and promoted */
} vornix_update_phase;

/* Checking, verifying and installing have no byte counts (0 of 0): show the phase's name. */
typedef struct vornix_update_progress {
  vornix_update_phase phase;
  uint64_t bytes_done; /* of this phase */
  uint64_t bytes_total;
  uint64_t files_done;
  uint64_t files_total;
} vornix_update_progress;

/* Called on one of the update's threads, one call at a time, at most every 100 ms within a
 * phase and at each phase's start and end. Keep it short; it must not call vornix_update_run. */
typedef void (*vornix_update_progress_fn)(const vornix_update_progress* progress, void* user);

typedef struct vornix_update_result {
  int updated;            /* 1: a new version is current (pending); 0: none was installed */
  uint64_t from;          /* the current version before the call */
  uint64_t to;            /* the channel's newest version, 0 when it was not learned */
  uint64_t bytes_fetched; /* bytes received from the channel, metadata included */
  uint64_t bytes_copied;  /* bytes of files copied from installed versions */
  uint64_t bytes_reused;  /* bytes of changed files taken from their installed form */
  char message[512];      /* one line, NUL-terminated: what was done, or why not */
} vornix_update_result;

/* Updates the install at root to the newest version of its channel, in one call (it begins and
 * ends an update itself: do not call it between vornix_update_begin and vornix_update_end on the
 * same install). channels lists the channel's
 * addresses (http://, https:// or file://), tried in this order (a CDN first, the origin last);
 * with channel_count 0 they are read from root's channel.txt (one per line, written by the
 * installer), else the address the library was built with is used. The signed pointer is judged
 * first (signature under the install's trust rule, expiry, serial not below the last one this
 * install accepted, recorded in channel-serial.txt), then the version's manifest, before any
 * file is fetched; files an installed version holds are copied, a changed file reuses the chunks
 * its installed form shares, and every byte fetched is bounded by the manifest and checked
 * against its digest. The call holds the updater lock (vornix_update_begin) throughout and
 * writes only in its staging place, <root>/staging (the version in staging/<n>, fetched chunks in
 * staging/chunks), until the staged version verifies; then it is placed
 * (vornix_place_staged_version) and promoted only while the current version is still the one it
 * started from (vornix_state_promote_if), and the launcher of the new version confirms it as
 * usual. A kill, power cut or full disk at any step leaves the install starting as before; the
 * next call goes on from what the staging place holds. cancel, when not NULL, is read while the
 * update runs: set it to non-zero from any thread (with an atomic store) to end the update soon
 * after. progress may be NULL. VORNIX_OK                      updated (result->updated 1), or
 * already the newest (0); VORNIX_ERROR_UPDATE_FAILED     result->message says why;
 *   VORNIX_ERROR_UPDATE_RUNNING    another update of this install is under way;
 *   VORNIX_ERROR_UPDATE_CANCELLED  cancelled; what was fetched is kept for the next call;
 *   VORNIX_ERROR_ARGUMENT          a null root or result, or channels NULL with a count. */
vornix_status vornix_update_run(const char* root, const char* const* channels, size_t channel_count,
                                vornix_update_progress_fn progress, void* user, const int* cancel,
                                vornix_update_result* result);

/* Once the current version is confirmed (not pending), removes the versions below it other than
 * previous, the baseline and the keep_extra newest of the rest, so that old versions do not fill
 * the disk; versions above current are left (one may await its promote). *removed, when not NULL,
 * is the number of versions removed. VORNIX_OK (also when nothing was to be removed, or the
 * current version is still pending), VORNIX_ERROR_LOCK_TIMEOUT, VORNIX_ERROR_STATE_UNREADABLE,
 * VORNIX_ERROR_MOVE_FAILED when a version could not be removed whole (it no longer verifies;
 * call again), VORNIX_ERROR_ROOT_UNRESOLVED. */
vornix_status vornix_update_prune(const char* root, unsigned keep_extra, size_t* removed);

#ifdef __cplusplus
}
#endif

#endif /* VORNIX_CLIENT_H_ */
