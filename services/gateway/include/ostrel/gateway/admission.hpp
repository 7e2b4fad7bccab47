#pragma once
// Which hellos get the expensive answer (ML-KEM, X25519, an ML-DSA signature, and a pending
// handshake held until the finished message), which get a Retry with a cookie, and which are
// dropped.
//
// The gateway is busy when the pending handshakes reach `retry_above_pending` (or fill the
// table), or when more than `retry_above_rate` hellos arrived in the current or the previous
// second. While busy, and whenever the sender's address already holds its share of pending
// handshakes, a hello without a valid cookie is answered with a Retry and nothing else. A
// hello with a valid cookie comes from an address that receives our datagrams; it is
// admitted, if need be in place of the oldest pending handshake of an unvalidated hello (of
// the same address first when that address is at its share, else of any). Pending
// handshakes of validated hellos are never displaced. With address validation off, hellos
// over the bounds are dropped, as before.
//
// Every bound is per gateway, not per profile; shares are per IP address (all ports).

#include <chrono>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include <asio/ip/udp.hpp>

namespace ostrel::gateway {

struct AdmissionLimits {
  bool address_validation = true;
  std::size_t max_pending = 1024;
  std::size_t max_pending_per_address = 4;
  std::size_t retry_above_pending = 64;
  std::size_t retry_above_rate = 200;  // hellos per second
};

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  using Endpoint = asio::ip::udp::endpoint;

  enum class Verdict { Admit, Retry, Drop };
  struct Decision {
    Verdict verdict = Verdict::Drop;
    // Pending handshakes to forget before admitting (Admit only).
    std::vector<Endpoint> evict;
    std::string_view reason;  // why a hello was dropped
  };
  // Hellos answered with Retry, admitted and dropped since the last take_tally().
  struct Tally {
    std::uint64_t retried = 0;
    std::uint64_t admitted = 0;
    std::uint64_t dropped = 0;
    [[nodiscard]] bool empty() const { return retried == 0 && admitted == 0 && dropped == 0; }
  };

  explicit Admission(AdmissionLimits limits) : limits_(limits) {}

  // Counts one well-formed hello from `from` and decides its fate. A pending handshake of
  // `from` itself (a hello sent again) does not count against it: admitting replaces it.
  [[nodiscard]] Decision decide(const Endpoint& from, bool validated, Clock::time_point now);

  // A pending handshake of `from` begins (after an Admit) or ends (finished, expired,
  // replaced or evicted).
  void begin(const Endpoint& from, bool validated, Clock::time_point now);
  void end(const Endpoint& from);

  [[nodiscard]] bool busy(Clock::time_point now) const;
  [[nodiscard]] std::size_t pending() const { return pending_.size(); }
  [[nodiscard]] std::size_t pending_from(const asio::ip::address& a) const;
  [[nodiscard]] const AdmissionLimits& limits() const { return limits_; }

  [[nodiscard]] Tally take_tally();

 private:
  struct Entry {
    bool validated;
    Clock::time_point since;
  };
  void count_hello(Clock::time_point now);
  [[nodiscard]] std::size_t hello_rate(Clock::time_point now) const;
  // The oldest pending handshake of an unvalidated hello, of `only` when given, never `from`
  // nor one already in `taken`.
  [[nodiscard]] const Endpoint* oldest_unvalidated(const Endpoint& from, const asio::ip::address* only,
                                                   const std::vector<Endpoint>& taken) const;

  AdmissionLimits limits_;
  std::map<Endpoint, Entry> pending_;
  std::map<asio::ip::address, std::size_t> per_address_;
  // Hello counts of the current one-second window and of the one before it.
  Clock::time_point window_start_{};
  std::size_t this_window_ = 0;
  std::size_t last_window_ = 0;
  Tally tally_;
};

}  // namespace ostrel::gateway
