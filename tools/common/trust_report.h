#ifndef VORNIX_TOOLS_COMMON_TRUST_REPORT_H_
#define VORNIX_TOOLS_COMMON_TRUST_REPORT_H_

// The trust policy of an install in words and in JSON, shared by the doctor and vornix-trust so
// that both say it alike.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "manifest/trust.h"

namespace vornix::tools {

// Which keys count for an install's versions, in plain sentences: the signing key alone, the
// keys and caps of the statement in force, or none when a statement is present but broken.
std::vector<std::string> DescribeTrustPolicy(const TrustPolicy& policy);

// The same as JSON: root_key (fingerprint or null), source ("signing_key", "statement" or
// "broken_statement"), signing_key (fingerprint, for "signing_key"), statement (path, serial and
// keys, each with fingerprint and cap, null for none), reasons (why a statement is broken).
nlohmann::ordered_json TrustPolicyJson(const TrustPolicy& policy);

}  // namespace vornix::tools

#endif  // VORNIX_TOOLS_COMMON_TRUST_REPORT_H_
