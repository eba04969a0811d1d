/*
 * Builds, renews and checks an update channel, a directory of static files. Adding a version cuts
 * each file its signed manifest lists into chunks, stores the chunks not yet there under their
 * SHA-256, then puts the version directory in place and last signs a pointer to it, so nothing is
 * named before it exists. Signing the pointer again changes just its serial, expiry and signature.
 * Verification walks the other way, from the pointer and the signed manifests through the indexes
 * to the objects, and gathers problems instead of stopping at the first. The manifest, index and
 * pointer tie together by digests of exact bytes, and a manifest's entries and its index's chunk
 * lists pair up by position.
 */
#include <chrono>
#include <iostream>
#include <set>

#include "base/refusal.h"
#include "command_support.h"
#include "commands.h"
#include "fs/decimal.h"
#include "fs/hex.h"
#include "fs/install_files.h"
#include "fs/path.h"
#include "manifest/listed_file.h"
#include "manifest/manifest.h"
#include "manifest/signed_manifest.h"
#include "manifest/version_check.h"
#include "platform/crypto.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "publish_tool.h"
#include "publisher/rsa_signing.h"
#include "update/chunk_index.h"
#include "update/chunk_object.h"
#include "update/chunker.h"
#include "update/pointer.h"
#include "version_files.h"

namespace vornix::publish {
// A const array at namespace scope has internal linkage unless it is declared extern, so the
// keyword is what lets other sources of the tool refer to this text.
extern const char kChannelHelp[] =
    R"(usage: vornix-publish channel add CHANNEL DIR --private-key FILE [--expires-days N]
       vornix-publish channel sign-pointer CHANNEL --private-key FILE [--expires-days N]
       vornix-publish channel verify CHANNEL --public-key FILE

A channel is a directory of static files, to be copied as it is to any web server, CDN or object
store:
  pointer.txt, pointer.sig     the newest version, signed, with a serial and an expiry time
  versions/<n>/                manifest.txt and manifest.sig as signed, and index.txt
  objects/<2 hex>/<64 hex>     file contents in content-defined chunks, stored once, deflated

add           adds the signed version directory DIR (its manifest.sig must verify with the key
              of FILE) and, when it is the newest, points the pointer at it with the next serial.
              Only new objects are written.
sign-pointer  signs the pointer again with the next serial and a new expiry time; re-sign it
              before it expires, or players refuse the channel.
verify        checks the whole channel: the pointer's signature and expiry, every version's
              manifest signature and index, and every object's digest.

--expires-days N: the pointer expires N days from now (default 14).
Upload objects first, then versions/, then the pointer last (docs/publish.md).
)";

namespace {

// The help text above states this default in words, so the two have to change together.
constexpr uint64_t kDefaultExpiresDays = 14;
constexpr uint64_t kSecondsPerDay = 86400;

// Whole seconds since the system clock's epoch, the same scale as a pointer's expiry time, so the
// two can be compared and added to directly.
uint64_t Now() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

std::string MiB(uint64_t bytes) {
  const uint64_t tenths = (bytes * 10 + 512ULL * 1024) / (1024ULL * 1024);
  return DecimalU64(tenths / 10) + "." + DecimalU64(tenths % 10) + " MiB";
}

// Fills days with the default first, so a command line without the option succeeds with 14. On
// false, days is not to be used and error holds the sentence for the usage message.
bool ExpiresDays(const ParsedArguments& arguments, uint64_t& days, std::string& error) {
  days = kDefaultExpiresDays;
  auto found = arguments.options.find("expires-days");
  if (found == arguments.options.end()) return true;
  // The limit passed to the parser bounds the number from above only, so zero needs its own test;
  // a pointer signed for 0 days would have expired at once. A form such as "07" is refused for its
  // leading zero.
  if (ReadDecimal(found->second, 3650, LeadingZeros::kRefused, days) != DecimalForm::kNumber ||
      days == 0) {
    error = "--expires-days takes a number of days from 1 to 3650";
    return false;
  }
  return true;
}

// Writes bytes at path through a temporary name, so that a file of the channel is whole or
// absent (an upload of a half-written object would be served for ever).
bool WriteChannelFile(const std::string& path, const ByteBuffer& bytes) {
  const std::string temporary = path + ".tmp";
  // A run that stopped between the write and the move leaves this name behind. The result is not
  // checked, because normally there is nothing to remove.
  platform::RemoveFile(temporary);
  return WriteNewFile(temporary, bytes) && platform::MoveFileDurably(temporary, path);
}

// Reads the two files and no more: the callers parse the text and check the signature themselves,
// since they differ in what they do when either fails.
bool ReadPointerPair(const std::string& channel, ByteBuffer& text, ByteBuffer& signature) {
  return ReadWholeFile(JoinPath(channel, kPointerFile), text, kMaxPointerBytes) &&
         ReadWholeFile(JoinPath(channel, kPointerSignatureFile), signature, kSignatureBytes);
}

// Signs the formatted pointer and writes the pair. The bytes signed are the same buffer that is
// written, so the signature covers the file exactly. exit_code is set only on failure, which is
// why callers start it at success.
bool SignAndWritePointer(const std::string& command, const std::string& channel,
                         const ChannelPointer& pointer, const std::string& private_pem,
                         const ByteBuffer& blob, int& exit_code) {
  const std::string text = FormatPointer(pointer);
  const ByteBuffer bytes(text.begin(), text.end());
  ByteBuffer signature;
  RefusalListener refusals;
  // The fresh signature is checked with the key blob before either file is touched, so a signature
  // that does not verify leaves the channel's present pointer as it was.
  if (!platform::SignRsaSha256(private_pem, bytes.data(), bytes.size(), signature) ||
      !VerifyManifestSignatureWithKey(blob.data(), blob.size(), bytes, signature)) {
    exit_code = Refused(command, "refused: signing the pointer failed: " + refusals.Joined());
    return false;
  }
  // The signature first: a reader that meets the new pointer with the old signature refuses it
  // and tries again, one that meets the old pointer with the new signature likewise.
  if (!WriteChannelFile(JoinPath(channel, kPointerSignatureFile), signature) ||
      !WriteChannelFile(JoinPath(channel, kPointerFile), bytes)) {
    exit_code = Refused(command, "refused: the pointer could not be written in " + Quote(channel));
    return false;
  }
  std::cout << "pointer: serial " << pointer.serial << ", version " << pointer.sequence
            << ", expires " << UtcTimeText(pointer.expires) << "\n";
  return true;
}

std::string VersionPath(const std::string& channel, uint64_t sequence) {
  return JoinPath(JoinPath(channel, kChannelVersionsDirectory), DecimalU64(sequence));
}

// The first two hex digits name a subdirectory, which spreads the objects over at most 256 of
// them: a digest that begins ab12 lies in the objects directory as ab/ab12... with its full name
// repeated.
std::string ObjectPath(const std::string& channel, const std::string& sha256) {
  return JoinPath(JoinPath(JoinPath(channel, kChannelObjectsDirectory), sha256.substr(0, 2)),
                  sha256);
}

// Checks all it can before it writes: arguments, key, signed manifest, old pointer, and that the
// version is new. Then come the objects, the version directory and the pointer, in that order. A
// run that stops midway leaves at most objects that no version names yet, and a later add of the
// same files finds and reuses them.
int RunAdd(const ParsedArguments& arguments) {
  const std::string command = "channel add";
  std::string error;
  // The action word is itself the first positional, so CHANNEL and DIR make three.
  if (arguments.positionals.size() != 3) return Usage("channel", "add needs CHANNEL and DIR");
  if (!RequireOptions(arguments, {"private-key"}, error)) return Usage("channel", error);
  uint64_t days = 0;
  if (!ExpiresDays(arguments, days, error)) return Usage("channel", error);
  const std::string& channel = arguments.positionals[1];
  const std::string& directory = arguments.positionals[2];
  std::string private_pem;
  ByteBuffer blob;
  if (!ReadPrivateKeyFile(arguments.options.at("private-key"), private_pem, blob, error)) {
    return Refused(command, "refused: " + error);
  }
  const std::string manifest_path = JoinPath(directory, kManifestFile);
  const std::string signature_path = JoinPath(directory, kSignatureFile);
  Manifest manifest;
  // Gathers the reasons that the library calls below give for refusing. It is cleared before later
  // steps so that a message does not carry reasons from an earlier one.
  RefusalListener refusals;
  if (!LoadSignedManifestWithKey(blob.data(), blob.size(), manifest_path, signature_path,
                                 manifest)) {
    return Refused(command, "refused: " + Quote(directory) +
                                " is not a version signed with this key: " +
                                refusals.Joined("its manifest does not verify"));
  }
  // The raw bytes are needed besides the parsed manifest: they are copied into the channel
  // unchanged, so that the signature still fits, and the pointer carries their digest.
  ByteBuffer manifest_text;
  ByteBuffer manifest_signature;
  if (!ReadWholeFile(manifest_path, manifest_text, kMaxManifestBytes) ||
      !ReadWholeFile(signature_path, manifest_signature, kSignatureBytes)) {
    return Refused(command, "refused: the manifest of " + Quote(directory) + " cannot be read");
  }

  ChannelPointer old_pointer;
  bool has_pointer = false;
  {
    ByteBuffer text;
    ByteBuffer signature;
    if (platform::PathExists(JoinPath(channel, kPointerFile))) {
      refusals.Clear();
      // A pointer that exists but cannot be read or parsed stops the add. Going on as if there
      // were none would start the serial at 1 again, below the one already published.
      if (!ReadPointerPair(channel, text, signature) || !ParsePointer(text, old_pointer)) {
        return Refused(command, "refused: the channel's pointer cannot be read: " +
                                    refusals.Joined("it breaks its format"));
      }
      // The channel is the publisher's own directory: its serial counts whoever signed it, so
      // that a channel goes on under a new signing key after a rotation.
      if (!VerifyManifestSignatureWithKey(blob.data(), blob.size(), text, signature)) {
        std::cout << "Note: the channel's pointer was signed with another key; the new one is "
                     "signed with this key\n";
      }
      has_pointer = true;
    }
  }
  const std::string version_path = VersionPath(channel, manifest.sequence);
  // A version in the channel is never overwritten, and this is found out before a single object is
  // written. The rename further down refuses an existing target again, in case one has appeared
  // since.
  if (platform::PathExists(version_path)) {
    return Refused(command, "refused: the channel holds version " + DecimalU64(manifest.sequence) +
                                " already (" + Quote(version_path) + ")");
  }
  // The channel directory comes first because the other two are made inside it.
  if (!platform::MakeDirectoryDurably(channel) ||
      !platform::MakeDirectoryDurably(JoinPath(channel, kChannelObjectsDirectory)) ||
      !platform::MakeDirectoryDurably(JoinPath(channel, kChannelVersionsDirectory))) {
    return Refused(command, "refused: " + Quote(channel) + " cannot be made");
  }

  ChunkIndex index;
  index.sequence = manifest.sequence;
  uint64_t chunks = 0;
  uint64_t new_objects = 0;
  uint64_t new_stored_bytes = 0;
  std::set<std::string> made_prefixes;
  for (const ManifestEntry& entry : manifest.entries) {
    std::vector<ChunkRef> file_chunks;
    // Tells two failures apart: false means that an object could not be stored, while true
    // together with a failed read means that the source file was at fault. The refusal below picks
    // its wording by this.
    bool written = true;
    refusals.Clear();
    const bool read = ChunkFile(
        EntryDiskPath(directory, entry), entry.size,
        [&](const uint8_t* data, size_t size, uint64_t) {
          ChunkRef chunk;
          chunk.sha256 = Sha256Hex(data, size);
          chunk.size = size;
          const std::string object = ObjectPath(channel, chunk.sha256);
          // Counts every chunk met, repeats included, while new_objects counts only those stored
          // now. A file made of chunks A, B, A in an empty channel gives 3 chunks and 2 new
          // objects, since the second A finds its object present.
          ++chunks;
          ByteBuffer stored;
          if (platform::PathExists(object)) {
            // An object already there is not encoded again, so its stored size is taken from the
            // file on disk. The index lists that size, and verification compares it with what it
            // reads.
            platform::FileStamp stamp;
            platform::UniqueFileHandle fd;
            if (platform::OpenForReading(object, fd, stamp) != platform::OpenResult::kOpened) {
              written = false;
              return false;
            }
            chunk.stored_size = stamp.size;
          } else {
            const std::string prefix = chunk.sha256.substr(0, 2);
            // The insert reports true only the first time a prefix turns up in this run, so each
            // subdirectory is made at most once. If making it fails the whole add ends, so a
            // prefix that stays in the set without its directory does no harm.
            if (made_prefixes.insert(prefix).second &&
                !platform::MakeDirectoryDurably(
                    JoinPath(JoinPath(channel, kChannelObjectsDirectory), prefix))) {
              written = false;
              return false;
            }
            if (!EncodeChunk(data, size, stored) || !WriteChannelFile(object, stored)) {
              written = false;
              return false;
            }
            chunk.stored_size = stored.size();
            ++new_objects;
            new_stored_bytes += stored.size();
          }
          // Chunks are listed in the order they occur in the file; verification hashes them in
          // this order to arrive at the digest of the whole file.
          file_chunks.push_back(std::move(chunk));
          return true;
        });
    if (!read || !written) {
      return Refused(command, "refused: " + entry.path + ": " +
                                  (written ? refusals.Joined("it cannot be read")
                                           : std::string("an object could not be written in ") +
                                                 Quote(channel)));
    }
    // One list per manifest entry, added even when it is empty, so that files[i] in the index
    // stays the chunk list of entries[i] in the manifest.
    index.files.push_back(std::move(file_chunks));
  }
  // Checked before anything names it: a file that changed while it was read gives an index the
  // manifest refuses.
  const std::string index_text = FormatChunkIndex(manifest, index);
  const ByteBuffer index_bytes(index_text.begin(), index_text.end());
  // Filled only because the parser needs somewhere to put its result; what counts is whether it
  // accepts the bytes. They are the same bytes that are written as the index and hashed for the
  // pointer.
  ChunkIndex reread;
  refusals.Clear();
  if (!ParseChunkIndex(index_bytes, manifest, reread)) {
    return Refused(command,
                   "refused: the chunk index does not match the manifest: " + refusals.Joined());
  }

  // The version appears whole: its files go into a temporary directory renamed into place.
  const std::string temporary = version_path + ".tmp";
  // Clears what an interrupted add of this version left behind. Removing the entries one level
  // deep is enough, because only three plain files are ever put there.
  std::vector<platform::DirectoryEntry> stale;
  if (platform::ListDirectory(temporary, stale)) {
    for (const platform::DirectoryEntry& entry : stale) {
      platform::RemoveFile(JoinPath(temporary, entry.name));
    }
    platform::RemoveEmptyDirectory(temporary);
  }
  // The conditions run left to right and stop at the first failure, so the rename is reached only
  // when all three files have been written.
  if (!platform::MakeDirectoryDurably(temporary) ||
      !WriteNewFile(JoinPath(temporary, kManifestFile), manifest_text) ||
      !WriteNewFile(JoinPath(temporary, kSignatureFile), manifest_signature) ||
      !WriteNewFile(JoinPath(temporary, kIndexFile), index_bytes) ||
      platform::MoveDirectoryNoReplace(temporary, version_path) != platform::MoveResult::kMoved) {
    return Refused(command, "refused: " + Quote(version_path) + " could not be written");
  }
  std::cout << version_path << ": " << manifest.entries.size() << " files in " << chunks
            << " chunks, " << new_objects << " new objects (" << MiB(new_stored_bytes)
            << " stored), the rest already in the channel\n";

  // Adding an older version leaves the pointer alone, with its serial and expiry unchanged: with
  // the pointer at 12, adding 9 only stores 9. An equal sequence goes on and gets a new pointer,
  // which can happen when the pointer names a version whose directory was absent.
  if (has_pointer && old_pointer.sequence > manifest.sequence) {
    std::cout << "pointer: left at version " << old_pointer.sequence << ", which is newer\n";
    return kExitSuccess;
  }
  ChannelPointer pointer;
  // The serial rises by one with each new pointer, so 41 is followed by 42, and a channel without
  // a pointer starts at 1.
  pointer.serial = has_pointer ? old_pointer.serial + 1 : 1;
  pointer.sequence = manifest.sequence;
  // Counted from now: the default 14 days add 1,209,600 seconds.
  pointer.expires = Now() + days * kSecondsPerDay;
  pointer.manifest_sha256 = Sha256Hex(manifest_text.data(), manifest_text.size());
  pointer.index_sha256 = Sha256Hex(index_bytes.data(), index_bytes.size());
  int exit_code = kExitSuccess;
  if (!SignAndWritePointer(command, channel, pointer, private_pem, blob, exit_code)) {
    return exit_code;
  }
  return kExitSuccess;
}

// Signs the parsed pointer again, so its version and both digests carry over; neither the versions
// nor the objects are opened. A channel that has no pointer yet is refused, as there is no version
// to name.
int RunSignPointer(const ParsedArguments& arguments) {
  const std::string command = "channel sign-pointer";
  std::string error;
  if (arguments.positionals.size() != 2) return Usage("channel", "sign-pointer needs CHANNEL");
  if (!RequireOptions(arguments, {"private-key"}, error)) return Usage("channel", error);
  uint64_t days = 0;
  if (!ExpiresDays(arguments, days, error)) return Usage("channel", error);
  const std::string& channel = arguments.positionals[1];
  std::string private_pem;
  ByteBuffer blob;
  if (!ReadPrivateKeyFile(arguments.options.at("private-key"), private_pem, blob, error)) {
    return Refused(command, "refused: " + error);
  }
  ByteBuffer text;
  ByteBuffer signature;
  ChannelPointer pointer;
  RefusalListener refusals;
  if (!ReadPointerPair(channel, text, signature) || !ParsePointer(text, pointer)) {
    return Refused(command, "refused: " + Quote(JoinPath(channel, kPointerFile)) +
                                " cannot be read: " + refusals.Joined("add a version first"));
  }
  // An expired pointer is signed again all the same: that is how a publisher who missed the
  // date mends the channel.
  if (!VerifyManifestSignatureWithKey(blob.data(), blob.size(), text, signature)) {
    std::cout << "Note: the pointer was signed with another key; the new one is signed with this "
                 "key\n";
  }
  // The new expiry does not build on the old one: a pointer with 5 days left that is signed again
  // for 14 expires 14 days from now, not 19.
  ++pointer.serial;
  pointer.expires = Now() + days * kSecondsPerDay;
  int exit_code = kExitSuccess;
  // The returned bool can be ignored, because exit_code already holds the outcome in both cases.
  SignAndWritePointer(command, channel, pointer, private_pem, blob, exit_code);
  return exit_code;
}

// A bad command line or key ends the run at once, but faults of the channel are collected, so that
// one run lists them together. Objects are reached through the indexes, and nothing is written.
int RunChannelVerify(const ParsedArguments& arguments) {
  const std::string command = "channel verify";
  std::string error;
  if (arguments.positionals.size() != 2) return Usage("channel", "verify needs CHANNEL");
  if (!RequireOptions(arguments, {"public-key"}, error)) return Usage("channel", error);
  const std::string& channel = arguments.positionals[1];
  ByteBuffer blob;
  if (!ReadPublicKeyFile(arguments.options.at("public-key"), blob, error)) {
    return Refused(command, "refused: " + error);
  }
  std::vector<std::string> problems;
  RefusalListener refusals;

  ByteBuffer text;
  ByteBuffer signature;
  ChannelPointer pointer;
  // Becomes true only once the pointer has been read, parsed and verified, so the later
  // comparisons never use unverified fields. An expired pointer still counts, and the version it
  // names is checked like any other.
  bool has_pointer = false;
  if (!ReadPointerPair(channel, text, signature)) {
    problems.push_back(Quote(JoinPath(channel, kPointerFile)) + " or its signature cannot be read");
  } else if (!ParsePointer(text, pointer)) {
    problems.push_back("pointer.txt: " + refusals.Joined("it breaks its format"));
  } else if (!VerifyManifestSignatureWithKey(blob.data(), blob.size(), text, signature)) {
    problems.push_back("pointer.sig does not verify pointer.txt with this key");
  } else {
    has_pointer = true;
    if (pointer.expires <= Now()) {
      problems.push_back("the pointer expired on " + UtcTimeText(pointer.expires) +
                         ": players refuse the channel until it is signed again (channel "
                         "sign-pointer)");
    }
  }

  std::vector<platform::DirectoryEntry> versions;
  platform::ListDirectory(JoinPath(channel, kChannelVersionsDirectory), versions);
  // Objects are shared between files and versions. The good set gives the number of distinct
  // objects for the closing line; the bad set lets a damaged object be read and reported once,
  // under the first file that needs it, and not again for the others.
  std::set<std::string> good_objects;
  std::set<std::string> bad_objects;
  uint64_t version_count = 0;
  bool pointer_version_seen = false;
  for (const platform::DirectoryEntry& entry : versions) {
    uint64_t sequence = 0;
    // Skips what is not a version, such as a "5.tmp" directory left by an interrupted add. A name
    // like "05" is skipped too, since the path is built again from the number and would lead to
    // "5".
    if (!entry.is_directory || ReadDecimal(entry.name, UINT64_MAX, LeadingZeros::kRefused,
                                           sequence) != DecimalForm::kNumber) {
      continue;
    }
    ++version_count;
    const std::string path = VersionPath(channel, sequence);
    const std::string label = "versions/" + entry.name;
    Manifest manifest;
    refusals.Clear();
    // The signature proves who signed the manifest, not that it lies in the right place: version 4
    // copied whole into versions/5 verifies, and only the comparison of the sequence catches it.
    if (!LoadSignedManifestWithKey(blob.data(), blob.size(), JoinPath(path, kManifestFile),
                                   JoinPath(path, kSignatureFile), manifest) ||
        manifest.sequence != sequence) {
      problems.push_back(label +
                         ": the manifest does not verify with this key or names another "
                         "sequence: " +
                         refusals.Joined());
      continue;
    }
    ByteBuffer manifest_text;
    ByteBuffer index_text;
    ChunkIndex index;
    refusals.Clear();
    // The manifest is read a second time as raw bytes because the pointer's digest is over the
    // file as it stands, not over its parsed form.
    if (!ReadWholeFile(JoinPath(path, kManifestFile), manifest_text, kMaxManifestBytes) ||
        !ReadWholeFile(JoinPath(path, kIndexFile), index_text, kMaxIndexBytes) ||
        !ParseChunkIndex(index_text, manifest, index)) {
      problems.push_back(label + "/index.txt: " + refusals.Joined("it cannot be read"));
      continue;
    }
    if (has_pointer && pointer.sequence == sequence) {
      pointer_version_seen = true;
      if (Sha256Hex(manifest_text.data(), manifest_text.size()) != pointer.manifest_sha256 ||
          Sha256Hex(index_text.data(), index_text.size()) != pointer.index_sha256) {
        problems.push_back("the pointer names other digests than " + label +
                           "'s manifest and index");
      }
    }
    // Relies on the parser having accepted the index against this manifest, which is what allows
    // files[i] to be used for entries[i] without a bounds check.
    for (size_t i = 0; i < manifest.entries.size(); ++i) {
      const ManifestEntry& file = manifest.entries[i];
      platform::Sha256Stream hash;
      // Stays true while the running hash has received each chunk so far. After a bad chunk it
      // stays false, yet the loop goes on so that the file's remaining objects are checked as
      // well.
      bool whole = hash.Begin();
      for (const ChunkRef& chunk : index.files[i]) {
        const std::string object = ObjectPath(channel, chunk.sha256);
        ByteBuffer stored;
        ChunkReceiver receiver(chunk);
        if (bad_objects.count(chunk.sha256) != 0) {
          whole = false;
          continue;
        }
        // The read is limited to the listed size, and the comparison after it catches a file that
        // is too short: with 900 listed, 850 bytes can be read but are refused. Only then does the
        // receiver judge the content. Its error is empty when the read or the size failed, which
        // selects the general wording below.
        if (!ReadWholeFile(object, stored, chunk.stored_size) ||
            stored.size() != chunk.stored_size || !receiver.Accept(stored) || !receiver.Finish()) {
          bad_objects.insert(chunk.sha256);
          problems.push_back(
              ObjectRelativePath(chunk.sha256, '/') + " (of " + label + "/" + file.path + "): " +
              (receiver.error().empty() ? "missing or not of its listed size" : receiver.error()));
          whole = false;
          continue;
        }
        // A good object is read anew for each use, not skipped like a bad one, because its bytes
        // are needed for the hash of each file it belongs to.
        good_objects.insert(chunk.sha256);
        whole = whole && hash.Update(receiver.bytes().data(), receiver.bytes().size());
      }
      platform::Sha256Digest digest{};
      std::string hex;
      // Chunks that each match their own digest may still be listed wrongly: B, A instead of A, B
      // passes chunk by chunk and only the digest of the whole file shows it. A file with a bad
      // chunk is left out, as that chunk has been reported already.
      if (whole && hash.Finish(digest)) {
        AppendLowercaseHex(digest.data(), digest.size(), hex);
        if (hex != file.sha256) {
          problems.push_back(label + "/" + file.path +
                             ": its chunks do not make the file the manifest lists");
        }
      }
    }
  }
  if (has_pointer && !pointer_version_seen) {
    problems.push_back("the pointer names version " + DecimalU64(pointer.sequence) +
                       ", which the channel does not hold");
  }
  if (!problems.empty()) {
    return RefusedWithProblems(
        command,
        "refused: " + Quote(channel) + " has " + DecimalU64(problems.size()) + " problem(s):",
        problems);
  }
  // Reached only without problems, which means that the pointer was read and verified, since each
  // way of failing that adds one. Its fields are therefore set when they are printed here.
  std::cout << channel << ": channel verified: " << version_count << " versions, "
            << good_objects.size() << " objects checked; the pointer names version "
            << pointer.sequence << " (serial " << pointer.serial << ", expires "
            << UtcTimeText(pointer.expires) << ")\n";
  return kExitSuccess;
}

}  // namespace

// Picks the command by the first positional and leaves it in the list, so the commands find their
// own operands from index 1 on.
int RunChannel(const ParsedArguments& arguments) {
  const std::string action = arguments.positionals.empty() ? "" : arguments.positionals[0];
  if (action == "add") return RunAdd(arguments);
  if (action == "sign-pointer") return RunSignPointer(arguments);
  if (action == "verify") return RunChannelVerify(arguments);
  return Usage("channel", action.empty() ? "needs add, sign-pointer or verify"
                                         : "unknown action " + Quote(action));
}

}  // namespace vornix::publish
