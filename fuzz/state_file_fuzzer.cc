// The state file reader accepts exactly the writer's form of a record that satisfies the
// invariants: whatever it accepts must format back to the very same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "state/state_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vornix::StateRecord record{7, 6, 5, 4, 9, 1};
  const vornix::StateRecord untouched = record;
  if (!vornix::ParseStateFileBytes(data, size, record)) {
    if (!(record == untouched)) std::abort();
    return 0;
  }
  if (!vornix::SatisfiesStateInvariants(record)) std::abort();
  std::string formatted;
  if (!vornix::FormatStateFile(record, formatted)) std::abort();
  if (formatted.size() != size || std::memcmp(formatted.data(), data, size) != 0) std::abort();
  return 0;
}
