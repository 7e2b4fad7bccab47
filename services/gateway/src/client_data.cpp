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
  const std::lock_guard receiving(tunnel_->receiver_lock);
  return tunnel_->tunnel->open(packet);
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
