#ifndef VORNIX_TOOLS_PUBLISH_COMMAND_SUPPORT_H_
#define VORNIX_TOOLS_PUBLISH_COMMAND_SUPPORT_H_

// What the publisher's commands share: their refusal lines, key and file reads, and the options
// several of them take.

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "fs/file_io.h"

namespace vornix::publish {

inline constexpr char kToolName[] = "vornix-publish";

// "vornix-publish COMMAND: message" and where to look for help on standard error; exit 2.
int Usage(const std::string& command, const std::string& message);
// "vornix-publish COMMAND: message" on standard error; exit 1.
int Refused(const std::string& command, const std::string& message);
// The headline and then the problems one per line, the first few only; exit 1.
int RefusedWithProblems(const std::string& command, const std::string& headline,
                        const std::vector<std::string>& problems);

// Reads a file the publisher names (a key), following links as any command-line tool does.
bool ReadInputFile(const std::string& path, std::string& text, std::string& error);
ByteBuffer ToBytes(const std::string& text);
// Replaces whatever file is at path with bytes. The old file goes first, so the new one is made
// by WriteNewFile like every file of the project and is never written in place.
bool ReplaceFile(const std::string& path, const ByteBuffer& bytes, std::string& error);

// The sequence a version directory is named by, when its name is a number.
bool SequenceOfDirectoryName(const std::string& directory, uint64_t& sequence);
std::string Fingerprint(const ByteBuffer& blob);
// A public key file: PEM, or a key blob as it is (the library's checks of its header are the
// bootstrap's).
bool ReadPublicKeyFile(const std::string& path, ByteBuffer& blob, std::string& error);
// A PEM public key file only, as its key blob.
bool ReadPublicPemFile(const std::string& path, ByteBuffer& blob, std::string& error);
// A PEM private key file (RSA, unencrypted) and the key blob of its public half.
bool ReadPrivateKeyFile(const std::string& path, std::string& pem, ByteBuffer& blob,
                        std::string& error);
// The bootstrap starts launcher.exe directly, and a manifest records no file modes: a copy that
// lost its execute bit, or is no program at all, verifies, and then every install rolls back
// from it.
void WarnIfLauncherCannotStart(const std::string& command, const std::string& directory);

bool ParseSequenceOption(const std::string& text, uint64_t& sequence, std::string& error);
// error names the first of names that arguments lack.
bool RequireOptions(const ParsedArguments& arguments, const std::vector<std::string>& names,
                    std::string& error);

}  // namespace vornix::publish

#endif  // VORNIX_TOOLS_PUBLISH_COMMAND_SUPPORT_H_
