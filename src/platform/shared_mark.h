#ifndef VORNIX_PLATFORM_SHARED_MARK_H_
#define VORNIX_PLATFORM_SHARED_MARK_H_

// A mark many processes hold at once and others can ask about, the hand-off mark's form on both
// platforms.

#include <string>

#include "platform/unique_handle.h"

namespace vornix::platform {

// A named mark that any number of processes hold at once and that another process can ask
// about: held or not. It goes with its holder however that ends, so a killed holder never leaves
// it behind. Linux: the object's file in the object directory, locked with flock(LOCK_SH) by each
// holder; a question tries LOCK_EX|LOCK_NB on it. Windows: a named mutex that each holder opens
// (CreateMutexW, never owned) and keeps a handle to; the kernel object exists exactly while a
// handle is open, so a question is OpenMutexW.
class SharedMark {
 public:
  SharedMark() = default;
  SharedMark(const SharedMark&) = delete;
  SharedMark& operator=(const SharedMark&) = delete;
  ~SharedMark() { Release(); }

  // False when the object cannot be made (an object directory that fails its checks).
  bool Hold(const std::string& object_name);
  bool held() const { return handle_.valid(); }
  void Release();

 private:
  UniqueObjectHandle handle_;
};

// Whether any process holds the mark now. The caller serialises holders' Hold and this question
// (the state lock), since a Hold may be under way while it asks. False when nobody holds it or
// the object cannot be asked about.
bool SharedMarkHeld(const std::string& object_name);

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_SHARED_MARK_H_
