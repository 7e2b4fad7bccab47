#pragma once
// The packet pump between a packet device (a TUN device: one IP packet per read or write)
// and an established session, one thread per direction:
//
//   uplink:   read IP packets from the device -> seal each as Data -> send as datagrams 0x10
//   downlink: receive datagrams -> open -> write a Data packet's IP packet to the device
//
// Each thread takes as many packets as are ready per wake-up (recvmmsg/sendmmsg batches) and
// holds only its own half of the tunnel while sealing or opening. Nothing here ends the
// session: dropped packets are counted, and a dead gateway shows in the keepalives.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "ostrel/client/client.hpp"

namespace ostrel::client {

struct PumpStats {
  std::atomic<std::uint64_t> sent{0};             // IP packets sealed and sent
  std::atomic<std::uint64_t> received{0};         // IP packets written to the device
  std::atomic<std::uint64_t> oversized{0};        // longer than the MTU, either way
  std::atomic<std::uint64_t> malformed{0};        // a Data plaintext that is no IP packet
  std::atomic<std::uint64_t> wrong_kind{0};       // an opened packet that is not Data
  std::atomic<std::uint64_t> unopened{0};         // tag, replay or format failures
  std::atomic<std::uint64_t> other_datagrams{0};  // not of type 0x10
  std::atomic<std::uint64_t> send_errors{0};      // datagrams the socket refused
};

class DataPump {
 public:
  // Starts both threads. `device_fd` must be non-blocking and stay open until the pump is
  // stopped; `session` must outlive the pump. Throws std::system_error when the system has
  // no eventfd or thread to give.
  DataPump(ClientSession& session, int device_fd, std::size_t mtu);
  ~DataPump();
  DataPump(const DataPump&) = delete;
  DataPump& operator=(const DataPump&) = delete;

  // Ends both threads and waits for them; safe to call again.
  void stop();
  [[nodiscard]] const PumpStats& stats() const { return stats_; }

 private:
  void uplink();
  void downlink();

  ClientSession& session_;
  int device_fd_;
  int socket_fd_;
  std::size_t mtu_;
  int stop_fd_ = -1;  // an eventfd both threads poll
  PumpStats stats_;
  std::thread up_;
  std::thread down_;
};

}  // namespace ostrel::client
