// Single sign-on without a network: the workflow's settings checks, scopes and
// authorization URL; the access-token flow's choice between a held token, a
// refresh and the browser (a recording workflow and cache, a fixed clock); the
// provider's required settings and its cached role credentials.
#include <gtest/gtest.h>

#include <nvx/core/Nvx.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../query/log_capture.h"
#include "auth/browser_sso_oidc_credentials_provider.h"
#include "auth/nvxsso/nvx_sso_auth_code_workflow.h"
#include "auth/sso_oidc_auth_code_flow.h"
#include "auth_test_support.h"

namespace {

using namespace ombrel::testing;
using Clock = std::chrono::system_clock;

// Turns the outcome of a call into text so that a test can compare the whole message. A call that
// returns normally gives a marker text, so an expected error that never comes fails the comparison
// instead of passing silently.
std::string ThrownMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Complete, valid settings for a sign-in. The extra pairs are applied last, so they replace a
// default of the same key; an empty value is how the tests make a required setting missing.
std::unique_ptr<ConnectionSettings> SsoSettings(std::initializer_list<std::pair<std::string, std::string>> extra = {}) {
  auto settings = MakeSettings({{"sso_oidc_region", "us-east-1"},
                                {"sso_oidc_start_url", "https://portal.example/start"},
                                {"sso_oidc_account_id", "123456789012"},
                                {"sso_oidc_role_name", "Analyst"}});
  for (const auto& [key, value] : extra) settings->SetParameter(key, value);
  return settings;
}

const std::vector<std::string> kNoParameters;

// Endpoint resolution needs the SDK started.
class SdkSuite : public ::testing::Test {
 protected:
  // Runs once per suite, not once per test, and the same options object goes to both the start and
  // the shutdown.
  static void SetUpTestSuite() { Nvx::InitAPI(options_); }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(options_); }
  static inline Nvx::SDKOptions options_;
};
// These empty classes give each group of tests its own suite name. Each suite therefore starts and
// stops the SDK for itself.
class SsoWorkflowSettings : public SdkSuite {};
class BrowserSsoProvider : public SdkSuite {};

// A workflow whose protocol steps are recorded instead of sent.
class RecordingWorkflow : public NvxSsoAuthCodeWorkflow {
 public:
  // The null collaborators are acceptable here because the three steps that would talk to a
  // service or a browser are overridden below. The base class still checks the settings, so they
  // must be valid even for a recorder.
  explicit RecordingWorkflow(const ConnectionSettings& settings)
      : NvxSsoAuthCodeWorkflow(settings, kNoParameters, nullptr, nullptr, nullptr, nullptr) {}

  std::shared_ptr<TokenCacheEntry> FetchToken() override {
    ++fetches;
    return nextFetch;
  }
  // The call is recorded before the failure is thrown, so a refused refresh still counts in
  // refreshes. On success the client id and secret are carried over into the new entry, as a later
  // refresh needs them again.
  std::shared_ptr<TokenCacheEntry> RefreshToken(const std::string& refreshToken, const std::string& clientId,
                                                const std::string& clientSecret) override {
    refreshes.push_back({refreshToken, clientId, clientSecret});
    if (refreshFails) throw std::runtime_error("Failed to refresh access token: refused");
    return std::make_shared<TokenCacheEntry>("refreshed", "r2", Clock::now() + std::chrono::hours(1), clientId,
                                             clientSecret);
  }
  // The access token is recorded to show which token was exchanged and how often. The keys are
  // fixed and last an hour, far enough from expiry to be cached.
  Nvx::Auth::NVXCredentials ObtainCredentials(const std::string& accessToken) override {
    exchanged.push_back(accessToken);
    return Nvx::Auth::NVXCredentials("AK", "SK", "ST", Nvx::Utils::DateTime(Clock::now() + std::chrono::hours(1)));
  }

  int fetches = 0;
  std::vector<std::vector<std::string>> refreshes;
  std::vector<std::string> exchanged;
  bool refreshFails = false;
  // What the browser step hands out. Tests replace it to play an empty token or a null result, and
  // read its expiration to place the clock exactly.
  std::shared_ptr<TokenCacheEntry> nextFetch =
      std::make_shared<TokenCacheEntry>("browser", "r1", Clock::now() + std::chrono::hours(1), "cid", "secret");
};

// A token cache file held in memory.
class MemoryFileCache : public FileCache {
 public:
  // The references point at the fixture's members, so an entry and the save count outlive the
  // cache object. The factory can then build a fresh cache at any time and still find what an
  // earlier one stored.
  MemoryFileCache(const ConnectionSettings& settings, std::shared_ptr<TokenCacheEntry>& stored, int& saves)
      : FileCache(settings, {}, "_test", {}), stored_(stored), saves_(saves) {}
  std::shared_ptr<TokenCacheEntry> LoadTokenEntry() override { return stored_; }
  void SaveTokenEntry(std::shared_ptr<TokenCacheEntry> entry) override {
    stored_ = std::move(entry);
    ++saves_;
  }

 private:
  std::shared_ptr<TokenCacheEntry>& stored_;
  int& saves_;
};

// Scopes from the setting are split at commas and trimmed, and a duplicate stays in the list. A
// list passed to the constructor wins over the setting, and its empty items are dropped.
TEST_F(SsoWorkflowSettings, ScopesFromTheSettingOrTheProvider) {
  auto settings = SsoSettings({{"sso_oidc_scopes", " sso:account:access, openid ,openid"}});
  NvxSsoAuthCodeWorkflow fromSetting(*settings, kNoParameters);
  EXPECT_EQ(fromSetting.GetScopes(), (std::vector<std::string>{"sso:account:access", "openid", "openid"}));

  NvxSsoAuthCodeWorkflow fromProvider(*settings, kNoParameters, {"a", "", "b"});
  EXPECT_EQ(fromProvider.GetScopes(), (std::vector<std::string>{"a", "b"}));

  auto plain = SsoSettings({{"sso_oidc_scopes", "openid"}, {"listen_port", "5000"}});
  NvxSsoAuthCodeWorkflow workflow(*plain, kNoParameters);
  EXPECT_EQ(workflow.GetRedirectUri(), "http://127.0.0.1:5000/oauth/callback");
  const std::string url = workflow.BuildAuthorizationUrl("cid", "chal", "st");
  // The setting names only openid, yet the URL asks for sso:account:access in front of it. The
  // parameters come in alphabetical order and their values are percent-encoded, with a space as
  // %20 and not as a plus sign.
  EXPECT_EQ(url, workflow.GetAuthorizationEndpoint() +
                     "?client_id=cid&code_challenge=chal&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1"
                     "%3A5000%2Foauth%2Fcallback&response_type=code&scope=sso%3Aaccount%3Aaccess%20openid&state=st");
}

TEST_F(SsoWorkflowSettings, EndpointsAndTheirRefusals) {
  auto defaults = SsoSettings();
  NvxSsoAuthCodeWorkflow resolved(*defaults, kNoParameters);
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // host is left to the SDK's endpoint rules.
  EXPECT_EQ(resolved.GetAuthorizationEndpoint().rfind("https://oidc.us-east-1.", 0), 0u)
      << resolved.GetAuthorizationEndpoint();
  EXPECT_EQ(resolved.GetRedirectUri(), "http://127.0.0.1:7890/oauth/callback");

  auto overridden = SsoSettings({{"SSOOIDCEndpointOverride", "https://127.0.0.1:9/sso"}});
  // The override keeps its own path, and /authorize is appended to it.
  EXPECT_EQ(NvxSsoAuthCodeWorkflow(*overridden, kNoParameters).GetAuthorizationEndpoint(),
            "https://127.0.0.1:9/sso/authorize");

  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    std::string message;
  };
  // Each case breaks one setting of an otherwise valid set. The message must end with the refused
  // value, which leaves nothing after the colon when the setting is empty.
  const std::vector<Case> cases = {
      {{{"sso_oidc_start_url", ""}}, "Invalid Start URL: "},
      {{{"sso_oidc_start_url", "http://portal.example/start"}}, "Invalid Start URL: http://portal.example/start"},
      {{{"SSOOIDCEndpointOverride", "http://127.0.0.1:9"}}, "Invalid SSO OIDC endpoint: http://127.0.0.1:9"},
      {{{"SSOEndpointOverride", "ftp://x"}}, "Invalid SSO endpoint: ftp://x"},
      {{{"sso_oidc_region", ""}}, "Failed to resolve SSO OIDC endpoint for region: "},
  };
  for (const auto& c : cases) {
    auto settings = SsoSettings();
    for (const auto& [key, value] : c.settings) settings->SetParameter(key, value);
    EXPECT_EQ(ThrownMessage([&] { NvxSsoAuthCodeWorkflow workflow(*settings, kNoParameters); }), c.message);
  }
}

class SsoFlow : public SdkSuite {
 protected:
  // Builds the flow under test around a recorder. The flow takes ownership of the workflow, so
  // recorder is valid only as long as the returned flow lives. Without the disk cache the factory
  // is null, and the token is held in memory only.
  std::unique_ptr<SsoOidcAuthCodeFlow> MakeFlow(bool diskCache) {
    auto workflow = std::make_unique<RecordingWorkflow>(*settings);
    recorder = workflow.get();
    SsoOidcAuthCodeFlow::CacheFactory factory = [this] {
      return std::make_unique<MemoryFileCache>(*settings, stored, saves);
    };
    return std::make_unique<SsoOidcAuthCodeFlow>(*settings, kNoParameters, "_test", diskCache, std::move(workflow),
                                                 diskCache ? factory : nullptr);
  }
  // The lifetime is counted from the fixed clock, so the flow sees exactly the seconds given here,
  // however slowly the test runs.
  std::shared_ptr<TokenCacheEntry> Entry(std::chrono::seconds left, const std::string& refresh = "r0") {
    return std::make_shared<TokenCacheEntry>("held", refresh, clock.Get() + left, "cid0", "secret0");
  }

  FixedClock clock{WholeSecondsFromNow(0)};
  std::unique_ptr<ConnectionSettings> settings = SsoSettings();
  RecordingWorkflow* recorder = nullptr;
  std::shared_ptr<TokenCacheEntry> stored;
  int saves = 0;
};

// The margin is inclusive: with 180 seconds left the token is still handed out, with 179 it is
// refreshed. The refresh must use the refresh token and client of the entry the browser step
// returned.
TEST_F(SsoFlow, MemoryTokenIsReusedUntil180SecondsRemain) {
  auto flow = MakeFlow(false);
  EXPECT_EQ(flow->GetSsoAccessToken(), "browser");
  clock.Set(recorder->nextFetch->expiration - std::chrono::seconds(180));
  EXPECT_EQ(flow->GetSsoAccessToken(), "browser");
  EXPECT_EQ(recorder->fetches, 1);
  clock.Set(recorder->nextFetch->expiration - std::chrono::seconds(179));
  EXPECT_EQ(flow->GetSsoAccessToken(), "refreshed");
  EXPECT_EQ(recorder->refreshes, (std::vector<std::vector<std::string>>{{"r1", "cid", "secret"}}));
}

TEST_F(SsoFlow, DiskEntryDecidesAndIsWrittenBack) {
  auto flow = MakeFlow(true);
  stored = Entry(std::chrono::minutes(10));
  EXPECT_EQ(flow->GetSsoAccessToken(), "held");
  EXPECT_EQ(recorder->fetches + static_cast<int>(recorder->refreshes.size()), 0);
  // Even a token that was only read from the cache and found good is saved again.
  EXPECT_EQ(saves, 1);

  // The token returned a moment ago still had 600 seconds under the fixed clock. Getting
  // "refreshed" now shows that the stored entry decides, and not a copy from the earlier call.
  stored = Entry(std::chrono::seconds(179));
  EXPECT_EQ(flow->GetSsoAccessToken(), "refreshed");
  EXPECT_EQ(recorder->refreshes, (std::vector<std::vector<std::string>>{{"r0", "cid0", "secret0"}}));
  EXPECT_EQ(stored->token, "refreshed");
  EXPECT_EQ(stored->clientSecret, "secret0");
}

TEST_F(SsoFlow, RefusedOrImpossibleRefreshRunsTheBrowser) {
  LogCapture log;
  auto flow = MakeFlow(true);
  recorder->refreshFails = true;
  // Ten seconds are inside the margin, so a refresh is tried first. Its failure is logged rather
  // than passed on, and the browser step follows.
  stored = Entry(std::chrono::seconds(10));
  EXPECT_EQ(flow->GetSsoAccessToken(), "browser");
  EXPECT_EQ(recorder->fetches, 1);
  EXPECT_NE(log.Text().find("[SSO_OIDC_FLOW] Refresh failed: Failed to refresh access token: refused"),
            std::string::npos);

  // The first call saved the browser's token, so a stale entry has to be stored again. This one
  // has no refresh token; the count of refreshes staying at 1 shows that none was even attempted.
  stored = Entry(std::chrono::seconds(10), "");
  EXPECT_EQ(flow->GetSsoAccessToken(), "browser");
  EXPECT_EQ(recorder->fetches, 2);
  EXPECT_EQ(recorder->refreshes.size(), 1u);
}

// An empty token and a null entry are told apart by their messages. Neither may reach the cache,
// because a saved empty entry would be picked up by the next connection.
TEST_F(SsoFlow, NoTokenIsAnErrorAndNeverCached) {
  auto flow = MakeFlow(true);
  recorder->nextFetch = std::make_shared<TokenCacheEntry>("", "r", Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(ThrownMessage([&] { flow->GetSsoAccessToken(); }), "SSO token is empty, authentication failed");
  EXPECT_EQ(saves, 0);
  recorder->nextFetch = nullptr;
  EXPECT_EQ(ThrownMessage([&] { flow->GetSsoAccessToken(); }),
            "Failed to obtain SSO token, authentication flow returned null");
  EXPECT_EQ(saves, 0);
}

TEST_F(BrowserSsoProvider, RequiredSettingsInOrder) {
  auto noStart = SsoSettings({{"sso_oidc_start_url", ""}});
  EXPECT_EQ(ThrownMessage([&] { BrowserSSOOIDCCredentialsProvider provider(*noStart); }),
            "Required connection parameter is missing: sso_oidc_start_url");
  // With both settings missing the region is named, so it is checked before the start URL.
  auto neither = SsoSettings({{"sso_oidc_start_url", ""}, {"sso_oidc_region", ""}});
  EXPECT_EQ(ThrownMessage([&] { BrowserSSOOIDCCredentialsProvider provider(*neither); }),
            "Required connection parameter is missing: sso_oidc_region");
}

TEST_F(BrowserSsoProvider, RoleCredentialsAreCachedUntilTheyNearExpiry) {
  LogCapture log;
  auto settings = SsoSettings();
  auto workflow = std::make_unique<RecordingWorkflow>(*settings);
  RecordingWorkflow* recorder = workflow.get();
  BrowserSSOOIDCCredentialsProvider provider(*settings, std::move(workflow));
  EXPECT_EQ(provider.GetNVXCredentials().GetNVXAccessKeyId(), "AK");
  EXPECT_EQ(provider.GetNVXCredentials().GetNVXAccessKeyId(), "AK");
  // Two calls, but one exchange and one sign-in: the second call is answered from the credentials
  // the provider holds. The exchange must have been made with the token from the browser step.
  EXPECT_EQ(recorder->exchanged, std::vector<std::string>{"browser"});
  EXPECT_EQ(recorder->fetches, 1);
  EXPECT_NE(log.Text().find("[BROWSER_SSO_OIDC] Using cached NVX credentials"), std::string::npos);
}

TEST_F(BrowserSsoProvider, ConcurrentCallersShareOneSignIn) {
  auto settings = SsoSettings();
  auto workflow = std::make_unique<RecordingWorkflow>(*settings);
  RecordingWorkflow* recorder = workflow.get();
  BrowserSSOOIDCCredentialsProvider provider(*settings, std::move(workflow));
  std::vector<std::thread> threads;
  std::vector<std::string> keys(8);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread writes an element of its own, and the vector already has its full size, so the
    // results need no lock.
    threads.emplace_back([&, i] { keys[i] = provider.GetNVXCredentials().GetNVXAccessKeyId(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(keys, std::vector<std::string>(8, "AK"));
  // The recorder's counters are plain, not atomic. The test therefore relies on the provider
  // letting one caller at a time run the sign-in while the others wait for its result.
  EXPECT_EQ(recorder->fetches, 1);
  EXPECT_EQ(recorder->exchanged.size(), 1u);
}

}  // namespace
