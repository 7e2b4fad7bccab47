/*
 * Runs two threads that move IP packets between a device descriptor and the session's socket. The
 * uplink thread reads packets from the device, seals each through the session and sends them in
 * batches with `sendmmsg`. The downlink thread receives batches with `recvmmsg`, opens each
 * through the session and writes Data packets to the device. An eventfd wakes both threads' `poll`
 * calls; `stop`, which the destructor also calls, signals it, joins both threads and closes it.
 * The socket descriptor is taken from `session.native_socket()` once, at construction, and
 * counters are kept in relaxed atomics in `stats_`.
 */
#include "ostrel/client/data_pump.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "ostrel/netif/ip_packet.hpp"

namespace ostrel::client {
namespace {

// Each batch holds up to 32 datagrams per system call.
constexpr std::size_t kBatch = 32;
// The largest IP packet a device can hand over.
constexpr std::size_t kMaxPacket = 65535;
constexpr std::uint8_t kTunnelPacketType = static_cast<std::uint8_t>(DatagramType::TunnelPacket);

// Waits until `fd` is ready for `events` or the stop descriptor fires; false on stop.
bool wait_ready(int fd, short events, int stop_fd) {
  // A `poll` failure other than EINTR is treated like a stop. The stop descriptor is checked
  // first, so it wins when both descriptors are ready.
  for (;;) {
    std::array<pollfd, 2> fds{{{fd, events, 0}, {stop_fd, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

}  // namespace

DataPump::DataPump(ClientSession& session, int device_fd, std::size_t mtu)
    : session_(session), device_fd_(device_fd), socket_fd_(session.native_socket()), mtu_(mtu) {
  // The counter is never read, so after one write the descriptor stays readable and both threads
  // see the stop.
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  up_ = std::thread([this] { uplink(); });
  down_ = std::thread([this] { downlink(); });
}

DataPump::~DataPump() { stop(); }

void DataPump::stop() {
  // A negative `stop_fd_` marks the pump as already stopped, so a second call, such as from the
  // destructor, returns at once.
  if (stop_fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  if (up_.joinable()) up_.join();
  if (down_.joinable()) down_.join();
  ::close(stop_fd_);
  stop_fd_ = -1;
}

void DataPump::uplink() {
  std::vector<std::uint8_t> buf(kMaxPacket);
  std::array<std::vector<std::uint8_t>, kBatch> sealed;
  // Each message uses two iovecs: the shared type byte and the sealed packet. This prefixes the
  // type without copying the packet.
  std::array<iovec, kBatch * 2> iov{};
  std::array<mmsghdr, kBatch> msgs{};
  std::uint8_t type = kTunnelPacketType;
  while (wait_ready(device_fd_, POLLIN, stop_fd_)) {
    // Gather what the device has ready, up to one batch.
    std::size_t count = 0;
    while (count < kBatch) {
      const ssize_t n = ::read(device_fd_, buf.data(), buf.size());
      if (n < 0) break;  // EAGAIN: the device is drained for now
      if (n == 0) break;
      // Packets larger than the MTU are counted and dropped.
      if (static_cast<std::size_t>(n) > mtu_) {
        stats_.oversized.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      sealed[count] = session_.seal_data(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
      iov[2 * count] = {&type, 1};
      iov[2 * count + 1] = {sealed[count].data(), sealed[count].size()};
      msgs[count] = {};
      msgs[count].msg_hdr.msg_iov = &iov[2 * count];
      msgs[count].msg_hdr.msg_iovlen = 2;
      ++count;
    }
    std::size_t done = 0;
    while (done < count) {
      // `sendmmsg` may send only some of the messages, so `done` moves on by the number it reports
      // and the rest are sent again.
      const int n = ::sendmmsg(socket_fd_, &msgs[done], static_cast<unsigned>(count - done), MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        stats_.sent.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
        if (!wait_ready(socket_fd_, POLLOUT, stop_fd_)) return;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // A refused datagram (e.g. an ICMP report about an earlier one) costs that packet only.
        stats_.send_errors.fetch_add(1, std::memory_order_relaxed);
        // The failed message is passed over so the loop always makes progress.
        ++done;
      }
    }
  }
}

void DataPump::downlink() {
  // One contiguous buffer is cut into `kBatch` slots of `kRecvBuffer` bytes each.
  std::vector<std::uint8_t> bufs(kBatch * kRecvBuffer);
  std::array<iovec, kBatch> iov{};
  std::array<mmsghdr, kBatch> msgs{};
  while (wait_ready(socket_fd_, POLLIN, stop_fd_)) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      iov[i] = {bufs.data() + i * kRecvBuffer, kRecvBuffer};
      // Headers are cleared each round because `recvmmsg` writes `msg_len` and header fields into
      // them.
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(socket_fd_, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (n <= 0) continue;  // EAGAIN, or an ICMP report the socket passes on
    for (int i = 0; i < n; ++i) {
      const std::span<const std::uint8_t> datagram(bufs.data() + static_cast<std::size_t>(i) * kRecvBuffer,
                                                   msgs[static_cast<std::size_t>(i)].msg_len);
      if (datagram.empty() || datagram[0] != kTunnelPacketType) {
        stats_.other_datagrams.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      auto opened = session_.open_packet(datagram.subspan(1));
      if (!opened) {
        stats_.unopened.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if (opened->kind != tunnel::PacketKind::Data) {
        // The gateway's keepalive answers are expected here; open_packet has noted them.
        if (opened->kind != tunnel::PacketKind::Keepalive) stats_.wrong_kind.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      const auto& packet = opened->plaintext;
      if (packet.size() > mtu_) {
        stats_.oversized.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if (!netif::inspect_ip_packet(packet)) {
        stats_.malformed.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      // A write that fails or is short is not counted, and the packet is lost.
      if (::write(device_fd_, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size())) {
        stats_.received.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
}

}  // namespace ostrel::client
