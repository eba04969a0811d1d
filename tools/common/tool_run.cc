#include "tools/common/tool_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "platform/process_environment.h"

namespace vornix::tools {
namespace {

constexpr int kExitFailed = 1;

void SayFailure(const char* name, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", name, what.c_str());
  std::fflush(stderr);
}

// True when everything written to standard output reached it; error is the system's reason when
// one is known.
bool StandardOutputDelivered(int& error) {
  error = 0;
  bool delivered = std::ferror(stdout) == 0;
  errno = 0;
  if (std::fflush(stdout) != 0) {
    delivered = false;
    error = errno;
  }
  // std::cout writes through stdout's buffer, but keeps a failure of its own as well.
  std::cout.flush();
  if (std::cout.fail()) delivered = false;
  // The close is the last moment a file system may still refuse the data (NFS, FUSE).
  errno = 0;
  if (std::fclose(stdout) != 0) {
    delivered = false;
    if (error == 0) error = errno;
  }
  return delivered;
}

}  // namespace

int RunTool(const char* name, const std::function<int()>& body) noexcept {
  int code = kExitFailed;
  try {
    if (!platform::HoldClosedStandardDescriptors()) {
      SayFailure(name, "cannot set up the standard descriptors");
      return kExitFailed;
    }
    code = body();
  } catch (const std::exception& exception) {
    SayFailure(name, std::string("unexpected failure: ") + exception.what());
    code = kExitFailed;
  } catch (...) {
    SayFailure(name, "unexpected failure");
    code = kExitFailed;
  }
  int error = 0;
  if (!StandardOutputDelivered(error)) {
    SayFailure(name, std::string("write error on standard output") +
                         (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    return kExitFailed;
  }
  return code;
}

}  // namespace vornix::tools
