// The user's private object directory, where named objects live as files: where it is, the
// checks made on its open descriptor, and the mapping of a Local\ name into it.
#include "platform/posix/object_directory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/refusal.h"
#include "platform/environment.h"
#include "platform/fault.h"
#include "platform/named_objects.h"
#include "platform/posix/mode_text.h"
#include "platform/posix/open.h"
#include "platform/posix/system_extensions.h"
#include "platform/posix/user_database.h"
#include "platform/refusal_reason.h"
#include "platform/writers.h"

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

// Why the runtime directory is not one: it must be a real directory of the effective user's own
// with mode 0700, as the XDG rule has it; empty when it is. /tmp, which anyone may write, is not.
std::string RuntimeDirectoryFault(const std::string& runtime) {
  struct stat info;
  if (lstat(runtime.c_str(), &info) != 0) return "does not exist";
  if (S_ISLNK(info.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "is not a directory";
  if (info.st_uid != geteuid() || (info.st_mode & 07777) != 0700) {
    return "is not the user's own with mode 0700 (owner uid " + std::to_string(info.st_uid) +
           ", mode " + ModeText(info.st_mode) + ")";
  }
  return {};
}

// Why a home directory is no place for the object directory: someone other than the user and
// root can make names in it (a sticky bit does not help, since making the name first is the
// harm); empty when nobody can.
std::string HomeDirectoryFault(const std::string& home) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(home.c_str(), nullptr), &free);
  if (resolved == nullptr) return "does not exist";
  std::vector<std::string> writers;
  if (!OtherWriters(resolved.get(), writers, StickyDirectories::kCountsAsWritable)) {
    return "cannot be examined";
  }
  if (writers.empty()) return {};
  std::string fault = "can be written by others (";
  for (size_t i = 0; i < writers.size(); ++i) fault += (i == 0 ? "" : ", ") + writers[i];
  return fault + ")";
}

// The home directory in the user database for the effective uid; empty when there is none.
std::string DatabaseHome() {
  std::vector<char> buffer;
  struct passwd entry;
  if (!FindUser(geteuid(), entry, buffer) || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    return {};
  }
  return entry.pw_dir;
}

// The first safe place, and why each place before it was passed over. A name in a directory
// that another user can write could be taken by them first, and its owner would stop every start
// for good: so a runtime directory counts only as the XDG rule defines one, and a home only when
// nobody else can write it. $XDG_RUNTIME_DIR/vornix, then <$HOME>/.vornix-runtime, then the same
// in the user database's home; empty when none is safe.
std::string ObjectDirectoryPath(std::vector<std::string>& passed_over) {
  std::string runtime;
  if (ReadEnvironmentVariable("XDG_RUNTIME_DIR", runtime) && !runtime.empty() &&
      runtime[0] == '/') {
    const std::string fault = RuntimeDirectoryFault(runtime);
    if (fault.empty()) return runtime + "/vornix";
    passed_over.push_back("XDG_RUNTIME_DIR " + runtime + " " + fault);
  }
  // A home is taken when nobody else can write it; its fault is recorded otherwise.
  auto safe_home = [&](const std::string& what, const std::string& home) {
    const std::string fault = HomeDirectoryFault(home);
    if (fault.empty()) return true;
    passed_over.push_back(what + home);
    passed_over.back() += " ";
    passed_over.back() += fault;
    return false;
  };
  auto in_home = [](const std::string& home) {
    return (home == "/" ? "" : home) + "/" + kHomeObjectDirectory;
  };
  std::string home;
  const bool from_environment =
      ReadEnvironmentVariable("HOME", home) && !home.empty() && home[0] == '/';
  if (from_environment && safe_home("HOME ", home)) return in_home(home);
  // The user database is asked only when $HOME gives no safe place.
  const std::string database = DatabaseHome();
  if (database.empty() || (from_environment && database == home)) return {};
  if (safe_home("the user database's home ", database)) return in_home(database);
  return {};
}

// Opened for its status alone, a directory that a umask left without the owner's read bit is
// still reached, checked and repaired.
int OpenDirectoryNoFollow(const std::string& path) {
  return OpenForStatusOnly(AT_FDCWD, path.c_str(), O_DIRECTORY | O_NOFOLLOW).Release();
}

// Opens the object directory once and checks it on that descriptor, so that what is checked is
// what every object is then made in: a directory swapped for a link after the check cannot
// redirect anything.
bool OpenObjectDirectory(UniqueFd& directory, std::string& path) {
  std::vector<std::string> passed_over;
  const std::string candidate = ObjectDirectoryPath(passed_over);
  if (candidate.empty()) {
    Refuse([&] {
      if (passed_over.empty()) {
        return std::string(
            "no object directory: XDG_RUNTIME_DIR is not an absolute path and there is no home");
      }
      std::string reason = "no safe place for the object directory";
      for (size_t i = 0; i < passed_over.size(); ++i) {
        reason += (i == 0 ? ": " : "; ") + passed_over[i];
      }
      return reason;
    });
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

bool OpenObject(const std::string& object_name, UniqueFd& directory, std::string& file_name,
                std::string& path) {
  const std::string prefix = kLocalPrefix;
  if (object_name.compare(0, prefix.size(), prefix) != 0) {
    RefuseFor(RefusalReason::kObjectNameNotLocal, object_name);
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

std::vector<std::string> ObjectDirectoryPassedOver() {
  std::vector<std::string> passed_over;
  ObjectDirectoryPath(passed_over);
  return passed_over;
}

bool ObjectPath(const std::string& object_name, std::string& path) {
  UniqueFd directory;
  std::string file_name;
  return OpenObject(object_name, directory, file_name, path);
}

}  // namespace vornix::platform
