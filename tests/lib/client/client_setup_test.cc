/*
 * Checks how connection settings, given as name and value pairs, become user agents, proxy and TLS
 * options, timeouts and endpoints of the service clients. Most tests build their settings with one
 * helper, pass them to a single builder and compare the resulting fields. The proxy record and the
 * SDK's reference count belong to one manager shared by the whole process, so a test that changes
 * them has to put them back for the tests after it. The lifetime tests replace the SDK's start and
 * stop functions with counting ones, and the endpoint tests build clients but send no request.
 */
#include <gtest/gtest.h>

#include <nvx/core/client/UserAgent.h>
#include <nvx/crt/Api.h>
#include <nvx/sdkutils/sdkutils.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "client/ombrel_service_clients.h"
#include "client_utils.h"
#include "connection_settings.h"
#include "nvx_ombrel_api_client.h"
#include "nvx_sdk_init.h"
#include "proxy_http_client_factory.h"

namespace {

// A name that is not listed is never set, which lets a test tell an absent setting from one that
// is present but empty.
ConnectionSettings Settings(const std::vector<std::pair<std::string, std::string>>& values) {
  ConnectionSettings settings;
  for (const auto& [key, value] : values) settings.SetParameter(key, value);
  return settings;
}

// Copies the SDK's array into a vector, which can be compared with the expected list as a whole,
// order included.
std::vector<std::string> Hosts(const Nvx::Client::ClientConfiguration& configuration) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < configuration.nonProxyHosts.GetLength(); ++i) out.push_back(configuration.nonProxyHosts[i]);
  return out;
}

// ---- User agents ----

TEST(UserAgent, NamesTheDriverAndTheFilteredAuthenticationType) {
  // The first part is asked from the SDK instead of being written out, so the test does not depend
  // on the platform it runs on.
  const std::string base = Nvx::Client::ComputeUserAgentString() + " lib/NorvexOmbrelODBC#4.0.0.0";
  EXPECT_EQ(BuildDriverUserAgentBase(), base);
  EXPECT_EQ(BuildUserAgent(Settings({})), base);
  EXPECT_EQ(BuildUserAgent(Settings({{"AuthenticationType", "IAM Credentials"}})), base + " md/auth#IAM_Credentials");
  // A blank becomes "_" and the other characters outside the accepted set become "-", byte by
  // byte. The two bytes that UTF-8 uses for the accented letter therefore give the two dashes at
  // the end.
  EXPECT_EQ(BuildUserAgent(Settings({{"AuthenticationType", "a,b(c) é"}})), base + " md/auth#a-b-c-_--");
  // The filtered value is cut at 256 characters: of 300, 44 are dropped.
  EXPECT_EQ(BuildUserAgent(Settings({{"AuthenticationType", std::string(300, 'x')}})),
            base + " md/auth#" + std::string(256, 'x'));
  // The marker of this variant goes between the common base and the authentication type.
  EXPECT_EQ(BuildUserAgentForJwtTipPlugin(Settings({{"AuthenticationType", "JWT"}})),
            base + " md/OmbrelTIPConvenience#true md/auth#JWT");
}

// ---- Proxy and TLS options ----

TEST(ProxyOptions, AConnectionsProxyGoesIntoItsConfigurationAndTheProcessRecord) {
  Nvx::Client::ClientConfiguration configuration;
  // One call has two effects: it fills this configuration and updates the record that the whole
  // process shares.
  InitializeProxyOptionsForClients(configuration,
                                   Settings({{"UseProxy", "1"}, {"ProxyHost", "proxy.local"}, {"ProxyPort", "3128"},
                                             {"ProxyUID", "u"}, {"ProxyPWD", "p"},
                                             {"NonProxyHost", "  a.local , b.local  ,,"}}));
  EXPECT_EQ(configuration.proxyHost, "proxy.local");
  EXPECT_EQ(configuration.proxyPort, 3128u);
  EXPECT_EQ(configuration.proxyUserName, "u");
  EXPECT_EQ(configuration.proxyPassword, "p");
  // The list is split at its commas, the blanks around a name are trimmed, and the empty pieces
  // after the last comma add no host.
  EXPECT_EQ(Hosts(configuration), (std::vector<std::string>{"a.local", "b.local"}));
  const auto record = GlobalNvxSdkManager::instance().proxyConfig()->snapshot();
  EXPECT_TRUE(record.enabled);
  EXPECT_EQ(record.host, "proxy.local");
  // The record keeps the list as it was typed. Splitting happens when the record is applied to a
  // configuration.
  EXPECT_EQ(record.non_proxy_hosts, "  a.local , b.local  ,,");

  // "true" is not "1": the configuration is left alone and the record cleared.
  Nvx::Client::ClientConfiguration other;
  InitializeProxyOptionsForClients(other, Settings({{"UseProxy", "true"}, {"ProxyHost", "proxy.local"}}));
  EXPECT_EQ(other.proxyHost, "");
  // The record was enabled by the first call of this test, so a false here shows that the second
  // call switched it off.
  EXPECT_FALSE(GlobalNvxSdkManager::instance().proxyConfig()->snapshot().enabled);
}

TEST(ProxyOptions, IdentityProviderConfigurationsNeedBothSwitches) {
  Nvx::Client::ClientConfiguration configuration;
  // UseProxy alone leaves the configuration without a proxy, so the host seen after the second
  // call can only come from that call.
  InitializeProxyOptionsForIdP(configuration, Settings({{"UseProxy", "1"}, {"ProxyHost", "h"}}));
  EXPECT_EQ(configuration.proxyHost, "");
  InitializeProxyOptionsForIdP(configuration,
                               Settings({{"UseProxy", "1"}, {"UseProxyForIdP", "1"}, {"ProxyHost", "h"}}));
  EXPECT_EQ(configuration.proxyHost, "h");
}

TEST(CertificateOptions, VerificationIsTurnedOffOnlyByZero) {
  struct Case {
    const char* verify;
    bool expected;
  };
  // The null entry means that the setting is absent, the empty string that it is set to nothing.
  // Neither turns verification off, and neither does a word such as "true".
  for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"1", true}, Case{"true", true}, Case{"0", false}}) {
    SCOPED_TRACE(c.verify == nullptr ? "absent" : c.verify);
    Nvx::Client::ClientConfiguration configuration;
    // Set beforehand to show that the CA file is left in place when TrustedCerts is not given.
    configuration.caFile = "kept.pem";
    ConnectionSettings settings = c.verify == nullptr ? Settings({}) : Settings({{"VerifySSL", c.verify}});
    InitializeClientCertificate(configuration, settings);
    EXPECT_EQ(configuration.verifyTls, c.expected);
    EXPECT_EQ(configuration.caFile, "kept.pem");
  }
  Nvx::Client::ClientConfiguration configuration;
  InitializeClientCertificate(configuration, Settings({{"TrustedCerts", "/tmp/ca.pem"}}));
  EXPECT_EQ(configuration.caFile, "/tmp/ca.pem");
}

// ---- The proxy-aware factory ----

TEST(ProxyFactory, AppliesTheRecordOnlyToConfigurationsWithoutAProxy) {
  ProxyConfig record;
  record.update("rec.local", 8080, "ru", "rp", "x.local, y.local,, ,");
  Nvx::Client::ClientConfiguration plain;
  // The proxy is applied from a snapshot, a copy of the record's values, not from the record
  // itself.
  ProxyHttpClientFactory::ApplyProxy(plain, record.snapshot());
  EXPECT_EQ(plain.proxyHost, "rec.local");
  EXPECT_EQ(plain.proxyPort, 8080u);
  EXPECT_EQ(plain.proxyUserName, "ru");
  EXPECT_EQ(plain.proxyPassword, "rp");
  // The commas give "x.local", " y.local", an empty piece, a single blank and another empty piece.
  // The result fits dropping empty pieces before trimming: the blank survives the first step and
  // is then trimmed to an empty host.
  EXPECT_EQ(Hosts(plain), (std::vector<std::string>{"x.local", "y.local", ""}));

  Nvx::Client::ClientConfiguration own;
  own.proxyHost = "own.local";
  // A port unlike the record's 8080 would reveal a configuration that kept its host but took over
  // the rest.
  own.proxyPort = 1;
  ProxyHttpClientFactory::ApplyProxy(own, record.snapshot());
  EXPECT_EQ(own.proxyHost, "own.local");
  EXPECT_EQ(own.proxyPort, 1u);

  // A user without a host does not enable the record.
  record.update("", 8080, "ru", "rp", "");
  Nvx::Client::ClientConfiguration untouched;
  ProxyHttpClientFactory::ApplyProxy(untouched, record.snapshot());
  EXPECT_EQ(untouched.proxyHost, "");
  EXPECT_EQ(untouched.proxyUserName, "");
}

// ---- The SDK's lifetime ----

class SdkLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installing returns the functions that were in place, and these are kept for TearDown. The
    // new ones count their calls and can be told to fail once.
    previous_ = ombrel::client::InstallSdkApi({[this](const Nvx::SDKOptions& options) {
                                                 // Counted before the possible throw, so a refused
                                                 // start is included in starts_.
                                                 ++starts_;
                                                 // Converting the factory function to bool tells
                                                 // whether the manager put one into the options it
                                                 // starts the SDK with.
                                                 factory_installed_ = static_cast<bool>(
                                                     options.httpOptions.httpClientFactoryFn);
                                                 if (fail_next_start_) {
                                                   // Reset before throwing, so that exactly one start
                                                   // fails and the next one goes through.
                                                   fail_next_start_ = false;
                                                   throw std::runtime_error("start refused");
                                                 }
                                               },
                                               [this](const Nvx::SDKOptions&) {
                                                 ++stops_;
                                                 if (fail_next_stop_) {
                                                   fail_next_stop_ = false;
                                                   throw std::runtime_error("stop refused");
                                                 }
                                               }});
  }
  // The installed functions hold a pointer to this fixture, so they have to be replaced before it
  // is destroyed.
  void TearDown() override { ombrel::client::InstallSdkApi(previous_); }

  ombrel::client::SdkApi previous_;
  int starts_ = 0;
  int stops_ = 0;
  bool fail_next_start_ = false;
  bool fail_next_stop_ = false;
  bool factory_installed_ = false;
};

TEST_F(SdkLifetime, StartsOnceForOverlappingReferencesAndAgainAfterTheLast) {
  auto& manager = GlobalNvxSdkManager::instance();
  manager.addReference();
  manager.addReference();
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(factory_installed_);
  EXPECT_TRUE(manager.isInitialized());
  manager.removeReference();
  // The count went from 2 to 1, and the stop function runs only when it reaches 0.
  EXPECT_EQ(stops_, 0);
  manager.removeReference();
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(manager.isInitialized());
  manager.addReference();
  EXPECT_EQ(starts_, 2);
  manager.removeReference();
  EXPECT_EQ(stops_, 2);
  // One removal too many throws and leaves the count at 0. At -1, the next reference would bring
  // it to 0 and not to 1.
  EXPECT_THROW(manager.removeReference(), std::logic_error);
  EXPECT_EQ(manager.referenceCount(), 0);
}

TEST_F(SdkLifetime, AFailedStartGivesItsReferenceBackSoTheNextOneStartsAfresh) {
  auto& manager = GlobalNvxSdkManager::instance();
  fail_next_start_ = true;
  EXPECT_THROW(manager.addReference(), std::runtime_error);
  // If the failed start kept its reference, the next caller would look like a second user and the
  // SDK would never be started for it.
  EXPECT_EQ(manager.referenceCount(), 0);
  EXPECT_FALSE(manager.isInitialized());
  manager.addReference();
  EXPECT_EQ(starts_, 2);
  EXPECT_TRUE(manager.isInitialized());
  manager.removeReference();
  // Two starts but one stop: the start that failed is not paired with a shut-down.
  EXPECT_EQ(stops_, 1);
}

TEST_F(SdkLifetime, AFailedShutDownStillLetsTheNextReferenceStartTheSdk) {
  auto& manager = GlobalNvxSdkManager::instance();
  manager.addReference();
  fail_next_stop_ = true;
  // The stop function throws, but the caller does not see it and the manager still counts as not
  // initialized. Otherwise the next reference would find the SDK marked as running and skip the
  // start.
  EXPECT_NO_THROW(manager.removeReference());
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(manager.isInitialized());
  manager.addReference();
  EXPECT_EQ(starts_, 2);
  manager.removeReference();
  EXPECT_EQ(stops_, 2);
}

TEST_F(SdkLifetime, ConfigureProxyIsRefusedWhileStartedAndUpdateProxyIsNot) {
  auto& manager = GlobalNvxSdkManager::instance();
  // The record is shared by the process, so it is emptied first. A proxy set by an earlier test
  // would spoil the check that follows.
  manager.clearProxy();
  manager.addReference();
  // The refusal is silent: nothing is thrown, and the record simply stays disabled.
  manager.configureProxy("late.local", 1, "", "");
  EXPECT_FALSE(manager.proxyConfig()->snapshot().enabled);
  manager.updateProxy("now.local", 2, "", "", "");
  EXPECT_EQ(manager.proxyConfig()->snapshot().host, "now.local");
  manager.removeReference();
  // The shut-down clears the record but keeps it.
  EXPECT_FALSE(manager.proxyConfig()->snapshot().enabled);
  // With the last reference gone, the same function takes effect again.
  manager.configureProxy("early.local", 3, "", "");
  EXPECT_EQ(manager.proxyConfig()->snapshot().port, 3);
  // Leaves no proxy behind for later tests in this process.
  manager.clearProxy();
}

// ---- The SDK's log lines ----

TEST(SdkLogBridge, MapsLevelsAndMasksSecurityTokens) {
  using Sdk = Nvx::Utils::Logging::LogLevel;
  // LogLevel without a prefix is the driver's own enumeration, and Sdk is the one of the SDK's
  // logging.
  EXPECT_EQ(NvxSdkLogger::MapLogLevel(LogLevel::OFF), Sdk::Off);
  EXPECT_EQ(NvxSdkLogger::MapLogLevel(LogLevel::ERROR), Sdk::Error);
  EXPECT_EQ(NvxSdkLogger::MapLogLevel(LogLevel::DEBUG), Sdk::Debug);
  EXPECT_EQ(NvxSdkLogger::MapLogLevel(LogLevel::TRACE), Sdk::Trace);
  // The cast reaches the fallback of the mapping: a level it does not know silences the SDK's log.
  EXPECT_EQ(NvxSdkLogger::MapLogLevel(static_cast<LogLevel>(9)), Sdk::Off);
  // Only the value is replaced. The header's name, the blank after the colon and the line end stay
  // as they were.
  EXPECT_EQ(NvxSdkLogger::MaskSecrets("x-nvz-security-token: T-SECRET\n"), "x-nvz-security-token: *****\n");
  // The name is found in either spelling, with ":" or "=" after it. A value ends at the semicolon,
  // so the second token on the line is masked by itself.
  EXPECT_EQ(NvxSdkLogger::MaskSecrets("X-Nvz-Security-Token:abc;x-nvz-security-token=def"),
            "X-Nvz-Security-Token:*****;x-nvz-security-token=*****");
  EXPECT_EQ(NvxSdkLogger::MaskSecrets("no token here"), "no token here");
  // No separator and no value follow the name, so nothing is replaced.
  EXPECT_EQ(NvxSdkLogger::MaskSecrets("x-nvz-security-token"), "x-nvz-security-token");
}

// ---- The query service's configuration and errors ----

TEST(OmbrelClientConfiguration, TimeoutsConnectionsRegionAndEndpoints) {
  // Supplies the expected connect timeout: without a ConnectionTimeout setting, the builder leaves
  // the SDK's own value alone.
  Nvx::Client::ClientConfiguration defaults(true, "legacy", true);
  auto configuration = BuildOmbrelClientConfiguration(Settings({{"NvxRegion", "eu-west-1"}}));
  EXPECT_EQ(configuration.region, "eu-west-1");
  EXPECT_EQ(configuration.requestTimeoutMs, 10000);
  EXPECT_EQ(configuration.connectTimeoutMs, defaults.connectTimeoutMs);
  EXPECT_EQ(configuration.maxConnections, 25u);
  EXPECT_EQ(configuration.endpointOverride, "");

  // A RequestTimeout of "0" is a value of its own and does not fall back to 10000.
  configuration = BuildOmbrelClientConfiguration(Settings({{"NvxRegion", "r"}, {"ConnectionTimeout", "1500"},
                                                           {"RequestTimeout", "0"}, {"EndpointOverride", "h:1"}}));
  EXPECT_EQ(configuration.connectTimeoutMs, 1500);
  EXPECT_EQ(configuration.requestTimeoutMs, 0);
  EXPECT_EQ(configuration.endpointOverride, "h:1");

  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    const char* expected;
  };
  const Case cases[] = {
      {{{"NvxRegion", "us-east-1"}}, "ombrel.us-east-1.nvx-cloud.invalid:444"},
      {{{"EndpointOverride", "https://query.local:8443/path?x=1"}}, "query.local:444"},
      {{{"EndpointOverride", "query.local"}}, "query.local:444"},
      {{{"EndpointOverride", "https://[::1]:9/x"}}, "[::1]:444"},
      {{{"EndpointOverride", "https://q.local"}, {"StreamingEndpointOverride", "http://s.local:1/p"}},
       "http://s.local:1/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Nvx::Client::ClientConfiguration base;
    // Would show up in the result if the endpoint of the base configuration were passed through.
    base.endpointOverride = "unchanged";
    EXPECT_EQ(AdjustStreamClientConfiguration(base, Settings(c.settings)).endpointOverride, c.expected);
  }
}

TEST(OmbrelClientConfiguration, AMissingRegionFailsBeforeAnyClientIsBuilt) {
  // The region is present but empty, and this is reported in the same way as a missing one.
  ConnectionSettings settings = Settings({{"NvxRegion", ""}});
  try {
    NvxOmbrelApiClient client(settings, nullptr);
    FAIL() << "constructed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Required connection parameter is missing: NvxRegion");
  }
}

TEST(OmbrelErrors, TheServicesOwnExceptionsHaveTheirOwnKinds) {
  Nvx::Ombrel::OmbrelErrorMarshaller marshaller;
  // The kinds are compared as plain numbers, so an enumerator inserted or moved in the list shows
  // up here.
  const std::pair<const char*, int> cases[] = {{"InternalServerException", 129}, {"InvalidRequestException", 130},
                                               {"MetadataException", 131}, {"SessionAlreadyExistsException", 132},
                                               {"TooManyRequestsException", 133}};
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(static_cast<int>(marshaller.FindErrorByName(name).GetErrorType()), kind);
  }
  // A request refused as invalid would be refused again, whereas one turned away for load can
  // succeed later.
  EXPECT_FALSE(marshaller.FindErrorByName("InvalidRequestException").ShouldRetry());
  EXPECT_TRUE(marshaller.FindErrorByName("TooManyRequestsException").ShouldRetry());
}

// The endpoints the query and stream clients resolve from their configurations.
class OmbrelEndpoints : public ::testing::Test {
 protected:
  // Runs once, before the first client of the suite is built. These tests do not call
  // Nvx::InitAPI, so the library is set up directly.
  static void SetUpTestSuite() { nvx_sdkutils_library_init(Nvx::Crt::ApiAllocator()); }
  static void TearDownTestSuite() { nvx_sdkutils_library_clean_up(); }
};

TEST_F(OmbrelEndpoints, ConfiguredRegionalAndStreamingEndpoints) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    const char* query;
    const char* stream;
  };
  // In the second case the stream client keeps the overridden host but exchanges port 8443 for
  // 444. In the third its own override keeps port 9443.
  const Case cases[] = {
      {{{"NvxRegion", "us-east-1"}}, "https://ombrel.us-east-1.nvx-cloud.invalid",
       "https://ombrel.us-east-1.nvx-cloud.invalid:444"},
      {{{"NvxRegion", "us-east-1"}, {"EndpointOverride", "https://127.0.0.1:8443"}}, "https://127.0.0.1:8443",
       "https://127.0.0.1:444"},
      {{{"NvxRegion", "us-east-1"}, {"EndpointOverride", "https://127.0.0.1:8443"},
        {"StreamingEndpointOverride", "https://127.0.0.1:9443"}},
       "https://127.0.0.1:8443", "https://127.0.0.1:9443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ConnectionSettings settings = Settings(c.settings);
    const auto base = BuildOmbrelClientConfiguration(settings);
    Nvx::Ombrel::OmbrelClient query(nullptr, base);
    Nvx::OmbrelStreaming::OmbrelStreamingClient stream(nullptr, AdjustStreamClientConfiguration(base, settings));
    EXPECT_EQ(query.GetEndpoint(), c.query);
    EXPECT_EQ(stream.GetEndpoint(), c.stream);
  }
}

}  // namespace
