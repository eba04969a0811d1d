#ifndef VORNIX_PLATFORM_PATH_TEXT_H_
#define VORNIX_PLATFORM_PATH_TEXT_H_

// How the platform spells paths: its separator, a manifest path on disk, a path's UTF-16 units for
// the object names, the full path a program is started from, a program's suffix.

#include <string>

namespace vornix::platform {

// The one separator that the bootstrap puts between the parts of a path it builds: '/' on Linux,
// a backslash on Windows.
char PathSeparator();

// Whether byte ends a directory name in a path that the system gave: '/' on Linux (a backslash is
// an ordinary file-name byte there); a backslash or '/' on Windows.
bool IsPathSeparator(char byte);

// A manifest entry's '/'-separated relative path in the system's form: unchanged on Linux; on
// Windows each '/' becomes a backslash.
std::string EntryPathOnDisk(const std::string& entry_path);

// The UTF-16 code units that stand for a path's text, which the object names are computed from.
// Windows: the exact units of the WTF-8 text (those the system gave). Linux: the bytes decoded as
// UTF-8, a code point above U+FFFF giving its two surrogate units, and every byte outside a
// well-formed sequence (stray continuation bytes, overlong forms, encoded surrogates, values
// above U+10FFFF) becoming the single unit 0xDC00 + byte.
std::u16string PathUnits(const std::string& path);

// The absolute form of path that the system reports for a program started from there, which the
// install root and the object names are cut from. Linux: realpath, every symbolic link followed,
// as /proc/self/exe gives it. Windows: GetFullPathNameW, made absolute against the current
// directory, '/' turned into a backslash and "." and ".." parts taken out, links not followed, as
// GetModuleFileNameW gives it. The path need not exist on Windows; full is valid only on true.
bool FullPath(const std::string& path, std::string& full);

// What the name of a program file ends with: nothing on Linux, ".exe" on Windows.
const char* ExecutableSuffix();

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_PATH_TEXT_H_
