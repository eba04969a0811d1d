#include "platform/linux/object_directory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/refusal.h"
#include "platform/environment.h"
#include "platform/fault.h"
#include "platform/linux/open.h"
#include "platform/linux/user_database.h"
#include "platform/named_objects.h"

namespace vornix::platform {
namespace {

constexpr char kLocalPrefix[] = "Local\\";

// The object directory's name in the home directory, for users without a runtime directory.
constexpr char kHomeObjectDirectory[] = ".vornix-runtime";

bool CheckObjectDirectory(const std::string& directory, const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) {
    Refuse([&] { return "object directory " + directory + " is not a directory"; });
    return false;
  }
  if (info.st_uid != geteuid()) {
    Refuse([&] {
      return "object directory " + directory + " is owned by uid " + std::to_string(info.st_uid) +
             ", not by the effective uid " + std::to_string(geteuid());
    });
    return false;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    Refuse([&] { return "object directory " + directory + " grants group or other permissions"; });
    return false;
  }
  return true;
}

// The home directory: $HOME when it holds an absolute path, else the user database's entry for
// the effective uid; empty when neither gives one.
std::string HomeDirectory() {
  std::string home;
  if (ReadEnvironmentVariable("HOME", home) && !home.empty() && home[0] == '/') return home;
  std::vector<char> buffer;
  struct passwd entry;
  if (!FindUser(geteuid(), entry, buffer) || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    return {};
  }
  return entry.pw_dir;
}

// Without a runtime directory the objects live in the home directory, where no other user can
// make the name first: a fixed name in the shared /tmp could be taken by anyone, and its owner
// would stop every start for good.
std::string ObjectDirectoryPath() {
  std::string runtime;
  if (ReadEnvironmentVariable("XDG_RUNTIME_DIR", runtime) && !runtime.empty() &&
      runtime[0] == '/') {
    return runtime + "/vornix";
  }
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return (home == "/" ? "" : home) + "/" + kHomeObjectDirectory;
}

// O_PATH needs no permission on the directory itself, so a directory that a umask left without
// the owner's read bit is still reached, checked and repaired.
int OpenDirectoryNoFollow(const std::string& path) {
  return OpenWithFlags(path, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0).Release();
}

// Opens the object directory once and checks it on that descriptor, so that what is checked is
// what every object is then made in: a directory swapped for a link after the check cannot
// redirect anything.
bool OpenObjectDirectory(UniqueFd& directory, std::string& path) {
  const std::string candidate = ObjectDirectoryPath();
  if (candidate.empty()) {
    Refuse("no object directory: XDG_RUNTIME_DIR is not an absolute path and there is no home");
    return false;
  }
  if (InjectFault(FaultCall::kOpen)) return false;
  UniqueFd fd(OpenDirectoryNoFollow(candidate));
  if (!fd.valid() && errno == ENOENT) {
    if (InjectFault(FaultCall::kOpen)) return false;
    if (mkdir(candidate.c_str(), 0700) != 0 && errno != EEXIST) {
      Refuse([&] { return "cannot create the object directory " + candidate; });
      return false;
    }
    fd.Reset(OpenDirectoryNoFollow(candidate));
  }
  if (!fd.valid()) {
    const int error = errno;
    Refuse([&] {
      return "object directory " + candidate +
             (error == ELOOP     ? " is a symbolic link"
              : error == ENOTDIR ? " is not a directory"
                                 : " cannot be opened");
    });
    return false;
  }
  struct stat info;
  if (InjectFault(FaultCall::kStat) || fstat(fd.get(), &info) != 0) {
    Refuse([&] { return "cannot examine the object directory " + candidate; });
    return false;
  }
  if (!CheckObjectDirectory(candidate, info)) return false;
  // A umask can take owner bits from the directory that mkdir made (or an earlier start made);
  // without them no object can be made in it. Only owner bits are ever added.
  if ((info.st_mode & S_IRWXU) != S_IRWXU &&
      !ChangeModeThroughDescriptor(fd.get(), (info.st_mode & 07777) | S_IRWXU)) {
    Refuse([&] { return "cannot give the object directory " + candidate + " mode 0700"; });
    return false;
  }
  directory = std::move(fd);
  path = candidate;
  return true;
}

}  // namespace

bool ChangeModeThroughDescriptor(int fd, mode_t mode) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  return chmod(link.c_str(), mode) == 0;
}

bool OpenObject(const std::string& object_name, UniqueFd& directory, std::string& file_name,
                std::string& path) {
  const std::string prefix = kLocalPrefix;
  if (object_name.compare(0, prefix.size(), prefix) != 0) {
    Refuse([&] { return "object name " + object_name + " does not start with Local\\"; });
    return false;
  }
  std::string name = object_name.substr(prefix.size());
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    Refuse([&] { return "object name " + object_name + " does not name a plain file"; });
    return false;
  }
  std::string directory_path;
  if (!OpenObjectDirectory(directory, directory_path)) return false;
  path = directory_path + "/" + name;
  file_name = std::move(name);
  return true;
}

bool NamedObjectsAreFiles() { return true; }

bool ObjectDirectory(std::string& directory) {
  UniqueFd fd;
  return OpenObjectDirectory(fd, directory);
}

bool ObjectPath(const std::string& object_name, std::string& path) {
  UniqueFd directory;
  std::string file_name;
  return OpenObject(object_name, directory, file_name, path);
}

}  // namespace vornix::platform
