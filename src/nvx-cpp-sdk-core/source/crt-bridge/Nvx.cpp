#include <nvx/core/ApiCalls.h>
#include <nvx/core/Globals.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/Version.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/internal/Cx9MetadataClient.h>
#include <nvx/core/net/Net.h>
#include <nvx/core/utils/ComponentRegistry.h>
#include <nvx/core/utils/EnumParseOverflowContainer.h>
#include <nvx/core/utils/NeverDestroyed.h>
#include <nvx/core/utils/logging/DefaultLogSystem.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#if defined(NVX_CRT_HAS_IO)
#include <nvx/crt/Api.h>
#endif

#include <nvx/common/error.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace Nvx {

namespace {

constexpr char kTag[] = "Nvx_Init_Cleanup";
constexpr char kAllocationTag[] = "NvxSdk";

using Utils::Logging::LogLevel;

uint64_t s_initCount = 0;
std::mutex s_initShutdownMutex;
// The logging set-up of the running SDK, for a tear-down at process exit.
LogLevel s_startedLogLevel = LogLevel::Off;
bool s_exitHandlerRegistered = false;
// Whether the SDK is started, for an exit that finds it stopped and so has nothing to wait for.
std::atomic<bool> s_started{false};

// The calls counted in by ApiCallScope, spread over shards on their own cache lines so that calls on
// different threads write to no shared line; the exit sums them. Trivially destructible: the counts
// stay readable by threads that run on while exit destroys the process's static objects.
struct alignas(64) CallShard {
  std::atomic<std::size_t> count{0};
};
constexpr std::size_t kCallShards = 16;
CallShard g_callShards[kCallShards];
std::atomic<bool> g_exitBegun{false};
// Whether the process's exit stops the SDK (see SetStopAtProcessExit).
std::atomic<bool> g_stopAtExit{true};

std::size_t ThreadCallShard() noexcept {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kCallShards;
  return shard;
}

// The exit waits on these for the counted calls to leave. Never destroyed: a call that leaves during
// the exit's static destruction still signals them.
std::mutex& ExitMutex() {
  static Utils::NeverDestroyed<std::mutex> mutex;
  return mutex.Get();
}
std::condition_variable& CallsLeft() {
  static Utils::NeverDestroyed<std::condition_variable> left;
  return left.Get();
}

std::size_t CountCalls() noexcept {
  std::size_t total = 0;
  for (const CallShard& shard : g_callShards) total += shard.count.load(std::memory_order_seq_cst);
  return total;
}

void LeaveCall(std::size_t shard) noexcept {
  g_callShards[shard].count.fetch_sub(1, std::memory_order_seq_cst);
  // Only an exit waits for calls to leave, and it marks its start before it counts: taking the mutex
  // orders this wake-up after its count, so it cannot be lost.
  if (g_exitBegun.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(ExitMutex());
    CallsLeft().notify_all();
  }
}

#if defined(NVX_CRT_HAS_IO)
Crt::ApiHandle* g_apiHandle = nullptr;
// The defaults' holders are never destroyed: an exit that leaves the SDK to a running call must not
// release the bootstrap (and stop its event loops) under that call from a static destructor. The
// SDK's own stop empties them.
Utils::NeverDestroyed<std::shared_ptr<Crt::Io::ClientBootstrap>> s_defaultClientBootstrap;
Utils::NeverDestroyed<std::shared_ptr<Crt::Io::TlsConnectionOptions>> s_defaultTlsConnectionOptions;
std::shared_ptr<Crt::Io::ClientBootstrap>& g_defaultClientBootstrap = s_defaultClientBootstrap.Get();
std::shared_ptr<Crt::Io::TlsConnectionOptions>& g_defaultTlsConnectionOptions = s_defaultTlsConnectionOptions.Get();

// Whether a piece of the default bootstrap was made; a piece that was not is logged with its error.
bool Made(bool made, int error, const char* what) {
  if (!made) {
    NVX_LOGSTREAM_WARN(kTag, "The runtime's " << what << " could not start (" << nvx_error_name(error)
                                              << "): the SDK runs without its default client bootstrap.");
  }
  return made;
}

// The SDK's own client bootstrap: a loop group with the runtime's default thread count and a resolver
// caching 8 hosts for at most 30 seconds. Only the bootstrap is kept; it holds the other two. When its
// loops, resolver or bootstrap cannot be made now (no memory, no thread), there is none rather than a
// half-made one kept for the process's life: the start goes on, since only the credential sources that
// speak HTTP through the runtime use it, and they fall back to the runtime's default bootstrap, which
// is made again at their next use while it cannot start.
std::shared_ptr<Crt::Io::ClientBootstrap> MakeDefaultClientBootstrap() {
  Crt::Allocator* allocator = get_nvx_allocator();
  Crt::Io::EventLoopGroup eventLoopGroup(0, allocator);
  if (!Made(static_cast<bool>(eventLoopGroup), eventLoopGroup.LastError(), "event-loop group")) {
    return nullptr;
  }
  Crt::Io::DefaultHostResolver hostResolver(eventLoopGroup, 8, 30, allocator);
  if (!Made(static_cast<bool>(hostResolver), hostResolver.LastError(), "host resolver")) {
    return nullptr;
  }
  auto bootstrap = MakeShared<Crt::Io::ClientBootstrap>(kAllocationTag, eventLoopGroup, hostResolver, allocator);
  if (!Made(static_cast<bool>(*bootstrap), bootstrap->LastError(), "client bootstrap")) {
    return nullptr;
  }
  bootstrap->EnableBlockingShutdown();
  return bootstrap;
}

std::shared_ptr<Crt::Io::TlsConnectionOptions> MakeDefaultTlsConnectionOptions() {
  Crt::Allocator* allocator = get_nvx_allocator();
  Crt::Io::TlsContextOptions contextOptions = Crt::Io::TlsContextOptions::InitDefaultClient(allocator);
  Crt::Io::TlsContext context(contextOptions, Crt::Io::TlsMode::CLIENT, allocator);
  return MakeShared<Crt::Io::TlsConnectionOptions>(kAllocationTag, context.NewConnectionOptions());
}
#endif

void InstallCryptoFactories(const CryptoOptions& crypto) {
  using namespace Utils::Crypto;
  if (crypto.aesCbcFactoryFn) SetAES_CBCFactory(crypto.aesCbcFactoryFn());
  if (crypto.aesCtrFactoryFn) SetAES_CTRFactory(crypto.aesCtrFactoryFn());
  if (crypto.aesGcmFactoryFn) SetAES_GCMFactory(crypto.aesGcmFactoryFn());
  if (crypto.md5FactoryFn) SetMD5Factory(crypto.md5FactoryFn());
  if (crypto.sha1FactoryFn) SetSha1Factory(crypto.sha1FactoryFn());
  if (crypto.sha256FactoryFn) SetSha256Factory(crypto.sha256FactoryFn());
  if (crypto.sha256HmacFactoryFn) SetSha256HMACFactory(crypto.sha256HmacFactoryFn());
  if (crypto.aesKeyWrapFactoryFn) SetAES_KeyWrapFactory(crypto.aesKeyWrapFactoryFn());
  if (crypto.secureRandomFactoryFn) SetSecureRandomFactory(crypto.secureRandomFactoryFn());
}

bool SameVersion(const SDKVersion& version) {
  return version.major == Version::GetVersionMajor() && version.minor == Version::GetVersionMinor() &&
         version.patch == Version::GetVersionPatch();
}

}  // namespace

ApiCallScope::ApiCallScope() noexcept : m_shard(ThreadCallShard()), m_entered(false) {
  // Counted first, then checked: an exit that marks its start first and counts after sees this call,
  // or this call sees its mark (both orders are sequentially consistent).
  g_callShards[m_shard].count.fetch_add(1, std::memory_order_seq_cst);
  if (g_exitBegun.load(std::memory_order_seq_cst)) {
    LeaveCall(m_shard);
    return;
  }
  m_entered = true;
}

ApiCallScope::~ApiCallScope() {
  if (m_entered) LeaveCall(m_shard);
}

bool ProcessExitBegun() noexcept { return g_exitBegun.load(std::memory_order_acquire); }

void SetStopAtProcessExit(bool stop) noexcept { g_stopAtExit.store(stop, std::memory_order_release); }

namespace Internal {
std::size_t ApiCallsInFlight() noexcept { return CountCalls(); }
}  // namespace Internal

#if defined(NVX_CRT_HAS_IO)
Crt::ApiHandle* GetApiHandle() { return g_apiHandle; }

void InitializeCrt() {
  g_apiHandle = New<Crt::ApiHandle>(kAllocationTag, get_nvx_allocator());
  if (!*g_apiHandle) {
    // The runtime's libraries could not all start and have stopped again: this start fails, and InitAPI
    // undoes it so that the next call starts them afresh.
    const int error = g_apiHandle->InitError();
    Delete(g_apiHandle);
    g_apiHandle = nullptr;
    if (error == NVX_ERROR_OOM) {
      throw std::bad_alloc();
    }
    throw std::runtime_error(std::string("The runtime libraries could not start: ") + nvx_error_name(error));
  }
  const Crt::CrtVersion version = g_apiHandle->GetCrtVersion();
  NVX_LOGSTREAM_INFO("GlobalEnumOverflowContainer", "Initialized NVX-CRT-CPP with version "
                                                        << version.major << "." << version.minor << "."
                                                        << version.patch);
}

void CleanupCrt() {
  SetDefaultClientBootstrap(nullptr);
  SetDefaultTlsConnectionOptions(nullptr);
  Delete(g_apiHandle);
  g_apiHandle = nullptr;
}

void SetDefaultClientBootstrap(const std::shared_ptr<Crt::Io::ClientBootstrap>& clientBootstrap) {
  g_defaultClientBootstrap = clientBootstrap;
}

Crt::Io::ClientBootstrap* GetDefaultClientBootstrap() { return g_defaultClientBootstrap.get(); }

void SetDefaultTlsConnectionOptions(const std::shared_ptr<Crt::Io::TlsConnectionOptions>& tlsConnectionOptions) {
  g_defaultTlsConnectionOptions = tlsConnectionOptions;
}

Crt::Io::TlsConnectionOptions* GetDefaultTlsConnectionOptions() { return g_defaultTlsConnectionOptions.get(); }

namespace {

// Everything the last ShutdownAPI undoes, in order; the caller holds the init mutex.
void TearDown(LogLevel logLevel) {
  Utils::ComponentRegistry::TerminateAllComponents();
  Utils::ComponentRegistry::ShutdownComponentRegistry();
  Monitoring::CleanupMonitoring();
  Internal::CleanupCx9MetadataClient();
  Net::CleanupNetwork();
  CleanupEnumOverflowContainer();
  Http::CleanupHttp();
  Utils::Crypto::CleanupCrypto();
  Config::CleanupConfigAndCredentialsCacheManager();
  Client::CoreErrorsMapper::CleanupCoreErrorsMapper();
  CleanupCrt();

  if (logLevel != LogLevel::Off) {
    Utils::Logging::ShutdownCRTLogging();
    Utils::Logging::PushLogger(nullptr);
    Utils::Logging::ShutdownNVXLogging();
  }
}

// A process that ends while the SDK runs stops it first, once no call uses it: the runtime's event-loop
// and resolver threads are joined and what they hold released. A call still running when the wait for
// it ran out (a statement fetching, a peer that does not answer) keeps the SDK: tearing it down would
// free what that call reads, so the SDK and its threads are left to the process's end, which stops
// them without running anything of theirs.
void TearDownAtExit() {
  // Called by the C library's exit: nothing thrown may leave it.
  try {
    (void)Internal::TearDownForProcessExit(Internal::kExitWaitForCalls);
  } catch (...) {
  }
}

}  // namespace

bool Internal::TearDownForProcessExit(std::chrono::milliseconds wait) {
  if (!g_stopAtExit.load(std::memory_order_acquire)) {
    // The host keeps the SDK's objects to the process's end and may still call in from its own
    // clean-up: nothing is refused and nothing stopped.
    return false;
  }
  g_exitBegun.store(true, std::memory_order_seq_cst);
  if (!s_started.load(std::memory_order_seq_cst)) {
    // Stopped already; a start from here on is refused.
    return true;
  }
  {
    std::unique_lock<std::mutex> lock(ExitMutex());
    if (!CallsLeft().wait_for(lock, wait, [] { return CountCalls() == 0; })) {
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(s_initShutdownMutex);
  if (s_initCount == 0) {
    return true;
  }
  s_initCount = 0;
  s_started = false;
  TearDown(s_startedLogLevel);
  return true;
}

namespace {

// Everything the first InitAPI starts, in order; the caller holds the init mutex.
void StartUp(const SDKOptions& options) {
  Client::CoreErrorsMapper::InitCoreErrorsMapper();

  const LoggingOptions& logging = options.loggingOptions;
  if (logging.logLevel != LogLevel::Off) {
    Utils::Logging::InitializeNVXLogging(
        logging.logSystemFn ? logging.logSystemFn()
                            : MakeShared<Utils::Logging::DefaultLogSystem>(kAllocationTag, logging.logLevel,
                                                                           std::string(logging.logFilePrefix)));
    Utils::Logging::InitializeCRTLogging(
        logging.crtLogSystemFn ? logging.crtLogSystemFn()
                               : MakeShared<Utils::Logging::DefaultCRTLogSystem>(kAllocationTag, logging.logLevel));
    NVX_LOGSTREAM_INFO(kTag, "Initiate NVX-SDK-CPP with Version:" << Version::GetVersionString());
  }

  InitializeCrt();
  Config::InitConfigAndCredentialsCacheManager();

  SetDefaultClientBootstrap(options.ioOptions.clientBootstrapFn ? options.ioOptions.clientBootstrapFn()
                                                                : MakeDefaultClientBootstrap());
  SetDefaultTlsConnectionOptions(options.ioOptions.tlsConnectionOptionsFn
                                     ? options.ioOptions.tlsConnectionOptionsFn()
                                     : MakeDefaultTlsConnectionOptions());

  InstallCryptoFactories(options.cryptoOptions);
  Utils::Crypto::SetInitCleanupOpenSSLFlag(options.cryptoOptions.initCleanupOpenSSL);
  Utils::Crypto::InitCrypto();

  const HttpOptions& http = options.httpOptions;
  if (http.httpClientFactoryFn) {
    Http::SetHttpClientFactory(http.httpClientFactoryFn());
  }
  Http::SetInitCleanupCurlFlag(http.initCleanupCurl);
  Http::SetInstallSigPipeHandlerFlag(http.installSigPipeHandler);
  Http::SetCompliantRfc3986Encoding(http.compliantRfc3986Encoding);
  Http::SetPreservePathSeparators(http.preservePathSeparators);
  Http::InitHttp();

  InitializeEnumOverflowContainer();
  // cJSON's allocation hooks are left alone: the library is shared with the rest of the process, and
  // hooks pointing into this code would outlive it once it is unloaded. Its default allocator is the
  // same C library allocator the SDK's memory system uses.

  Net::InitNetwork();
  Internal::InitCx9MetadataClient();
  Monitoring::InitMonitoring(options.monitoringOptions.monitoringFactoryFns);
  Utils::ComponentRegistry::InitComponentRegistry();

  const SDKVersion& built = options.sdkVersion;
  if (!SameVersion(built)) {
    NVX_LOGSTREAM_ERROR(kTag, "NVX-SDK-CPP version mismatch detected.");
    NVX_LOGSTREAM_INFO(kTag, "Initialized NVX-SDK-CPP with version "
                                 << Version::GetVersionMajor() << "." << Version::GetVersionMinor() << "."
                                 << Version::GetVersionPatch() << "; "
                                 << "However, the caller application had been built for NVX-SDK-CPP version "
                                 << static_cast<unsigned>(built.major) << "." << static_cast<unsigned>(built.minor)
                                 << "." << built.patch << "; "
                                 << "ABI is not guaranteed, please don't mix different versions of built libraries "
                                 << "and different versions of headers and corresponding built libraries.");
  }

  s_startedLogLevel = logging.logLevel;
  // Registered after start-up, so it runs before the exit-time destruction of what start-up built.
  if (!s_exitHandlerRegistered) {
    s_exitHandlerRegistered = std::atexit(&TearDownAtExit) == 0;
  }
}

}  // namespace

void InitAPI(const SDKOptions& options) {
  std::lock_guard<std::mutex> lock(s_initShutdownMutex);
  if (ProcessExitBegun()) {
    // The exit stopped the SDK, or left it to the process's end under a running call: nothing starts.
    throw std::runtime_error("The SDK cannot start: the process is exiting.");
  }
  if (s_initCount++ != 0) {
    NVX_LOGSTREAM_ERROR(kTag, "NVX-SDK-CPP is already initialized "
                                  << (s_initCount - 1) << " times. Consequent calls to InitAPI are ignored.");
    return;
  }
  try {
    StartUp(options);
    s_started = true;
  } catch (...) {
    // A start that could not finish (no memory, no thread) is undone and not counted: the next InitAPI
    // starts afresh instead of being ignored in front of a half-started SDK.
    s_initCount = 0;
    TearDown(options.loggingOptions.logLevel);
    throw;
  }
}

void ShutdownAPI(const SDKOptions& options) {
  std::lock_guard<std::mutex> lock(s_initShutdownMutex);
  if (s_initCount == 0) {
    NVX_LOGSTREAM_ERROR(kTag, "Unable to ShutdownAPI of NVX-SDK-CPP: the SDK was not initialized.");
    return;
  }
  if (s_initCount > 1) {
    NVX_LOGSTREAM_ERROR(kTag, "NVX-SDK-CPP: this call to ShutdownAPI is ignored, current init count = "
                                  << s_initCount);
    --s_initCount;
    return;
  }
  s_initCount = 0;
  s_started = false;
  if (ProcessExitBegun()) {
    // The exit left the SDK to the process's end because calls were running: one of them stopping the
    // SDK now would free what the others read.
    return;
  }
  NVX_LOGSTREAM_INFO(kTag, "Shutdown NVX-SDK-CPP.");
  TearDown(options.loggingOptions.logLevel);
}
#endif

}  // namespace Nvx
