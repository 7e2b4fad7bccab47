#pragma once
// The gateway client: every datagram exchanged with a gateway travels on one UDP socket
// connected to the gateway's address and starts with a one-byte type. send and recv_typed
// move single datagrams; connect runs the whole opening (handshake, tunnel, session
// configuration) and yields a ClientSession, on which the connection sends keepalives.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "ostrel/async/mutex.hpp"
#include "ostrel/common/error.hpp"
#include "ostrel/common/profile.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/handshake/gateway_pin.hpp"
#include "ostrel/handshake/messages.hpp"
#include "ostrel/netif/session_config.hpp"
#include "ostrel/tunnel/tunnel.hpp"

namespace ostrel::client {

enum class DatagramType : std::uint8_t {
  ClientHello = 0x01,
  ServerHello = 0x02,
  ClientFinished = 0x03,
  // Address validation (see retry.hpp): the gateway's cookie, and the hello sent again with it.
  Retry = 0x04,
  CookieHello = 0x05,
  TunnelPacket = 0x10,
  Keepalive = 0x11,
};

// How long one awaited reply may take.
inline constexpr std::chrono::seconds kRecvTimeout{5};
// Receive buffer; every message of the protocol is far smaller (a ServerHello for ULTRA is
// under 9000 bytes).
inline constexpr std::size_t kRecvBuffer = 65535;
// Packets per sending generation of the tunnel.
inline constexpr std::uint64_t kRekeyAfterPackets = tunnel::kRekeyAfterPackets;

inline constexpr std::string_view kTimeoutDetail = "timed out waiting for gateway reply";
inline constexpr std::string_view kEmptyDatagramDetail = "empty datagram";
inline constexpr std::string_view kNotControlDetail = "expected session config (Control) packet after handshake";

using Socket = asio::ip::udp::socket;

// The local address a socket to `gateway` binds to: "0.0.0.0:0" for an IPv4 gateway,
// "[::]:0" for an IPv6 one (any address, port chosen by the system).
[[nodiscard]] asio::ip::udp::endpoint local_bind_address(const asio::ip::udp::endpoint& gateway);

// A socket error as the user sees it: the system's message and " (os error N)".
[[nodiscard]] OstrelError io_error(const std::error_code& ec);

// The handshake error for a datagram of another type than the one awaited:
// Handshake "expected datagram type 0xNN, got 0xMM".
[[nodiscard]] OstrelError unexpected_type(DatagramType expected, std::uint8_t got);

// Receives one datagram into `buf` before `deadline` expires and returns its length (0 for
// an empty datagram). Fails with Io "timed out waiting for gateway reply" or Io with the
// socket's error; a "connection refused" report is not an answer and is waited past (see
// recv_typed).
[[nodiscard]] asio::awaitable<Result<std::size_t>> receive_before(Socket& socket, std::span<std::uint8_t> buf,
                                                                 asio::steady_timer& deadline);

// Sends the type byte and the payload as one datagram on the connected socket.
[[nodiscard]] asio::awaitable<Status> send(Socket& socket, DatagramType type, std::span<const std::uint8_t> payload);

// Receives one datagram and returns its payload (the bytes after the type byte). Fails with
// Io "timed out waiting for gateway reply" when nothing arrives within `timeout`, Io "empty
// datagram", Handshake "expected datagram type 0xNN, got 0xMM" (the datagram is dropped and
// nothing more is awaited), or Io with the socket's error. A Retry datagram is skipped
// unless it is the type awaited: it is answered only while the ServerHello is awaited
// (retry.hpp), and a late or repeated one must not end the opening. A "connection refused" report
// (an ICMP port-unreachable message, which anybody on the path can forge and which carries
// no reply) does not end the wait: only a datagram or the time limit does.
[[nodiscard]] asio::awaitable<Result<std::vector<std::uint8_t>>> recv_typed(
    Socket& socket, DatagramType expected, std::chrono::steady_clock::duration timeout = kRecvTimeout);

class ClientSession;

struct ConnectOptions {
  // The wait for each reply; only tests shorten it.
  std::chrono::steady_clock::duration reply_timeout = kRecvTimeout;
};

// Opens a session with the gateway: bind and connect the socket, ClientHello, ServerHello
// (checked by the handshake, including the pin; a Retry on the way is answered once, see
// retry.hpp), ClientFinished, the tunnel, and the first
// tunnel packet, which must be a Control packet holding the session configuration. Nothing is
// retried; the first failure ends the attempt and closes the socket.
[[nodiscard]] asio::awaitable<Result<ClientSession>> connect(asio::ip::udp::endpoint gateway, const Identity& identity,
                                                             Profile profile, handshake::KeyExchangeMode mode,
                                                             std::optional<handshake::GatewayPin> pin,
                                                             std::uint64_t rekey_after = kRekeyAfterPackets,
                                                             ConnectOptions options = {});

// An established session: the connected socket, the tunnel behind its asynchronous lock,
// the configuration the gateway pushed, and what the handshake agreed.
class ClientSession {
 public:
  ClientSession(ClientSession&&) noexcept = default;
  ClientSession& operator=(ClientSession&&) noexcept = default;
  ~ClientSession();

  // Seals one keepalive (empty plaintext) under the tunnel lock, then sends it as datagram
  // type 0x11 with the lock released.
  [[nodiscard]] asio::awaitable<Status> send_keepalive();
  // The tunnel's current sending generation, read under the tunnel lock.
  [[nodiscard]] asio::awaitable<std::uint32_t> send_generation();

  [[nodiscard]] const netif::SessionConfig& config() const { return config_; }
  [[nodiscard]] const std::vector<std::uint8_t>& gateway_identity_key() const { return gateway_identity_key_; }
  [[nodiscard]] Profile profile() const { return profile_; }
  [[nodiscard]] handshake::KeyExchangeMode mode() const { return mode_; }
  [[nodiscard]] asio::ip::udp::endpoint local_endpoint() const;

  // The data path (client_data.cpp). Each half of the tunnel has its own plain lock besides
  // the asynchronous one, so the packet pump's threads seal and open without waiting for each
  // other; a keepalive takes the sending half's lock for the duration of its seal.
  // Seals one IP packet as a Data packet (payload of a 0x10 datagram).
  [[nodiscard]] std::vector<std::uint8_t> seal_data(std::span<const std::uint8_t> ip_packet);
  // Opens one received tunnel packet (the datagram after its type byte).
  [[nodiscard]] Result<tunnel::Opened> open_packet(std::span<const std::uint8_t> packet);
  // The connected socket's descriptor, for the pump's batched system calls. The session
  // keeps owning it.
  [[nodiscard]] int native_socket() const;
  // Takes the socket out of the asynchronous runtime's event loop for a packet pump that
  // reads it itself: otherwise every datagram would also wake the runtime's threads for
  // nothing. Keepalives are then sent on the descriptor directly. Idempotent.
  [[nodiscard]] Status detach_socket();

  // What has been heard from the gateway since the configuration: every packet that
  // open_packet authenticated, and among them the gateway's keepalive answers. A gateway
  // that never answers keepalives leaves keepalive_answers at 0.
  struct Heard {
    std::uint64_t authenticated = 0;
    std::uint64_t keepalive_answers = 0;
    std::optional<std::chrono::steady_clock::time_point> last;  // of the latest authenticated packet
  };
  [[nodiscard]] Heard heard() const;
  // Reads, without waiting, every datagram already queued on the socket and opens the tunnel
  // packets among them (nothing else is done with them). Only for sessions whose socket no
  // packet pump reads: it would take the pump's datagrams. A socket error the read reports
  // (it clears it) is returned as the Io error a send would have given.
  [[nodiscard]] Status drain_replies();

 private:
  friend asio::awaitable<Result<ClientSession>> connect(asio::ip::udp::endpoint, const Identity&, Profile,
                                                        handshake::KeyExchangeMode,
                                                        std::optional<handshake::GatewayPin>, std::uint64_t,
                                                        ConnectOptions);
  struct Guarded {
    async::AsyncMutex lock;
    std::mutex sender_lock;    // around every seal and every read of the sending half
    std::mutex receiver_lock;  // around every open
    std::optional<tunnel::Tunnel> tunnel;
    std::atomic<std::uint64_t> authenticated{0};
    std::atomic<std::uint64_t> keepalive_answers{0};
    std::atomic<std::chrono::steady_clock::rep> last_heard{0};  // 0: nothing yet
  };
  ClientSession() = default;
  // Sends one datagram on the detached descriptor.
  [[nodiscard]] Status send_detached(DatagramType type, std::span<const std::uint8_t> payload);

  // The socket's descriptor once detached from the runtime; closed with the session.
  struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    OwnedFd(OwnedFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept;
    ~OwnedFd();
  };

  std::shared_ptr<Socket> socket_;
  OwnedFd detached_;
  std::unique_ptr<Guarded> tunnel_;
  netif::SessionConfig config_;
  std::vector<std::uint8_t> gateway_identity_key_;
  Profile profile_ = Profile::BASE;
  handshake::KeyExchangeMode mode_ = handshake::KeyExchangeMode::Hybrid;
};

}  // namespace ostrel::client
