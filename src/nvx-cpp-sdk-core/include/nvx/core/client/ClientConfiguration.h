#pragma once

#include <nvx/core/Region.h>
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

// How a retry strategy is chosen: an explicit mode wins over NVX_RETRY_MODE, which wins over the
// profile's "retry_mode"; the attempts come from NVX_MAX_ATTEMPTS or "max_attempts", else from here.
struct InitRetryStrategyOptions {
  int64_t maxAttempts = 3;
  std::string retryMode;
  double backoffScaleFactor = 0.05;
  // Empty means the default profile.
  std::string profileName;
};

std::shared_ptr<RetryStrategy> InitRetryStrategy(const InitRetryStrategyOptions& options);
std::shared_ptr<RetryStrategy> InitRetryStrategy(int maxAttempts, const std::string& retryMode,
                                                 double backoffScaleFactor);
std::shared_ptr<RetryStrategy> InitRetryStrategy(const std::string& retryMode);
// The older form: the attempts are the given number (3 when negative), never read from the settings.
std::shared_ptr<RetryStrategy> InitRetryStrategy(int maxAttempts, const std::string& retryMode);

// The settings one service client is built from. Every constructor applies the field defaults, the
// legacy defaults, the environment and the shared config file, then falls back to the
// instance-metadata region and the default region; later sources overwrite earlier ones.
class ClientConfiguration {
 public:
  struct ProviderFactories {
    std::function<std::shared_ptr<RetryStrategy>()> retryStrategyFactory;
    std::function<std::shared_ptr<Utils::Threading::Executor>()> executorFactory;
    std::function<std::shared_ptr<Utils::RateLimits::RateLimiterInterface>()> writeRateLimiterFactory;
    std::function<std::shared_ptr<Utils::RateLimits::RateLimiterInterface>()> readRateLimiterFactory;
    std::function<std::shared_ptr<anvilo::components::tracing::TelemetryProvider>()> telemetryProviderFactory;

    // Built while the library loads and never changed: retry strategy from the settings, one
    // thread per task, no rate limits, telemetry that records nothing.
    static const ProviderFactories defaultFactories;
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

  ClientConfiguration();
  explicit ClientConfiguration(const ClientConfigurationInitValues& values);
  // Prefers the named profile when the config cache holds it, with that profile's region and
  // defaults mode; a null or unknown name keeps the resolved profile and applies no defaults mode.
  explicit ClientConfiguration(const char* profileName, bool shouldDisableIMDS = false);
  // Applies the named defaults mode last ("legacy", "standard", "in-region", "cross-region",
  // "mobile", "auto"; empty takes NVX_DEFAULTS_MODE, then the default profile's). The flag is unused.
  ClientConfiguration(bool useSmartDefaults, const char* defaultMode, bool shouldDisableIMDS = false);
  ClientConfiguration(const ClientConfiguration&) = default;
  ClientConfiguration& operator=(const ClientConfiguration&) = default;
  virtual ~ClientConfiguration() = default;

  // The credential-provider settings with this record's region, profile, metadata switch and
  // proxy-environment switch, as they are now.
  CredentialProviderConfiguration ResolveCredentialProviderConfig() const;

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
  std::string region;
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

// The steps every constructor runs, in this order: the legacy defaults (with the region, auth scheme
// preference and signing region set), then the environment and profile settings.
void setLegacyClientConfigurationParameters(ClientConfiguration& clientConfig);
void setConfigFromEnvOrProfile(ClientConfiguration& clientConfig);

// NVX_DEFAULT_REGION, else NVX_REGION, else the default profile's "region"; empty when none.
std::string calculateRegion();
// NVX_AUTH_SCHEME_PREFERENCE split at ",", each part trimmed (a blank part stays as an empty entry).
std::vector<std::string> calculateAuthPreferences();
// NVX_SIGV4A_SIGNING_REGION_SET, else the profile's "sigv4a_signing_region_set", split at "," and
// trimmed, empty parts left out.
std::vector<std::string> calculateSigV4aSigningRegionSet(const std::string& profileName);

// False with an endpoint override or when NVX_ENABLE_ENDPOINT_DISCOVERY (or the profile key of that
// name) says false; otherwise the default.
bool IsEndpointDiscoveryEnabled(const std::string& endpointOverride, const std::string& profileName,
                                bool defaultValue);

}  // namespace Client
}  // namespace Nvx
