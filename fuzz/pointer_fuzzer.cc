// Feeds arbitrary bytes to ParsePointer. An accepted text must come back byte for byte from
// FormatPointer (one form per pointer), hold the bounds the updater relies on, and the verdict
// must not depend on whether refusal reasons are wanted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "same_verdict.h"
#include "update/pointer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix;
  const ByteBuffer text(data, data + size);

  ChannelPointer pointer;
  const bool accepted = fuzz::SameVerdictWithReasons([&] {
    pointer = ChannelPointer{};
    return ParsePointer(text, pointer);
  });
  if (!accepted) return 0;

  if (size > kMaxPointerBytes) abort();
  if (pointer.serial == 0 || pointer.sequence < 2 || pointer.expires == 0) abort();
  if (pointer.manifest_sha256.size() != 64 || pointer.index_sha256.size() != 64) abort();
  if (FormatPointer(pointer) != std::string(text.begin(), text.end())) abort();
  return 0;
}
