#include "tools/common/json_text.h"

namespace vornix::tools {

std::string JsonText(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vornix::tools
