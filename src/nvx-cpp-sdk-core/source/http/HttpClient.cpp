#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/http/curl/CurlHttpClient.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/internal/Cx9MetadataClient.h>
#include <nvx/core/utils/NeverDestroyed.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace Nvx {
namespace Http {

using Utils::Logging::LogLevel;

namespace {
constexpr char kFactoryTag[] = "HttpClientFactory";

// Never destroyed: an exit that leaves the SDK to a running call must not release the factory that
// call makes its requests with. CleanupHttp empties it.
Utils::NeverDestroyed<std::shared_ptr<HttpClientFactory>> s_HttpClientFactory;

std::shared_ptr<HttpClientFactory>& GetHttpClientFactory() { return s_HttpClientFactory.Get(); }

bool s_InitCleanupCurlFlag = false;
bool s_InstallSigPipeHandler = false;

Client::NVXError<Client::CoreErrors> NotImplemented(const char* message) {
  return Client::NVXError<Client::CoreErrors>(Client::CoreErrors::NOT_IMPLEMENTED, "NotImplemented", message, false);
}
}  // namespace

Crt::Optional<Client::NVXError<Client::CoreErrors>> HttpClient::AcquireConnection(const std::shared_ptr<HttpRequest>&,
                                                                                   const ConnectionCallback&) {
  return NotImplemented("creating a connection is not supported on this http client");
}

Crt::Optional<Client::NVXError<Client::CoreErrors>> HttpClient::MakeRequestAsync(
    const std::function<std::shared_ptr<HttpRequest>()>&,
    const std::function<AttemptOutcome(const std::shared_ptr<HttpResponse>&)>&, const std::function<void()>&,
    const std::shared_ptr<Utils::Threading::Executor>&) const {
  return NotImplemented("async requests are not supported on this http client");
}

void HttpClient::DisableRequestProcessing() {
  {
    // Set under the sleepers' lock: a sleeper between its check and its wait
    // would otherwise miss the wake-up and sleep its whole time.
    std::lock_guard<std::mutex> lock(m_signalMutex);
    m_disableRequestProcessing.exchange(true);
  }
  m_signal.notify_all();
}

void HttpClient::EnableRequestProcessing() { m_disableRequestProcessing.exchange(false); }

void HttpClient::RetryRequestSleep(int64_t sleepTimeMs) {
  // A back-off never outlasts the calling thread's deadline.
  if (const auto left = RequestDeadlineRemainingMs()) sleepTimeMs = std::min(sleepTimeMs, *left);
  std::unique_lock<std::mutex> lock(m_signalMutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sleepTimeMs);
  while (!m_disableRequestProcessing.load() && std::chrono::steady_clock::now() < deadline) {
    m_signal.wait_until(lock, deadline);
  }
}

bool HttpClient::ContinueRequest(const HttpRequest& request) const {
  const auto& handler = request.GetContinueRequestHandler();
  return handler ? handler(&request) : true;
}

void LogAndSwallowHandler(int) {}

std::shared_ptr<HttpClient> DefaultHttpClientFactory::CreateHttpClient(
    const Client::ClientConfiguration& clientConfiguration) const {
  return std::make_shared<CurlHttpClient>(clientConfiguration);
}

std::shared_ptr<HttpRequest> DefaultHttpClientFactory::CreateHttpRequest(const std::string& uri, HttpMethod method,
                                                                         const Nvx::IOStreamFactory& streamFactory) const {
  return CreateHttpRequest(URI(uri), method, streamFactory);
}

std::shared_ptr<HttpRequest> DefaultHttpClientFactory::CreateHttpRequest(const URI& uri, HttpMethod method,
                                                                         const Nvx::IOStreamFactory& streamFactory) const {
  auto request = std::make_shared<Standard::StandardHttpRequest>(uri, method);
  request->SetResponseStreamFactory(streamFactory);
  return request;
}

void DefaultHttpClientFactory::InitStaticState() {
  NVX_LOG(LogLevel::Debug, kFactoryTag, "Initializing Http Static State");
  if (s_InitCleanupCurlFlag) {
    NVX_LOG(LogLevel::Debug, kFactoryTag, "Initializing Curl Http Client");
    CurlHttpClient::InitGlobalState();
  }
  if (s_InstallSigPipeHandler) {
    ::signal(SIGPIPE, LogAndSwallowHandler);
  }
}

void DefaultHttpClientFactory::CleanupStaticState() {
  NVX_LOG(LogLevel::Debug, kFactoryTag, "Cleanup Http Static State");
  if (s_InitCleanupCurlFlag) {
    NVX_LOG(LogLevel::Debug, kFactoryTag, "Cleanup Curl Http Client");
    CurlHttpClient::CleanupGlobalState();
  }
}

void SetInitCleanupCurlFlag(bool initCleanupFlag) { s_InitCleanupCurlFlag = initCleanupFlag; }
void SetInstallSigPipeHandlerFlag(bool installHandler) { s_InstallSigPipeHandler = installHandler; }

namespace {
// OpenSSL's OPENSSL_INIT_NO_ATEXIT.
constexpr std::uint64_t kTlsLibraryNoExitCleanup = 0x00080000u;
}  // namespace

void KeepTlsLibraryStateThroughExit() {
  // libcurl's TLS library, OpenSSL, frees its global state from an exit handler of its own unless its
  // first set-up says not to. A host that ends while a transfer runs on another thread would have that
  // transfer read freed state and crash: so before libcurl sets it up, OpenSSL is asked to leave its
  // state to the process's end. OpenSSL's TLS set-up (OPENSSL_init_ssl) hands its options on to its
  // crypto set-up, and is found by name in this code's own lookup scope: this library's crypto library
  // carries OpenSSL's crypto names, but no TLS ones, so no name of ours comes first.
  // The library is not opened by name: opening a library that was loaded only as another's dependency
  // makes the loader build it a lookup scope of its own, and the record of its old one is then
  // referenced by nothing (a leak checker reports it as lost). One already set up by the host keeps
  // its own choice, and a libcurl over another TLS library has no such name.
  static std::once_flag once;
  std::call_once(once, [] {
    using InitFunction = int (*)(std::uint64_t, const void*);
    if (auto init = reinterpret_cast<InitFunction>(dlsym(RTLD_DEFAULT, "OPENSSL_init_ssl"))) {
      (void)init(kTlsLibraryNoExitCleanup, nullptr);
    }
  });
}

void InitHttp() {
  KeepTlsLibraryStateThroughExit();
  auto& factory = GetHttpClientFactory();
  if (!factory) factory = std::make_shared<DefaultHttpClientFactory>();
  factory->InitStaticState();
}

void CleanupHttp() {
  auto& factory = GetHttpClientFactory();
  if (!factory) return;
  Internal::CleanupCx9MetadataClient();
  factory->CleanupStaticState();
  factory.reset();
}

void SetHttpClientFactory(const std::shared_ptr<HttpClientFactory>& factory) {
  const bool hadMetadataClient = Internal::GetCx9MetadataClient() != nullptr;
  CleanupHttp();
  GetHttpClientFactory() = factory;
  if (hadMetadataClient) Internal::InitCx9MetadataClient();
}

std::shared_ptr<HttpClientFactory> GetInstalledHttpClientFactory() { return GetHttpClientFactory(); }

std::shared_ptr<HttpClient> CreateHttpClient(const Client::ClientConfiguration& clientConfiguration) {
  // Outside InitHttp..CleanupHttp no factory is installed: no client, as from a factory that made none.
  const auto& factory = GetHttpClientFactory();
  auto client = factory ? factory->CreateHttpClient(clientConfiguration) : nullptr;
  if (!client || client->IsSetupFailed()) {
    NVX_LOG(LogLevel::Fatal, kFactoryTag, "Initializing Http Client failed!");
    Utils::Logging::LogSystemHold hold;
    if (hold.Get() != nullptr) hold.Get()->Flush();
  }
  return client;
}

std::shared_ptr<HttpRequest> CreateHttpRequest(const std::string& uri, HttpMethod method,
                                               const Nvx::IOStreamFactory& streamFactory) {
  const auto& factory = GetHttpClientFactory();
  return factory ? factory->CreateHttpRequest(uri, method, streamFactory) : nullptr;
}

std::shared_ptr<HttpRequest> CreateHttpRequest(const URI& uri, HttpMethod method, const Nvx::IOStreamFactory& streamFactory) {
  const auto& factory = GetHttpClientFactory();
  return factory ? factory->CreateHttpRequest(uri, method, streamFactory) : nullptr;
}

}  // namespace Http

}  // namespace Nvx
