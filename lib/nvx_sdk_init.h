#pragma once
// The service SDK's life in the process: started by the first live connection,
// shut down after the last one, with the driver's log system and proxy-aware
// HTTP client factory installed at every start.

#include <nvx/core/Nvx.h>
#include <nvx/core/utils/logging/FormattedLogSystem.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "logger.h"
#include "proxy_http_client_factory.h"

// Routes the SDK's formatted lines into the driver log.
class NvxSdkLogger : public Nvx::Utils::Logging::FormattedLogSystem {
 public:
  // Takes the driver's log level of this moment.
  NvxSdkLogger();
  void Flush() override {}
  static Nvx::Utils::Logging::LogLevel MapLogLevel(LogLevel level);
  static std::shared_ptr<Nvx::Utils::Logging::LogSystemInterface> nvxSdkFactory();
  // The line with every security-token header value replaced by "*****".
  static std::string MaskSecrets(std::string line);

 protected:
  void ProcessFormattedStatement(std::string&& statement) override;
};

namespace ombrel::client {
// How the SDK is started and stopped; tests replace it to make a start fail.
struct SdkApi {
  std::function<void(const Nvx::SDKOptions&)> init;
  std::function<void(const Nvx::SDKOptions&)> shutdown;
};
// Installs `api` (an empty member restores the SDK's own call) and returns the previous one.
SdkApi InstallSdkApi(SdkApi api);
}  // namespace ombrel::client

class GlobalNvxSdkManager {
 public:
  static GlobalNvxSdkManager& instance();

  void addReference();
  void removeReference();

  void configureProxy(const std::string& host, int port, const std::string& user, const std::string& password);
  void updateProxy(const std::string& host, int port, const std::string& user, const std::string& password,
                   const std::string& non_proxy_hosts);
  void clearProxy();

  // For tests: the count, whether the SDK runs, and the process proxy record.
  int referenceCount() const { return ref_count_.load(); }
  bool isInitialized() const { return initialized_.load(); }
  std::shared_ptr<ProxyConfig> proxyConfig();

  ~GlobalNvxSdkManager();

 private:
  GlobalNvxSdkManager() = default;
  void ensureInitialized();
  void performShutdown();
  void configureProxyInternal(const std::string& host, int port, const std::string& user,
                              const std::string& password);

  std::atomic<int> ref_count_{0};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> shutdown_started_{false};
  std::mutex mutex_;
  std::unique_ptr<Nvx::SDKOptions> options_;
  std::shared_ptr<ProxyConfig> proxy_;
};
