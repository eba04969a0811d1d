#ifndef VORNIX_BASE_CLEANUP_H_
#define VORNIX_BASE_CLEANUP_H_

// The scope guard: one small template, so that each one-off undo is written once at the place where
// the thing to undo was made.

#include <utility>

namespace vornix {

// Runs callback when the scope ends, on every way out, an exception included: for the one-off
// undo that has no owner type of its own (a thread to join, a name to remove).
//   const Cleanup join_all([&] { for (std::thread& worker : workers) worker.join(); });
template <typename Callback>
class [[nodiscard]] Cleanup {
 public:
  explicit Cleanup(Callback callback) : callback_(std::move(callback)) {}
  ~Cleanup() { callback_(); }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  Callback callback_;
};

}  // namespace vornix

#endif  // VORNIX_BASE_CLEANUP_H_
