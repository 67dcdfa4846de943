#pragma once

#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/monitoring/MonitoringManager.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/logging/CRTLogSystem.h>
#include <nvx/core/utils/logging/LogLevel.h>
#include <nvx/core/utils/logging/LogSystemInterface.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Nvx {
namespace Crt {
namespace Io {
class ClientBootstrap;
class TlsConnectionOptions;
}  // namespace Io
}  // namespace Crt
namespace Utils {
namespace Memory {
class MemorySystemInterface;
}  // namespace Memory
}  // namespace Utils

struct IoOptions {
  // Makes the default client bootstrap; unset: an event-loop group, resolver and bootstrap of our own.
  std::function<std::shared_ptr<Crt::Io::ClientBootstrap>()> clientBootstrapFn;
  // Makes the default TLS connection options; unset: the runtime's client defaults.
  std::function<std::shared_ptr<Crt::Io::TlsConnectionOptions>()> tlsConnectionOptionsFn;
};

struct LoggingOptions {
  // Off installs no logger at all.
  Utils::Logging::LogLevel logLevel = Utils::Logging::LogLevel::Off;
  const char* logFilePrefix = "nvx_sdk_";
  std::function<std::shared_ptr<Utils::Logging::LogSystemInterface>()> logSystemFn;
  std::function<std::shared_ptr<Utils::Logging::CRTLogSystemInterface>()> crtLogSystemFn;
};

struct MemoryOptions {
  // Not consulted: the SDK's memory system is fixed.
  Utils::Memory::MemorySystemInterface* memorySystem = nullptr;
};

struct HttpOptions {
  std::function<std::shared_ptr<Http::HttpClientFactory>()> httpClientFactoryFn;
  bool initCleanupCurl = true;
  bool installSigPipeHandler = false;
  bool compliantRfc3986Encoding = false;
  bool preservePathSeparators = false;
};

struct CryptoOptions {
  std::function<std::shared_ptr<Utils::Crypto::HashFactory>()> md5FactoryFn;
  std::function<std::shared_ptr<Utils::Crypto::HashFactory>()> sha1FactoryFn;
  std::function<std::shared_ptr<Utils::Crypto::HashFactory>()> sha256FactoryFn;
  std::function<std::shared_ptr<Utils::Crypto::HMACFactory>()> sha256HmacFactoryFn;
  std::function<std::shared_ptr<Utils::Crypto::SymmetricCipherFactory>()> aesCbcFactoryFn;
  std::function<std::shared_ptr<Utils::Crypto::SymmetricCipherFactory>()> aesCtrFactoryFn;
  std::function<std::shared_ptr<Utils::Crypto::SymmetricCipherFactory>()> aesGcmFactoryFn;
  std::function<std::shared_ptr<Utils::Crypto::SymmetricCipherFactory>()> aesKeyWrapFactoryFn;
  std::function<std::shared_ptr<Utils::Crypto::SecureRandomFactory>()> secureRandomFactoryFn;
  bool initCleanupOpenSSL = true;
};

struct MonitoringOptions {
  std::vector<Monitoring::MonitoringFactoryCreateFunction> monitoringFactoryFns;
};

// The SDK version a caller was compiled against.
struct SDKVersion {
  uint8_t major = 1;
  uint8_t minor = 11;
  uint16_t patch = 938;
};

struct SDKOptions {
  IoOptions ioOptions;
  LoggingOptions loggingOptions;
  MemoryOptions memoryManagementOptions;
  HttpOptions httpOptions;
  CryptoOptions cryptoOptions;
  MonitoringOptions monitoringOptions;
  SDKVersion sdkVersion;
};

// Starts the SDK on the first call; later calls are counted and otherwise ignored (options included).
void InitAPI(const SDKOptions& options);
// Stops the SDK when the count returns to zero. Pass the options the SDK was started with.
void ShutdownAPI(const SDKOptions& options);

}  // namespace Nvx
