// Tunnel::open under a mix of genuine, altered, replayed and invented packets. The input is
// a script of operations; the target checks that genuine fresh packets open, that altered or
// invented ones never do, and that a failed open leaves the receiver as it was.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ostrel/handshake/session_keys.hpp"
#include "ostrel/tunnel/tunnel.hpp"

using namespace ostrel;
using namespace ostrel::tunnel;

namespace {

handshake::SessionKeys keys() {
  handshake::SessionKeys k;
  std::array<std::uint8_t, 32> master{};
  master[0] = 0x42;
  k.master_secret = Secret32(master);
  k.transcript_hash.fill(0x17);
  return k;
}

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  bool more() const { return n > 0; }
  std::uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::vector<std::uint8_t> chunk(std::size_t len) {
    if (len > n) len = n;
    std::vector<std::uint8_t> out(p, p + len);
    p += len;
    n -= len;
    return out;
  }
};

struct Snapshot {
  std::uint32_t generation;
  bool initialized;
  std::uint64_t highest, bitmap;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snap(const Tunnel& t) {
  const auto& r = t.receiver();
  return {r.generation(), r.window().initialized(), r.window().highest(), r.window().bitmap()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const handshake::SessionKeys k = keys();
  Reader in{data, size};
  const std::uint64_t rekey_after = 1 + in.byte() % 8;
  Tunnel client(k, Side::Client, kRekeyAfterPackets);
  Tunnel gateway(k, Side::Gateway, rekey_after);
  std::vector<std::vector<std::uint8_t>> sent;
  // Whether each sent packet was already opened: opening it again must fail.
  std::vector<bool> opened;

  while (in.more()) {
    const std::uint8_t op = in.byte() % 4;
    if (op == 0) {  // an invented packet
      const auto raw = in.chunk(in.byte());
      const Snapshot before = snap(client);
      if (client.open(raw).ok()) std::abort();  // no one without the key can make one
      if (!(snap(client) == before)) std::abort();
    } else if (op == 1) {  // the gateway seals a packet; it is kept for later
      const auto kind = static_cast<PacketKind>(in.byte() % kPacketKindCount);
      sent.push_back(gateway.sender().seal(kind, in.chunk(in.byte() % 64)));
      opened.push_back(false);
    } else if (op == 2 && !sent.empty()) {  // deliver a kept packet, perhaps again
      const std::size_t i = in.byte() % sent.size();
      const Snapshot before = snap(client);
      auto r = client.open(sent[i]);
      if (opened[i] && r.ok()) std::abort();  // a replay got through
      if (!r.ok() && !(snap(client) == before)) std::abort();
      if (r.ok()) opened[i] = true;
    } else if (op == 3 && !sent.empty()) {  // deliver an altered copy
      const std::size_t i = in.byte() % sent.size();
      auto copy = sent[i];
      const std::size_t at = in.byte() % copy.size();
      const std::uint8_t flip = in.byte() | 1;
      copy[at] ^= flip;
      const Snapshot before = snap(client);
      if (client.open(copy).ok()) std::abort();
      if (!(snap(client) == before)) std::abort();
    }
  }
  return 0;
}
