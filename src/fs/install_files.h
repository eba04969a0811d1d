#ifndef VORNIX_FS_INSTALL_FILES_H_
#define VORNIX_FS_INSTALL_FILES_H_

// The names of the files and folders an install holds, in its root and in each version
// directory: the one place they are spelt, in the lowest layer that builds paths, so that the
// state, the manifests, the updater, the client library and the tools all name the same file.

#include <array>

namespace vornix {

// The state record (state.txt) and its backup (state.bak), each written through a temporary name
// of its own that is never read as state.
inline constexpr char kStateFile[] = "state.txt";
inline constexpr char kStateBackupFile[] = "state.bak";
inline constexpr char kStateNewFile[] = "state.new";
inline constexpr char kStateBackupNewFile[] = "state.bak.new";

// The trust statement, trust.txt in the install root with its signature trust.sig (256 bytes,
// PKCS #1 v1.5 with SHA-256 over the exact bytes of trust.txt, made with the root key).
inline constexpr char kTrustStatementFile[] = "trust.txt";
inline constexpr char kTrustSignatureFile[] = "trust.sig";
// The file a crash between the two renames of an install leaves beside the new trust.sig: the
// new trust.txt under its temporary name (see InstallTrustStatement).
inline constexpr char kTrustStatementNewFile[] = "trust.new";
inline constexpr char kTrustSignatureNewFile[] = "trust.sig.new";

// The client library's memory of the versions it has seen marked bad, and its temporary name.
inline constexpr char kRolledBackFile[] = "rolled-back.txt";
inline constexpr char kRolledBackNewFile[] = "rolled-back.new";

// The channel's address the installer records in the install root: one address per line, the
// first tried first (a CDN, then the origin). Without it the build's default is used.
inline constexpr char kChannelAddressFile[] = "channel.txt";
// The serial of the last pointer this install accepted: a pointer with a lower one is refused.
inline constexpr char kChannelSerialFile[] = "channel-serial.txt";

// The updater's own staging place in the install root (<root>/staging/<n>), which only the holder
// of the updater lock writes under.
inline constexpr char kStagingDirectoryName[] = "staging";
// The folder of the version directories, versions/<sequence>.
inline constexpr char kVersionsDirectoryName[] = "versions";

// The signed manifest of every version but the baseline, in its version directory.
inline constexpr char kManifestFile[] = "manifest.txt";
inline constexpr char kSignatureFile[] = "manifest.sig";

// The programs every version holds: the game client, by whose presence alone the baseline may
// run, the launcher the bootstrap starts, and the updater.
inline constexpr char kGameClientFile[] = "vornix.tarnwick.exe";
inline constexpr char kLauncherFile[] = "launcher.exe";
inline constexpr char kUpdaterFile[] = "updater.exe";

// Recovery rebuilds the state only for an install whose baseline holds these, in this order.
inline constexpr std::array<const char*, 3> kBaselineFiles = {kGameClientFile, kLauncherFile,
                                                              kUpdaterFile};

}  // namespace vornix

#endif  // VORNIX_FS_INSTALL_FILES_H_
