#include "EmulatorRequests.h"
#include "OmbrelLocal.h"
#include "ProfileTestSupport.h"
#include "PythonOracle.h"
#include "TestLogSystem.h"

#include <nvx/core/Region.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/config/Cx9InstanceProfileConfigLoader.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/curl/CurlTrace.h>
#include <nvx/core/internal/Cx9MetadataClient.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/UUID.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Nvx::Client::ClientConfiguration;
using Nvx::Internal::Cx9MetadataClient;
using NvxTest::Recorded;
using NvxTest::Requests;
using NvxTest::ScopedCapture;
using NvxTest::ScopedEnv;
using OmbrelTest::OmbrelLocal;

namespace {

constexpr char kToken[] = "/latest/api/token";
constexpr char kListing[] = "/latest/meta-data/iam/security-credentials";
constexpr char kRoleA[] = "/latest/meta-data/iam/security-credentials/role-a";
constexpr char kZone[] = "/latest/meta-data/placement/availability-zone";
constexpr char kTokenHeader[] = "x-nvx-cx9-metadata-token";
constexpr char kDocument[] =
    R"({"Code":"Success","AccessKeyId":"AK1","SecretAccessKey":"SK1","Token":"ST1","Expiration":"2999-01-01T00:00:00Z"})";

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

// One rule: method, path, status, body (absent when null), times (unlimited when 0).
std::string Rule(const char* method, const std::string& path, int status, const char* body, int times = 0) {
  std::string rule = "{\"method\":\"" + std::string(method) + "\",\"path\":" + Quote(path) +
                     ",\"status\":" + std::to_string(status);
  if (body != nullptr) rule += ",\"body\":" + Quote(body);
  if (times > 0) rule += ",\"times\":" + std::to_string(times);
  return rule + "}";
}

std::string Rules(std::initializer_list<std::string> rules) {
  std::string out = "[";
  for (const auto& rule : rules) out += (out.size() > 1 ? "," : "") + rule;
  return out + "]";
}

// A service that hands out the token T1 and knows the role role-a in zone ab-cd-12x.
std::string TokenService(const char* document = kDocument) {
  return Rules({Rule("PUT", kToken, 200, " T1\n"), Rule("GET", kListing, 200, "  role-a\nrole-b\n"),
                Rule("GET", kRoleA, 200, document), Rule("GET", kZone, 200, "ab-cd-12x")});
}

std::vector<std::string> MethodsAndTargets(const std::vector<Recorded>& seen) {
  std::vector<std::string> out;
  for (const auto& r : seen) out.push_back(r.method + " " + r.target);
  return out;
}

class MetadataService : public NvxTest::EmulatorTest {
 protected:
  MetadataService() : m_env("HOME", m_home.Path().c_str()) {
    for (const char* name : {"NVX_REGION", "NVX_DEFAULT_REGION", "NVX_PROFILE", "NVX_DEFAULT_PROFILE", "NVX_CONFIG_FILE",
                             "NVX_CX9_METADATA_SERVICE_ENDPOINT_MODE", "NVX_DEFAULTS_MODE", "NVX_EXECUTION_ENV",
                             "NVX_CX9_METADATA_V1_DISABLED"}) {
      m_env.Set(name, nullptr);
    }
    // The shared client and every record built meanwhile talk to the emulator.
    m_env.Set("NVX_CX9_METADATA_SERVICE_ENDPOINT", Base().c_str());
  }
  void SetUp() override {
    Nvx::Internal::CleanupCx9MetadataClient();
    EmulatorTest::SetUp();
  }
  void TearDown() override { Nvx::Internal::CleanupCx9MetadataClient(); }

  // A client of its own on the emulator, with the configuration's two switches.
  static std::unique_ptr<Cx9MetadataClient> Client(bool tokenlessDisabled = false, bool disabled = false) {
    ClientConfiguration config;
    config.disableInstanceMetadataV1 = tokenlessDisabled;
    config.disableInstanceMetadata = disabled;
    return std::make_unique<Cx9MetadataClient>(config, Base().c_str());
  }

  NvxTest::ProfileTempDir m_home;
  ScopedEnv m_env;
};

}  // namespace

TEST_F(MetadataService, TokenFlowFetchesTheFirstRole) {
  Emu().AddRules(TokenService());
  const auto client = Client();
  EXPECT_EQ(kDocument, client->GetDefaultCredentialsSecurely());

  const auto seen = Requests();
  EXPECT_EQ((std::vector<std::string>{std::string("PUT ") + kToken, std::string("GET ") + kListing,
                                      std::string("GET ") + kRoleA}),
            MethodsAndTargets(seen));
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("21600", seen[0].Header("x-nvx-cx9-metadata-token-ttl-seconds").value_or(""));
  EXPECT_EQ("", seen[0].body);
  EXPECT_FALSE(seen[0].Header(kTokenHeader));
  for (const auto& r : seen) {
    EXPECT_NE(std::string::npos, r.Header("user-agent").value_or("").find("nvx-sdk-cpp/")) << r.target;
    EXPECT_FALSE(r.Header("authorization")) << r.target;
  }
  EXPECT_EQ("T1", seen[1].Header(kTokenHeader).value_or(""));
  EXPECT_EQ("T1", seen[2].Header(kTokenHeader).value_or(""));

  // Every credentials call asks for a new token; the token-less form goes the token way too.
  EXPECT_EQ(kDocument, client->GetDefaultCredentials());
  EXPECT_EQ(6u, Requests().size());
  EXPECT_EQ("PUT", Requests()[3].method);
}

TEST_F(MetadataService, ServiceWithoutTokensIsAskedTokenlessUntilA401) {
  Emu().AddRules(Rules({Rule("PUT", kToken, 403, nullptr), Rule("GET", kListing, 200, "role-a\n", 1),
                        Rule("GET", kListing, 401, nullptr), Rule("GET", kRoleA, 200, kDocument)}));
  const auto client = Client();
  EXPECT_EQ(kDocument, client->GetDefaultCredentialsSecurely());
  EXPECT_EQ("", client->GetDefaultCredentials()) << "the listing now answers 401";
  EXPECT_EQ("", client->GetDefaultCredentials()) << "token way again: PUT, then the token-less listing";
  const auto seen = Requests();
  EXPECT_EQ((std::vector<std::string>{std::string("PUT ") + kToken, std::string("GET ") + kListing,
                                      std::string("GET ") + kRoleA, std::string("GET ") + kListing,
                                      std::string("PUT ") + kToken, std::string("GET ") + kListing}),
            MethodsAndTargets(seen));
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].method == "GET") {
      EXPECT_FALSE(seen[i].Header(kTokenHeader)) << i;
    }
  }
}

TEST_F(MetadataService, TokenRequestAnswered400EndsTheCall) {
  Emu().AddRules(Rules({Rule("PUT", kToken, 400, nullptr), Rule("GET", kListing, 200, "role-a")}));
  const auto client = Client();
  EXPECT_EQ("", client->GetDefaultCredentialsSecurely());
  EXPECT_EQ("", client->GetDefaultCredentials()) << "the token is still required";
  EXPECT_EQ((std::vector<std::string>{std::string("PUT ") + kToken, std::string("PUT ") + kToken}),
            MethodsAndTargets(Requests()));
}

TEST_F(MetadataService, TokenlessRequestsDisabled) {
  Emu().AddRules(Rules({Rule("PUT", kToken, 403, nullptr), Rule("GET", kListing, 200, "role-a"),
                        Rule("GET", kRoleA, 200, kDocument)}));
  const auto client = Client(true);
  {
    ScopedCapture log;
    EXPECT_EQ("", client->GetDefaultCredentials());
    EXPECT_TRUE(log->HasLine("[INFO]", "Attempting to call ZIVROv1 Service while disabled"));
    EXPECT_TRUE(Requests().empty());
  }
  // The refused token request does not stop the call: the listing goes with an empty token.
  EXPECT_EQ(kDocument, client->GetDefaultCredentialsSecurely());
  const auto seen = Requests();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("PUT", seen[0].method);
  EXPECT_EQ(kListing, seen[1].target);
  EXPECT_EQ("", seen[1].Header(kTokenHeader).value_or("(none)"));
  EXPECT_EQ("", seen[2].Header(kTokenHeader).value_or("(none)"));
}

TEST_F(MetadataService, DisabledClientSendsNothing) {
  Emu().AddRules(TokenService());
  const auto client = Client(false, true);
  ScopedCapture log;
  EXPECT_EQ("", client->GetDefaultCredentials());
  EXPECT_EQ("", client->GetDefaultCredentialsSecurely());
  EXPECT_EQ("", client->GetCurrentRegion());
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(log->HasLine("[TRACE]", "Skipping call to ZIVRO Service"));
}

TEST_F(MetadataService, RegionIsAskedForOnceAndCached) {
  Emu().AddRules(Rules({Rule("PUT", kToken, 200, "T1"), Rule("GET", kListing, 200, "role-a"),
                        Rule("GET", kRoleA, 200, kDocument), Rule("GET", kZone, 200, "", 1),
                        Rule("GET", kZone, 200, " ab-cd-12x\n")}));
  const auto client = Client();
  const auto zoneRequests = [] {
    std::vector<Recorded> zones;
    for (const auto& r : Requests()) {
      if (r.target == kZone) zones.push_back(r);
    }
    return zones;
  };
  EXPECT_EQ("", client->GetCurrentRegion());
  EXPECT_EQ(1u, zoneRequests().size());
  EXPECT_EQ("ab-cd-12", client->GetCurrentRegion()) << "an empty answer is not cached";
  EXPECT_EQ("ab-cd-12", client->GetCurrentRegion());
  const auto zones = zoneRequests();
  ASSERT_EQ(2u, zones.size());
  EXPECT_EQ("T1", zones[1].Header(kTokenHeader).value_or(""));
}

TEST_F(MetadataService, RegionRuleMatchesPythonOracle) {
  // Random UTF-8 zone names; the oracle prints each (Base64, for the emulator) with its region (hex).
  const NvxTest::PythonScript oracle(R"(import base64, random, re
rng = random.Random(20261216)
alphabet = ['a', 'b', 'Z', '-', '_', '0', '1', '7', '9', ' ', '\t', '\n', '\x0b', '\u00e9', '\u4e2d', '\U0001F600',
            '\u0663', '\u00a0', '\u2028', 'x']
for _ in range(24):
    zone = ''.join(rng.choice(alphabet) for _ in range(rng.randint(1, 14))).encode('utf-8')
    print(base64.b64encode(zone).decode(), re.match(rb"\D*\d*", zone.strip()).group().hex() or '-')
)");
  std::istringstream lines(oracle.Run());
  std::string zoneBase64;
  std::string regionHex;
  int compared = 0;
  while (lines >> zoneBase64 >> regionHex) {
    Emu().Reset();
    Emu().AddRules(std::string("[{\"method\":\"GET\",\"path\":\"") + kZone + "\",\"bodyBase64\":\"" + zoneBase64 + "\"}]");
    const std::string expected = regionHex == "-" ? "" : NvxTest::FromHex(regionHex);
    EXPECT_EQ(expected, Client()->GetCurrentRegion()) << zoneBase64;
    ++compared;
  }
  EXPECT_EQ(24, compared);
}

TEST_F(MetadataService, EndpointSelection) {
  struct Case {
    const char* endpoint;
    const char* mode;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, Nvx::Internal::CX9_METADATA_IPV4_ENDPOINT},
      {nullptr, "IPv4", Nvx::Internal::CX9_METADATA_IPV4_ENDPOINT},
      {nullptr, "IPV6", Nvx::Internal::CX9_METADATA_IPV6_ENDPOINT},
      {"http://127.0.0.1:9", "ipv6", "http://127.0.0.1:9"},
      {"http://127.0.0.1:9", "ipv5", "http://127.0.0.1:9"},
      {nullptr, "ipv5", ""},
  };
  for (const Case& c : cases) {
    ScopedCapture log;
    m_env.Set("NVX_CX9_METADATA_SERVICE_ENDPOINT", c.endpoint);
    m_env.Set("NVX_CX9_METADATA_SERVICE_ENDPOINT_MODE", c.mode);
    EXPECT_EQ(c.expected, Nvx::Internal::CalculateCx9MetadataServiceEndpoint()) << (c.mode ? c.mode : "");
    EXPECT_EQ(c.expected.empty(),
              log->HasLine("[ERROR]", "NVX_CX9_METADATA_SERVICE_ENDPOINT_MODE can only be set to ipv4 or ipv6, received: ipv5"));
  }
  // Both built-in endpoints pass the host check that every request goes through.
  for (const char* endpoint : {Nvx::Internal::CX9_METADATA_IPV4_ENDPOINT, Nvx::Internal::CX9_METADATA_IPV6_ENDPOINT}) {
    EXPECT_TRUE(Nvx::Utils::IsValidHost(Nvx::Http::URI(std::string(endpoint) + kToken).GetHost())) << endpoint;
  }
  // The shared client of an unusable mode sends nothing anywhere.
  m_env.Set("NVX_CX9_METADATA_DISABLED", nullptr);
  Nvx::Internal::InitCx9MetadataClient();
  ASSERT_TRUE(Nvx::Internal::GetCx9MetadataClient());
  EXPECT_EQ("", Nvx::Internal::GetCx9MetadataClient()->GetEndpoint());
  EXPECT_EQ("", Nvx::Internal::GetCx9MetadataClient()->GetCurrentRegion());
  EXPECT_EQ(Nvx::Region::NVX_DEFAULT_REGION, ClientConfiguration().region);
  Nvx::Internal::CleanupCx9MetadataClient();
  EXPECT_TRUE(Requests().empty());
}

namespace {

// The default factory, counting the clients it makes.
class CountingFactory : public Nvx::Http::DefaultHttpClientFactory {
 public:
  std::shared_ptr<Nvx::Http::HttpClient> CreateHttpClient(const ClientConfiguration& config) const override {
    ++made;
    return DefaultHttpClientFactory::CreateHttpClient(config);
  }
  mutable std::atomic<int> made{0};
};

}  // namespace

TEST_F(MetadataService, SharedInstance) {
  EXPECT_FALSE(Nvx::Internal::GetCx9MetadataClient());
  std::vector<std::shared_ptr<Cx9MetadataClient>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      Nvx::Internal::InitCx9MetadataClient();
      seen[i] = Nvx::Internal::GetCx9MetadataClient();
    });
  }
  for (auto& t : threads) t.join();
  const auto first = Nvx::Internal::GetCx9MetadataClient();
  ASSERT_TRUE(first);
  for (const auto& client : seen) EXPECT_EQ(first, client);
  EXPECT_EQ(Base(), first->GetEndpoint());

  // A second initialiser keeps the instance; the loader without a client takes it.
  ClientConfiguration::CredentialProviderConfiguration settings;
  settings.disableInstanceMetadata = true;
  Nvx::Internal::InitCx9MetadataClient(settings);
  EXPECT_EQ(first, Nvx::Internal::GetCx9MetadataClient());

  // A new factory rebuilds the instance on it.
  auto counting = std::make_shared<CountingFactory>();
  Nvx::Http::SetHttpClientFactory(counting);
  const auto rebuilt = Nvx::Internal::GetCx9MetadataClient();
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(first, rebuilt);
  EXPECT_EQ(1, counting->made.load());
  Nvx::Http::CleanupHttp();
  EXPECT_FALSE(Nvx::Internal::GetCx9MetadataClient()) << "cleaning up the HTTP layer releases it";
  Nvx::Http::InitHttp();

  Nvx::Internal::InitCx9MetadataClient();
  Nvx::Internal::CleanupCx9MetadataClient();
  EXPECT_FALSE(Nvx::Internal::GetCx9MetadataClient());
  EXPECT_TRUE(first->GetEndpoint() == Base()) << "holders keep their copy";
}

TEST_F(MetadataService, RecordsTakeTheInstanceRegion) {
  Emu().AddRules(TokenService());
  m_env.Set("NVX_CX9_METADATA_DISABLED", nullptr);
  Nvx::Internal::InitCx9MetadataClient();
  const ClientConfiguration config;
  EXPECT_EQ("ab-cd-12", config.region);
  EXPECT_EQ("ab-cd-12", config.credentialProviderConfig.region);
  // "auto" compares the instance's region with the one the record took from it.
  EXPECT_EQ(1100, ClientConfiguration(true, "auto", false).connectTimeoutMs);
  // A record's setting moves the shared client, from any thread.
  m_env.Set("NVX_CX9_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1");
  const ClientConfiguration moved;
  EXPECT_EQ("http://127.0.0.1:1", Nvx::Internal::GetCx9MetadataClient()->GetEndpoint());
  m_env.Set("NVX_CX9_METADATA_SERVICE_ENDPOINT", Base().c_str());

  // Switched off by the variable (in any case), or by the record: nothing is asked.
  Nvx::Internal::CleanupCx9MetadataClient();
  Nvx::Internal::InitCx9MetadataClient();
  Emu().Reset();
  Emu().AddRules(TokenService());
  m_env.Set("NVX_CX9_METADATA_DISABLED", "TRUE");
  EXPECT_EQ(Nvx::Region::NVX_DEFAULT_REGION, ClientConfiguration().region);
  EXPECT_EQ(3100, ClientConfiguration(true, "auto", false).connectTimeoutMs);
  m_env.Set("NVX_CX9_METADATA_DISABLED", nullptr);
  EXPECT_EQ(Nvx::Region::NVX_DEFAULT_REGION,
            ClientConfiguration(Nvx::Client::ClientConfigurationInitValues{true}).region);
  EXPECT_EQ(1000, ClientConfiguration(true, "legacy", true).connectTimeoutMs);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(MetadataService, ConcurrentRegionLookupsWhileRecordsAreBuilt) {
  Emu().AddRules(TokenService());
  m_env.Set("NVX_CX9_METADATA_DISABLED", nullptr);
  Nvx::Internal::InitCx9MetadataClient();
  const auto shared = Nvx::Internal::GetCx9MetadataClient();
  ASSERT_TRUE(shared);
  ScopedCapture log(Nvx::Utils::Logging::LogLevel::Trace);
  std::vector<std::string> regions(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    threads.emplace_back([&regions, &shared, i] {
      regions[i] = i % 2 == 0 ? shared->GetCurrentRegion() : ClientConfiguration().region;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& region : regions) EXPECT_EQ("ab-cd-12", region);
  EXPECT_EQ(Base(), shared->GetEndpoint());
  std::size_t withToken = 0;
  for (const auto& r : Requests()) withToken += r.Header(kTokenHeader).value_or("") == "T1" ? 1 : 0;
  EXPECT_GT(withToken, 0u);
  for (const auto& line : log->Lines()) EXPECT_EQ(std::string::npos, line.find("T1")) << line;
}

TEST(MetadataTrace, TokenHeaderIsMasked) {
  const std::string trace = "x-nvx-cx9-metadata-token: T1\r\nx-nvx-cx9-metadata-token-ttl-seconds: 21600\r\n";
  EXPECT_EQ("x-nvx-cx9-metadata-token: *****\r\nx-nvx-cx9-metadata-token-ttl-seconds: 21600\r\n",
            Nvx::Http::MaskCurlTrace(2, trace.data(), trace.size()));
}

namespace {

const char kProfile[] = "InstanceProfile";

int RequestCount() { return static_cast<int>(Requests().size()); }

}  // namespace

TEST_F(MetadataService, LoaderStoresTheInstanceProfile) {
  Emu().AddRules(TokenService());
  std::shared_ptr<Cx9MetadataClient> client = Client();
  Nvx::Config::Cx9InstanceProfileConfigLoader loader(client);
  EXPECT_TRUE(loader.Load());
  ASSERT_EQ(1u, loader.GetProfiles().count(kProfile));
  const auto& profile = loader.GetProfiles().at(kProfile);
  EXPECT_EQ(kProfile, profile.GetName());
  EXPECT_EQ("ab-cd-12", profile.GetRegion());
  const auto& credentials = profile.GetCredentials();
  EXPECT_EQ("AK1", credentials.GetNVXAccessKeyId());
  EXPECT_EQ("SK1", credentials.GetNVXSecretKey());
  EXPECT_EQ("ST1", credentials.GetSessionToken());
  EXPECT_EQ(Nvx::Auth::NVXCredentials("a", "b", "c").GetExpiration(), credentials.GetExpiration()) << "never expires";

  // Expired credentials are refused while earlier ones are held.
  const std::string expired =
      R"({"Code":"Success","AccessKeyId":"AK2","SecretAccessKey":"SK2","Token":"ST2","Expiration":"2000-01-01T00:00:00Z"})";
  Emu().Reset();
  Emu().AddRules(TokenService(expired.c_str()));
  ScopedCapture log;
  EXPECT_TRUE(loader.Load());
  EXPECT_EQ("AK1", loader.GetProfiles().at(kProfile).GetCredentials().GetNVXAccessKeyId());
  EXPECT_TRUE(log->HasLine("[ERROR]", "Expiration Time of Credentials in the past, refusing to update credentials"));
  const int asked = RequestCount();
  EXPECT_TRUE(loader.Load());
  EXPECT_EQ(asked, RequestCount()) << "held off";

  // With nothing held yet, the same document is taken.
  Nvx::Config::Cx9InstanceProfileConfigLoader fresh(client);
  EXPECT_TRUE(fresh.Load());
  EXPECT_EQ("AK2", fresh.GetProfiles().at(kProfile).GetCredentials().GetNVXAccessKeyId());
}

TEST_F(MetadataService, LoaderRefusesAFailedServiceAndHoldsOff) {
  Emu().AddRules(TokenService(R"({"Code":"InternalServiceException","AccessKeyId":"AKX"})"));
  Nvx::Config::Cx9InstanceProfileConfigLoader loader{std::shared_ptr<Cx9MetadataClient>(Client())};
  const int64_t beforeRefusal = Nvx::Utils::DateTime::Now().Millis();
  EXPECT_TRUE(loader.Load());
  const int64_t afterRefusal = Nvx::Utils::DateTime::Now().Millis();
  EXPECT_TRUE(loader.GetProfiles().empty());
  const int asked = RequestCount();

  ScopedCapture log;
  EXPECT_TRUE(loader.Load());
  EXPECT_EQ(asked, RequestCount()) << "no request during the hold-off";
  const std::string prefix = "Skipping ZIVRO call until ";
  int64_t until = 0;
  for (const auto& line : log->Lines()) {
    const auto at = line.find(prefix);
    if (at != std::string::npos && line.find("[ERROR]") != std::string::npos) {
      until = std::stoll(line.substr(at + prefix.size()));
    }
  }
  // The hold-off starts at the refusal, somewhere between the two readings of the clock.
  EXPECT_GE(until - beforeRefusal, 300000);
  EXPECT_LE(until - afterRefusal, 600000);

  for (int i = 0; i < 50; ++i) {
    const int64_t wait = loader.calculateRetryTime();
    EXPECT_GE(wait, 300000);
    EXPECT_LE(wait, 600000);
  }
}

TEST_F(MetadataService, LoaderFailuresLeaveNoHoldOff) {
  Emu().AddRules(Rules({Rule("PUT", kToken, 200, "T1"), Rule("GET", kListing, 200, "role-a"),
                        Rule("GET", kRoleA, 200, "not json", 1), Rule("GET", kRoleA, 404, nullptr)}));
  Nvx::Config::Cx9InstanceProfileConfigLoader loader{std::shared_ptr<Cx9MetadataClient>(Client())};
  ScopedCapture log;
  EXPECT_FALSE(loader.Load());
  EXPECT_TRUE(log->HasLine("[ERROR]", "Failed to parse output from Cx9MetadataService."));
  const int asked = RequestCount();
  EXPECT_FALSE(loader.Load()) << "an empty answer";
  EXPECT_GT(RequestCount(), asked);
  EXPECT_FALSE(loader.Load());
  EXPECT_TRUE(loader.GetProfiles().empty());
  EXPECT_FALSE(log->Contains("Skipping ZIVRO call until "));
}
// Outside the SDK's lifetime no HTTP factory is installed: a loader then finds no way to send.
TEST(MetadataWithoutHttp, LoaderFailsCleanly) {
  Nvx::Http::CleanupHttp();
  Nvx::Config::Cx9InstanceProfileConfigLoader loader;
  EXPECT_FALSE(loader.Load());
  EXPECT_TRUE(loader.GetProfiles().empty());
  Nvx::Internal::CleanupCx9MetadataClient();
}
