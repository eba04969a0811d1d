/*
 * Keeps one process-wide sink and its context; installing another replaces both.
 */
#include "platform/refusal.h"

namespace vornix {
namespace {

RefusalSink g_sink = nullptr;
void* g_context = nullptr;

}  // namespace

void SetRefusalSink(RefusalSink sink, void* context) {
  g_sink = sink;
  g_context = context;
}

bool RefusalsWanted() { return g_sink != nullptr; }

void DeliverRefusal(const std::string& reason) {
  // A null sink, the initial state, drops the reason.
  if (g_sink != nullptr) g_sink(g_context, reason);
}

}  // namespace vornix
