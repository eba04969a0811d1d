// The Windows loopback socket: Winsock with every wait a bounded select.

#include "servers/loopback_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

namespace vornix::testing {
namespace {

// Winsock must be started once in a process before its first socket.
bool StartWinsock() {
  // The static runs its initialiser once, even when several threads arrive together. A failed
  // start is remembered as well: later calls return false without trying again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Port and address go in network byte order. Port 0, as Listen passes it, leaves the choice of a
// free port to the system.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool WaitReadable(SOCKET socket, int timeout_ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us. Winsock ignores
  // select's first argument, hence the 0.
  timeval wait = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &wait) > 0;
}

}  // namespace

LoopbackSocket::~LoopbackSocket() { Close(); }

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : native_(std::exchange(other.native_, kInvalid)) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  // Without this check a self-move would close the socket it is meant to keep.
  if (this != &other) {
    Close();
    native_ = std::exchange(other.native_, kInvalid);
  }
  return *this;
}

bool LoopbackSocket::Listen(uint16_t& port) {
  Close();
  if (!StartWinsock()) return false;
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return false;
  // Stored before bind, so that Close() on the failure path below releases the handle.
  native_ = static_cast<intptr_t>(socket);
  sockaddr_in address = Loopback(0);
  int length = sizeof(address);
  // The socket was bound to port 0, so getsockname is what tells the port really given. The
  // caller's port is written only after all three calls succeed.
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(socket, 64) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Close();
    return false;
  }
  port = ntohs(address.sin_port);
  return true;
}

bool LoopbackSocket::Accept(LoopbackSocket& client, int timeout_ms) {
  const SOCKET listening = static_cast<SOCKET>(native_);
  if (!WaitReadable(listening, timeout_ms)) return false;
  const SOCKET socket = accept(listening, nullptr, nullptr);
  if (socket == INVALID_SOCKET) return false;
  // The client's former socket is closed only once a new one is in hand; a time-out or a failed
  // accept leaves the client as it was.
  client.Close();
  client.native_ = static_cast<intptr_t>(socket);
  return true;
}

bool LoopbackSocket::Connect(uint16_t port) {
  Close();
  if (!StartWinsock()) return false;
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return false;
  native_ = static_cast<intptr_t>(socket);
  const sockaddr_in address = Loopback(port);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    Close();
    return false;
  }
  return true;
}

int LoopbackSocket::Receive(uint8_t* buffer, size_t size, int timeout_ms, bool& timed_out) {
  timed_out = false;
  const SOCKET socket = static_cast<SOCKET>(native_);
  if (!WaitReadable(socket, timeout_ms)) {
    timed_out = true;
    return -1;
  }
  // 0 means the peer closed its side in order, which select also reports as readable; -1 with
  // timed_out false is an error.
  const int got = recv(socket, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

bool LoopbackSocket::SendAll(const uint8_t* data, size_t size) {
  const SOCKET socket = static_cast<SOCKET>(native_);
  while (size > 0) {
    // send takes an int and may accept less than it is offered, so the loop moves on by what was
    // sent: 100000 bytes go as 65536 and then 34464 when each piece is taken whole.
    const int piece = static_cast<int>(size > 65536 ? 65536 : size);
    const int sent = send(socket, reinterpret_cast<const char*>(data), piece, 0);
    if (sent == SOCKET_ERROR || sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void LoopbackSocket::Shutdown() {
  if (valid()) shutdown(static_cast<SOCKET>(native_), SD_BOTH);
}

void LoopbackSocket::Close() {
  // native_ is reset as its handle is closed, so a second Close or the destructor does not close a
  // handle number that Windows has since given to something else.
  if (valid()) closesocket(static_cast<SOCKET>(std::exchange(native_, kInvalid)));
}

}  // namespace vornix::testing
