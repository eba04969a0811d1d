#ifndef VORNIX_PLATFORM_POSIX_MODE_TEXT_H_
#define VORNIX_PLATFORM_POSIX_MODE_TEXT_H_

// A file's permission bits as a refusal shows them ("0755"), one spelling for every check of the
// POSIX backend that names a mode.

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace vornix::platform {

inline std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_MODE_TEXT_H_
