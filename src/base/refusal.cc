/*
 * Routes each refusal text to one place: the innermost capture on the calling thread, else the
 * installed sink, else nowhere. All threads share the sink and its context.
 */
#include "base/refusal.h"

namespace vornix {
namespace {

RefusalSink g_sink = nullptr;
void* g_context = nullptr;
thread_local RefusalCapture* t_capture = nullptr;

}  // namespace

void SetRefusalSink(RefusalSink sink, void* context) {
  g_sink = sink;
  g_context = context;
}

bool RefusalsWanted() { return g_sink != nullptr; }

void DeliverRefusal(const std::string& reason) {
  if (t_capture != nullptr) {
    t_capture->reasons_.push_back(reason);
  } else if (g_sink != nullptr) {
    g_sink(g_context, reason);
  }
}

RefusalCapture::RefusalCapture() : outer_(t_capture) { t_capture = this; }

// Brings back the capture that this one hid, so captures on one thread must end in reverse order
// of creation.
RefusalCapture::~RefusalCapture() { t_capture = outer_; }

}  // namespace vornix
