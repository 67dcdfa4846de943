#pragma once

#include <nvx/crt/Types.h>
#include <nvx/crt/Version.h>
#include <nvx/crt/crypto/ByoCrypto.h>
#include <nvx/crt/io/Bootstrap.h>
#include <nvx/crt/io/EventLoopGroup.h>
#include <nvx/crt/io/HostResolver.h>
#include <nvx/crt/io/TlsOptions.h>

#include <nvx/common/logging.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace Nvx {
namespace Crt {

enum class LogLevel {
  None = NVX_LL_NONE,
  Fatal = NVX_LL_FATAL,
  Error = NVX_LL_ERROR,
  Warn = NVX_LL_WARN,
  Info = NVX_LL_INFO,
  Debug = NVX_LL_DEBUG,
  Trace = NVX_LL_TRACE,
};

enum class ApiHandleShutdownBehavior {
  // The destructor waits for the runtime's managed threads.
  Blocking = 0,
  NonBlocking = 1,
};

using NewHashCallback = std::function<std::shared_ptr<Crypto::ByoHash>(size_t digestSize, Allocator*)>;
using NewHMACCallback =
    std::function<std::shared_ptr<Crypto::ByoHMAC>(size_t digestSize, const ByteCursor& secret, Allocator*)>;
using NewClientTlsHandlerCallback = std::function<std::shared_ptr<Io::ClientTlsChannelHandler>(
    nvx_channel_slot* slot, const nvx_tls_connection_options& options, Allocator* allocator)>;

// The runtime libraries' lifetime: constructing the handle starts them with the given allocator,
// destroying it releases the process-wide default event-loop group, resolver and bootstrap, waits for
// the runtime's threads and stops the libraries. One handle at a time.
class ApiHandle final {
 public:
  // When a library cannot be started (out of memory), the handle holds its error and leaves every library
  // stopped, so that a later handle tries again: test it before use.
  explicit ApiHandle(Allocator* allocator) noexcept;
  ApiHandle() noexcept;
  ~ApiHandle();
  ApiHandle(const ApiHandle&) = delete;
  ApiHandle& operator=(const ApiHandle&) = delete;
  ApiHandle(ApiHandle&&) = delete;
  ApiHandle& operator=(ApiHandle&&) = delete;

  // Installs a runtime standard logger writing to the named file (or open file); level None removes it.
  void InitializeLogging(LogLevel level, const char* filename);
  void InitializeLogging(LogLevel level, FILE* fp);

  // False when the libraries could not be started; InitError() is why (NVX_ERROR_OOM for memory).
  explicit operator bool() const noexcept { return m_initError == 0; }
  int InitError() const noexcept { return m_initError; }

  void SetShutdownBehavior(ApiHandleShutdownBehavior behavior) { m_shutdownBehavior = behavior; }
  CrtVersion GetCrtVersion() const { return m_version; }

  // This build brings no bring-your-own crypto: each setter only says so at WARN.
  void SetBYOCryptoNewMD5Callback(NewHashCallback&& callback);
  void SetBYOCryptoNewSHA256Callback(NewHashCallback&& callback);
  void SetBYOCryptoNewSHA512Callback(NewHashCallback&& callback);
  void SetBYOCryptoNewSHA1Callback(NewHashCallback&& callback);
  void SetBYOCryptoNewSHA256HMACCallback(NewHMACCallback&& callback);
  void SetBYOCryptoNewSHA512HMACCallback(NewHMACCallback&& callback);
  void SetBYOCryptoClientTlsCallback(NewClientTlsHandlerCallback&& callback);
  void SetBYOCryptoTlsContextCallbacks(Io::NewTlsContextImplCallback&& newCallback,
                                       Io::DeleteTlsContextImplCallback&& deleteCallback,
                                       Io::IsTlsAlpnSupportedCallback&& alpnCallback);

  // Always empty; test before calling.
  static const Io::NewTlsContextImplCallback& GetBYOCryptoNewTlsContextImplCallback();
  static const Io::DeleteTlsContextImplCallback& GetBYOCryptoDeleteTlsContextImplCallback();
  static const Io::IsTlsAlpnSupportedCallback& GetBYOCryptoIsTlsAlpnSupportedCallback();

  // Process-wide defaults, made on first use and kept until released or the handle goes.
  static Io::EventLoopGroup* GetOrCreateStaticDefaultEventLoopGroup();
  static Io::HostResolver* GetOrCreateStaticDefaultHostResolver();
  static Io::ClientBootstrap* GetOrCreateStaticDefaultClientBootstrap();
  static void ReleaseStaticDefaultClientBootstrap();
  static void ReleaseStaticDefaultEventLoopGroup();
  static void ReleaseStaticDefaultHostResolver();

 private:
  void InitializeLoggingCommon(nvx_logger_standard_options& options);
  void UninstallLogger();
  void FailInit() noexcept;

  nvx_logger m_logger;
  ApiHandleShutdownBehavior m_shutdownBehavior;
  CrtVersion m_version;
  int m_initError;

  static Io::EventLoopGroup* s_static_event_loop_group;
  static std::mutex s_lock_event_loop_group;
  static Io::HostResolver* s_static_default_host_resolver;
  static std::mutex s_lock_default_host_resolver;
  static Io::ClientBootstrap* s_static_bootstrap;
  static std::mutex s_lock_client_bootstrap;
  static int s_host_resolver_default_max_hosts;
};

}  // namespace Crt
}  // namespace Nvx
