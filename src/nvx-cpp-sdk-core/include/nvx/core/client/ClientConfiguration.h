#pragma once

#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/utils/Array.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace anvilo {
namespace components {
namespace tracing {
class TelemetryProvider;
}  // namespace tracing
}  // namespace components
}  // namespace anvilo

namespace Nvx {
namespace Utils {
namespace Threading {
class Executor;
}  // namespace Threading
namespace RateLimits {
class RateLimiterInterface;
}  // namespace RateLimits
}  // namespace Utils

namespace Region {
// The region id that names the whole partition rather than one region.
extern const char NVX_GLOBAL[];
// The region a client uses when nothing names one.
extern const char NVX_DEFAULT_REGION[];
}  // namespace Region

namespace Client {

class RetryStrategy;

enum class RedirectPolicy : int32_t { Default = 0, Always = 1, Never = 2 };
enum class CompressionSwitch : int32_t { Disable = 0, Enable = 1 };
enum class ChecksumPolicy : int32_t { WhenSupported = 0, WhenRequired = 1 };

struct RequestCompressionConfig {
  CompressionSwitch compressionSwitch = CompressionSwitch::Enable;
  uint64_t minCompressionSizeBytes = 10240;
};

struct ClientConfigurationInitValues {
  bool disableInstanceMetadata = false;
};

// The settings one service client is built from. This declaration carries the fields and their
// defaults; reading the environment and profile files into it is the configuration loader's part.
class ClientConfiguration {
 public:
  struct ProviderFactories {
    std::function<std::shared_ptr<RetryStrategy>()> retryStrategyFactory;
    std::function<std::shared_ptr<Utils::Threading::Executor>()> executorFactory;
    std::function<std::shared_ptr<Utils::RateLimits::RateLimiterInterface>()> writeRateLimiterFactory;
    std::function<std::shared_ptr<Utils::RateLimits::RateLimiterInterface>()> readRateLimiterFactory;
    std::function<std::shared_ptr<anvilo::components::tracing::TelemetryProvider>()> telemetryProviderFactory;
  };

  struct WebIdentityProviderConfiguration {
    std::string roleUrx;
    std::string sessionName;
    std::string tokenFilePath;
    int64_t retrieveTimeoutMs = 10000;
  };

  struct CredentialProviderConfiguration {
    std::string profile;
    std::string region;
    bool useEnvironmentProxy = false;
    int64_t instanceMetadataMaxAttempts = 1;
    int64_t instanceMetadataTimeoutSeconds = 1;
    std::shared_ptr<RetryStrategy> instanceMetadataRetryStrategy;
    bool disableInstanceMetadataV1 = false;
    bool disableInstanceMetadata = false;
    WebIdentityProviderConfiguration webIdentity;
    std::string loginSession;
    std::string loginCacheDirectory;
    int64_t loginTimeoutMs = 10000;
  };

  ClientConfiguration() = default;
  explicit ClientConfiguration(const ClientConfigurationInitValues& values)
      : disableInstanceMetadata(values.disableInstanceMetadata) {
    credentialProviderConfig.disableInstanceMetadata = values.disableInstanceMetadata;
  }
  ClientConfiguration(const ClientConfiguration&) = default;
  ClientConfiguration& operator=(const ClientConfiguration&) = default;
  virtual ~ClientConfiguration() = default;

  // One setting from the environment variable, else from the key of the named profile of the config
  // cache, passed through the transform; an empty result gives the default, and a result outside a
  // non-empty list of allowed values gives the default after a WARN line.
  static std::string LoadConfigFromEnvOrProfileCaseSensitive(
      const std::string& envKey, const std::string& profile, const std::string& profileProperty,
      const std::vector<std::string>& allowedValues, const std::string& defaultValue,
      const std::function<std::string(const char*)>& transform);
  // The same, lower-casing the value.
  static std::string LoadConfigFromEnvOrProfile(const std::string& envKey, const std::string& profile,
                                                const std::string& profileProperty,
                                                const std::vector<std::string>& allowedValues,
                                                const std::string& defaultValue);

  ProviderFactories providerFactories;
  std::string userAgent;
  Http::Scheme scheme = Http::Scheme::HTTPS;
  std::string region = Region::NVX_DEFAULT_REGION;
  bool useDualStack = false;
  bool useFips = false;
  unsigned maxConnections = 25;
  int64_t httpRequestTimeoutMs = 0;
  int64_t requestTimeoutMs = 3000;
  int64_t connectTimeoutMs = 1000;
  bool enableTcpKeepAlive = true;
  uint64_t tcpKeepAliveIntervalMs = 30000;
  uint64_t lowSpeedLimit = 1;
  std::shared_ptr<RetryStrategy> retryStrategy;
  std::string endpointOverride;
  bool useEnvironmentProxy = false;
  Http::Scheme proxyScheme = Http::Scheme::HTTP;
  std::string proxyHost;
  unsigned proxyPort = 0;
  std::string proxyUserName;
  std::string proxyPassword;
  std::string proxyTlsCertPath;
  std::string proxyTlsCertType;
  std::string proxyTlsKeyPath;
  std::string proxyTlsKeyType;
  std::string proxyTlsKeyPassword;
  Utils::Array<std::string> nonProxyHosts;
  std::shared_ptr<Utils::Threading::Executor> executor;
  bool verifyTls = true;
  std::string caPath;
  std::string proxyCaPath;
  std::string caFile;
  std::string proxyCaFile;
  std::shared_ptr<Utils::RateLimits::RateLimiterInterface> writeRateLimiter;
  std::shared_ptr<Utils::RateLimits::RateLimiterInterface> readRateLimiter;
  RedirectPolicy followRedirects = RedirectPolicy::Default;
  bool disableExpectHeader = false;
  bool enableClockSkewAdjustment = true;
  std::string profileName;
  RequestCompressionConfig requestCompression;
  bool disableInstanceMetadata = false;
  Http::Version httpVersion = Http::Version::HTTP_VERSION_2TLS;
  bool disableInstanceMetadataV1 = false;
  std::string appId;
  ChecksumPolicy requestChecksumCalculation = ChecksumPolicy::WhenSupported;
  ChecksumPolicy responseChecksumValidation = ChecksumPolicy::WhenSupported;
  std::shared_ptr<anvilo::components::tracing::TelemetryProvider> telemetryProvider;
  bool tlsRevocationBestEffort = false;
  std::string accountIdEndpointMode = "preferred";
  int32_t chunkedEncodingMode = 1;
  CredentialProviderConfiguration credentialProviderConfig;
  std::vector<std::string> authSchemePreference;
  std::vector<std::string> sigv4aSigningRegionSet;
  uint64_t chunkedBufferSize = 65536;
  // Upload pause mode of event-stream bodies: 0 resumes a paused upload as soon as possible, any
  // other value keeps it paused while the body has no data ready.
  int32_t uploadPauseMode = 0;
};

}  // namespace Client
}  // namespace Nvx
