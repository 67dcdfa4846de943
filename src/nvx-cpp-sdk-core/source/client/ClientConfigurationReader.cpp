#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/AdaptiveRetryStrategy.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/internal/Cx9MetadataClient.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Client {

namespace {

constexpr char kClientConfigurationReaderTag[] = "ClientConfiguration";
// Built where it is used, not at load: a static that allocates runs where no failure can be reported.
std::vector<std::string> TrueFalse() { return {"true", "false"}; }

std::string Lower(const std::string& text) { return Utils::StringUtils::ToLower(text.c_str()); }

std::string Unchanged(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The variable's value, else the key of the profile (the default profile when the name is empty).
std::string EnvOrProfileValue(const char* variable, const std::string& profileName, const char* key) {
  std::string value = Environment::GetEnv(variable);
  if (value.empty()) {
    value = profileName.empty() ? Config::GetCachedConfigValue(key) : Config::GetCachedConfigValue(profileName, key);
  }
  return value;
}

// The parts of a comma-separated list, trimmed; blank parts kept as empty entries only when asked.
std::vector<std::string> SplitTrimmed(const std::string& text, bool keepBlankParts) {
  std::vector<std::string> parts;
  for (const auto& part : Utils::StringUtils::Split(text, ',')) {
    std::string trimmed = Utils::StringUtils::Trim(part.c_str());
    if (keepBlankParts || !trimmed.empty()) parts.push_back(std::move(trimmed));
  }
  return parts;
}

// "default" is the legacy mode's other name; an empty mode falls to NVX_RETRY_MODE, the profile's
// "retry_mode" and then "standard".
std::string ResolveRetryMode(const std::string& retryMode, const std::string& profileName) {
  std::string mode = retryMode;
  if (mode.empty()) mode = EnvOrProfileValue("NVX_RETRY_MODE", profileName, "retry_mode");
  if (mode.empty()) mode = "standard";
  mode = Lower(mode);
  return mode == "default" ? "legacy" : mode;
}

std::shared_ptr<RetryStrategy> MakeLegacyRetryStrategy() { return std::make_shared<DefaultRetryStrategy>(10, 25); }

std::shared_ptr<RetryStrategy> MakeRetryStrategy(const std::string& mode, const StandardRetryStrategyOptions& options) {
  if (mode == "adaptive") return std::make_shared<AdaptiveRetryStrategy>(options);
  if (mode != "standard") {
    NVX_LOGSTREAM_WARN(kClientConfigurationReaderTag, "Unknown retry mode \"" << mode << "\", using standard retry mode.");
  }
  return std::make_shared<StandardRetryStrategy>(options);
}

}  // namespace

std::string ClientConfiguration::LoadConfigFromEnvOrProfileCaseSensitive(
    const std::string& envKey, const std::string& profile, const std::string& profileProperty,
    const std::vector<std::string>& allowedValues, const std::string& defaultValue,
    const std::function<std::string(const char*)>& transform) {
  std::string value = Environment::GetEnv(envKey.c_str());
  if (value.empty()) {
    value = Config::GetCachedConfigValue(profile, profileProperty);
  }
  if (transform) {
    value = transform(value.c_str());
  }
  if (value.empty()) {
    return defaultValue;
  }
  if (allowedValues.empty()) {
    return value;
  }
  for (const auto& allowed : allowedValues) {
    if (value == allowed) {
      return value;
    }
  }
  std::string expected = "[";
  for (const auto& allowed : allowedValues) {
    expected += allowed + ";";
  }
  expected += "]";
  NVX_LOGSTREAM_WARN(kClientConfigurationReaderTag, "Unrecognised value for " << envKey << ": " << value << ". Using default instead: "
                                                     << defaultValue << ". Expected empty or one of: " << expected);
  return defaultValue;
}

std::string ClientConfiguration::LoadConfigFromEnvOrProfile(const std::string& envKey, const std::string& profile,
                                                            const std::string& profileProperty,
                                                            const std::vector<std::string>& allowedValues,
                                                            const std::string& defaultValue) {
  return LoadConfigFromEnvOrProfileCaseSensitive(envKey, profile, profileProperty, allowedValues, defaultValue,
                                                 [](const char* text) { return Utils::StringUtils::ToLower(text); });
}

std::string calculateRegion() {
  std::string region = Environment::GetEnv("NVX_DEFAULT_REGION");
  if (region.empty()) region = Environment::GetEnv("NVX_REGION");
  if (region.empty()) region = Config::GetCachedConfigValue("region");
  return region;
}

std::vector<std::string> calculateAuthPreferences() {
  return SplitTrimmed(Environment::GetEnv("NVX_AUTH_SCHEME_PREFERENCE"), true);
}

std::vector<std::string> calculateSigV4aSigningRegionSet(const std::string& profileName) {
  std::string regions = Environment::GetEnv("NVX_SIGV4A_SIGNING_REGION_SET");
  if (regions.empty()) regions = Config::GetCachedConfigValue(profileName, "sigv4a_signing_region_set");
  return SplitTrimmed(regions, false);
}

void setLegacyClientConfigurationParameters(ClientConfiguration& clientConfig) {
  clientConfig.scheme = Http::Scheme::HTTPS;
  clientConfig.useDualStack = false;
  clientConfig.useFips = false;
  clientConfig.maxConnections = 25;
  clientConfig.httpRequestTimeoutMs = 0;
  clientConfig.requestTimeoutMs = 3000;
  clientConfig.connectTimeoutMs = 1000;
  clientConfig.enableTcpKeepAlive = true;
  clientConfig.tcpKeepAliveIntervalMs = 30000;
  clientConfig.lowSpeedLimit = 1;
  clientConfig.proxyScheme = Http::Scheme::HTTP;
  clientConfig.proxyPort = 0;
  clientConfig.verifyTls = true;
  clientConfig.chunkedEncodingMode = 1;
  clientConfig.followRedirects = RedirectPolicy::Default;
  clientConfig.disableExpectHeader = false;
  clientConfig.enableClockSkewAdjustment = true;
  clientConfig.writeRateLimiter.reset();
  clientConfig.readRateLimiter.reset();

  if (clientConfig.profileName.empty()) clientConfig.profileName = Auth::GetConfigProfileName();

  const std::string disableCompression =
      ClientConfiguration::LoadConfigFromEnvOrProfile("DISABLE_REQUEST_COMPRESSION", clientConfig.profileName,
                                                      "disable_request_compression",
                                                      {"TRUE", "FALSE", "true", "false"}, "false");
  if (Lower(disableCompression) == "true") {
    clientConfig.requestCompression.compressionSwitch = CompressionSwitch::Disable;
    NVX_LOGSTREAM_DEBUG(kClientConfigurationReaderTag, "Request Compression disabled");
  } else {
    clientConfig.requestCompression.compressionSwitch = CompressionSwitch::Enable;
    NVX_LOGSTREAM_DEBUG(kClientConfigurationReaderTag, "Request Compression enabled");
  }

  const std::string minCompressionSize =
      EnvOrProfileValue("REQUEST_MIN_COMPRESSION_SIZE_BYTES", "", "request_min_compression_size_bytes");
  if (!minCompressionSize.empty()) {
    // Widened with its sign: a negative setting ends up far above the limit and is reported.
    const int64_t parsed = Utils::StringUtils::ConvertToInt32(minCompressionSize.c_str());
    clientConfig.requestCompression.minCompressionSizeBytes = static_cast<uint64_t>(parsed);
    if (clientConfig.requestCompression.minCompressionSizeBytes > 10485760) {
      NVX_LOGSTREAM_ERROR(kClientConfigurationReaderTag, "ClientConfiguration for MinReqCompression is unsupported, received: "
                                    << clientConfig.requestCompression.minCompressionSizeBytes);
    }
  }
  NVX_LOGSTREAM_DEBUG(kClientConfigurationReaderTag, "ClientConfiguration will use MinReqCompression: "
                                << clientConfig.requestCompression.minCompressionSizeBytes);
  NVX_LOGSTREAM_DEBUG(kClientConfigurationReaderTag, "ClientConfiguration will use SDK Auto Resolved profile: [" << clientConfig.profileName
                                                                                          << "] if not specified by users.");

  clientConfig.region = calculateRegion();
  clientConfig.credentialProviderConfig.region = clientConfig.region;
  clientConfig.authSchemePreference = calculateAuthPreferences();
  clientConfig.sigv4aSigningRegionSet = calculateSigV4aSigningRegionSet(clientConfig.profileName);

  const std::string metadataEndpoint = Environment::GetEnv("NVX_CX9_METADATA_SERVICE_ENDPOINT");
  if (!metadataEndpoint.empty()) {
    if (auto metadataClient = Nvx::Internal::GetCx9MetadataClient()) metadataClient->SetEndpoint(metadataEndpoint);
  }

  clientConfig.appId =
      ClientConfiguration::LoadConfigFromEnvOrProfile("NVX_SDK_UA_APP_ID", clientConfig.profileName, "sdk_ua_app_id", {}, "");
  const std::vector<std::string> checksumPolicies = {"when_supported", "when_required"};
  const auto checksumPolicy = [&](const char* variable, const char* key) {
    return ClientConfiguration::LoadConfigFromEnvOrProfile(variable, clientConfig.profileName, key, checksumPolicies,
                                                           "when_supported") == "when_required"
               ? ChecksumPolicy::WhenRequired
               : ChecksumPolicy::WhenSupported;
  };
  clientConfig.requestChecksumCalculation =
      checksumPolicy("NVX_REQUEST_CHECKSUM_CALCULATION", "request_checksum_calculation");
  clientConfig.responseChecksumValidation =
      checksumPolicy("NVX_RESPONSE_CHECKSUM_VALIDATION", "response_checksum_validation");
}

void setConfigFromEnvOrProfile(ClientConfiguration& clientConfig) {
  const std::string& profile = clientConfig.profileName;
  auto& credentialConfig = clientConfig.credentialProviderConfig;
  const auto readSwitch = [&](const char* variable, const char* key) {
    return ClientConfiguration::LoadConfigFromEnvOrProfile(variable, profile, key, TrueFalse(), "false") == "true";
  };

  if (readSwitch("NVX_CX9_METADATA_V1_DISABLED", "cx9_metadata_v1_disabled")) {
    clientConfig.disableInstanceMetadataV1 = true;
    credentialConfig.disableInstanceMetadataV1 = true;
  }
  if (readSwitch("NVX_DISABLE_CLOCK_SKEW_CORRECTION", "disable_clock_skew_correction")) {
    clientConfig.enableClockSkewAdjustment = false;
  }
  clientConfig.useDualStack = readSwitch("NVX_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint");
  clientConfig.useFips = readSwitch("NVX_USE_FIPS_ENDPOINT", "use_fips_endpoint");
  clientConfig.accountIdEndpointMode =
      ClientConfiguration::LoadConfigFromEnvOrProfile("NVX_ACCOUNT_ID_ENDPOINT_MODE", profile, "account_id_endpoint_mode",
                                                      {"required", "disabled", "preferred"}, "preferred");

  const std::string timeout =
      ClientConfiguration::LoadConfigFromEnvOrProfile("NVX_METADATA_SERVICE_TIMEOUT", profile, "metadata_service_timeout", {}, "1");
  const std::string attempts = ClientConfiguration::LoadConfigFromEnvOrProfile(
      "NVX_METADATA_SERVICE_NUM_ATTEMPTS", profile, "metadata_service_num_attempts", {}, "1");
  credentialConfig.instanceMetadataTimeoutSeconds = Utils::StringUtils::ConvertToInt32(timeout.c_str());
  credentialConfig.instanceMetadataMaxAttempts = Utils::StringUtils::ConvertToInt32(attempts.c_str());
  credentialConfig.instanceMetadataRetryStrategy =
      InitRetryStrategy(static_cast<int>(credentialConfig.instanceMetadataMaxAttempts), "");

  const auto readText = [&](const char* variable, const char* key) {
    return ClientConfiguration::LoadConfigFromEnvOrProfileCaseSensitive(variable, profile, key, {}, "", Unchanged);
  };
  auto& webIdentity = credentialConfig.webIdentity;
  webIdentity.roleUrx = readText("NVX_IAM_ROLE_URX", "role_urx");
  if (webIdentity.roleUrx.empty()) webIdentity.roleUrx = readText("NVX_ROLE_URX", "role_urx");
  webIdentity.sessionName = readText("NVX_IAM_ROLE_SESSION_NAME", "role_session_name");
  if (webIdentity.sessionName.empty()) webIdentity.sessionName = readText("NVX_ROLE_SESSION_NAME", "role_session_name");
  webIdentity.tokenFilePath = readText("NVX_WEB_IDENTITY_TOKEN_FILE", "web_identity_token_file");

  credentialConfig.loginSession = Config::GetCachedConfigValue(profile, "login_session");
  credentialConfig.loginCacheDirectory = Environment::GetEnv("NVX_LOGIN_CACHE_DIRECTORY");
}

bool IsEndpointDiscoveryEnabled(const std::string& endpointOverride, const std::string& profileName,
                                bool defaultValue) {
  if (!endpointOverride.empty()) return false;
  const std::string enabled = ClientConfiguration::LoadConfigFromEnvOrProfile(
      "NVX_ENABLE_ENDPOINT_DISCOVERY", profileName, "NVX_ENABLE_ENDPOINT_DISCOVERY", TrueFalse(), "true");
  return enabled == "false" ? false : defaultValue;
}

std::shared_ptr<RetryStrategy> InitRetryStrategy(const InitRetryStrategyOptions& options) {
  const std::string mode = ResolveRetryMode(options.retryMode, options.profileName);
  if (mode == "legacy") return MakeLegacyRetryStrategy();

  const std::string attemptsText = EnvOrProfileValue("NVX_MAX_ATTEMPTS", options.profileName, "max_attempts");
  int64_t maxAttempts = 0;
  if (attemptsText != "0") {
    maxAttempts = Utils::StringUtils::ConvertToInt32(attemptsText.c_str());
    if (maxAttempts == 0) {
      NVX_LOGSTREAM_INFO(kClientConfigurationReaderTag, "Retry Strategy will use the default max attempts.");
      maxAttempts = -1;
    }
  }
  if (maxAttempts < 0) maxAttempts = options.maxAttempts;
  StandardRetryStrategyOptions standard;
  standard.maxAttempts = static_cast<long>(maxAttempts);
  standard.backoffScaleFactor = options.backoffScaleFactor;
  return MakeRetryStrategy(mode, standard);
}

std::shared_ptr<RetryStrategy> InitRetryStrategy(int maxAttempts, const std::string& retryMode,
                                                 double backoffScaleFactor) {
  return InitRetryStrategy(InitRetryStrategyOptions{maxAttempts, retryMode, backoffScaleFactor, ""});
}

std::shared_ptr<RetryStrategy> InitRetryStrategy(const std::string& retryMode) {
  return InitRetryStrategy(InitRetryStrategyOptions{3, retryMode, 0.05, ""});
}

std::shared_ptr<RetryStrategy> InitRetryStrategy(int maxAttempts, const std::string& retryMode) {
  const std::string mode = ResolveRetryMode(retryMode, "");
  if (mode == "legacy") return MakeLegacyRetryStrategy();
  StandardRetryStrategyOptions standard;
  standard.maxAttempts = maxAttempts < 0 ? 3 : maxAttempts;
  standard.backoffScaleFactor = 0.05;
  return MakeRetryStrategy(mode, standard);
}

}  // namespace Client
}  // namespace Nvx
