#pragma once
// A TUN device (layer 3, no packet information prefix) opened through /dev/net/tun. The
// device exists while this object holds its descriptor: closing it removes the device and,
// with it, every address and route that named it.

#include <string>

#include "ostrel/common/error.hpp"

namespace ostrel::netif {

class TunDevice {
 public:
  // Creates (or attaches to a free persistent) device called `name`, non-blocking. Errors:
  // "tun device name '...' is invalid", "tun device 'ostrel0' is busy (in use by another
  // program, or another kind of interface of that name exists)", or the system's text.
  [[nodiscard]] static Result<TunDevice, std::string> open(const std::string& name);

  TunDevice(TunDevice&& other) noexcept;
  TunDevice& operator=(TunDevice&& other) noexcept;
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;
  ~TunDevice();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] int ifindex() const { return ifindex_; }
  // Removes the device now (idempotent).
  void close();

 private:
  TunDevice(int fd, std::string name, int ifindex) : fd_(fd), name_(std::move(name)), ifindex_(ifindex) {}
  int fd_ = -1;
  std::string name_;
  int ifindex_ = 0;
};

}  // namespace ostrel::netif
