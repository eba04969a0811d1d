// The Linux loopback socket: BSD sockets with every wait a bounded poll.

#include "servers/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vornix::testing {
namespace {

// Wraps one TCP descriptor per object, held in native_, where kInvalid stands for none. Listen and
// Connect first close what the object held, then store the new descriptor at once, so that their
// failure paths release it through Close. A listening socket hands each connection to a second
// object in Accept, and that object then carries the traffic with Receive and SendAll. Ports are
// in host byte order for callers and are converted here and in Listen.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// poll for one event, EINTR retried within the same bound.
bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd entry = {fd, events, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // poll gives 0 on a time-out and -1 on an error, and both read as not ready. A hang-up counts as
  // ready, so the recv that follows can report the peer's close.
  return ready > 0;
}

}  // namespace

LoopbackSocket::~LoopbackSocket() { Close(); }

// The source is left at kInvalid, so only one of the two destructors closes the descriptor.
LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : native_(std::exchange(other.native_, kInvalid)) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  // Without this check a self-move would close the very descriptor it means to keep.
  if (this != &other) {
    Close();
    native_ = std::exchange(other.native_, kInvalid);
  }
  return *this;
}

bool LoopbackSocket::Listen(uint16_t& port) {
  Close();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  native_ = fd;
  // Port 0 lets the kernel choose; getsockname then overwrites address with the port it chose.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Close();
    return false;
  }
  port = ntohs(address.sin_port);
  return true;
}

bool LoopbackSocket::Accept(LoopbackSocket& client, int timeout_ms) {
  if (!WaitFor(static_cast<int>(native_), POLLIN, timeout_ms)) return false;
  const int fd = accept4(static_cast<int>(native_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // The old connection of client is dropped only once a new one is in hand, so a failed Accept
  // leaves client as it was.
  client.Close();
  client.native_ = fd;
  return true;
}

bool LoopbackSocket::Connect(uint16_t port) {
  Close();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  native_ = fd;
  const sockaddr_in address = Loopback(port);
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    Close();
    return false;
  }
  return true;
}

int LoopbackSocket::Receive(uint8_t* buffer, size_t size, int timeout_ms, bool& timed_out) {
  timed_out = false;
  if (!WaitFor(static_cast<int>(native_), POLLIN, timeout_ms)) {
    timed_out = true;
    return -1;
  }
  ssize_t got;
  do {
    got = recv(static_cast<int>(native_), buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

bool LoopbackSocket::SendAll(const uint8_t* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return; without it SIGPIPE would end the test process.
    const ssize_t sent = send(static_cast<int>(native_), data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void LoopbackSocket::Shutdown() {
  if (valid()) shutdown(static_cast<int>(native_), SHUT_RDWR);
}

void LoopbackSocket::Close() {
  // native_ is reset as it is read, so a second Close, or the destructor after Close, does
  // nothing.
  if (valid()) close(static_cast<int>(std::exchange(native_, kInvalid)));
}

}  // namespace vornix::testing
