// The client session's data path: sealing IP packets as Data packets and opening whatever
// the gateway sends after the configuration.

#include "ostrel/client/client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ostrel::client {

std::vector<std::uint8_t> ClientSession::seal_data(std::span<const std::uint8_t> ip_packet) {
  const std::lock_guard sending(tunnel_->sender_lock);
  return tunnel_->tunnel->sender().seal(tunnel::PacketKind::Data, ip_packet);
}

Result<tunnel::Opened> ClientSession::open_packet(std::span<const std::uint8_t> packet) {
  auto opened = [&] {
    const std::lock_guard receiving(tunnel_->receiver_lock);
    return tunnel_->tunnel->open(packet);
  }();
  if (opened) {
    // Only an authenticated packet proves the gateway alive; anybody can send a datagram.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (now == 0) now = 1;
    tunnel_->last_heard.store(now, std::memory_order_relaxed);
    if (opened->kind == tunnel::PacketKind::Keepalive) tunnel_->keepalive_answers.fetch_add(1, std::memory_order_relaxed);
    tunnel_->authenticated.fetch_add(1, std::memory_order_release);
  }
  return opened;
}

ClientSession::Heard ClientSession::heard() const {
  Heard h;
  h.authenticated = tunnel_->authenticated.load(std::memory_order_acquire);
  h.keepalive_answers = tunnel_->keepalive_answers.load(std::memory_order_relaxed);
  const auto last = tunnel_->last_heard.load(std::memory_order_relaxed);
  if (last != 0) h.last = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last));
  return h;
}

Status ClientSession::drain_replies() {
  std::vector<std::uint8_t> buf(kRecvBuffer);
  for (;;) {
    const ssize_t n = ::recv(native_socket(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return {};
      if (err == EINTR) continue;
      // A pending socket error (such as the port-unreachable report of a vanished gateway)
      // is taken by this read; it is handed on so the session ends as the next send would
      // have ended it.
      return io_error(std::error_code(err, std::system_category()));
    }
    if (n < 1 || buf[0] != static_cast<std::uint8_t>(DatagramType::TunnelPacket)) continue;
    (void)open_packet(std::span<const std::uint8_t>(buf.data() + 1, static_cast<std::size_t>(n) - 1));
  }
}

int ClientSession::native_socket() const { return detached_.fd >= 0 ? detached_.fd : socket_->native_handle(); }

Status ClientSession::detach_socket() {
  if (detached_.fd >= 0) return {};
  std::error_code ec;
  const int fd = socket_->release(ec);
  if (ec) return io_error(ec);
  detached_.fd = fd;
  return {};
}

Status ClientSession::send_detached(DatagramType type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> datagram(payload.size() + 1);
  datagram[0] = static_cast<std::uint8_t>(type);
  std::copy(payload.begin(), payload.end(), datagram.begin() + 1);
  for (int attempt = 0;; ++attempt) {
    if (::send(detached_.fd, datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0) return {};
    const int err = errno;
    // A full send buffer (the pump is busy) passes in moments; anything else is an answer.
    if ((err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) && attempt < 100) {
      pollfd p{detached_.fd, POLLOUT, 0};
      (void)::poll(&p, 1, 10);
      continue;
    }
    if (err == EINTR) continue;
    return OstrelError::io_from_errno(err);
  }
}

ClientSession::OwnedFd& ClientSession::OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
  }
  return *this;
}

ClientSession::OwnedFd::~OwnedFd() {
  if (fd >= 0) ::close(fd);
}

}  // namespace ostrel::client
