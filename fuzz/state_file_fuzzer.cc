// The state file reader accepts exactly the writer's form of a record that satisfies the
// invariants: whatever it accepts must format back to the very same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "state/state_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A record no default holds in any field, to show that a refusal leaves it alone.
  vornix::StateRecord record;
  for (size_t i = 0; i < vornix::kStateFields.size(); ++i) {
    vornix::SetStateFieldValue(record, vornix::kStateFields[i], 7 + i);
  }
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
