// SignalLauncherReady, which remembers the one event it signalled so that a second call gives the
// same answer whether or not the bootstrap has removed it.

#include "launch/launcher_ready.h"

#include <mutex>
#include <string>

#include "base/refusal.h"
#include "launch/launch.h"
#include "platform/environment.h"
#include "platform/named_objects.h"

namespace vornix {
namespace {

std::mutex g_signalled_mutex;
std::string g_signalled_event;  // guarded by g_signalled_mutex; empty until a signal succeeded

}  // namespace

LauncherReadyResult SignalLauncherReady() {
  std::string event_name;
  if (!platform::ReadEnvironmentVariable(kLauncherEventVariable, event_name) ||
      event_name.empty()) {
    Refuse("VORNIX_LAUNCHER_EVENT is not set");
    return LauncherReadyResult::kNoEvent;
  }
  // Held across the signal, so that two threads signalling at once give one answer each way.
  std::lock_guard<std::mutex> guard(g_signalled_mutex);
  if (event_name == g_signalled_event) return LauncherReadyResult::kSignalled;
  switch (platform::SignalNamedEventReporting(event_name)) {
    case platform::SignalResult::kSignalled:
      g_signalled_event = event_name;
      return LauncherReadyResult::kSignalled;
    case platform::SignalResult::kNoSuchEvent:
      return LauncherReadyResult::kBootstrapGone;
    case platform::SignalResult::kFailed:
      break;
  }
  return LauncherReadyResult::kFailed;
}

bool ReportLauncherReady() { return SignalLauncherReady() == LauncherReadyResult::kSignalled; }

}  // namespace vornix
