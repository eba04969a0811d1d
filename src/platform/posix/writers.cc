// Who other than the user and root can change a path: the owner, the mode's write bits and the
// access list that access_list.h reads, judged the same on any POSIX system.
#include "platform/writers.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/posix/access_list.h"
#include "platform/posix/user_database.h"

namespace vornix::platform {
namespace {

std::string UserName(uid_t uid) {
  std::string phrase = "user " + std::to_string(uid);
  std::vector<char> buffer;
  struct passwd entry;
  if (FindUser(uid, entry, buffer)) phrase += std::string(" (") + entry.pw_name + ")";
  return phrase;
}

std::string GroupName(gid_t gid) {
  std::string phrase = "the members of group " + std::to_string(gid);
  std::vector<char> buffer;
  struct group entry;
  if (FindGroup(gid, entry, buffer)) phrase += std::string(" (") + entry.gr_name + ")";
  return phrase;
}

// Whether anyone but the effective user and root belongs to the group, by its member list or as
// their primary group: a user's private group, the usual set-up with umask 002, names nobody else.
bool GroupHasOthers(gid_t gid) {
  std::vector<char> buffer;
  struct passwd self;
  if (!FindUser(geteuid(), self, buffer)) return true;
  const std::string self_name = self.pw_name;
  struct group entry;
  if (!FindGroup(gid, entry, buffer)) return true;
  for (char** member = entry.gr_mem; *member != nullptr; ++member) {
    if (self_name != *member && std::string("root") != *member) return true;
  }
  bool others = false;
  setpwent();
  while (struct passwd* user = getpwent()) {
    if (user->pw_gid == gid && user->pw_uid != geteuid() && user->pw_uid != 0) {
      others = true;
      break;
    }
  }
  endpwent();
  return others;
}

// The writers that an access list adds: its named users and groups and its owning group, each
// only as far as the mask lets them write, and everyone else by its other entry.
void AccessListWriters(const struct stat& info, const std::vector<AccessEntry>& entries,
                       std::vector<std::string>& writers) {
  bool mask_writes = true;
  for (const AccessEntry& entry : entries) {
    if (entry.kind == AccessEntry::Kind::kMask) mask_writes = entry.writes;
  }
  for (const AccessEntry& entry : entries) {
    const bool masked_writes = entry.writes && mask_writes;
    switch (entry.kind) {
      case AccessEntry::Kind::kNamedUser:
        if (masked_writes && entry.id != geteuid() && entry.id != 0) {
          writers.push_back(UserName(entry.id));
        }
        break;
      case AccessEntry::Kind::kOwningGroup:
        if (masked_writes && GroupHasOthers(info.st_gid)) writers.push_back(GroupName(info.st_gid));
        break;
      case AccessEntry::Kind::kNamedGroup:
        if (masked_writes && GroupHasOthers(entry.id)) writers.push_back(GroupName(entry.id));
        break;
      case AccessEntry::Kind::kOther:
        if (entry.writes) writers.push_back("every user");
        break;
      case AccessEntry::Kind::kMask:
        break;
    }
  }
}

// path and each directory above it, from the file system's root down; empty for a relative path.
std::vector<std::string> PathFromTheTop(const std::string& path) {
  std::vector<std::string> chain;
  if (path.empty() || path[0] != '/') return chain;
  chain.push_back("/");
  for (size_t at = 1; at <= path.size(); ++at) {
    if ((at == path.size() || path[at] == '/') && path[at - 1] != '/') {
      chain.push_back(path.substr(0, at));
    }
  }
  return chain;
}

}  // namespace

bool OtherWriters(const std::string& path, std::vector<std::string>& writers,
                  StickyDirectories sticky) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  writers.clear();
  const uid_t self = geteuid();
  // The owner can always change the mode, and so the file, whatever its bits.
  if (info.st_uid != self && info.st_uid != 0) writers.push_back(UserName(info.st_uid));
  if (S_ISLNK(info.st_mode)) return true;
  if (sticky == StickyDirectories::kProtects && S_ISDIR(info.st_mode) &&
      (info.st_mode & S_ISVTX) != 0) {
    return true;
  }
  std::vector<AccessEntry> entries;
  if (ReadAccessList(path, entries)) {
    AccessListWriters(info, entries, writers);
  } else {
    if ((info.st_mode & S_IWGRP) != 0 && GroupHasOthers(info.st_gid)) {
      writers.push_back(GroupName(info.st_gid));
    }
    if ((info.st_mode & S_IWOTH) != 0) writers.push_back("every user");
  }
  // A named user may also own the file, or a named group be the owning one.
  std::vector<std::string> unique;
  for (std::string& writer : writers) {
    if (std::find(unique.begin(), unique.end(), writer) == unique.end()) {
      unique.push_back(std::move(writer));
    }
  }
  writers = std::move(unique);
  return true;
}

bool OtherWritersOnPath(const std::string& path, std::vector<PathWriters>& found) {
  found.clear();
  std::vector<std::string> chain = PathFromTheTop(path);
  // Where a symbolic link on the way leads, and what a relative path stands for, is judged too.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (resolved == nullptr) return false;
  for (std::string& entry : PathFromTheTop(resolved.get())) {
    if (std::find(chain.begin(), chain.end(), entry) == chain.end()) chain.push_back(entry);
  }
  for (const std::string& entry : chain) {
    std::vector<std::string> writers;
    if (!OtherWriters(entry, writers)) return false;
    if (!writers.empty()) found.push_back({entry, std::move(writers)});
  }
  return true;
}

}  // namespace vornix::platform
