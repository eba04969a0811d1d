#ifndef VORNIX_PLATFORM_WRITERS_H_
#define VORNIX_PLATFORM_WRITERS_H_

// Who else can change a file or the directories on its way: the judgement behind the start by path,
// the doctor's warnings and the check of a staged tree.

#include <string>
#include <vector>

namespace vornix::platform {

// How a directory with the sticky bit counts. Its group and other write bits let others create
// names in it but not rename or remove what they do not own: nobody can swap an entry that is
// there, so for a path through it the bits name nobody (kProtects). Where a name that appears is
// already an attack (a file the programs read when present), those bits are writers as any others
// (kCountsAsWritable).
enum class StickyDirectories { kProtects, kCountsAsWritable };

// Who other than the effective user and root can change what is at path (lstat: a symbolic link
// is judged as itself): one phrase per writer, such as "user 1001 (mallory)", "the members of
// group 4242 (players)" or "every user". The owner (who can always change the mode), the mode's
// write bits and, on Linux, the entries of the POSIX access list (named users and groups, limited
// by its mask) are read. False when path cannot be examined. Windows: the owner and the allowing
// entries of the DACL that grant a right to change the file or its entries, but for this user,
// the system and the administrators; sticky has no meaning there.
bool OtherWriters(const std::string& path, std::vector<std::string>& writers,
                  StickyDirectories sticky = StickyDirectories::kProtects);

// One entry on a path that someone else can change, and who.
struct PathWriters {
  std::string path;
  std::vector<std::string> writers;
};

// OtherWriters of path and of every directory on the way to it, up to the file system's root:
// whoever can change any of them can put another file at path (by writing into it, or by
// renaming it or a directory above it away). A symbolic link on the way is judged as itself and
// the directories it leads to are judged as well. found holds, from the top down, only the
// entries that someone else can change: empty means that nobody but the effective user and root
// can change what is at path. False, with found unreliable, when any entry cannot be examined.
// Windows: nobody is named, as by OtherWriters.
bool OtherWritersOnPath(const std::string& path, std::vector<PathWriters>& found);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_WRITERS_H_
