#ifndef VORNIX_TOOLS_COMMON_JSON_TEXT_H_
#define VORNIX_TOOLS_COMMON_JSON_TEXT_H_

// The one way a tool prints a JSON document, tolerant of the bytes that paths hold.

#include <nlohmann/json.hpp>
#include <string>

namespace vornix::tools {

// A tool's JSON document, indented by two. Roots, paths and runtime directories are bytes, not
// always UTF-8; such bytes become U+FFFD rather than ending the tool.
std::string JsonText(const nlohmann::ordered_json& document);

}  // namespace vornix::tools

#endif  // VORNIX_TOOLS_COMMON_JSON_TEXT_H_
