// The fault proxy's forwarding of each request and the faults of its plan.

#include "servers/fault_proxy.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "fs/decimal.h"

namespace vornix::testing {
namespace {

// Every wait is cut into slices this long, so that a proxy being destroyed is noticed soon.
constexpr int kSliceMs = 100;
// A request or response head larger than this, or one slower than kHeadWaitMs, ends the exchange.
constexpr size_t kMaxHeadBytes = size_t{64} * 1024;
constexpr int kHeadWaitMs = 10000;
// The upstream (nginx on loopback) is never this slow; a stalled connection is held this long
// at most; an endless body ends after this many bytes, should the client never stop reading.
constexpr int kUpstreamIdleMs = 30000;
constexpr int kStallHoldMs = 120000;
constexpr uint64_t kEndlessBound = uint64_t{4} << 30;

// Compares ASCII letters without regard to case, since HTTP header names may arrive in either. The
// casts to unsigned char matter because std::tolower is undefined for negative values other than
// EOF.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Reads until the blank line that ends a head; what came after it is left in rest.
bool ReadHead(LoopbackSocket& socket, const std::atomic<bool>& stopping, int wait_ms,
              std::string& head, std::string& rest) {
  std::string data;
  uint8_t buffer[16384];
  int waited = 0;
  for (;;) {
    // The search comes before the limits, so a head completed by the last piece is still accepted
    // even if that piece took the data over kMaxHeadBytes.
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The head keeps its closing blank line, so it can be sent on as it stands. The rest may
      // already hold the first bytes of a body, which the caller must not lose.
      head = data.substr(0, end + 4);
      rest = data.substr(end + 4);
      return true;
    }
    if (data.size() > kMaxHeadBytes || stopping.load() || waited >= wait_ms) return false;
    bool timed_out = false;
    const int got = socket.Receive(buffer, sizeof(buffer), kSliceMs, timed_out);
    if (timed_out) {
      // Only silent slices count towards wait_ms: with 10000 ms and slices of 100 ms, the read
      // gives up after 100 timeouts.
      waited += kSliceMs;
      continue;
    }
    if (got <= 0) return false;
    data.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
  }
}

// Splits a head into its lines without their line ends. The request or status line comes first,
// and the closing blank line is left out, so whoever rebuilds a head must add it again.
std::vector<std::string> Lines(const std::string& head) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Returns the first match without its leading spaces, or an empty string if the header is absent.
// The name is given without a colon, which is checked separately so that a longer header name with
// the same beginning does not match.
std::string HeaderValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (StartsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':') {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
  }
  return "";
}

// Filler bytes that depend only on their offset, so consecutive pieces join into one unbroken a to
// z sequence. A piece of 65536 bytes from 0 ends in 'p', and the next, from 65536, begins with
// 'q'.
std::string Pattern(size_t size, uint64_t start) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (start + i) % 26);
  return bytes;
}

}  // namespace

// Takes only the port after the last colon of upstream; the host part is ignored. If the port
// cannot be read or listening fails, url_ is not set and no thread starts, which the destructor
// allows for.
FaultProxy::FaultProxy(const std::string& upstream) {
  const size_t colon = upstream.rfind(':');
  uint64_t port = 0;
  if (colon == std::string::npos ||
      ReadDecimal(std::string_view(upstream).substr(colon + 1), 65535, LeadingZeros::kRefused,
                  port) != DecimalForm::kNumber) {
    return;
  }
  upstream_port_ = static_cast<uint16_t>(port);
  uint16_t own_port = 0;
  if (!listener_.Listen(own_port)) return;
  url_ = "http://127.0.0.1:" + std::to_string(own_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. Joining the acceptor first means that connections_ can no longer grow.
// Shutting the open sockets then wakes threads blocked on them. The joins happen outside the lock,
// because each connection thread needs mutex_ to take its sockets out of open_ before it can end.
FaultProxy::~FaultProxy() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (LoopbackSocket* socket : open_) socket->Shutdown();
    connections = std::move(connections_);
  }
  for (std::thread& connection : connections) connection.join();
}

void FaultProxy::SetPlan(const FaultPlan& plan) {
  std::lock_guard<std::mutex> lock(mutex_);
  plan_ = plan;
}

// A body set here answers requests whose path is exactly this one, ahead of the plan and without
// using up any of its times.
void FaultProxy::ServeBody(const std::string& path, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  bodies_[path] = body;
}

std::vector<std::string> FaultProxy::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FaultProxy::AcceptLoop() {
  while (!stopping_.load()) {
    LoopbackSocket client;
    if (!listener_.Accept(client, kSliceMs)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // The lambda is mutable so that the captured socket can be moved on into Serve. Finished
    // threads stay in connections_ until the destructor joins them.
    connections_.emplace_back(
        [this, socket = std::move(client)]() mutable { Serve(std::move(socket)); });
  }
}

// Decides whether this request gets the fault, and counts it in the same locked step, so that
// parallel connections cannot both take the last one. With times at 2, two matching requests are
// faulted and the third is not; a negative value never runs out. An empty path_part matches every
// path.
bool FaultProxy::TakeFault(const std::string& path, FaultPlan& plan) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (plan_.fault == Fault::kNone || plan_.times == 0) return false;
  if (!plan_.path_part.empty() && path.find(plan_.path_part) == std::string::npos) return false;
  if (plan_.times > 0) --plan_.times;
  plan = plan_;
  return true;
}

void FaultProxy::Serve(LoopbackSocket client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // open_ holds pointers to sockets on the stacks of the connection threads, so each must be
    // removed under the lock before its socket goes out of scope.
    open_.push_back(&client);
  }
  std::string head;
  std::string rest;
  if (ReadHead(client, stopping_, kHeadWaitMs, head, rest)) {
    const std::vector<std::string> lines = Lines(head);
    const std::string request_line = lines.empty() ? "" : lines.front();
    // The path lies between the first and last space: "GET /a HTTP/1.1" gives "/a". With fewer
    // than two spaces both searches agree and the path is empty.
    const size_t path_start = request_line.find(' ');
    const size_t path_end = request_line.rfind(' ');
    const std::string path =
        path_start < path_end ? request_line.substr(path_start + 1, path_end - path_start - 1) : "";
    std::string body;
    bool served = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request_line + " | " + HeaderValue(lines, "Range"));
      const auto found = bodies_.find(path);
      if (found != bodies_.end()) {
        served = true;
        body = found->second;
      }
    }
    FaultPlan plan;
    if (served) {
      client.SendAll("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
    } else if (!TakeFault(path, plan)) {
      PassOn(client, head, FaultPlan{});
    } else if (plan.fault == Fault::kRedirectLoop) {
      // Without a location the client is sent back to the path it asked for, and so loops for as
      // long as the plan still has times left.
      client.SendAll(
          "HTTP/1.1 302 Found\r\nLocation: " + (plan.location.empty() ? path : plan.location) +
          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (plan.fault == Fault::kEndless) {
      // No Content-Length is sent, so the client can learn where the body ends only from the
      // connection closing.
      bool sending = client.SendAll(
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
      for (uint64_t sent = 0; sending && !stopping_.load() && sent < kEndlessBound; sent += 65536) {
        sending = client.SendAll(Pattern(65536, sent));
      }
    } else {
      PassOn(client, head, plan);
    }
  }
  client.Shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(std::find(open_.begin(), open_.end(), &client));
}

// Forwards one request and streams the response back, applying the plan's fault on the way. Faults
// that act at an offset count from the first body byte of this response, not from its head.
void FaultProxy::PassOn(LoopbackSocket& client, const std::string& head, const FaultPlan& plan) {
  std::string request;
  for (const std::string& line : Lines(head)) {
    if (StartsWithNoCase(line, "Connection:") || StartsWithNoCase(line, "Keep-Alive:") ||
        (plan.fault == Fault::kIgnoreRange && StartsWithNoCase(line, "Range:"))) {
      continue;
    }
    request += line + "\r\n";
  }
  // Asking the upstream to close after its response lets the read loop below take the end of the
  // connection as the end of the body.
  request += "Connection: close\r\n\r\n";
  LoopbackSocket upstream;
  // The client then gets no response at all: Serve just closes its connection.
  if (!upstream.Connect(upstream_port_)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(&upstream);
  }
  std::string response_head;
  std::string first_body;
  if (upstream.SendAll(request) &&
      ReadHead(upstream, stopping_, kUpstreamIdleMs, response_head, first_body)) {
    if (plan.fault == Fault::kLarger) {
      std::string changed;
      for (const std::string& line : Lines(response_head)) {
        uint64_t length = 0;
        if (StartsWithNoCase(line, "Content-Length:") &&
            ReadDecimal(HeaderValue({line}, "Content-Length"), UINT64_MAX, LeadingZeros::kAllowed,
                        length) == DecimalForm::kNumber) {
          // Announces the extra bytes that are sent after the real body: a length of 1000 with an
          // extra of 50 becomes 1050.
          changed += "Content-Length: " + std::to_string(length + plan.extra) + "\r\n";
        } else {
          changed += line + "\r\n";
        }
      }
      response_head = changed + "\r\n";
    }
    bool open = client.SendAll(response_head);
    uint64_t sent = 0;
    bool halted = false;
    // Passes on one piece of the body with the plan's fault; false once the body must stop.
    auto forward = [&](std::string piece) {
      // Inverts every bit of one byte, so it is sure to differ. With at 70000 and 65536 bytes
      // already sent, that is index 4464 of this piece.
      if (plan.fault == Fault::kFlip && plan.at >= sent && plan.at < sent + piece.size()) {
        piece[plan.at - sent] = static_cast<char>(~piece[plan.at - sent]);
      }
      if ((plan.fault == Fault::kCut || plan.fault == Fault::kStall) &&
          sent + piece.size() >= plan.at) {
        // Keeps only the bytes before at. With at 100000 and 65536 sent, a full piece shrinks to
        // 34464 bytes. The subtraction cannot wrap, because the piece that reaches at halts the
        // forwarding and no later one comes.
        piece.resize(plan.at - sent);
        halted = true;
      }
      open = open && client.SendAll(piece);
      sent += piece.size();
      return open && !halted;
    };
    // Body bytes that arrived together with the head go first and pass through the same fault,
    // which keeps the offsets right.
    bool more = first_body.empty() || forward(first_body);
    uint8_t buffer[65536];
    int idle = 0;
    while (more && !stopping_.load() && idle < kUpstreamIdleMs) {
      bool timed_out = false;
      const int got = upstream.Receive(buffer, sizeof(buffer), kSliceMs, timed_out);
      if (timed_out) {
        idle += kSliceMs;
        continue;
      }
      if (got <= 0) break;
      // The idle limit covers one unbroken silence, so a long body that keeps arriving is not cut
      // off.
      idle = 0;
      more = forward(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got)));
    }
    if (plan.fault == Fault::kLarger && open && !halted) client.SendAll(Pattern(plan.extra, 0));
    if (plan.fault == Fault::kStall && halted) {
      // Holds the connection open and silent until the client gives up or the proxy ends.
      for (int held = 0; held < kStallHoldMs && !stopping_.load(); held += kSliceMs) {
        bool timed_out = false;
        // Receiving is how the proxy notices that the client has gone: a result of zero or less
        // without a timeout ends the hold early.
        if (client.Receive(buffer, sizeof(buffer), kSliceMs, timed_out) <= 0 && !timed_out) break;
      }
    }
  }
  upstream.Shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(std::find(open_.begin(), open_.end(), &upstream));
}

}  // namespace vornix::testing
