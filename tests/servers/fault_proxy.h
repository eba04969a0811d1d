#ifndef VORNIX_TESTS_SERVERS_FAULT_PROXY_H_
#define VORNIX_TESTS_SERVERS_FAULT_PROXY_H_

// A proxy that spoils a real server's answers on purpose, so that the updater's transfers meet cut,
// slow and wrong responses in tests.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "servers/loopback_socket.h"

namespace vornix::testing {

// What the proxy does to the responses it passes on.
enum class Fault {
  kNone,
  kCut,           // closes the connection after `at` body bytes
  kStall,         // sends `at` body bytes, then nothing more while the connection stays open
  kFlip,          // inverts the body byte at offset `at` (of the bytes sent)
  kLarger,        // sends `extra` more bytes after the body, and a Content-Length that says so
  kEndless,       // answers 200 with a body that never ends (no Content-Length), upstream unasked
  kRedirectLoop,  // answers every request with a redirect to the same address, or to `location`
  kIgnoreRange,   // takes the Range header off the request, so that the upstream answers 200
};

struct FaultPlan {
  Fault fault = Fault::kNone;
  uint64_t at = 0;
  uint64_t extra = 0;
  // The fault applies to requests whose path holds this text (every request when empty)...
  std::string path_part;
  // ...and to the first `times` of them only; -1: to every one.
  int times = -1;
  // Where kRedirectLoop points instead of the same address, when set.
  std::string location;
};

inline FaultPlan MakePlan(Fault fault, uint64_t at = 0, int times = -1, uint64_t extra = 0) {
  FaultPlan plan;
  plan.fault = fault;
  plan.at = at;
  plan.times = times;
  plan.extra = extra;
  return plan;
}

// A fault-injecting HTTP proxy on 127.0.0.1 in the test's own process: it forwards each request
// to an upstream server (one connection per request, "Connection: close") and spoils the answer
// as the plan says; a path given a body of its own is answered with that body instead (an
// expired or older pointer, a manifest signed by a capped key). It serves until destroyed; every
// wait inside has a bound.
class FaultProxy {
 public:
  // upstream: an http://127.0.0.1:<port> address.
  explicit FaultProxy(const std::string& upstream);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Empty when the proxy could not listen.
  const std::string& url() const { return url_; }
  void SetPlan(const FaultPlan& plan);
  // Requests for exactly this path (what follows the address) get body, with status 200.
  void ServeBody(const std::string& path, const std::string& body);
  // The request lines and Range headers seen so far ("GET /x HTTP/1.1 | bytes=10-").
  std::vector<std::string> Requests() const;

 private:
  void AcceptLoop();
  void Serve(LoopbackSocket client);
  bool TakeFault(const std::string& path, FaultPlan& plan);
  void PassOn(LoopbackSocket& client, const std::string& head, const FaultPlan& plan);

  uint16_t upstream_port_ = 0;
  std::string url_;
  LoopbackSocket listener_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  FaultPlan plan_;
  std::map<std::string, std::string> bodies_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::vector<LoopbackSocket*> open_;
  std::thread acceptor_;
};

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SERVERS_FAULT_PROXY_H_
