/*
 * Creates a Linux TUN interface by opening /dev/net/tun and naming it with TUNSETIFF, and owns the
 * resulting descriptor. The interface lasts as long as that descriptor stays open. A move takes
 * the descriptor and leaves -1 behind, so exactly one object closes it, and close does nothing
 * once fd_ is negative.
 */
#include "ostrel/netif/tun_device.hpp"

#include <fcntl.h>
// glibc's <net/if.h> before the kernel's TUN header, which must not pull in <linux/if.h>.
#include <net/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ostrel::netif {

Result<TunDevice, std::string> TunDevice::open(const std::string& name) {
  // The name plus its terminator must fit in IFNAMSIZ, and slashes, whitespace, % and : are
  // refused.
  if (name.empty() || name.size() >= IFNAMSIZ || name.find_first_of("/ \t\n%:") != std::string::npos) {
    return "tun device name '" + name + "' is invalid";
  }
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
  ifreq ifr{};
  // IFF_NO_PI leaves out the packet-info header, so each read and write carries a bare IP packet.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The name needs no terminator copied, because ifr is zeroed and the name is shorter than
  // IFNAMSIZ.
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
    // Saved before ::close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EBUSY || err == EINVAL || err == EEXIST) {
      return "tun device '" + name + "' is busy (in use by another program, or another kind of interface of that name exists)";
    }
    if (err == EPERM) return std::string("system tunnel needs administrator rights (CAP_NET_ADMIN)");
    return "cannot create tun device '" + name + "': " + std::strerror(err);
  }
  // Uses the name as the kernel wrote it back into ifr.
  const unsigned index = ::if_nametoindex(ifr.ifr_name);
  if (index == 0) {
    const int err = errno;
    ::close(fd);
    return "tun device '" + name + "' vanished: " + std::strerror(err);
  }
  return TunDevice(fd, ifr.ifr_name, static_cast<int>(index));
}

TunDevice::TunDevice(TunDevice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), ifindex_(other.ifindex_) {}

TunDevice& TunDevice::operator=(TunDevice&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    ifindex_ = other.ifindex_;
  }
  return *this;
}

TunDevice::~TunDevice() { close(); }

void TunDevice::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace ostrel::netif
