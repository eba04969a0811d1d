// The Linux form of open_watch.h, with inotify.

#include "support/open_watch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vornix::testing {

// Tells whether a path has been opened, by queueing inotify events from construction on and
// reading them without blocking. Opened takes the events it reads off the queue, so a later call
// reports only what is still queued.
OpenWatch::OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
    ADD_FAILURE() << "inotify on " << path << ": " << std::strerror(errno);
  }
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) close(fd_);
}

bool OpenWatch::Available() const { return true; }

bool OpenWatch::Opened() const {
  alignas(inotify_event) char events[4096];
  return fd_ >= 0 && read(fd_, events, sizeof(events)) > 0;
}

}  // namespace vornix::testing
