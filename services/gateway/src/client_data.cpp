// The client session's data path: sealing IP packets as Data packets and opening whatever
// the gateway sends after the configuration.

#include "ostrel/client/client.hpp"

namespace ostrel::client {

std::vector<std::uint8_t> ClientSession::seal_data(std::span<const std::uint8_t> ip_packet) {
  const std::lock_guard sending(tunnel_->sender_lock);
  return tunnel_->tunnel->sender().seal(tunnel::PacketKind::Data, ip_packet);
}

Result<tunnel::Opened> ClientSession::open_packet(std::span<const std::uint8_t> packet) {
  const std::lock_guard receiving(tunnel_->receiver_lock);
  return tunnel_->tunnel->open(packet);
}

int ClientSession::native_socket() const { return socket_->native_handle(); }

}  // namespace ostrel::client
