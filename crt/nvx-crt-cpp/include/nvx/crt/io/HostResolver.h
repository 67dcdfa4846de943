#pragma once

#include <nvx/crt/Types.h>
#include <nvx/crt/io/EventLoopGroup.h>

#include <nvx/io/host_resolver.h>

#include <functional>

namespace Nvx {
namespace Crt {
namespace Io {

class HostResolver;
using HostAddress = nvx_host_address;

// Called on a resolver thread with the addresses found (their texts belong to the runtime and are
// valid only during the call) and the error code (0 on success).
using OnHostResolved = std::function<void(HostResolver& resolver, const Vector<HostAddress>& addresses, int errorCode)>;

class HostResolver {
 public:
  virtual ~HostResolver();
  // True when the lookup started; then the callback runs exactly once. False: it never runs.
  virtual bool ResolveHost(const String& host, const OnHostResolved& onResolved) noexcept = 0;
  virtual nvx_host_resolver* GetUnderlyingHandle() noexcept = 0;
  virtual nvx_host_resolution_config* GetConfig() noexcept = 0;
};

// The runtime's caching resolver over the platform lookup.
class DefaultHostResolver final : public HostResolver {
 public:
  DefaultHostResolver(EventLoopGroup& elGroup, size_t maxHosts, size_t maxTTL, Allocator* allocator = ApiAllocator()) noexcept;
  // Over the wrapper's process-wide default event-loop group.
  DefaultHostResolver(size_t maxHosts, size_t maxTTL, Allocator* allocator = ApiAllocator()) noexcept;
  ~DefaultHostResolver() override;
  DefaultHostResolver(const DefaultHostResolver&) = delete;
  DefaultHostResolver& operator=(const DefaultHostResolver&) = delete;

  explicit operator bool() const noexcept { return m_initialized; }
  int LastError() const noexcept { return m_lastError; }

  bool ResolveHost(const String& host, const OnHostResolved& onResolved) noexcept override;
  nvx_host_resolver* GetUnderlyingHandle() noexcept override { return m_resolver; }
  nvx_host_resolution_config* GetConfig() noexcept override { return &m_config; }

 private:
  nvx_host_resolver* m_resolver;
  nvx_host_resolution_config m_config;
  Allocator* m_allocator;
  bool m_initialized;
  int m_lastError;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
