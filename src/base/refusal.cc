// The listeners that hear refusals, one chain for the process and one for each thread.

#include "base/refusal.h"

#include <atomic>

namespace vornix {
namespace {

RefusalListener* g_process_listener = nullptr;
thread_local RefusalListener* t_thread_listener = nullptr;
// Calling-thread listeners alive in the process, and on this thread. The thread's own count is
// read only while the process has one: a read of thread-local storage can cost more than a load
// (on Windows it clears the thread's last error), and a program without a library call under
// way pays none of it.
std::atomic<int> g_calling_listeners{0};
thread_local int t_calling_listeners = 0;

RefusalListener*& Newest(RefusalListener::Scope scope) {
  return scope == RefusalListener::Scope::kProcess ? g_process_listener : t_thread_listener;
}

}  // namespace

bool RefusalsWanted() {
  return g_process_listener != nullptr ||
         (g_calling_listeners.load(std::memory_order_relaxed) != 0 && t_calling_listeners != 0);
}

void DeliverRefusal(const std::string& reason) {
  if (t_thread_listener != nullptr) {
    t_thread_listener->reasons_.push_back(reason);
  } else if (g_process_listener != nullptr) {
    g_process_listener->reasons_.push_back(reason);
  }
}

RefusalListener::RefusalListener(Scope scope) : scope_(scope), outer_(Newest(scope)) {
  Newest(scope) = this;
  if (scope == Scope::kCallingThread) {
    g_calling_listeners.fetch_add(1, std::memory_order_relaxed);
    ++t_calling_listeners;
  }
}

RefusalListener::~RefusalListener() {
  Newest(scope_) = outer_;
  if (scope_ == Scope::kCallingThread) {
    --t_calling_listeners;
    g_calling_listeners.fetch_sub(1, std::memory_order_relaxed);
  }
}

std::string RefusalListener::First(const std::string& fallback) const {
  return reasons_.empty() ? fallback : reasons_.front();
}

std::string RefusalListener::Joined(const std::string& fallback) const {
  if (reasons_.empty()) return fallback;
  std::string text;
  for (const std::string& reason : reasons_) text += (text.empty() ? "" : "; ") + reason;
  return text;
}

}  // namespace vornix
