#pragma once
// The command-surface records of the VPN client and their JSON contract with the page:
// VpnState (the controller's one record, also the payload of every vpn://status event),
// Toggles, SplitTunnel, TunnelCrypto, and the ConnectRequest the page sends.
//
// VpnState is written with its fourteen keys in a fixed order, every key always present and
// absent values as null. Decoders report a missing member as "missing field `name`", an
// unknown enumeration name as "unknown variant `x`, expected one of ...", and a value of the
// wrong JSON type as "invalid type: ..., expected ...".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/common/error.hpp"
#include "ostrel/common/profile.hpp"

namespace ostrel::vpn {

enum class Phase : std::uint8_t { Disconnected, Connecting, Connected, Error };
inline constexpr std::array<std::string_view, 4> kPhaseNames = {"disconnected", "connecting", "connected", "error"};

// The profile as the command surface carries it: same numbering (0, 1, 2) and JSON names
// ("BASE", "STRONG", "ULTRA") as the shared Profile, handed on unchanged.
using VpnProfile = Profile;

enum class VpnMode : std::uint8_t { Classical, Hybrid, Pq };
inline constexpr std::array<std::string_view, 3> kModeNames = {"classical", "hybrid", "pq"};
// How the negotiated mode is shown in TunnelCrypto.
inline constexpr std::array<std::string_view, 3> kModeDisplayNames = {"Classical", "Hybrid", "PQ-only"};

struct SplitTunnel {
  enum class Kind : std::uint8_t { Full, Include, Exclude };
  static constexpr std::array<std::string_view, 3> kKindNames = {"full", "include", "exclude"};

  Kind kind = Kind::Full;
  std::vector<std::string> cidrs;  // kept as given; empty for Full

  friend bool operator==(const SplitTunnel&, const SplitTunnel&) = default;
};

struct Toggles {
  bool kill_switch = true;
  bool dns_protection = true;
  SplitTunnel split_tunnel;
  bool auto_connect = false;

  friend bool operator==(const Toggles&, const Toggles&) = default;
};

struct TunnelCrypto {
  std::string kem;
  std::string sig;
  std::string aead;
  std::string mode;
  bool post_quantum = false;
  std::string gateway_identity;  // lower-case hex of the gateway's verifying key

  friend bool operator==(const TunnelCrypto&, const TunnelCrypto&) = default;
};

struct VpnState {
  Phase phase = Phase::Disconnected;
  VpnProfile profile = VpnProfile::ULTRA;
  Toggles toggles;
  std::optional<std::string> gateway;
  std::optional<std::string> assigned_ip;
  std::optional<std::string> gateway_ip;
  std::vector<std::string> dns_servers;
  std::optional<std::uint16_t> mtu;
  std::optional<TunnelCrypto> crypto;
  std::uint64_t uptime_secs = 0;
  std::uint32_t rekeys = 0;
  std::uint64_t keepalives = 0;
  std::optional<std::string> error;
  bool system_tunnel_active = false;

  friend bool operator==(const VpnState&, const VpnState&) = default;
};

struct ConnectRequest {
  std::string gateway;
  VpnProfile profile = VpnProfile::ULTRA;
  VpnMode mode = VpnMode::Hybrid;
  std::optional<std::string> gateway_id;
  Toggles toggles;
};

[[nodiscard]] std::string_view phase_name(Phase p);
[[nodiscard]] std::string_view mode_name(VpnMode m);

// The contract forms, keys in declaration order.
[[nodiscard]] nlohmann::ordered_json to_json(const SplitTunnel& s);
[[nodiscard]] nlohmann::ordered_json to_json(const Toggles& t);
[[nodiscard]] nlohmann::ordered_json to_json(const TunnelCrypto& c);
[[nodiscard]] nlohmann::ordered_json to_json(const VpnState& s);

template <typename T>
using Decoded = Result<T, std::string>;

// Decoders for what the page sends. Members may come in any order; unknown members are
// ignored; optional members may be absent or null.
[[nodiscard]] Decoded<VpnProfile> profile_from_json(const nlohmann::json& j);
[[nodiscard]] Decoded<VpnMode> mode_from_json(const nlohmann::json& j);
[[nodiscard]] Decoded<SplitTunnel> split_tunnel_from_json(const nlohmann::json& j);
[[nodiscard]] Decoded<Toggles> toggles_from_json(const nlohmann::json& j);
[[nodiscard]] Decoded<ConnectRequest> connect_request_from_json(const nlohmann::json& j);

}  // namespace ostrel::vpn
