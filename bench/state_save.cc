// SaveState on a good install (state.txt and state.bak present): the fsync calls one save makes
// and its median time.
//
//   bench-state-save [--saves N] [--dir DIRECTORY]
//
// The install root is made in DIRECTORY (default /tmp), so that the file system that matters can
// be chosen.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "state/state_record.h"
#include "state/state_save.h"

namespace {

struct Counts {
  int fsyncs = 0;
  int file_system_calls = 0;
};

bool CountCall(vornix::platform::FaultCall call, void* context) {
  auto* counts = static_cast<Counts*>(context);
  if (call == vornix::platform::FaultCall::kFsync) ++counts->fsyncs;
  ++counts->file_system_calls;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int saves = 200;
  std::string base = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--saves") == 0) saves = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
  }
  std::string root = base + "/vornix-bench-state-XXXXXX";
  if (mkdtemp(root.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }

  vornix::StateRecord record;
  record.highest = 9;
  // Two saves make a good install: state.txt and state.bak both hold a good state.
  bool ok = vornix::SaveState(root, record) && vornix::SaveState(root, record);

  Counts counts;
  vornix::platform::SetFaultHook(&CountCall, &counts);
  ok = ok && vornix::SaveState(root, record);
  vornix::platform::SetFaultHook(nullptr, nullptr);

  std::vector<double> microseconds;
  for (int i = 0; i < saves && ok; ++i) {
    record.current = 1 + static_cast<uint64_t>(i) % 9;
    auto start = std::chrono::steady_clock::now();
    ok = vornix::SaveState(root, record);
    microseconds.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::error_code error;
  std::filesystem::remove_all(root, error);
  if (!ok) {
    std::fprintf(stderr, "a save failed\n");
    return 1;
  }
  std::sort(microseconds.begin(), microseconds.end());
  std::printf("SaveState on a good install in %s, %d saves\n", base.c_str(), saves);
  std::printf("fsync calls per save: %d (of %d calls through the layer seam)\n", counts.fsyncs,
              counts.file_system_calls);
  std::printf("median %.0f us, 10th percentile %.0f us, 90th percentile %.0f us\n",
              microseconds[microseconds.size() / 2], microseconds[microseconds.size() / 10],
              microseconds[microseconds.size() * 9 / 10]);
  return 0;
}
