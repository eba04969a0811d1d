#ifndef VORNIX_BASE_REFUSAL_H_
#define VORNIX_BASE_REFUSAL_H_

// How a check says why it refused, for the programs that ask (the tools, the client library, the
// tests). It is the lowest layer so that every layer above can refuse in words, and it costs the
// bootstrap, which never asks, nothing but a branch.

#include <string>
#include <utility>
#include <vector>

namespace vornix {

// Checks report false and nothing else. A support tool or a test that wants to say why in words
// keeps a RefusalListener alive; the bootstrap never does, so a refusal costs one load and one
// branch and builds no text.
bool RefusalsWanted();
void DeliverRefusal(const std::string& reason);

// Reports why a check refused. make_reason() returns the text and runs only when a process-wide
// listener is alive. The first report of a failed operation is the most specific one; callers
// further up may add their own after it.
template <typename MakeReason>
void Refuse(MakeReason&& make_reason) {
  if (RefusalsWanted()) DeliverRefusal(std::forward<MakeReason>(make_reason)());
}

inline void Refuse(const char* reason) {
  if (RefusalsWanted()) DeliverRefusal(reason);
}

// Keeps the reasons given while it lives, most specific first. Listeners nest: the newest one
// alive hears every reason, and the one it hides hears again once it ends, so that a step can
// take the reasons of its own call apart from its caller's.
//
// A process-wide listener (kProcess) is what makes RefusalsWanted true. A thread listener
// (kThread) takes the reasons made on its own thread before any process-wide one does and never
// makes reasons wanted by itself: work spread over threads reports the reasons of one piece of
// it, once, from the thread that asked, and a step that tries one way after another keeps the
// reasons of the ways that did not count to itself. A calling-thread listener (kCallingThread)
// is a thread listener that also makes reasons wanted, on its own thread only: a library call
// that keeps the reason of its failure for its caller hears what its thread refuses, and the
// other threads of the host program build no text for it.
class RefusalListener {
 public:
  enum class Scope { kProcess, kThread, kCallingThread };

  explicit RefusalListener(Scope scope = Scope::kProcess);
  ~RefusalListener();
  RefusalListener(const RefusalListener&) = delete;
  RefusalListener& operator=(const RefusalListener&) = delete;

  const std::vector<std::string>& reasons() const { return reasons_; }
  std::vector<std::string> TakeReasons() { return std::move(reasons_); }
  void Clear() { reasons_.clear(); }
  // The first, most specific reason; fallback when none was given.
  std::string First(const std::string& fallback = std::string()) const;
  // The reasons joined with "; ", most specific first; fallback when none was given.
  std::string Joined(const std::string& fallback = std::string()) const;

 private:
  friend void DeliverRefusal(const std::string& reason);
  Scope scope_;
  RefusalListener* outer_;
  std::vector<std::string> reasons_;
};

}  // namespace vornix

#endif  // VORNIX_BASE_REFUSAL_H_
