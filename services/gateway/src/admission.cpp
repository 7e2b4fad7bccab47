// Admission of hellos: who gets the expensive answer, a Retry, or nothing.

#include "ostrel/gateway/admission.hpp"

#include <algorithm>

namespace ostrel::gateway {

// Keeps two back-to-back one-second windows. If two seconds or more have passed since the current
// window opened, both counts are stale and are reset. Between one and two seconds, the current
// count moves into `last_window_`, and the start advances by exactly one second so the windows
// stay on a fixed grid. For example, with the window opened at t=0, a hello at t=1.4s sets
// `last_window_` to the old count and moves the start to t=1s before counting.
void Admission::count_hello(Clock::time_point now) {
  const auto elapsed = now - window_start_;
  if (elapsed >= std::chrono::seconds(2)) {
    last_window_ = 0;
    this_window_ = 0;
    window_start_ = now;
  } else if (elapsed >= std::chrono::seconds(1)) {
    last_window_ = this_window_;
    this_window_ = 0;
    window_start_ += std::chrono::seconds(1);
  }
  ++this_window_;
}

// Reads the rate without shifting the windows. After one to two idle seconds, `this_window_`
// already belongs to the previous second and is the only count still relevant. After two seconds
// nothing is recent, so the rate is 0. Otherwise it reports the larger of the two windows, so the
// rate does not drop at a window boundary.
std::size_t Admission::hello_rate(Clock::time_point now) const {
  const auto elapsed = now - window_start_;
  if (elapsed >= std::chrono::seconds(2)) return 0;
  if (elapsed >= std::chrono::seconds(1)) return this_window_;
  return std::max(this_window_, last_window_);
}

// True if any one of the three limits is reached: the Retry threshold on pending count, the hard
// pending cap, or the hello-rate threshold.
bool Admission::busy(Clock::time_point now) const {
  const std::size_t n = pending_.size();
  return n >= limits_.retry_above_pending || n >= limits_.max_pending || hello_rate(now) > limits_.retry_above_rate;
}

std::size_t Admission::pending_from(const asio::ip::address& a) const {
  auto it = per_address_.find(a);
  return it == per_address_.end() ? 0 : it->second;
}

// Returns a pointer into `pending_` that stays valid only until `pending_` changes. It skips
// validated entries, the sender's own endpoint, endpoints on other addresses when `only` is given,
// and victims already chosen in `taken`. On equal `since` values the first one found wins.
const Admission::Endpoint* Admission::oldest_unvalidated(const Endpoint& from, const asio::ip::address* only,
                                                         const std::vector<Endpoint>& taken) const {
  const Endpoint* best = nullptr;
  Clock::time_point best_since{};
  for (const auto& [ep, entry] : pending_) {
    if (entry.validated || ep == from || (only && ep.address() != *only)) continue;
    if (std::find(taken.begin(), taken.end(), ep) != taken.end()) continue;
    if (!best || entry.since < best_since) {
      best = &ep;
      best_since = entry.since;
    }
  }
  return best;
}

// Every hello is counted first, so dropped and retried hellos still raise the rate. A repeat hello
// from an endpoint that is already pending would replace that entry, so its own slot is left out
// of both counts. For example, with a per-address limit of 2 and this endpoint already holding one
// of two entries from its address, `from_address` is 1 and the address is not full.
Admission::Decision Admission::decide(const Endpoint& from, bool validated, Clock::time_point now) {
  count_hello(now);
  if (!limits_.address_validation) validated = false;
  const bool replaces_own = pending_.count(from) != 0;
  std::size_t from_address = pending_from(from.address()) - (replaces_own ? 1 : 0);
  std::size_t total = pending_.size() - (replaces_own ? 1 : 0);
  const bool address_full = from_address >= limits_.max_pending_per_address;
  const bool table_full = total >= limits_.max_pending;

  Decision d;
  if (!validated) {
    // With validation on, an unvalidated hello under any pressure is asked to prove its address
    // rather than being dropped.
    if (limits_.address_validation && (busy(now) || address_full || table_full)) {
      d.verdict = Verdict::Retry;
      ++tally_.retried;
      return d;
    }
    if (address_full || table_full) {
      d.reason = address_full ? "too many pending handshakes from this address" : "too many pending handshakes";
      ++tally_.dropped;
      return d;
    }
    d.verdict = Verdict::Admit;
    return d;
  }

  // A validated hello: room is made by displacing unvalidated handshakes only.
  const auto address = from.address();
  // Evicting a handshake from the same address also frees a table slot, which is why `total` drops
  // as well.
  if (address_full) {
    const Endpoint* victim = oldest_unvalidated(from, &address, d.evict);
    if (!victim) {
      d.reason = "too many pending handshakes from this address";
      ++tally_.dropped;
      return d;
    }
    d.evict.push_back(*victim);
    --total;
  }
  if (total >= limits_.max_pending) {
    const Endpoint* victim = oldest_unvalidated(from, nullptr, d.evict);
    if (!victim) {
      // Without room in the table, any eviction chosen for the address limit is abandoned too, so
      // nothing is displaced for a hello that is then dropped.
      d.evict.clear();
      d.reason = "too many pending handshakes";
      ++tally_.dropped;
      return d;
    }
    d.evict.push_back(*victim);
  }
  d.verdict = Verdict::Admit;
  return d;
}

void Admission::begin(const Endpoint& from, bool validated, Clock::time_point now) {
  if (!limits_.address_validation) validated = false;
  // `insert_or_assign` resets `validated` and `since` for a repeat endpoint. The per-address count
  // grows only for new endpoints, which matches how `decide` discounts a replacement. `admitted`
  // counts replacements too.
  auto [it, inserted] = pending_.insert_or_assign(from, Entry{validated, now});
  if (inserted) ++per_address_[from.address()];
  ++tally_.admitted;
}

void Admission::end(const Endpoint& from) {
  auto it = pending_.find(from);
  // An endpoint that is not pending is ignored, so a second `end` for the same endpoint changes
  // nothing.
  if (it == pending_.end()) return;
  auto a = per_address_.find(from.address());
  if (a != per_address_.end() && --a->second == 0) per_address_.erase(a);
  pending_.erase(it);
}

// Returns the counts gathered since the previous call and starts them again from zero.
Admission::Tally Admission::take_tally() {
  Tally t = tally_;
  tally_ = {};
  return t;
}

}  // namespace ostrel::gateway
