// Entries of the user and group databases through getpwuid_r and getgrgid_r, with a buffer that
// grows until the entry fits.
#include "platform/posix/user_database.h"

#include <cerrno>
#include <cstddef>

namespace vornix::platform {
namespace {

// Enough for nearly every entry at once; a larger one doubles the buffer up to the largest, far
// beyond any real group's member list.
constexpr size_t kFirstBufferBytes = 64 * size_t{1024};
constexpr size_t kLargestBufferBytes = 16 * size_t{1024} * 1024;

template <typename Entry, typename Lookup>
bool FindEntry(Lookup&& lookup, Entry& entry, std::vector<char>& buffer) {
  if (buffer.size() < kFirstBufferBytes) buffer.resize(kFirstBufferBytes);
  for (;;) {
    Entry* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (error == 0) return found != nullptr;
    if (error != ERANGE || buffer.size() >= kLargestBufferBytes) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

bool FindUser(uid_t uid, struct passwd& entry, std::vector<char>& buffer) {
  return FindEntry([&](struct passwd* into, char* bytes, size_t size,
                       struct passwd** found) { return getpwuid_r(uid, into, bytes, size, found); },
                   entry, buffer);
}

bool FindGroup(gid_t gid, struct group& entry, std::vector<char>& buffer) {
  return FindEntry([&](struct group* into, char* bytes, size_t size,
                       struct group** found) { return getgrgid_r(gid, into, bytes, size, found); },
                   entry, buffer);
}

}  // namespace vornix::platform
