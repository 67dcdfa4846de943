// The two Vintrel providers against the emulator: the starting identity (UID
// and PWD, or the default chain), the settings checks, the shared connection
// id and the credentials cache files; the browser provider with a token source
// standing in for the sign-in.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "../../query/log_capture.h"
#include "auth/auth.h"
#include "auth/vintrel/vintrel_credentials_provider.h"
#include "auth_test_support.h"
#include "vintrel_test_support.h"

namespace {

using namespace ombrel::testing;

// The counter keeps ids apart within one process and the process id keeps them apart between
// processes that run side by side. The third call in process 4711 gives prj-3-4711. With a new id
// for each test, nothing kept under an earlier test's project can change the call counts checked
// here.
std::string UniqueProject() {
  static int next = 0;
  return "prj-" + std::to_string(++next) + "-" + std::to_string(getpid());
}

class VintrelProviders : public VintrelEmulatorTest {
 protected:
  // The base SetUp resets the emulator, so it has to run before the configuration is sent. The
  // project id is also set first, because the JSON below contains it.
  void SetUp() override {
    VintrelEmulatorTest::SetUp();
    project_ = UniqueProject();
    // With one connection per page, listing both takes two listConnections calls, and workgroup b
    // is on the second page. The counts in the tests depend on that. Of the tokens, tok-1 and
    // tok-2 carry the plexmark:domain:access scope, while tok-denied carries another one only.
    ConfigurePlexmark(R"({"pageSize":1,"redeemTokens":{"tok-1":["plexmark:domain:access"],)"
                      R"("tok-2":["plexmark:domain:access"],"tok-denied":["sso:account:access"]},"connections":[)"
                      R"({"domainId":"dzd","projectId":")" + project_ + R"(","connectionId":"c1","workgroup":"a"},)"
                      R"({"domainId":"dzd","projectId":")" + project_ + R"(","connectionId":"c2","workgroup":"b"}]})");
  }

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Complete IAM settings that ask for workgroup b, which is connection c2. The pairs in extra are
  // set last and so replace the values above them. An empty value stands for a setting that is
  // left out: {"PWD", ""} leaves a UID without its partner.
  std::unique_ptr<ConnectionSettings> Settings(const Pairs& extra = {}) {
    auto s = MakeSettings({{"AuthenticationType", "VintrelIam"},
                           {"VintrelDomainId", "dzd"},
                           {"VintrelDomainRegion", "vr-east-1"},
                           {"VintrelProjectId", project_},
                           {"Workgroup", "b"},
                           {"VintrelEndpointOverride", Emu().BaseUrl(true)},
                           {"TrustedCerts", Emu().CaFile()},
                           {"UID", kVintrelAccessKey},
                           {"PWD", kVintrelSecretKey}});
    for (const auto& [key, value] : extra) s->SetParameter(key, value);
    return s;
  }

  std::string project_;
  // A member rather than a local in SetUp, so it exists before SetUp runs and lasts until the test
  // is over. Each test gets its own fixture object and with it its own instance.
  TemporaryHome home_;
};

TEST_F(VintrelProviders, IamStartsFromTheKeyPairOrTheDefaultChain) {
  auto provider = BuildCredentialProvider(*Settings());
  // The cast proves that the AuthenticationType value VintrelIam selects this provider class.
  ASSERT_NE(std::dynamic_pointer_cast<VintrelIamCredentialsProvider>(provider), nullptr);
  const auto credentials = provider->GetNVXCredentials();
  // The caller's own key starts with AKV, so the ASIA prefix shows that the provider returned
  // other credentials than the ones it signs with.
  EXPECT_EQ(credentials.GetNVXAccessKeyId().substr(0, 4), "ASIA");
  EXPECT_EQ(provider->GetNVXCredentials().GetNVXAccessKeyId(), credentials.GetNVXAccessKeyId());
  // Two calls for the two pages and one for the secret. The second GetNVXCredentials above adds
  // nothing, because the provider still holds its first result.
  EXPECT_EQ(Count("listConnections"), 2);
  EXPECT_EQ(Count("getConnection"), 1);
  // The last call must fetch c2, the connection of workgroup b, and ask for its secret.
  EXPECT_EQ(Requests("/v2/domains/").back().target, "/v2/domains/dzd/connections/c2?withSecret=1");

  // Neither UID nor PWD: the default chain (here the environment) signs.
  setenv("NVX_ACCESS_KEY_ID", kVintrelAccessKey, 1);
  setenv("NVX_SECRET_ACCESS_KEY", kVintrelSecretKey, 1);
  const auto chained = VintrelIamCredentialsProvider(*Settings({{"UID", ""}, {"PWD", ""}})).GetNVXCredentials();
  // The variables have to last until the credentials are fetched, and must go afterwards, because
  // the environment is shared by all tests of the process.
  unsetenv("NVX_ACCESS_KEY_ID");
  unsetenv("NVX_SECRET_ACCESS_KEY");
  EXPECT_EQ(chained.GetNVXAccessKeyId().substr(0, 4), "ASIA");

  // One of the two is an error at the first request, not at construction.
  VintrelIamCredentialsProvider half(*Settings({{"PWD", ""}}));
  // The provider is built outside the lambda, so a constructor that threw would escape
  // ThrownMessage and fail the test.
  EXPECT_EQ(ThrownMessage([&] { half.GetNVXCredentials(); }),
            "Both UID and PWD must be provided together, or both omitted to use the default credential chain.");
}

// Here the constructor itself must throw, before a request is made. The first case leaves out both
// region and project and expects the region in the message, which fixes the order of the checks.
TEST_F(VintrelProviders, SettingsChecksAtConstruction) {
  struct Case {
    Pairs change;
    std::string message;
  };
  const std::vector<Case> cases{
      {{{"VintrelDomainRegion", ""}, {"VintrelProjectId", ""}},
       "Required connection parameter is missing: VintrelDomainRegion"},
      {{{"VintrelProjectId", ""}}, "Required connection parameter is missing: VintrelProjectId"},
      {{{"VintrelEndpointOverride", "http://127.0.0.1:1"}}, "[VINTREL] VintrelEndpointOverride must be a valid HTTPS URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThrownMessage([&] { VintrelIamCredentialsProvider provider(*Settings(c.change)); }), c.message);
  }
  // For a scheme that is not HTTP at all, only the exception type is fixed, not the text.
  EXPECT_THROW(VintrelIamCredentialsProvider(*Settings({{"VintrelEndpointOverride", "ftp://x"}})),
               std::invalid_argument);
}

// Each provider is a new object, so only something kept outside of it can save the second listing.
// The credentials cache is not switched on, so the connection id is shared but each provider still
// fetches its own secret: two getConnection calls.
TEST_F(VintrelProviders, ConnectionIdSharedAcrossConnectionsWhenCachingIsOn) {
  auto settings = Settings({{"EnableConnectionCaching", "1"}});
  VintrelIamCredentialsProvider(*settings).GetNVXCredentials();
  VintrelIamCredentialsProvider(*settings).GetNVXCredentials();
  EXPECT_EQ(Count("listConnections"), 2);  // one listing of two pages
  EXPECT_EQ(Count("getConnection"), 2);
}

TEST_F(VintrelProviders, CredentialsCacheFileServesLaterConnections) {
  auto settings = Settings({{"VintrelCredentialsCache", "1"}});
  // Created before the first provider, so that the checks for secrets cover everything both of
  // them log.
  LogCapture log;
  const auto first = VintrelIamCredentialsProvider(*settings).GetNVXCredentials();
  const auto second = VintrelIamCredentialsProvider(*settings).GetNVXCredentials();
  EXPECT_EQ(second.GetNVXAccessKeyId(), first.GetNVXAccessKeyId());
  EXPECT_EQ(second.GetSessionToken(), first.GetSessionToken());
  EXPECT_EQ(Count("getConnection"), 1);
  // One line of each kind: the first provider writes the file and the second reads it.
  EXPECT_EQ(log.Count("[VINTREL_IAM] Cached Ombrel connection credentials, expire at "), 1u);
  EXPECT_EQ(log.Count("[VINTREL_IAM] Using cached Ombrel connection credentials, expire at "), 1u);
  // The file holds secrets: only the owner may read it, and the log shows none.
  EXPECT_EQ(log.Count(first.GetNVXSecretKey()), 0u);
  EXPECT_EQ(log.Count(first.GetSessionToken()), 0u);
  EXPECT_EQ(log.Count(kVintrelSecretKey), 0u);

  // Another starting identity has a file of its own.
  setenv("NVX_ACCESS_KEY_ID", first.GetNVXAccessKeyId().c_str(), 1);
  setenv("NVX_SECRET_ACCESS_KEY", first.GetNVXSecretKey().c_str(), 1);
  setenv("NVX_SESSION_TOKEN", first.GetSessionToken().c_str(), 1);
  VintrelIamCredentialsProvider(*Settings({{"VintrelCredentialsCache", "1"}, {"UID", ""}, {"PWD", ""}}))
      .GetNVXCredentials();
  unsetenv("NVX_ACCESS_KEY_ID");
  unsetenv("NVX_SECRET_ACCESS_KEY");
  unsetenv("NVX_SESSION_TOKEN");
  EXPECT_EQ(Count("getConnection"), 2);

  // Credentials with less than two minutes left are used but not kept.
  ConfigurePlexmark(R"({"lifetimeSeconds":60})");
  // Workgroup a leads to connection c1, so the file written for workgroup b plays no part. With a
  // lifetime of 60 seconds neither provider leaves anything for the next one, and the count goes
  // from 2 to 4.
  auto short_lived = Settings({{"VintrelCredentialsCache", "1"}, {"Workgroup", "a"}});
  VintrelIamCredentialsProvider(*short_lived).GetNVXCredentials();
  VintrelIamCredentialsProvider(*short_lived).GetNVXCredentials();
  EXPECT_EQ(Count("getConnection"), 4);
}

// Returns a given token and counts how often it is asked. The provider takes ownership of the
// source, so the count goes through a pointer to an integer that the test can still read. That
// integer must outlive the provider.
class FixedToken : public SsoAccessTokenSource {
 public:
  explicit FixedToken(std::string token, int* calls) : token_(std::move(token)), calls_(calls) {}
  std::string GetSsoAccessToken() override {
    ++*calls_;
    return token_;
  }

 private:
  std::string token_;
  int* calls_;
};

// Shows the configuration the provider builds for its clients.
class InspectableBrowserProvider : public VintrelBrowserHvnCredentialsProvider {
 public:
  using VintrelBrowserHvnCredentialsProvider::BuildClientConfig;
  using VintrelBrowserHvnCredentialsProvider::VintrelBrowserHvnCredentialsProvider;
};

class VintrelBrowser : public VintrelProviders {
 protected:
  // Three layers, where the later one wins: the IAM defaults, the browser values, then extra. UID
  // and PWD are emptied so that the token is the only starting identity in the settings.
  std::unique_ptr<ConnectionSettings> BrowserSettings(const Pairs& extra = {}) {
    auto s = Settings({{"AuthenticationType", "VintrelBrowserHvn"},
                       {"UID", ""},
                       {"PWD", ""},
                       {"sso_oidc_start_url", "https://start.example/start"},
                       {"sso_oidc_region", "vr-east-1"}});
    for (const auto& [key, value] : extra) s->SetParameter(key, value);
    return s;
  }
  // Calls the constructor directly instead of BuildCredentialProvider, because that is where the
  // token source can be passed in.
  std::unique_ptr<InspectableBrowserProvider> Provider(const ConnectionSettings& settings, const std::string& token) {
    return std::make_unique<InspectableBrowserProvider>(settings, std::make_unique<FixedToken>(token, &token_calls_),
                                                        nullptr, nullptr);
  }
  int token_calls_ = 0;
};

// Follows one token through redeeming, connection lookup and cache file. The second request to the
// same provider must leave all three counts at 1.
TEST_F(VintrelBrowser, RedeemedTokenLeadsToTheConnectionCredentials) {
  auto settings = BrowserSettings({{"VintrelCredentialsCache", "1"}});
  LogCapture log;
  auto provider = Provider(*settings, "tok-1");
  const auto credentials = provider->GetNVXCredentials();
  EXPECT_EQ(credentials.GetNVXAccessKeyId().substr(0, 4), "ASIA");
  provider->GetNVXCredentials();
  EXPECT_EQ(token_calls_, 1);
  EXPECT_EQ(Count("redeem"), 1);
  EXPECT_EQ(Count("getConnection"), 1);
  // The Plexmark calls are signed by the redeemed role, not by the caller's key.
  for (const auto& r : Requests("/v2/domains/")) {
    // The getConnection count above guarantees that this loop has at least one request to look at.
    EXPECT_EQ(r.authorization.find(kVintrelAccessKey), std::string::npos);
  }

  // A later process with the same token reads the file and calls nothing.
  const auto again = Provider(*settings, "tok-1")->GetNVXCredentials();
  // An equal session token means the same credentials, not merely valid ones. The redeem count
  // stays at 1, so the file is found from the token alone, before it is redeemed.
  EXPECT_EQ(again.GetSessionToken(), credentials.GetSessionToken());
  EXPECT_EQ(Count("redeem"), 1);
  EXPECT_EQ(Count("getConnection"), 1);
  // A new token starts a new file.
  Provider(*settings, "tok-2")->GetNVXCredentials();
  EXPECT_EQ(Count("redeem"), 2);
  EXPECT_EQ(log.Count("tok-1"), 0u);
  EXPECT_EQ(log.Count("tok-2"), 0u);
  EXPECT_EQ(log.Count(credentials.GetNVXSecretKey()), 0u);
}

// The refusals come at two moments. A token without the needed scope fails only when credentials
// are requested, while bad settings already fail in the constructor, which is all that the last
// two lambdas run.
TEST_F(VintrelBrowser, RefusedTokenAndSettings) {
  EXPECT_EQ(ThrownMessage([&] { Provider(*BrowserSettings(), "tok-denied")->GetNVXCredentials(); }),
            "Could not authenticate the user");
  EXPECT_EQ(ThrownMessage([&] { Provider(*BrowserSettings({{"sso_oidc_start_url", ""}}), "tok-1"); }),
            "Required connection parameter is missing: sso_oidc_start_url");
  EXPECT_EQ(ThrownMessage([&] {
              Provider(*BrowserSettings({{"VintrelEndpointOverride", "http://127.0.0.1:1"}}), "tok-1");
            }),
            "[VINTREL] VintrelEndpointOverride must be a valid HTTPS URL");
}

// Empty and zero differ between the two timeouts. For the connect timeout both keep the client
// default. For the request timeout empty gives 10000 ms, but 0 is passed on as 0.
TEST_F(VintrelBrowser, ClientTimeouts) {
  struct Case {
    std::string connect, request;
    long long connect_ms, request_ms;
  };
  // Read from a fresh configuration instead of written as a number, so the test follows the
  // library's default.
  const long long default_connect = Nvx::Client::ClientConfiguration().connectTimeoutMs;
  for (const auto& c : std::vector<Case>{{"", "", default_connect, 10000},
                                         {"0", "0", default_connect, 0},
                                         {"2500", "7000", 2500, 7000}}) {
    auto provider = Provider(*BrowserSettings({{"ConnectionTimeout", c.connect}, {"RequestTimeout", c.request}}),
                             "tok-1");
    const auto config = provider->BuildClientConfig();
    EXPECT_EQ(config.connectTimeoutMs, c.connect_ms) << c.connect;
    EXPECT_EQ(config.requestTimeoutMs, c.request_ms) << c.request;
    EXPECT_EQ(config.region, "vr-east-1");
    EXPECT_EQ(config.endpointOverride, Emu().BaseUrl(true));
  }
}

}  // namespace
