#include "nvx_sdk_init.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "driver_settings.h"

// ---- The SDK's log lines in the driver log ----

NvxSdkLogger::NvxSdkLogger()
    : FormattedLogSystem(MapLogLevel([] {
        Logger* logger = ombrel::logging::ActiveLogger();
        return logger != nullptr ? logger->GetLogLevel() : LogLevel::OFF;
      }())) {}

Nvx::Utils::Logging::LogLevel NvxSdkLogger::MapLogLevel(LogLevel level) {
  using Sdk = Nvx::Utils::Logging::LogLevel;
  switch (level) {
    case LogLevel::ERROR: return Sdk::Error;
    case LogLevel::WARN: return Sdk::Warn;
    case LogLevel::INFO: return Sdk::Info;
    case LogLevel::DEBUG: return Sdk::Debug;
    case LogLevel::TRACE: return Sdk::Trace;
    default: return Sdk::Off;
  }
}

std::shared_ptr<Nvx::Utils::Logging::LogSystemInterface> NvxSdkLogger::nvxSdkFactory() {
  return std::make_shared<NvxSdkLogger>();
}

std::string NvxSdkLogger::MaskSecrets(std::string line) {
  static constexpr std::string_view kName = "x-nvz-security-token";
  std::size_t from = 0;
  while (true) {
    std::size_t at = std::string::npos;
    for (std::size_t i = from; i + kName.size() <= line.size(); ++i) {
      std::size_t k = 0;
      while (k < kName.size() &&
             std::tolower(static_cast<unsigned char>(line[i + k])) == static_cast<unsigned char>(kName[k])) {
        ++k;
      }
      if (k == kName.size()) {
        at = i;
        break;
      }
    }
    if (at == std::string::npos) return line;
    std::size_t value = at + kName.size();
    while (value < line.size() && (line[value] == ':' || line[value] == '=' || line[value] == ' ' ||
                                   line[value] == '"' || line[value] == '\t')) {
      ++value;
    }
    std::size_t end = value;
    while (end < line.size() && line[end] != '\n' && line[end] != '\r' && line[end] != ';' && line[end] != ',' &&
           line[end] != '"' && line[end] != ' ' && line[end] != '&') {
      ++end;
    }
    if (end > value) line.replace(value, end - value, "*****");
    from = value + (end > value ? 5 : 0);
  }
}

void NvxSdkLogger::ProcessFormattedStatement(std::string&& statement) {
  // Null once the driver's exit steps began: the line is dropped.
  Logger* logger = ombrel::logging::ActiveLogger();
  if (logger == nullptr) return;
  try {
    logger->LogNvxSdkInfo(MaskSecrets(std::move(statement)));
  } catch (const std::exception& e) {
    ombrel::logging::ReportLoggerFailure(e.what());
  } catch (...) {
    ombrel::logging::ReportLoggerFailure(nullptr);
  }
}

// ---- Start and shut-down ----

namespace ombrel::client {
namespace {
std::mutex& ApiMutex() {
  static std::mutex mutex;
  return mutex;
}
SdkApi& Api() {
  static SdkApi api;
  return api;
}
SdkApi CurrentApi() {
  std::lock_guard<std::mutex> lock(ApiMutex());
  SdkApi api = Api();
  if (!api.init) api.init = [](const Nvx::SDKOptions& o) { Nvx::InitAPI(o); };
  if (!api.shutdown) api.shutdown = [](const Nvx::SDKOptions& o) { Nvx::ShutdownAPI(o); };
  return api;
}
}  // namespace

SdkApi InstallSdkApi(SdkApi api) {
  std::lock_guard<std::mutex> lock(ApiMutex());
  std::swap(Api(), api);
  return api;
}
}  // namespace ombrel::client

GlobalNvxSdkManager& GlobalNvxSdkManager::instance() {
  static GlobalNvxSdkManager manager;
  return manager;
}

GlobalNvxSdkManager::~GlobalNvxSdkManager() = default;

std::shared_ptr<ProxyConfig> GlobalNvxSdkManager::proxyConfig() {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxy_;
}

void GlobalNvxSdkManager::addReference() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int n = ++ref_count_;
  OMBREL_LOG_DEBUG("NVX SDK reference added. New count: ", n);
  if (n != 1) return;
  try {
    ensureInitialized();
  } catch (...) {
    // A failed start gives its reference back, so the next connection starts afresh.
    --ref_count_;
    throw;
  }
}

void GlobalNvxSdkManager::removeReference() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ref_count_.load() <= 0) {
    OMBREL_LOG_ERROR("NVX SDK reference count is already zero or negative! This indicates a bug.");
    throw std::logic_error("NVX SDK reference count underflow");
  }
  const int n = --ref_count_;
  OMBREL_LOG_DEBUG("NVX SDK reference removed. New count: ", n);
  if (n == 0) performShutdown();
}

namespace {

// Base-10 with leading blanks, an optional sign, and anything after the digits ignored.
bool ParsePort(const std::string& text, long& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  return true;
}

bool FirstCharIsOne(const std::optional<std::string>& value) { return value && !value->empty() && (*value)[0] == '1'; }

}  // namespace

void GlobalNvxSdkManager::ensureInitialized() {
  if (initialized_.load()) {
    OMBREL_LOG_TRACE("NVX SDK already initialized, skipping");
    return;
  }
  OMBREL_LOG_DEBUG("Global NVX SDK initialization starting");
  shutdown_started_ = false;
  try {
    auto options = std::make_unique<Nvx::SDKOptions>();
    if (FirstCharIsOne(GetDriverAttributeFromReg("UseNvxLogger"))) {
      options->loggingOptions.logSystemFn = &NvxSdkLogger::nvxSdkFactory;
      options->loggingOptions.logLevel = Nvx::Utils::Logging::LogLevel::Trace;
      OMBREL_LOG_TRACE("NVX SDK logging enabled with Trace level");
    }
    if (FirstCharIsOne(GetDriverAttributeFromReg("UseProxy"))) {
      const std::string host = GetDriverAttributeFromReg("ProxyHost").value_or("");
      const std::string port_text = GetDriverAttributeFromReg("ProxyPort").value_or("");
      if (!host.empty()) {
        const std::string user = GetDriverAttributeFromReg("ProxyUID").value_or("");
        const std::string password = GetDriverAttributeFromReg("ProxyPWD").value_or("");
        long port = 0;
        bool usable = true;
        if (!port_text.empty()) {
          if (!ParsePort(port_text, port)) {
            OMBREL_LOG_WARN("Invalid proxy port value: '", port_text,
                            "' — skipping proxy configuration. Check DSN ProxyPort setting.");
            usable = false;
          } else if (port < 1 || port > 65535) {
            OMBREL_LOG_WARN("Proxy port out of range: ", port, " — skipping proxy configuration.");
            usable = false;
          }
        }
        if (usable) configureProxyInternal(host, static_cast<int>(port), user, password);
      }
    }
    if (!proxy_) proxy_ = std::make_shared<ProxyConfig>();
    std::shared_ptr<ProxyConfig> shared = proxy_;
    options->httpOptions.httpClientFactoryFn = [shared]() -> std::shared_ptr<Nvx::Http::HttpClientFactory> {
      return std::make_shared<ProxyHttpClientFactory>(shared);
    };
    OMBREL_LOG_INFO("Custom proxy HTTP client factory installed");
    ombrel::client::CurrentApi().init(*options);
    options_ = std::move(options);
    initialized_ = true;
    OMBREL_LOG_INFO("Global NVX SDK initialization succeeded.");
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Global NVX SDK initialization failed: ", e.what());
    throw;
  } catch (...) {
    OMBREL_LOG_ERROR("Global NVX SDK initialization failed with unknown exception");
    throw;
  }
}

void GlobalNvxSdkManager::performShutdown() {
  if (!initialized_.load() || shutdown_started_.load()) {
    OMBREL_LOG_TRACE("NVX SDK shutdown already completed or not initialized, skipping");
    return;
  }
  OMBREL_LOG_DEBUG("Global NVX SDK shutdown starting");
  shutdown_started_ = true;
  try {
    if (options_) {
      std::unique_ptr<Nvx::SDKOptions> options = std::move(options_);
      ombrel::client::CurrentApi().shutdown(*options);
      OMBREL_LOG_INFO("Global NVX SDK shutdown succeeded.");
    }
    if (proxy_) proxy_->clear();
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Global NVX SDK shutdown failed: ", e.what());
  } catch (...) {
    OMBREL_LOG_ERROR("Global NVX SDK shutdown failed with unknown exception");
  }
  // Also after a failed shut-down both flags are cleared: the next connection starts afresh.
  initialized_ = false;
  shutdown_started_ = false;
}

void GlobalNvxSdkManager::configureProxyInternal(const std::string& host, int port, const std::string& user,
                                                 const std::string& password) {
  if (host.empty()) return;
  if (initialized_.load()) {
    OMBREL_LOG_WARN(
        "configureProxy called after SDK already initialized. Use updateProxy() instead to change proxy for active "
        "connections.");
    return;
  }
  if (!proxy_) proxy_ = std::make_shared<ProxyConfig>();
  proxy_->update(host, port, user, password, "");
  OMBREL_LOG_INFO("Proxy configured for HTTP client factory: ", host, ":", port);
}

void GlobalNvxSdkManager::configureProxy(const std::string& host, int port, const std::string& user,
                                         const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  configureProxyInternal(host, port, user, password);
}

void GlobalNvxSdkManager::updateProxy(const std::string& host, int port, const std::string& user,
                                      const std::string& password, const std::string& non_proxy_hosts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!proxy_) proxy_ = std::make_shared<ProxyConfig>();
  proxy_->update(host, port, user, password, non_proxy_hosts);
  OMBREL_LOG_INFO("Proxy updated for HTTP client factory: ", host, ":", port);
}

void GlobalNvxSdkManager::clearProxy() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!proxy_) return;
  proxy_->clear();
  OMBREL_LOG_INFO("Proxy cleared for HTTP client factory");
}
