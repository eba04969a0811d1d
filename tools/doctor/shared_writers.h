#ifndef VORNIX_TOOLS_DOCTOR_SHARED_WRITERS_H_
#define VORNIX_TOOLS_DOCTOR_SHARED_WRITERS_H_

// The doctor's warning about an install whose programs or files someone else can change, which
// would let them run code as the player.

#include <string>
#include <vector>

namespace vornix::doctor {

// A path of the install that someone other than the user running the doctor and root can
// change, and who.
struct SharedWriter {
  std::string path;
  std::vector<std::string> writers;
};

// The bootstrap, the tools beside it, versions/1 with everything in it, and every directory on
// the way to them from the file system's root (a sticky directory excepted): whoever can change
// any of them can run code as every player who starts the game.
std::vector<SharedWriter> FindSharedWriters(const std::string& root);

}  // namespace vornix::doctor

#endif  // VORNIX_TOOLS_DOCTOR_SHARED_WRITERS_H_
