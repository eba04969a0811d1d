#ifndef VORNIX_TOOLS_DOCTOR_RENDER_H_
#define VORNIX_TOOLS_DOCTOR_RENDER_H_

// The doctor's report as text and as JSON, apart from the examination so that the facts are found
// once and told twice.

#include <string>

#include "report.h"

namespace vornix::doctor {

// The report in plain sentences, in the order the bootstrap acts. Control characters from the
// install (file names, manifest text quoted in a reason) are shown escaped, never sent to the
// terminal.
std::string RenderText(const Report& report);

// The same facts as one JSON document; bytes that are not UTF-8 are replaced, not refused.
std::string RenderJson(const Report& report);

}  // namespace vornix::doctor

#endif  // VORNIX_TOOLS_DOCTOR_RENDER_H_
