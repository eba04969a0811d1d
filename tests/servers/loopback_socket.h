#ifndef VORNIX_TESTS_SERVERS_LOOPBACK_SOCKET_H_
#define VORNIX_TESTS_SERVERS_LOOPBACK_SOCKET_H_

// The loopback socket of the fault proxy, with one form per platform.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornix::testing {

// A TCP socket on 127.0.0.1 for the tests' fault-injecting proxy: BSD sockets on Linux, Winsock
// on Windows (linux/ and windows/ of this folder). Every wait has a bound.
class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // Listens on 127.0.0.1 at a port the system chooses; port is valid only on true.
  bool Listen(uint16_t& port);
  // Waits at most timeout_ms for a connection; false on a time-out or an error.
  bool Accept(LoopbackSocket& client, int timeout_ms);
  bool Connect(uint16_t port);
  // Waits at most timeout_ms for bytes: their count, 0 when the peer closed, -1 on an error or
  // a time-out (timed_out then says which).
  int Receive(uint8_t* buffer, size_t size, int timeout_ms, bool& timed_out);
  bool SendAll(const uint8_t* data, size_t size);
  bool SendAll(const std::string& text) {
    return SendAll(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Ends both directions, which wakes a thread blocked on the socket; the socket stays open.
  void Shutdown();
  void Close();
  bool valid() const { return native_ != kInvalid; }

 private:
  static constexpr intptr_t kInvalid = -1;
  intptr_t native_ = kInvalid;
};

}  // namespace vornix::testing

#endif  // VORNIX_TESTS_SERVERS_LOOPBACK_SOCKET_H_
