// CoreController: status, profile and toggles, connect and disconnect, and the pin check of
// a request (the address check is in gateway_address.cpp).

#include "ostrel/desktop/controller.hpp"

#include <variant>

#include <asio/this_coro.hpp>

#include "log.hpp"

namespace ostrel::vpn {

namespace {

// Decodes one UTF-8 code point at the front (or, for back, the end) of s; 0 length when the
// bytes are not a well-formed sequence.
struct CodePoint {
  // Zero length (with cp 0) is the "nothing decoded" value every caller tests for.
  char32_t cp = 0;
  std::size_t len = 0;
};
CodePoint front_code_point(std::string_view s) {
  if (s.empty()) return {};
  const auto b0 = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; a continuation byte or any other byte gives 0.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || len > s.size()) return {};
  // The lead byte keeps only its payload bits, and each continuation byte adds six more. For "é",
  // C3 A9: 0xC3 gives length 2 and 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3f);
  }
  return {cp, len};
}
CodePoint back_code_point(std::string_view s) {
  // Tries the last 1, 2, 3 and 4 bytes in turn and takes the first that decodes to exactly its own
  // length. For "a" then C2 A0: A0 alone is not a lead byte, but C2 A0 decodes to 0xA0.
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto c = front_code_point(s.substr(s.size() - len));
    if (c.len == len) return c;
  }
  return {};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  // 0x09 to 0x0d covers tab, line feed, vertical tab, form feed and carriage return.
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  // Stops at the first code point that is not white space or does not decode, so stray bytes are
  // kept. An all-white-space input becomes empty, and the result views the caller's string.
  for (auto c = front_code_point(s); c.len && is_white_space(c.cp); c = front_code_point(s)) s.remove_prefix(c.len);
  for (auto c = back_code_point(s); c.len && is_white_space(c.cp); c = back_code_point(s)) s.remove_suffix(c.len);
  return s;
}

}  // namespace

std::string VpnError::to_string() const {
  switch (kind_) {
    case Kind::InvalidGateway:
      return "invalid gateway address '" + gateway_ + "': " + reason_;
    case Kind::InvalidGatewayPin:
      return "invalid gateway id pin: " + reason_;
    case Kind::SystemTunnel:
      return reason_;
    case Kind::AlreadyActive:
      break;
  }
  // AlreadyActive ends here, as would any kind not listed.
  return "already connected or connecting";
}

std::string kem_label(VpnProfile profile, VpnMode mode) {
  switch (mode) {
    case VpnMode::Classical:
      return "X25519";
    case VpnMode::Pq:
      return std::string(mlkem_name(profile));
    case VpnMode::Hybrid:
      break;
  }
  // Hybrid, and any mode not listed, names the profile's KEM together with X25519.
  return std::string(mlkem_name(profile)) + " + X25519 (hybrid)";
}

// An absent id and one made only of white space both mean no pin and succeed. Anything else is
// trimmed first and must parse as a GatewayPin, so surrounding spaces or line breaks do not
// matter.
Result<std::optional<handshake::GatewayPin>, VpnError> parse_pin(const std::optional<std::string>& gateway_id) {
  if (!gateway_id) return std::optional<handshake::GatewayPin>{};
  const std::string_view trimmed = trim_white_space(*gateway_id);
  if (trimmed.empty()) return std::optional<handshake::GatewayPin>{};
  auto pin = handshake::GatewayPin::parse(trimmed);
  if (!pin) return VpnError::invalid_gateway_pin(pin.error());
  return std::optional<handshake::GatewayPin>(std::move(pin).value());
}

// Copies of a CoreController share this one Shared object. That is how run_connection, given a
// copy, writes to the same record and kill switch.
CoreController::CoreController(ConnectionSettings settings, SystemTunnelSetting system_tunnel)
    : shared_(std::make_shared<Shared>(settings, std::move(system_tunnel))) {}

VpnState CoreController::status() const { return shared_->state.get(); }

void CoreController::select_profile(VpnProfile profile) const {
  shared_->state.modify([&](VpnState& s) {
    // A profile change during Connecting or Connected is dropped silently, so the running session
    // and the record keep agreeing.
    if (s.phase != Phase::Connecting && s.phase != Phase::Connected) s.profile = profile;
  });
}

void CoreController::set_toggles(Toggles toggles) const {
  const bool kill_switch = toggles.kill_switch;
  // The toggles are stored in every case; the kill switch below only follows them while kill_rules
  // exists.
  shared_->state.modify([&](VpnState& s) { s.toggles = std::move(toggles); });
  std::optional<netif::KillSwitchRules> rules;
  {
    const std::lock_guard lock(shared_->kill_switch_lock);
    if (!shared_->kill_rules) return;  // no system-tunnel connection since the last disconnect
    // Nothing to do when the switch is already in the wanted state. Rules are copied only to
    // engage; left empty, they ask apply_kill_switch to lift.
    if (kill_switch == static_cast<bool>(shared_->kill_switch)) return;
    if (kill_switch) rules = shared_->kill_rules;
  }
  // Called after the lock scope ends because apply_kill_switch takes kill_switch_lock itself.
  if (auto r = apply_kill_switch(*shared_, rules); !r) log()->warn("{}", r.error());
}

bool CoreController::kill_switch_engaged() const {
  const std::lock_guard lock(shared_->kill_switch_lock);
  return static_cast<bool>(shared_->kill_switch);
}

// Empty rules lift an engaged switch; if lifting fails, the error is returned and the switch stays
// recorded as engaged. Given rules update an engaged switch or engage a new one.
Result<void, std::string> CoreController::apply_kill_switch(Shared& shared, std::optional<netif::KillSwitchRules> rules) {
  const std::lock_guard lock(shared.kill_switch_lock);
  if (!rules) {
    if (!shared.kill_switch) return {};
    if (auto lifted = shared.kill_switch->lift(); !lifted) return lifted;
    shared.kill_switch.reset();
    log()->info("kill switch lifted");
    return {};
  }
  if (shared.kill_switch) return shared.kill_switch->update(*rules);
  auto engaged = netif::KillSwitch::engage(*rules);
  if (!engaged) return std::move(engaged).error();
  shared.kill_switch = std::move(engaged).value();
  log()->info("kill switch engaged: only {} and the gateway {}:{} pass", rules->device, rules->gateway.address().to_string(),
              rules->gateway.port());
  return {};
}

async::Subscription<VpnState> CoreController::subscribe(async::Delivery delivery) const {
  return shared_->state.subscribe(delivery);
}

asio::awaitable<Result<VpnState, VpnError>> CoreController::connect(ConnectRequest request) const {
  return connect_on(shared_, std::move(request));
}

asio::awaitable<VpnState> CoreController::disconnect() const { return disconnect_on(shared_); }

asio::awaitable<Result<VpnState, VpnError>> CoreController::connect_on(std::shared_ptr<Shared> shared,
                                                                      ConnectRequest request) {
  // Held for the whole call and also taken by disconnect_on, so a connect and a disconnect never
  // interleave.
  auto guard = co_await shared->active_lock.lock();

  const Phase phase = shared->state.get().phase;
  // A finished connection still held in active, with phase Error or Disconnected, does not block a
  // new one.
  if (shared->active && (phase == Phase::Connecting || phase == Phase::Connected)) {
    co_return VpnError::already_active();
  }
  // Gateway, pin and system-tunnel options are checked before the record changes, so a bad request
  // leaves the shown state as it was.
  auto parsed_gateway = parse_gateway_address(request.gateway);
  if (!parsed_gateway) co_return VpnError::invalid_gateway(request.gateway, parsed_gateway.error());
  client::GatewayAddress gateway = parsed_gateway.value();
  auto pin = parse_pin(request.gateway_id);
  if (!pin) co_return std::move(pin).error();
  std::optional<netif::SystemTunnelOptions> system_tunnel;
  if (shared->system_tunnel.enabled) {
    auto options = system_tunnel_options(shared->system_tunnel, request.toggles);
    if (!options) co_return VpnError::system_tunnel(std::move(options).error());
    system_tunnel = std::move(options).value();
    // The kill switch lets exactly the gateway's address through, so a host name is looked
    // up now, before any blocking starts (the lookup itself may need the network).
    if (std::holds_alternative<client::HostPort>(gateway)) {
      auto resolved = co_await client::resolve(gateway);
      if (!resolved) co_return VpnError::system_tunnel(std::move(resolved).error());
      gateway = resolved.value();
    }
    // Blocking starts before the first datagram of the attempt and lasts until a disconnect.
    netif::KillSwitchRules rules{system_tunnel->device, std::get<asio::ip::udp::endpoint>(gateway), {}};
    {
      const std::lock_guard lock(shared->kill_switch_lock);
      // Stored even when the request has the switch off, so set_toggles can engage it later in
      // this connection.
      shared->kill_rules = rules;
    }
    // The record has not been replaced yet, so a kill-switch error leaves the previous phase
    // shown.
    auto applied = apply_kill_switch(*shared, request.toggles.kill_switch ? std::optional(rules) : std::nullopt);
    if (!applied) co_return VpnError::system_tunnel(std::move(applied).error());
  }

  // The whole record is replaced and stored whether or not anybody subscribes, so the
  // record always shows the connection that is actually starting.
  VpnState fresh;
  fresh.phase = Phase::Connecting;
  fresh.profile = request.profile;
  fresh.toggles = std::move(request.toggles);
  fresh.gateway = request.gateway;
  shared->state.replace(std::move(fresh));
  log()->info("connecting to {} ({}, {})", request.gateway, display_text(request.profile),
              mode_name(request.mode));

  auto stop = std::make_shared<async::Notify>();
  const auto executor = co_await asio::this_coro::executor;
  auto task = async::spawn(executor,
                           run_connection(CoreController(shared), std::move(gateway), request.profile, request.mode,
                                          std::move(pin).value(), stop, std::move(system_tunnel)));
  // An older ActiveConn (its task has ended) is simply dropped.
  shared->active = ActiveConn{std::move(stop), std::move(task)};
  guard.release();
  // Returns the record as it is now, normally the Connecting one just stored.
  co_return shared->state.get();
}

asio::awaitable<VpnState> CoreController::disconnect_on(std::shared_ptr<Shared> shared) {
  auto guard = co_await shared->active_lock.lock();
  std::optional<ActiveConn> taken = std::exchange(shared->active, std::nullopt);
  if (taken) {
    // Notify, then join: the task sees the stop at its next wait, tears down its system path and
    // writes the final record before this continues.
    taken->stop->notify();
    co_await taken->task.join();  // the task writes the final record itself
  } else {
    // With no connection, only the phase is reset; other fields keep their values.
    shared->state.modify([](VpnState& s) { s.phase = Phase::Disconnected; });
  }
  // The user's disconnect is what lifts the kill switch.
  if (auto lifted = apply_kill_switch(*shared, std::nullopt); !lifted) log()->warn("{}", lifted.error());
  {
    // Clearing kill_rules makes set_toggles leave the kill switch alone until the next
    // system-tunnel connect.
    const std::lock_guard lock(shared->kill_switch_lock);
    shared->kill_rules.reset();
  }
  guard.release();
  co_return shared->state.get();
}

}  // namespace ostrel::vpn
