// The one hook of the fault seam.

#include "platform/fault.h"

namespace vornix::platform {
namespace {

FaultHook g_hook = nullptr;
void* g_context = nullptr;

}  // namespace

void SetFaultHook(FaultHook hook, void* context) {
  g_hook = hook;
  g_context = context;
}

bool InjectFault(FaultCall call) { return g_hook != nullptr && g_hook(call, g_context); }

}  // namespace vornix::platform
