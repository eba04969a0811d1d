// Read-ahead advice and the page-cache probe of a file's start: mincore is Linux's, so the probe
// and the advice beside it are the Linux backend's.
#include "platform/read_ahead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace vornix::platform {
namespace {

// The start that is probed: what the first read takes, at most this many pages.
constexpr size_t kProbedPages = 16;

}  // namespace

// POSIX_FADV_SEQUENTIAL doubles the file's read-ahead window.
void AdviseSequentialRead(const UniqueFd& fd) {
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// mincore of a mapping that is never touched: no page is read and none is faulted in, and a file
// cut short meanwhile cannot fault either.
bool StartIsInPageCache(const UniqueFd& fd, uint64_t size) {
  if (size == 0) return true;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return true;
  const uint64_t pages = std::min<uint64_t>(kProbedPages, (size + page - 1) / page);
  const size_t length = static_cast<size_t>(pages) * static_cast<size_t>(page);
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return true;
  unsigned char resident[kProbedPages] = {};
  bool known = mincore(map, length, resident) == 0;
  munmap(map, length);
  if (!known) return true;
  return std::all_of(resident, resident + pages, [](unsigned char entry) { return entry & 1; });
}

}  // namespace vornix::platform
