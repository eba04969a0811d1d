// Feeds arbitrary bytes to ParseTrustStatement. An accepted text must come back byte for byte
// from FormatTrustStatement (one form per statement), hold the limits every reader relies on,
// and the verdict must not depend on whether refusal reasons are wanted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manifest/trust_statement.h"
#include "same_verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix;
  const ByteBuffer text(data, data + size);

  TrustStatement statement;
  const bool accepted = fuzz::SameVerdictWithReasons([&] {
    statement = TrustStatement{};
    return ParseTrustStatement(text, statement);
  });
  if (!accepted) return 0;

  if (size > kMaxTrustStatementBytes) abort();
  if (statement.serial == 0) abort();
  if (statement.keys.empty() || statement.keys.size() > kMaxTrustedKeys) abort();
  for (size_t i = 0; i < statement.keys.size(); ++i) {
    if (statement.keys[i].cap < kLowestCap) abort();
    if (i > 0 && !(statement.keys[i - 1].blob < statement.keys[i].blob)) abort();
  }
  std::string formatted;
  if (!FormatTrustStatement(statement, formatted)) abort();
  if (formatted != std::string(text.begin(), text.end())) abort();
  return 0;
}
