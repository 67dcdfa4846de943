/*
 * Puts typed accessors over one runtime options record held by value. Setters write straight into
 * its fields without checking, and GetImpl exposes that same record, so there is no separate build
 * step.
 */
#pragma once

#include <nvx/io/socket.h>

#include <cstdint>

namespace Nvx {
namespace Crt {
namespace Io {

// The enumerators reuse the runtime's constants, which is why the accessors can convert with a
// bare static_cast in both directions.
enum class SocketType { Stream = NVX_SOCKET_STREAM, Dgram = NVX_SOCKET_DGRAM };
enum class SocketDomain { IPv4 = NVX_SOCKET_IPV4, IPv6 = NVX_SOCKET_IPV6, Local = NVX_SOCKET_LOCAL };

// The runtime's socket options with the wrapper's defaults: stream, IPv4, connect timeout 3000 ms,
// keep-alive off, TCP_NODELAY set.
class SocketOptions final {
 public:
  // The record has no initializer of its own, so its starting values depend on this constructor.
  SocketOptions();

  SocketType GetSocketType() const noexcept { return static_cast<SocketType>(options.type); }
  void SetSocketType(SocketType type) noexcept { options.type = static_cast<nvx_socket_type>(type); }
  SocketDomain GetSocketDomain() const noexcept { return static_cast<SocketDomain>(options.domain); }
  void SetSocketDomain(SocketDomain domain) noexcept { options.domain = static_cast<nvx_socket_domain>(domain); }
  uint32_t GetConnectTimeoutMs() const noexcept { return options.connect_timeout_ms; }
  void SetConnectTimeoutMs(uint32_t timeoutMs) noexcept { options.connect_timeout_ms = timeoutMs; }
  uint16_t GetKeepAliveIntervalSec() const noexcept { return options.keep_alive_interval; }
  // Seconds in 16 bits, unlike the connect timeout's 32-bit milliseconds: 65535 is the largest
  // value, and an argument of 65536 would arrive as 0.
  void SetKeepAliveIntervalSec(uint16_t seconds) noexcept { options.keep_alive_interval = seconds; }
  uint16_t GetKeepAliveTimeoutSec() const noexcept { return options.keep_alive_timeout; }
  void SetKeepAliveTimeoutSec(uint16_t seconds) noexcept { options.keep_alive_timeout = seconds; }
  uint16_t GetKeepAliveMaxFailedProbes() const noexcept { return options.keep_alive_probe_count; }
  void SetKeepAliveMaxFailedProbes(uint16_t count) noexcept { options.keep_alive_probe_count = count; }
  bool GetKeepAlive() const noexcept { return options.keepalive; }
  // Independent of the interval, timeout and probe count: setting those does not switch keep-alive
  // on.
  void SetKeepAlive(bool keepAlive) noexcept { options.keepalive = keepAlive; }
  int GetNoDelaySetting() const noexcept { return options.nodelay_setting; }
  void SetNoDelaySetting(int setting) noexcept { options.nodelay_setting = setting; }

  // Refers to the member itself, so writes through it show up in the getters, and it must not
  // outlive this object.
  nvx_socket_options& GetImpl() noexcept { return options; }
  const nvx_socket_options& GetImpl() const noexcept { return options; }

 private:
  nvx_socket_options options;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
