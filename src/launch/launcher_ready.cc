#include "launch/launcher_ready.h"

#include <string>

#include "launch/launch.h"
#include "platform/environment.h"
#include "platform/named_objects.h"
#include "platform/refusal.h"

namespace vornix {

bool ReportLauncherReady() {
  std::string event_name;
  if (!platform::GetEnvironmentVariable(kLauncherEventVariable, event_name)) {
    Refuse("VORNIX_LAUNCHER_EVENT is not set");
    return false;
  }
  return platform::SignalNamedEvent(event_name);
}

}  // namespace vornix
