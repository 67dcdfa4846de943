/*
 * Checks where a ClientConfiguration takes its settings from (profile name, environment variables,
 * shared config file or built-in defaults) and which source wins when several are set. The fixture
 * starts each test with an empty home and the listed variables unset; a test then writes profiles,
 * sets variables and constructs a new configuration to see the effect. Profile values come from a
 * process-wide cache, so a changed file counts only after that cache is rebuilt, which Profiles
 * does. Warnings and notices are part of the checked behaviour, so a log capture has to be open
 * before the call that writes them. Endpoint lookup, endpoint discovery and retry strategies are
 * also called directly, against the same environment and cache.
 */
#include "ProfileTestSupport.h"
#include "TestLogSystem.h"

#include <anvilo/tracing/TelemetryProvider.h>
#include <nvx/core/Region.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/config/EndpointResolver.h>
#include <nvx/core/config/defaults/ClientConfigurationDefaults.h>
#include <nvx/core/platform/FileSystem.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Nvx::Client::ClientConfiguration;
using Nvx::Client::CompressionSwitch;
using Nvx::Client::InitRetryStrategy;
using Nvx::Config::EndpointResolver;
using NvxTest::ScopedCapture;
using NvxTest::ScopedEnv;

namespace {

// Every variable the configuration reads, unset.
const char* const kSettings[] = {
    "NVX_PROFILE", "NVX_DEFAULT_PROFILE", "NVX_CONFIG_FILE", "NVX_SHARED_CREDENTIALS_FILE", "NVX_REGION",
    "NVX_DEFAULT_REGION", "NVX_RETRY_MODE", "NVX_MAX_ATTEMPTS", "NVX_DEFAULTS_MODE", "NVX_EXECUTION_ENV",
    "NVX_USE_FIPS_ENDPOINT", "NVX_USE_DUALSTACK_ENDPOINT", "NVX_AUTH_SCHEME_PREFERENCE",
    "NVX_SIGV4A_SIGNING_REGION_SET", "NVX_IGNORE_CONFIGURED_ENDPOINT_URLS", "NVX_ENDPOINT_URL",
    "NVX_ENDPOINT_URL_MY_SERVICE", "DISABLE_REQUEST_COMPRESSION", "REQUEST_MIN_COMPRESSION_SIZE_BYTES",
    "NVX_SDK_UA_APP_ID", "NVX_METADATA_SERVICE_NUM_ATTEMPTS", "NVX_METADATA_SERVICE_TIMEOUT", "NVX_IAM_ROLE_URX",
    "NVX_ROLE_URX", "NVX_IAM_ROLE_SESSION_NAME", "NVX_ROLE_SESSION_NAME", "NVX_WEB_IDENTITY_TOKEN_FILE",
    "NVX_LOGIN_CACHE_DIRECTORY", "NVX_CX9_METADATA_V1_DISABLED", "NVX_DISABLE_CLOCK_SKEW_CORRECTION",
    "NVX_ACCOUNT_ID_ENDPOINT_MODE", "NVX_REQUEST_CHECKSUM_CALCULATION", "NVX_RESPONSE_CHECKSUM_VALIDATION",
    "NVX_ENABLE_ENDPOINT_DISCOVERY"};

// A temporary home without settings, instance metadata off; Profiles writes its shared config file
// and loads the process-wide cache.
class Settings : public ::testing::Test {
 protected:
  // The variables are cleared before the cache starts, because some of them name the files it
  // loads. Started earlier, it could read the settings of the machine that runs the tests.
  Settings() : m_env("HOME", m_home.Path().c_str()) {
    for (const char* name : kSettings) m_env.Set(name, nullptr);
    m_env.Set("NVX_CX9_METADATA_DISABLED", "true");
    Nvx::Config::InitConfigAndCredentialsCacheManager();
  }
  // Runs before the members are destroyed, so the cache goes while the temporary home and its
  // environment are still in place.
  ~Settings() override { Nvx::Config::CleanupConfigAndCredentialsCacheManager(); }

  // Replaces the whole config file, so profiles from an earlier call are gone. The cleanup is
  // needed because starting the cache again keeps one that already exists, and the new text would
  // go unread.
  void Profiles(const std::string& config) {
    Nvx::FileSystem::CreateDirectoryIfNotExists((m_home / ".nvx").c_str());
    NvxTest::WriteTextFile(m_home / ".nvx/config", config);
    Nvx::Config::CleanupConfigAndCredentialsCacheManager();
    Nvx::Config::InitConfigAndCredentialsCacheManager();
  }
  // A null value unsets the variable, which is not the same as setting it to empty text.
  void Set(const char* name, const char* value) { m_env.Set(name, value); }

  // Must stay declared before m_env, whose initializer uses this folder's path; members are
  // initialized in the order of their declaration.
  NvxTest::ProfileTempDir m_home;
  ScopedEnv m_env;
};

}  // namespace

TEST_F(Settings, RecordWithoutSettings) {
  // Opened before the construction to show that constructing alone does not choose a retry
  // strategy: the notice about default attempts is absent at first and appears once the factory is
  // called.
  ScopedCapture log;
  const ClientConfiguration config;
  EXPECT_EQ(Nvx::Region::NVX_DEFAULT_REGION, config.region);
  EXPECT_EQ(Nvx::Region::NVX_DEFAULT_REGION, config.credentialProviderConfig.region);
  EXPECT_EQ(3000, config.requestTimeoutMs);
  EXPECT_EQ(1000, config.connectTimeoutMs);
  EXPECT_EQ(25u, config.maxConnections);
  EXPECT_EQ(Nvx::Http::Scheme::HTTPS, config.scheme);
  EXPECT_EQ("default", config.profileName);
  EXPECT_EQ("default", config.credentialProviderConfig.profile);
  EXPECT_FALSE(config.useFips);
  EXPECT_EQ("preferred", config.accountIdEndpointMode);
  EXPECT_EQ(CompressionSwitch::Enable, config.requestCompression.compressionSwitch);
  EXPECT_EQ(10240u, config.requestCompression.minCompressionSizeBytes);
  EXPECT_EQ(1, config.credentialProviderConfig.instanceMetadataTimeoutSeconds);
  EXPECT_EQ(1, config.credentialProviderConfig.instanceMetadataRetryStrategy->GetMaxAttempts());
  EXPECT_TRUE(config.authSchemePreference.empty());
  // The strategy stays empty in the record; a client obtains one from the factories checked below.
  EXPECT_FALSE(config.retryStrategy);
  EXPECT_FALSE(log->Contains("Retry Strategy will use the default max attempts."));

  // The factories fill what a client leaves empty.
  const auto& factories = config.providerFactories;
  const auto retry = factories.retryStrategyFactory();
  EXPECT_STREQ("standard", retry->GetStrategyName());
  EXPECT_EQ(3, retry->GetMaxAttempts());
  EXPECT_TRUE(log->HasLine("[INFO]", "Retry Strategy will use the default max attempts."));
  EXPECT_TRUE(factories.executorFactory());
  // With no limits configured the rate limiter factories exist but return null, so a caller has to
  // test the result.
  EXPECT_FALSE(factories.readRateLimiterFactory());
  EXPECT_FALSE(factories.writeRateLimiterFactory());
  EXPECT_TRUE(factories.telemetryProviderFactory());

  // The credential-provider view follows later changes of the record.
  ClientConfiguration changed = config;
  // Changed after construction, so the view has to be worked out at the call and not taken from
  // what the constructor resolved.
  changed.region = "zz-top-9";
  changed.useEnvironmentProxy = true;
  const auto resolved = changed.ResolveCredentialProviderConfig();
  EXPECT_EQ("zz-top-9", resolved.region);
  EXPECT_EQ("default", resolved.profile);
  EXPECT_TRUE(resolved.useEnvironmentProxy);
}

// Sets all the sources at once and removes the winner step by step. The order that emerges is the
// named profile, NVX_DEFAULT_REGION, NVX_REGION, the default profile and last the built-in region.
TEST_F(Settings, RegionPrecedence) {
  Profiles("[default]\nregion = r-default\n[profile dev]\nregion = r-dev\n");
  Set("NVX_DEFAULT_REGION", "r-env-default");
  Set("NVX_REGION", "r-env");
  EXPECT_EQ("r-dev", ClientConfiguration("dev").region);
  EXPECT_EQ("r-dev", ClientConfiguration("dev").credentialProviderConfig.region);
  // With both variables set, NVX_DEFAULT_REGION wins over NVX_REGION.
  EXPECT_EQ("r-env-default", ClientConfiguration().region);
  Set("NVX_DEFAULT_REGION", nullptr);
  EXPECT_EQ("r-env", ClientConfiguration().region);
  Set("NVX_REGION", nullptr);
  EXPECT_EQ("r-default", ClientConfiguration().region);
  // The file now has a dev profile but no default one, and the default constructor does not borrow
  // the region of dev.
  Profiles("[profile dev]\nregion = r-dev\n");
  EXPECT_EQ(Nvx::Region::NVX_DEFAULT_REGION, ClientConfiguration().region);
  // A named profile without a region keeps what the other sources say.
  Profiles("[profile dev]\noutput = json\n");
  Set("NVX_REGION", "r-env");
  EXPECT_EQ("r-env", ClientConfiguration("dev").region);
}

TEST_F(Settings, ProfileNameConstructor) {
  Profiles("[profile dev]\nregion = r-dev\ndefaults_mode = in-region\n");
  // Standard mode would give a connect timeout of 3100 and in-region gives 1100, so the timeout
  // tells which source was used.
  Set("NVX_DEFAULTS_MODE", "standard");
  {
    ScopedCapture log;
    const ClientConfiguration dev("dev");
    EXPECT_EQ("dev", dev.profileName);
    EXPECT_EQ("dev", dev.credentialProviderConfig.profile);
    // The profile's own defaults mode wins over the variable.
    EXPECT_EQ(1100, dev.connectTimeoutMs);
    EXPECT_TRUE(log->Contains("Use user specified profile: [dev] for ClientConfiguration."));
  }
  // A null name takes the same path as an unknown one. The cast gives both list elements the type
  // const char*, without which the list type could not be deduced.
  for (const char* missing : {"nope", static_cast<const char*>(nullptr)}) {
    ScopedCapture log;
    const ClientConfiguration config(missing);
    const std::string shown = missing == nullptr ? "" : missing;
    EXPECT_TRUE(log->HasLine("[WARN]", "User specified profile: [" + shown +
                                                          "] is not found, will use the SDK resolved one."));
    EXPECT_EQ("default", config.profileName);
    // The two names differ after a failed lookup: the record falls back to the default profile,
    // while the credential settings hold no profile name.
    EXPECT_EQ("", config.credentialProviderConfig.profile);
    // NVX_DEFAULTS_MODE is still standard, which would give 3100. The value 1000 shows that the
    // variable is not applied either when the profile is missing.
    EXPECT_EQ(1000, config.connectTimeoutMs) << "no defaults mode without the profile";
  }
}

TEST_F(Settings, SettingReaders) {
  Profiles("[default]\nuse_dualstack_endpoint = true\nrole_urx = urx:profile\n"
           "request_min_compression_size_bytes = 4096\n");
  struct Case {
    const char* variable;
    const char* value;
    bool fips;
    bool warns;
  };
  // Boolean text is matched without regard to case. Unrecognised text falls back to false with a
  // warning, and an empty value does so silently; the check on warns also proves that the accepted
  // values log nothing.
  for (const Case& c : {Case{"NVX_USE_FIPS_ENDPOINT", "TRUE", true, false}, Case{"NVX_USE_FIPS_ENDPOINT", "yes", false, true},
                        Case{"NVX_USE_FIPS_ENDPOINT", "", false, false}}) {
    ScopedCapture log;
    Set(c.variable, c.value);
    const ClientConfiguration config;
    EXPECT_EQ(c.fips, config.useFips) << c.value;
    EXPECT_TRUE(config.useDualStack) << "from the profile";
    EXPECT_EQ(c.warns, log->HasLine("[WARN]", "Unrecognised value for NVX_USE_FIPS_ENDPOINT: yes. Using default instead: "
                                         "false. Expected empty or one of: [true;false;]"))
        << c.value;
  }

  Set("NVX_USE_DUALSTACK_ENDPOINT", "false");
  // A blank between two commas is trimmed but stays in the list as an empty entry. Compare the
  // region set below, where entries that are blank after trimming are dropped, so that r1 and r2
  // remain.
  Set("NVX_AUTH_SCHEME_PREFERENCE", "a, ,b");
  Set("NVX_SIGV4A_SIGNING_REGION_SET", " r1, ,r2,,");
  Set("NVX_SDK_UA_APP_ID", "MyApp");
  Set("DISABLE_REQUEST_COMPRESSION", "True");
  Set("NVX_ROLE_URX", "urx:Env");
  Set("NVX_IAM_ROLE_SESSION_NAME", "Session-A");
  Set("NVX_METADATA_SERVICE_NUM_ATTEMPTS", "3");
  Set("NVX_METADATA_SERVICE_TIMEOUT", "7");
  Set("NVX_CX9_METADATA_V1_DISABLED", "TRUE");
  Set("NVX_DISABLE_CLOCK_SKEW_CORRECTION", "true");
  Set("NVX_ACCOUNT_ID_ENDPOINT_MODE", "Required");
  Set("NVX_REQUEST_CHECKSUM_CALCULATION", "WHEN_REQUIRED");
  Set("NVX_LOGIN_CACHE_DIRECTORY", "/tmp/Login Cache");
  ClientConfiguration config;
  EXPECT_FALSE(config.useDualStack) << "the variable beats the profile";
  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), config.authSchemePreference);
  EXPECT_EQ((std::vector<std::string>{"r1", "r2"}), config.sigv4aSigningRegionSet);
  // The application id is lower-cased, as is the endpoint mode below, while the session name and
  // the cache directory keep their case.
  EXPECT_EQ("myapp", config.appId);
  EXPECT_EQ(CompressionSwitch::Disable, config.requestCompression.compressionSwitch);
  EXPECT_EQ(4096u, config.requestCompression.minCompressionSizeBytes) << "from the default profile";
  // The profile's key beats the second variable: each variable is read with the key in turn.
  EXPECT_EQ("urx:profile", config.credentialProviderConfig.webIdentity.roleUrx);
  EXPECT_EQ("Session-A", config.credentialProviderConfig.webIdentity.sessionName);
  EXPECT_EQ(3, config.credentialProviderConfig.instanceMetadataMaxAttempts);
  // The attempts variable reaches the strategy object as well as the plain number, so the two have
  // to agree.
  EXPECT_EQ(3, config.credentialProviderConfig.instanceMetadataRetryStrategy->GetMaxAttempts());
  EXPECT_STREQ("standard", config.credentialProviderConfig.instanceMetadataRetryStrategy->GetStrategyName());
  EXPECT_EQ(7, config.credentialProviderConfig.instanceMetadataTimeoutSeconds);
  EXPECT_TRUE(config.disableInstanceMetadataV1);
  EXPECT_TRUE(config.credentialProviderConfig.disableInstanceMetadataV1);
  // The variable disables and the field enables, so true in the environment becomes false here.
  EXPECT_FALSE(config.enableClockSkewAdjustment);
  EXPECT_EQ("required", config.accountIdEndpointMode);
  EXPECT_EQ(Nvx::Client::ChecksumPolicy::WhenRequired, config.requestChecksumCalculation);
  EXPECT_EQ(Nvx::Client::ChecksumPolicy::WhenSupported, config.responseChecksumValidation);
  EXPECT_EQ("/tmp/Login Cache", config.credentialProviderConfig.loginCacheDirectory);

  Set("NVX_AUTH_SCHEME_PREFERENCE", "x, y,,z");
  // Nothing at all between two commas is dropped, unlike the single blank in the earlier list, and
  // the space before y is trimmed.
  EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), Nvx::Client::calculateAuthPreferences());
  Profiles("[default]\n");
  // With the profile's key gone, NVX_ROLE_URX is used at last, its case unchanged.
  EXPECT_EQ("urx:Env", ClientConfiguration().credentialProviderConfig.webIdentity.roleUrx);

  // Sizes: above 10 MiB is reported and kept, text that is no number gives 0.
  for (const auto& [text, stored, reported] : {std::tuple<const char*, uint64_t, bool>{"20000000", 20000000, true},
                                               {"abc", 0, false}, {"-1", UINT64_MAX, true}}) {
    ScopedCapture log;
    Set("REQUEST_MIN_COMPRESSION_SIZE_BYTES", text);
    // The limit of 10 MiB is 10485760, so 20000000 is stored as given and reported. The text -1 is
    // read as an unsigned number and wraps to the largest 64-bit value, which is above the limit
    // and reported too. The 0 from abc is below it and passes silently.
    EXPECT_EQ(stored, ClientConfiguration().requestCompression.minCompressionSizeBytes) << text;
    EXPECT_EQ(reported, log->HasLine("[ERROR]", "ClientConfiguration for MinReqCompression is unsupported, received: " +
                                          std::to_string(stored)))
        << text;
  }
}

// The arguments are the client's endpoint override, the profile name and the answer to use when
// nothing is configured. An override switches discovery off first; then the variable, the
// profile's key and the given default are consulted in that order.
TEST_F(Settings, EndpointDiscoverySwitch) {
  // The profile key has the same upper-case name as the environment variable.
  Profiles("[profile dev]\nNVX_ENABLE_ENDPOINT_DISCOVERY = false\n");
  EXPECT_FALSE(Nvx::Client::IsEndpointDiscoveryEnabled("https://override", "default", true));
  EXPECT_TRUE(Nvx::Client::IsEndpointDiscoveryEnabled("", "default", true));
  EXPECT_FALSE(Nvx::Client::IsEndpointDiscoveryEnabled("", "default", false));
  EXPECT_FALSE(Nvx::Client::IsEndpointDiscoveryEnabled("", "dev", true));
  Set("NVX_ENABLE_ENDPOINT_DISCOVERY", "FALSE");
  EXPECT_FALSE(Nvx::Client::IsEndpointDiscoveryEnabled("", "default", true));
  Set("NVX_ENABLE_ENDPOINT_DISCOVERY", "true");
  EXPECT_TRUE(Nvx::Client::IsEndpointDiscoveryEnabled("", "dev", true)) << "the variable beats the key";
}

// Covers how mode and attempts combine into a strategy, first from variables alone and then with
// profiles.
TEST_F(Settings, RetryStrategySelection) {
  struct Case {
    const char* mode;
    const char* attempts;
    const char* name;
    long maxAttempts;
    // Whether the notice about default attempts is expected; its absence is checked as well.
    bool info;
  };
  // Mode names are matched without regard to case. The default strategy ignores the attempts
  // variable and reports 11 although 5 is set, while adaptive takes the 5. For standard, 0 is kept
  // as it is, -2 falls back to 3 without the notice, and text that is no number falls back to 3
  // with it. An unknown mode becomes standard.
  const Case cases[] = {
      {nullptr, nullptr, "standard", 3, true}, {"Default", "5", "default", 11, false},
      {"adaptive", "5", "adaptive", 5, false}, {"standard", "0", "standard", 0, false},
      {"standard", "-2", "standard", 3, false}, {"standard", "x", "standard", 3, true},
      {"turbo", nullptr, "standard", 3, true},
  };
  for (const Case& c : cases) {
    ScopedCapture log;
    // A null in the row unsets the variable, so nothing carries over from the row before.
    Set("NVX_RETRY_MODE", c.mode);
    Set("NVX_MAX_ATTEMPTS", c.attempts);
    const auto strategy = ClientConfiguration().providerFactories.retryStrategyFactory();
    const std::string label = std::string(c.mode ? c.mode : "(unset)") + "/" + (c.attempts ? c.attempts : "(unset)");
    EXPECT_STREQ(c.name, strategy->GetStrategyName()) << label;
    EXPECT_EQ(c.maxAttempts, strategy->GetMaxAttempts()) << label;
    EXPECT_EQ(c.info, log->Contains("Retry Strategy will use the default max attempts.")) << label;
    const bool unknown = c.mode != nullptr && std::string(c.mode) == "turbo";
    EXPECT_EQ(unknown, log->HasLine("[WARN]", "Unknown retry mode \"turbo\", using standard retry mode."))
        << label;
  }

  // Mode and attempts from the profiles: the named profile's for the profile-name constructor, the
  // default profile's otherwise; the variables still come first.
  Set("NVX_RETRY_MODE", nullptr);
  Set("NVX_MAX_ATTEMPTS", nullptr);
  Profiles("[default]\nretry_mode = legacy\n[profile dev]\nretry_mode = adaptive\nmax_attempts = 4\n");
  // The mode legacy selects the strategy that calls itself default.
  EXPECT_STREQ("default", ClientConfiguration().providerFactories.retryStrategyFactory()->GetStrategyName());
  const auto dev = ClientConfiguration("dev").providerFactories.retryStrategyFactory();
  EXPECT_STREQ("adaptive", dev->GetStrategyName());
  EXPECT_EQ(4, dev->GetMaxAttempts());
  Set("NVX_RETRY_MODE", "standard");
  EXPECT_STREQ("standard", ClientConfiguration("dev").providerFactories.retryStrategyFactory()->GetStrategyName());

  // The older form takes its attempts as given and never reads NVX_MAX_ATTEMPTS.
  Set("NVX_RETRY_MODE", nullptr);
  Set("NVX_MAX_ATTEMPTS", "9");
  Profiles("[default]\n");
  // A negative count gives the standard 3 although the variable says 9.
  EXPECT_EQ(3, InitRetryStrategy(-1, "")->GetMaxAttempts());
  EXPECT_EQ(2, InitRetryStrategy(2, "adaptive")->GetMaxAttempts());
  // The overload that takes the mode alone does read the variable.
  EXPECT_EQ(9, InitRetryStrategy(std::string("adaptive"))->GetMaxAttempts());
}

// The connect timeout serves as the marker for the chosen mode: 1000 for legacy, 1100 for
// in-region, 3100 for standard and cross-region, 30000 for mobile.
TEST_F(Settings, DefaultsModes) {
  struct Case {
    const char* mode;
    const char* variable;
    const char* executionEnv;
    const char* region;
    int64_t connectTimeoutMs;
  };
  // The first row shows that a mode given to the constructor beats the variable. The auto rows
  // need both an execution environment and a matching region to become in-region: r-1 against r-1
  // gives 1100, r-2 against r-1 gives 3100, and without the execution environment even equal
  // regions give 3100.
  const Case cases[] = {
      {"legacy", "standard", nullptr, nullptr, 1000},  {"standard", nullptr, nullptr, nullptr, 3100},
      {"", "In-Region", nullptr, nullptr, 1100},       {"cross-region", nullptr, nullptr, nullptr, 3100},
      {"Mobile", nullptr, nullptr, nullptr, 30000},    {"AUTO", nullptr, "job", "r-1", 1100},
      {"auto", nullptr, "job", "r-2", 3100},           {"auto", nullptr, nullptr, "r-1", 3100},
      {"", nullptr, nullptr, nullptr, 1000},
  };
  // Stays at r-1 for the whole table. It beats NVX_REGION when the client's region is resolved, so
  // the auto rows compare a client in r-1 with the region that NVX_REGION names.
  Set("NVX_DEFAULT_REGION", "r-1");
  for (const Case& c : cases) {
    Set("NVX_DEFAULTS_MODE", c.variable);
    Set("NVX_EXECUTION_ENV", c.executionEnv);
    Set("NVX_REGION", c.region);
    const ClientConfiguration config(true, c.mode, true);
    EXPECT_EQ(c.connectTimeoutMs, config.connectTimeoutMs)
        << c.mode << " " << (c.variable ? c.variable : "") << " " << (c.region ? c.region : "");
  }

  // The loop leaves its last row's values behind; the mode variable is cleared again so that the
  // profile's mode decides.
  Set("NVX_DEFAULTS_MODE", nullptr);
  Profiles("[default]\ndefaults_mode = mobile\n");
  EXPECT_EQ(30000, ClientConfiguration(true, "", true).connectTimeoutMs);
  EXPECT_EQ(1000, ClientConfiguration().connectTimeoutMs) << "the default constructor applies no mode";

  ScopedCapture log;
  // An unknown mode leaves the legacy timeout in place and is reported, not treated as an error.
  EXPECT_EQ(1000, ClientConfiguration(true, "fast", true).connectTimeoutMs);
  EXPECT_TRUE(log->HasLine("[WARN]", "User specified client configuration: [fast] is not found, "
                                                       "will use the SDK default legacy one."));
  EXPECT_EQ("standard", Nvx::Config::Defaults::ResolveAutoClientConfiguration(ClientConfiguration(), ""));
  EXPECT_FALSE(Nvx::Config::Defaults::isMobile());
}

// Walks down the sources of a configured URL: the service's variable, the global variable, the
// profile's services section and the profile's own URL. An ignore switch in the environment or in
// the profile turns the lookup off.
TEST_F(Settings, ConfiguredEndpoints) {
  // Letters become upper case, and both hyphens and spaces become underscores. That is why
  // my-service and my service share the variable NVX_ENDPOINT_URL_MY_SERVICE.
  EXPECT_EQ("MY_SERVICE_NAME", EndpointResolver::ToEnvSuffix("my-service name"));
  Profiles("[default]\nendpoint_url = https://profile-global\nservices = svc\n"
           "[profile quiet]\nignore_configured_endpoint_urls = true\nendpoint_url = https://quiet\n"
           "[profile hyphen]\nservices = hy\nendpoint_url = https://hyphen-global\n"
           "[services svc]\nmy service =\n  endpoint_url = https://profile-service\n"
           "[services hy]\nmy-service =\n  endpoint_url = https://hyphen-service\n");
  Set("NVX_ENDPOINT_URL_MY_SERVICE", "https://env-service");
  Set("NVX_ENDPOINT_URL", "https://env-global");

  struct Step {
    const char* variable;  // changed before the lookups
    const char* value;
    const char* forDefault;
    const char* forQuiet;
  };
  // The steps build on each other: each changes one variable and keeps the changes before it. The
  // value 1 switches the lookup off, while yes does not count as true and lets it run again. The
  // quiet profile finds nothing in any step, because its own ignore key also suppresses the URLs
  // from the variables.
  const Step steps[] = {
      {"NVX_IGNORE_CONFIGURED_ENDPOINT_URLS", "1", "", ""},
      {"NVX_IGNORE_CONFIGURED_ENDPOINT_URLS", "yes", "https://env-service", ""},
      {"NVX_ENDPOINT_URL_MY_SERVICE", nullptr, "https://env-global", ""},
      {"NVX_ENDPOINT_URL", nullptr, "https://profile-service", ""},
  };
  for (const Step& s : steps) {
    Set(s.variable, s.value);
    EXPECT_EQ(s.forDefault, EndpointResolver::EndpointSource("my-service", "default")) << s.variable;
    EXPECT_EQ(s.forQuiet, EndpointResolver::EndpointSource("my service", "quiet")) << s.variable;
  }
  // A services key that still holds a hyphen is not the service's key: the profile's URL serves.
  EXPECT_EQ("https://hyphen-global", EndpointResolver::EndpointSource("my-service", "hyphen"));
  // Both URL variables are unset by now, and the services section has no entry for this service,
  // so the profile's general URL is left.
  EXPECT_EQ("https://profile-global", EndpointResolver::EndpointSource("other", "default"));

  ScopedCapture log(Nvx::Utils::Logging::LogLevel::Debug);
  EXPECT_EQ("", EndpointResolver::EndpointSource("my-service", ""));
  EXPECT_EQ("", EndpointResolver::EndpointSource("my-service", "absent"));
  EXPECT_TRUE(log->Contains("No configured endpoint found - no profile available or profile not cached"));
}
