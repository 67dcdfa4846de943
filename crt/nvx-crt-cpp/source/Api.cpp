/*
 * Starts the native libraries for the whole program and stops them again, with the handle's
 * lifetime marking the span in which the wrapper may be used. Construction sets the allocator,
 * then starts the libraries, and a failure undoes the start and keeps the error code in the
 * handle. The default event loop group, host resolver and client bootstrap are static, made on
 * first request and built upon one another. Destruction runs in stages: defaults first, then a
 * wait for managed threads, then the logger, the allocator and the libraries.
 */
#include <nvx/crt/Api.h>
#include <nvx/crt/JsonObject.h>
#include <nvx/io/event_loop.h>

#include <nvx/auth/auth.h>
#include <nvx/cal/cal.h>
#include <nvx/checksums/checksums.h>
#include <nvx/common/common.h>
#include <nvx/common/error.h>
#include <nvx/common/thread.h>
#include <nvx/compression/compression.h>
#include <nvx/http/http.h>
#include <nvx/event-stream/event_stream.h>
#include <nvx/io/io.h>
#include <nvx/sdkutils/sdkutils.h>

#include <nvx/mqtt/mqtt.h>
#include <nvx/zib/zib.h>



namespace Nvx {
namespace Crt {

// Each default object has a mutex of its own. Where they nest, the order is bootstrap, then
// resolver, then event loop group; code that took them the other way round could deadlock against
// the getters below.
Io::EventLoopGroup* ApiHandle::s_static_event_loop_group = nullptr;
std::mutex ApiHandle::s_lock_event_loop_group;
Io::HostResolver* ApiHandle::s_static_default_host_resolver = nullptr;
std::mutex ApiHandle::s_lock_default_host_resolver;
Io::ClientBootstrap* ApiHandle::s_static_bootstrap = nullptr;
std::mutex ApiHandle::s_lock_client_bootstrap;
// Read only when the default resolver is made, so a later change has no effect until that resolver
// is released and made again.
int ApiHandle::s_host_resolver_default_max_hosts = 8;

namespace {

// The bring-your-own hooks. This build never fills them.
NewHashCallback s_BYOCryptoNewMD5Callback;
NewHashCallback s_BYOCryptoNewSHA256Callback;
NewHashCallback s_BYOCryptoNewSHA512Callback;
NewHashCallback s_BYOCryptoNewSHA1Callback;
NewHMACCallback s_BYOCryptoNewSHA256HMACCallback;
NewClientTlsHandlerCallback s_BYOCryptoNewClientTlsHandlerCallback;
Io::NewTlsContextImplCallback s_BYOCryptoNewTlsContextImplCallback;
Io::DeleteTlsContextImplCallback s_BYOCryptoDeleteTlsContextImplCallback;
Io::IsTlsAlpnSupportedCallback s_BYOCryptoIsTlsAlpnSupportedCallback;

// The pointer is cleared under the same lock the getter takes, so another thread sees either the
// old object or null, and a later request makes a new one. Pointers handed out earlier are dead
// after this.
template <typename T>
void DestroyDefault(std::mutex& lock, T*& object) {
  std::lock_guard<std::mutex> guard(lock);
  Delete(object, ApiAllocator());
  object = nullptr;
}

void WarnNoByoCrypto(const char* operation) {
  NVX_LOGF_WARN(NVX_LS_IO_TLS, "%s() has no effect unless compiled with BYO_CRYPTO", operation);
}

}  // namespace

ApiHandle::ApiHandle(Allocator* allocator) noexcept
    : m_logger{},
      m_shutdownBehavior(ApiHandleShutdownBehavior::Blocking),
      m_version(kCrtWrapperVersion),
      m_initError(NVX_ERROR_SUCCESS) {
  // Set before the libraries start, and taken back in FailInit when one of them does not.
  SetApiAllocator(allocator);
  // Each library starts the ones below it once: I/O and HTTP, auth, compression, crypto, common.
  if (nvx_mqtt_library_init(allocator) || nvx_zib_library_init(allocator) ||
      nvx_event_stream_library_init(allocator)) {
    // The chain above stops at its first failure, so the libraries after it were not asked to
    // start. The constructor cannot throw; m_initError is how the caller learns of the failure.
    FailInit();
    return;
  }
  if (nvx_sdkutils_library_init(allocator)) {
    FailInit();
    return;
  }
  if (nvx_checksums_library_init(allocator)) {
    // FailInit does not stop this library, so it has to be stopped here, where it is known to have
    // started.
    nvx_sdkutils_library_clean_up();
    FailInit();
  }
}

// Undoes a partial start and records why it happened.
void ApiHandle::FailInit() noexcept {
  // Saved before the clean-ups, which may put another error in the thread's last-error slot. The
  // saved code is raised again at the end so that the caller finds the original cause there too.
  m_initError = nvx_last_error_or_unknown_error();
  // Libraries a failed one had already started are stopped too, so the next handle starts them all anew.
  nvx_zib_library_clean_up();
  nvx_mqtt_library_clean_up();
  nvx_event_stream_library_clean_up();
  nvx_auth_library_clean_up();
  nvx_http_library_clean_up();
  nvx_compression_library_clean_up();
  nvx_io_library_clean_up();
  nvx_cal_library_clean_up();
  nvx_checksums_library_clean_up();
  nvx_common_library_clean_up();
  SetApiAllocator(nullptr);
  nvx_raise_error(m_initError);
}

ApiHandle::ApiHandle() noexcept : ApiHandle(DefaultAllocator()) {}

ApiHandle::~ApiHandle() {
  // The bootstrap was built from the group and the resolver, so it goes before both of them.
  ReleaseStaticDefaultClientBootstrap();
  DestroyDefault(s_lock_event_loop_group, s_static_event_loop_group);
  DestroyDefault(s_lock_default_host_resolver, s_static_default_host_resolver);
  // Blocking is the default set by the constructor. With any other behaviour the destructor does
  // not wait here for threads that are still running.
  if (m_shutdownBehavior == ApiHandleShutdownBehavior::Blocking) {
    // Groups whose shut-down waited for a thread are finished first: their loops count as managed threads.
    nvx_event_loop_group_finish_deferred_shutdowns();
    nvx_thread_join_all_managed();
  }
  // The logger goes after the join, so that threads finishing in blocking mode can still log, and
  // before the allocator it was made with is withdrawn.
  UninstallLogger();
  SetApiAllocator(nullptr);
  nvx_zib_library_clean_up();
  nvx_mqtt_library_clean_up();
  nvx_event_stream_library_clean_up();
  nvx_sdkutils_library_clean_up();
  nvx_checksums_library_clean_up();

  s_BYOCryptoNewMD5Callback = nullptr;
  s_BYOCryptoNewSHA256Callback = nullptr;
  s_BYOCryptoNewSHA512Callback = nullptr;
  s_BYOCryptoNewSHA256HMACCallback = nullptr;
  s_BYOCryptoNewClientTlsHandlerCallback = nullptr;
  s_BYOCryptoNewTlsContextImplCallback = nullptr;
  s_BYOCryptoDeleteTlsContextImplCallback = nullptr;
  s_BYOCryptoIsTlsAlpnSupportedCallback = nullptr;
}

// Acts only when the runtime's current logger is the one in this handle; a logger somebody else
// installed stays in place. The runtime is detached before the record is cleaned up, so it does
// not keep pointing at a dead logger.
void ApiHandle::UninstallLogger() {
  if (nvx_logger_get() == &m_logger) {
    nvx_logger_set(nullptr);
    nvx_logger_clean_up(&m_logger);
  }
}

// The two overloads differ only in the target they fill in, a file name or an open FILE; the other
// one stays null from the value initialisation.
void ApiHandle::InitializeLogging(LogLevel level, const char* filename) {
  nvx_logger_standard_options options{};
  options.level = static_cast<nvx_log_level>(level);
  options.filename = filename;
  InitializeLoggingCommon(options);
}

void ApiHandle::InitializeLogging(LogLevel level, FILE* fp) {
  nvx_logger_standard_options options{};
  options.level = static_cast<nvx_log_level>(level);
  options.file = fp;
  InitializeLoggingCommon(options);
}

void ApiHandle::InitializeLoggingCommon(nvx_logger_standard_options& options) {
  // The runtime holds the address of m_logger, so the old logger must be detached before the
  // record is overwritten. Calling this a second time therefore replaces the earlier logger.
  UninstallLogger();
  m_logger = {};
  // Asking for no logging still removes the logger this handle had installed.
  if (options.level == NVX_LL_NONE) {
    return;
  }
  if (nvx_logger_init_standard(&m_logger, ApiAllocator(), &options) == NVX_OP_SUCCESS) {
    nvx_logger_set(&m_logger);
  } else {
    m_logger = {};
  }
}

// This setter and those after it drop the callback they are given and log a warning, so the hooks
// above stay empty.
void ApiHandle::SetBYOCryptoNewMD5Callback(NewHashCallback&&) { WarnNoByoCrypto("SetBYOCryptoNewMD5Callback"); }
void ApiHandle::SetBYOCryptoNewSHA256Callback(NewHashCallback&&) {
  WarnNoByoCrypto("SetBYOCryptoNewSHA256Callback");
}
void ApiHandle::SetBYOCryptoNewSHA512Callback(NewHashCallback&&) {
  WarnNoByoCrypto("SetBYOCryptoNewSHA512Callback");
}
void ApiHandle::SetBYOCryptoNewSHA1Callback(NewHashCallback&&) { WarnNoByoCrypto("SetBYOCryptoNewSHA1Callback"); }
void ApiHandle::SetBYOCryptoNewSHA256HMACCallback(NewHMACCallback&&) {
  WarnNoByoCrypto("SetBYOCryptoNewSHA256HMACCallback");
}
void ApiHandle::SetBYOCryptoNewSHA512HMACCallback(NewHMACCallback&&) {
  WarnNoByoCrypto("SetBYOCryptoNewSHA512HMACCallback");
}
void ApiHandle::SetBYOCryptoClientTlsCallback(NewClientTlsHandlerCallback&&) {
  WarnNoByoCrypto("SetBYOCryptoClientTlsCallback");
}
void ApiHandle::SetBYOCryptoTlsContextCallbacks(Io::NewTlsContextImplCallback&&, Io::DeleteTlsContextImplCallback&&,
                                                Io::IsTlsAlpnSupportedCallback&&) {
  WarnNoByoCrypto("SetBYOCryptoTlsContextCallbacks");
}

// The three getters return references to the static hooks. An empty std::function throws when
// called, so a caller has to test it first.
const Io::NewTlsContextImplCallback& ApiHandle::GetBYOCryptoNewTlsContextImplCallback() {
  return s_BYOCryptoNewTlsContextImplCallback;
}
const Io::DeleteTlsContextImplCallback& ApiHandle::GetBYOCryptoDeleteTlsContextImplCallback() {
  return s_BYOCryptoDeleteTlsContextImplCallback;
}
const Io::IsTlsAlpnSupportedCallback& ApiHandle::GetBYOCryptoIsTlsAlpnSupportedCallback() {
  return s_BYOCryptoIsTlsAlpnSupportedCallback;
}

// The returned group stays owned by this class and must not be deleted by the caller. A group that
// has just failed to start is still returned, so the caller should test it; it is replaced on the
// next call.
Io::EventLoopGroup* ApiHandle::GetOrCreateStaticDefaultEventLoopGroup() {
  std::lock_guard<std::mutex> lock(s_lock_event_loop_group);
  if (s_static_event_loop_group != nullptr && !*s_static_event_loop_group) {
    // A group that could not start (no memory, no thread) is not kept: the next caller tries again.
    Delete(s_static_event_loop_group, ApiAllocator());
    s_static_event_loop_group = nullptr;
  }
  if (s_static_event_loop_group == nullptr) {
    s_static_event_loop_group = New<Io::EventLoopGroup>(ApiAllocator(), static_cast<uint16_t>(0), ApiAllocator());
  }
  return s_static_event_loop_group;
}

Io::HostResolver* ApiHandle::GetOrCreateStaticDefaultHostResolver() {
  std::lock_guard<std::mutex> lock(s_lock_default_host_resolver);
  if (s_static_default_host_resolver == nullptr) {
    // Takes the group's lock while the resolver's lock is held, which fixes the order between
    // those two.
    Io::EventLoopGroup* group = GetOrCreateStaticDefaultEventLoopGroup();
    s_static_default_host_resolver = New<Io::DefaultHostResolver>(
        ApiAllocator(), *group, static_cast<size_t>(1), static_cast<size_t>(s_host_resolver_default_max_hosts),
        ApiAllocator());
  }
  return s_static_default_host_resolver;
}

Io::ClientBootstrap* ApiHandle::GetOrCreateStaticDefaultClientBootstrap() {
  std::lock_guard<std::mutex> lock(s_lock_client_bootstrap);
  if (s_static_bootstrap == nullptr) {
    // Both calls take their own locks inside the bootstrap's lock. If the resolver does not exist
    // yet, the second call also asks for the group again and gets the one already made.
    Io::EventLoopGroup* group = GetOrCreateStaticDefaultEventLoopGroup();
    Io::HostResolver* resolver = GetOrCreateStaticDefaultHostResolver();
    s_static_bootstrap = New<Io::ClientBootstrap>(ApiAllocator(), *group, *resolver, ApiAllocator());
  }
  return s_static_bootstrap;
}

// The three release functions drop a single default early. Each touches only its own object, so
// one that was built on it is not released with it.
void ApiHandle::ReleaseStaticDefaultClientBootstrap() {
  DestroyDefault(s_lock_client_bootstrap, s_static_bootstrap);
}

void ApiHandle::ReleaseStaticDefaultEventLoopGroup() {
  DestroyDefault(s_lock_event_loop_group, s_static_event_loop_group);
}

void ApiHandle::ReleaseStaticDefaultHostResolver() {
  DestroyDefault(s_lock_default_host_resolver, s_static_default_host_resolver);
}

}  // namespace Crt
}  // namespace Nvx
