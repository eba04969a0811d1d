#include "platform/writers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/user_database.h"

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

}  // namespace

bool OtherWriters(const std::string& path, std::vector<std::string>& writers) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return false;
  writers.clear();
  const uid_t self = geteuid();
  // The owner can always change the mode, and so the file, whatever its bits.
  if (info.st_uid != self && info.st_uid != 0) writers.push_back(UserName(info.st_uid));
  if (S_ISLNK(info.st_mode)) return true;
  const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  if (sticky) return true;
  if ((info.st_mode & S_IWGRP) != 0 && GroupHasOthers(info.st_gid)) {
    writers.push_back(GroupName(info.st_gid));
  }
  if ((info.st_mode & S_IWOTH) != 0) writers.push_back("every user");
  return true;
}

}  // namespace vornix::platform
