#include <nvx/crt/Api.h>
#include <nvx/crt/io/Bootstrap.h>

#include <nvx/common/error.h>
#include <nvx/io/channel_bootstrap.h>


namespace Nvx {
namespace Crt {
namespace Io {

// Owned by the bootstrap until the runtime bootstrap is released; then the runtime's shutdown
// function owns it and frees it.
struct ClientBootstrapCallbackData {
  explicit ClientBootstrapCallbackData(Allocator* alloc) : allocator(alloc) {}
  Allocator* allocator;
  std::promise<void> shutdownSignal;
  OnClientBootstrapShutdownComplete shutdownCallback;

  static void Destroy(ClientBootstrapCallbackData* data) { Delete(data, data->allocator); }

  static void OnShutdownComplete(void* userData) {
    auto* data = static_cast<ClientBootstrapCallbackData*>(userData);
    // Runs under the runtime's C frames: nothing may escape, and the record goes in any case.
    try {
      data->shutdownSignal.set_value();
    } catch (...) {
    }
    OnClientBootstrapShutdownComplete callback = std::move(data->shutdownCallback);
    try {
      if (callback) {
        callback();
      }
    } catch (...) {
    }
    callback = nullptr;
    Destroy(data);
  }
};

ClientBootstrap::ClientBootstrap(EventLoopGroup& elGroup, HostResolver& resolver, Allocator* allocator) noexcept
    : m_bootstrap(nullptr), m_lastError(0), m_callbackData(nullptr), m_enableBlockingShutdown(false) {
  try {
    m_callbackData = New<ClientBootstrapCallbackData>(allocator, allocator);
  } catch (const std::bad_alloc&) {
    m_lastError = NVX_ERROR_OOM;
    return;
  }
  m_shutdownFuture = m_callbackData->shutdownSignal.get_future();

  nvx_client_bootstrap_options options{};
  options.event_loop_group = elGroup.GetUnderlyingHandle();
  options.host_resolver = resolver.GetUnderlyingHandle();
  // The runtime stops the process on a missing group or resolver; an invalid one is the caller's
  // error to see instead.
  if (options.event_loop_group == nullptr || options.host_resolver == nullptr) {
    m_lastError = NVX_ERROR_INVALID_ARGUMENT;
    return;
  }
  options.host_resolution_config = resolver.GetConfig();
  options.on_shutdown_complete = &ClientBootstrapCallbackData::OnShutdownComplete;
  options.user_data = m_callbackData;
  m_bootstrap = nvx_client_bootstrap_new(allocator, &options);
  if (m_bootstrap == nullptr) {
    m_lastError = LastErrorOrUnknown();
  }
}

ClientBootstrap::ClientBootstrap(Allocator* allocator) noexcept
    : ClientBootstrap(*ApiHandle::GetOrCreateStaticDefaultEventLoopGroup(),
                      *ApiHandle::GetOrCreateStaticDefaultHostResolver(), allocator) {}

ClientBootstrap::~ClientBootstrap() {
  if (m_bootstrap != nullptr) {
    // The runtime's shutdown function frees the record from here on.
    m_callbackData = nullptr;
    nvx_client_bootstrap_release(m_bootstrap);
    m_bootstrap = nullptr;
    if (m_enableBlockingShutdown) {
      m_shutdownFuture.wait();
    }
  }
  if (m_callbackData != nullptr) {
    ClientBootstrapCallbackData::Destroy(m_callbackData);
    m_callbackData = nullptr;
  }
}

void ClientBootstrap::SetShutdownCompleteCallback(OnClientBootstrapShutdownComplete callback) {
  if (m_callbackData != nullptr) {
    m_callbackData->shutdownCallback = std::move(callback);
  }
}

EventLoop ClientBootstrap::GetNextEventLoop() noexcept {
  if (m_bootstrap == nullptr) {
    return EventLoop(nullptr);
  }
  return EventLoop(nvx_event_loop_group_get_next_loop(m_bootstrap->event_loop_group));
}

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
