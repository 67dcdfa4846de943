#pragma once

#include <nvx/crt/Types.h>
#include <nvx/crt/io/EventLoopGroup.h>
#include <nvx/crt/io/HostResolver.h>

#include <functional>
#include <future>

struct nvx_client_bootstrap;

namespace Nvx {
namespace Crt {
namespace Io {

using OnClientBootstrapShutdownComplete = std::function<void()>;

struct ClientBootstrapCallbackData;

// Ties an event-loop group to a host resolver for outgoing connections. Holds one reference on the
// runtime bootstrap, which in turn holds the group and the resolver.
class ClientBootstrap final {
 public:
  ClientBootstrap(EventLoopGroup& elGroup, HostResolver& resolver, Allocator* allocator = ApiAllocator()) noexcept;
  // Over the wrapper's process-wide default group and resolver.
  explicit ClientBootstrap(Allocator* allocator = ApiAllocator()) noexcept;
  ~ClientBootstrap();
  ClientBootstrap(const ClientBootstrap&) = delete;
  ClientBootstrap& operator=(const ClientBootstrap&) = delete;
  ClientBootstrap(ClientBootstrap&&) = delete;
  ClientBootstrap& operator=(ClientBootstrap&&) = delete;

  explicit operator bool() const noexcept { return m_lastError == 0; }
  int LastError() const noexcept { return m_lastError; }

  // Replaces the callback run once the runtime bootstrap has shut down; call before the bootstrap goes.
  void SetShutdownCompleteCallback(OnClientBootstrapShutdownComplete callback);
  // The destructor waits until the runtime bootstrap has shut down. Never destroy such a bootstrap on
  // one of its group's own threads.
  void EnableBlockingShutdown() noexcept { m_enableBlockingShutdown = true; }
  EventLoop GetNextEventLoop() noexcept;
  nvx_client_bootstrap* GetUnderlyingHandle() const noexcept { return m_bootstrap; }

 private:
  nvx_client_bootstrap* m_bootstrap;
  int m_lastError;
  ClientBootstrapCallbackData* m_callbackData;
  std::future<void> m_shutdownFuture;
  bool m_enableBlockingShutdown;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
