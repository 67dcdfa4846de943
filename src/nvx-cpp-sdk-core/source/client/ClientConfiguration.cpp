#include <nvx/core/client/ClientConfiguration.h>

#include <anvilo/tracing/NoopTelemetryProvider.h>
#include <nvx/core/Region.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/config/defaults/ClientConfigurationDefaults.h>
#include <nvx/core/internal/Cx9MetadataClient.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/ratelimiter/RateLimiterInterface.h>
#include <nvx/core/utils/threading/Executor.h>

namespace Nvx {
namespace Client {

namespace {

constexpr char kTag[] = "ClientConfiguration";

// Whether the region fallback reached an instance-metadata client, and what it answered.
struct MetadataRegion {
  bool clientObtained = false;
  std::string region;
};

// The field defaults that are not plain member defaults, and the metadata switch of both records.
void SetFieldDefaults(ClientConfiguration& config, bool disableInstanceMetadata) {
  config.providerFactories = ClientConfiguration::ProviderFactories::defaultFactories;
  config.requestTimeoutMs = 0;
  config.disableInstanceMetadata = disableInstanceMetadata;
  config.credentialProviderConfig.disableInstanceMetadata = disableInstanceMetadata;
}

void SetRegion(ClientConfiguration& config, const std::string& region) {
  config.region = region;
  config.credentialProviderConfig.region = region;
}

// The instance's region when nothing else named one, then the default region.
MetadataRegion ResolveMissingRegion(ClientConfiguration& config) {
  MetadataRegion found;
  if (!config.disableInstanceMetadata && config.region.empty() &&
      Utils::StringUtils::ToLower(Environment::GetEnv("NVX_CX9_METADATA_DISABLED").c_str()) != "true") {
    if (auto client = Nvx::Internal::GetCx9MetadataClient()) {
      found.clientObtained = true;
      found.region = client->GetCurrentRegion();
      SetRegion(config, found.region);
    }
  }
  if (config.region.empty()) SetRegion(config, Region::NVX_DEFAULT_REGION);
  return found;
}

// The steps of every constructor but the profile-name one, up to the defaults mode.
MetadataRegion BuildFromSettings(ClientConfiguration& config, bool disableInstanceMetadata) {
  SetFieldDefaults(config, disableInstanceMetadata);
  setLegacyClientConfigurationParameters(config);
  setConfigFromEnvOrProfile(config);
  config.credentialProviderConfig.profile = config.profileName;
  return ResolveMissingRegion(config);
}

}  // namespace

const ClientConfiguration::ProviderFactories ClientConfiguration::ProviderFactories::defaultFactories = {
    [] { return InitRetryStrategy(InitRetryStrategyOptions{}); },
    []() -> std::shared_ptr<Utils::Threading::Executor> {
      return std::make_shared<Utils::Threading::DefaultExecutor>();
    },
    []() -> std::shared_ptr<Utils::RateLimits::RateLimiterInterface> { return nullptr; },
    []() -> std::shared_ptr<Utils::RateLimits::RateLimiterInterface> { return nullptr; },
    []() -> std::shared_ptr<anvilo::components::tracing::TelemetryProvider> {
      return anvilo::components::tracing::NoopTelemetryProvider::CreateProvider();
    }};

ClientConfiguration::ClientConfiguration() : ClientConfiguration(ClientConfigurationInitValues{}) {}

ClientConfiguration::ClientConfiguration(const ClientConfigurationInitValues& values) {
  BuildFromSettings(*this, values.disableInstanceMetadata);
}

ClientConfiguration::ClientConfiguration(bool useSmartDefaults, const char* defaultMode, bool shouldDisableIMDS) {
  (void)useSmartDefaults;
  const MetadataRegion metadata = BuildFromSettings(*this, shouldDisableIMDS);
  Config::Defaults::SetSmartDefaultsConfigurationParameters(*this, defaultMode == nullptr ? "" : defaultMode,
                                                            metadata.clientObtained, metadata.region);
}

ClientConfiguration::ClientConfiguration(const char* profile, bool shouldDisableIMDS) {
  SetFieldDefaults(*this, shouldDisableIMDS);
  const bool profileFound = profile != nullptr && Config::HasCachedConfigProfile(profile);
  if (profileFound) profileName = profile;
  // Empty when the profile was not found: the credential providers then resolve their own.
  credentialProviderConfig.profile = profileName;
  const std::string retryProfile = profileName;
  providerFactories.retryStrategyFactory = [retryProfile] {
    return InitRetryStrategy(InitRetryStrategyOptions{3, "", 0.05, retryProfile});
  };
  setLegacyClientConfigurationParameters(*this);
  setConfigFromEnvOrProfile(*this);
  const MetadataRegion metadata = ResolveMissingRegion(*this);

  if (!profileFound) {
    NVX_LOGSTREAM_WARN(kTag, "User specified profile: [" << (profile == nullptr ? "" : profile)
                                                         << "] is not found, will use the SDK resolved one.");
    return;
  }
  NVX_LOGSTREAM_DEBUG(kTag, "Use user specified profile: [" << profileName << "] for ClientConfiguration.");
  const Config::Profile cached = Config::GetCachedConfigProfile(profileName);
  if (!cached.GetRegion().empty()) SetRegion(*this, cached.GetRegion());
  Config::Defaults::SetSmartDefaultsConfigurationParameters(*this, cached.GetDefaultsMode(), metadata.clientObtained,
                                                            metadata.region);
}

ClientConfiguration::CredentialProviderConfiguration ClientConfiguration::ResolveCredentialProviderConfig() const {
  CredentialProviderConfiguration resolved = credentialProviderConfig;
  resolved.region = region;
  resolved.profile = profileName;
  resolved.disableInstanceMetadata = disableInstanceMetadata;
  resolved.useEnvironmentProxy = useEnvironmentProxy;
  return resolved;
}

}  // namespace Client
}  // namespace Nvx
