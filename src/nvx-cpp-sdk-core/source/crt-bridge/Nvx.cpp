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
#include <nvx/core/utils/logging/DefaultLogSystem.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#if defined(NVX_CRT_HAS_IO)
#include <nvx/crt/Api.h>
#endif

#include <nvx/common/error.h>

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

#if defined(NVX_CRT_HAS_IO)
Crt::ApiHandle* g_apiHandle = nullptr;
std::shared_ptr<Crt::Io::ClientBootstrap> g_defaultClientBootstrap;
std::shared_ptr<Crt::Io::TlsConnectionOptions> g_defaultTlsConnectionOptions;

// A piece of the start that could not be made fails the start: InitAPI undoes it, and the next call tries
// again, instead of running on with an I/O stack that has no loops.
void FailStartUnless(bool made, int error, const char* what) {
  if (made) {
    return;
  }
  if (error == NVX_ERROR_OOM) {
    throw std::bad_alloc();
  }
  throw std::runtime_error(std::string("The runtime's ") + what + " could not start: " + nvx_error_name(error));
}

// The SDK's own client bootstrap: a loop group with the runtime's default thread count and a resolver
// caching 8 hosts for at most 30 seconds. Only the bootstrap is kept; it holds the other two.
std::shared_ptr<Crt::Io::ClientBootstrap> MakeDefaultClientBootstrap() {
  Crt::Allocator* allocator = get_nvx_allocator();
  Crt::Io::EventLoopGroup eventLoopGroup(0, allocator);
  FailStartUnless(static_cast<bool>(eventLoopGroup), eventLoopGroup.LastError(), "event-loop group");
  Crt::Io::DefaultHostResolver hostResolver(eventLoopGroup, 8, 30, allocator);
  FailStartUnless(static_cast<bool>(hostResolver), hostResolver.LastError(), "host resolver");
  auto bootstrap = MakeShared<Crt::Io::ClientBootstrap>(kAllocationTag, eventLoopGroup, hostResolver, allocator);
  FailStartUnless(static_cast<bool>(*bootstrap), bootstrap->LastError(), "client bootstrap");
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

// A process that ends while the SDK runs stops it first: the runtime's event-loop and resolver
// threads must not outlive the static objects they use, which exit destroys next.
void TearDownAtExit() {
  std::lock_guard<std::mutex> lock(s_initShutdownMutex);
  if (s_initCount == 0) {
    return;
  }
  s_initCount = 0;
  // Called by the C library's exit: nothing thrown may leave it.
  try {
    TearDown(s_startedLogLevel);
  } catch (...) {
  }
}

}  // namespace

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
  if (s_initCount++ != 0) {
    NVX_LOGSTREAM_ERROR(kTag, "NVX-SDK-CPP is already initialized "
                                  << (s_initCount - 1) << " times. Consequent calls to InitAPI are ignored.");
    return;
  }
  try {
    StartUp(options);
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
  NVX_LOGSTREAM_INFO(kTag, "Shutdown NVX-SDK-CPP.");
  s_initCount = 0;
  TearDown(options.loggingOptions.logLevel);
}
#endif

}  // namespace Nvx
