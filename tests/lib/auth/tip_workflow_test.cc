// Trusted identity propagation: the request bodies of the SSO OIDC, identity-
// admin and query-service operations; the providers' settings checks; and the
// workflow against the emulator: the 180-second margin of the ID token held in
// memory (under a fixed clock), an ID token in memory never serving another
// JWT, and a tag listing that repeats its NextToken.
#include <gtest/gtest.h>

#include <nvx/core/Nvx.h>
#include <nvx/ssoadmin/SSOAdminClient.h>
#include <nvx/ssooidc/SSOOIDCClient.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "OmbrelLocal.h"
#include "auth/jwt_tip_credentials_provider.h"
#include "auth/jwt_token_util.h"
#include "auth/oidc_hvn_workflow.h"
#include "auth_test_support.h"
#include "client/ombrel_model.h"
#include "TempFolder.h"

namespace {

using namespace ombrel::testing;
using OmbrelTest::OmbrelLocal;

const std::string kAppRole = "urx:nvx:iam::123456789012:role/TipApplication";
const std::string kAccessRole = "urx:nvx:iam::123456789012:role/TipAccess";
const std::string kWorkgroup = "urx:nvx:ombrel:us-east-1:123456789012:workgroup/primary";
// The constants form a chain in the emulator's setup: a tag of the work group names this
// application, and a tag of the application names the access role.
const std::string kApplication = "urx:nvx:sso::123456789012:application/ssoins-1/apl-1";

// Gives the message of the exception or a marker text when the call returns, so a comparison also
// fails when the expected error never comes.
std::string ThrownMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// The payload keeps one fixed member order whatever the order of the setter calls, and a member
// that was never set is left out altogether, not written as null or empty.
TEST(TipOperations, RequestBodiesCarryOnlyTheSetMembersInOrder) {
  Nvx::SSOOIDC::Model::CreateTokenWithIAMRequest bearer;
  bearer.SetClientId("app");
  bearer.SetGrantType(OidcHvnWorkflow::GRANT_TYPE());
  bearer.SetAssertion("a.b.c");
  EXPECT_EQ(bearer.SerializePayload(),
            R"({"clientId":"app","grantType":"urn:ietf:params:oauth:grant-type:jwt-bearer","assertion":"a.b.c"})");

  Nvx::SSOOIDC::Model::CreateTokenWithIAMRequest refresh;
  // The requested token type is set first here but is written last, which shows that the order
  // comes from the serializer.
  refresh.SetRequestedTokenType(OidcHvnWorkflow::REFRESH_TOKEN_REQUESTED_TYPE());
  refresh.SetRefreshToken("r1");
  refresh.SetGrantType(OidcHvnWorkflow::REFRESH_TOKEN_GRANT_TYPE);
  refresh.SetClientId("app");
  EXPECT_EQ(refresh.SerializePayload(),
            R"({"clientId":"app","grantType":"refresh_token","refreshToken":"r1",)"
            R"("requestedTokenType":"urn:ietf:params:oauth:token-type:refresh_token"})");

  Nvx::SSOOIDC::Model::CreateTokenWithIAMRequest all;
  all.SetCodeVerifier("v");
  all.SetScope({"s1", "s2"});
  all.SetCode("c");
  all.SetRedirectUri("http://127.0.0.1:1/cb");
  EXPECT_EQ(all.SerializePayload(),
            R"({"code":"c","scope":["s1","s2"],"redirectUri":"http://127.0.0.1:1/cb","codeVerifier":"v"})");

  // The two services spell the same member differently: ResourceUrx here, ResourceURX in the query
  // service below. Member names in JSON are case-sensitive, so the two requests can't share a
  // serializer.
  Nvx::SSOAdmin::Model::ListTagsForResourceRequest admin;
  admin.SetNextToken("n");
  admin.SetResourceUrx("app");
  EXPECT_EQ(admin.SerializePayload(), R"({"ResourceUrx":"app","NextToken":"n"})");

  Nvx::Ombrel::Model::ListTagsForResourceRequest query;
  query.SetResourceURX("wg");
  EXPECT_EQ(query.SerializePayload(), R"({"ResourceURX":"wg"})");
  EXPECT_EQ(query.GetTarget(), "NorvexOmbrel.ListTagsForResource");
}

// Missing members must read as empty text or an empty list and must not throw, since replies leave
// optional members out. The workflow can then test a value for emptiness instead of asking whether
// it was there.
TEST(TipOperations, ResultsReadTheirMembersAndAbsentOnesAsEmpty) {
  Nvx::Utils::Json::JsonValue json(
      R"({"idToken":"i","refreshToken":"r","expiresIn":60,"scope":["a"],"nvxAdditionalDetails":{"k":1}})");
  const Nvx::SSOOIDC::Model::CreateTokenWithIAMResult token(json.View());
  EXPECT_EQ(token.GetIdToken(), "i");
  EXPECT_EQ(token.GetRefreshToken(), "r");
  EXPECT_EQ(token.GetExpiresIn(), 60);
  EXPECT_EQ(token.GetScope(), std::vector<std::string>{"a"});
  EXPECT_EQ(token.GetAccessToken(), "");
  // This member is an object of no fixed shape, so it is handed on as its JSON text.
  EXPECT_EQ(token.GetNvxAdditionalDetails(), R"({"k":1})");

  Nvx::Utils::Json::JsonValue page(R"({"Tags":[{"Key":"k1","Value":"v1"},{"Key":"k2"}],"NextToken":"2"})");
  const Nvx::SSOAdmin::Model::ListTagsForResourceResult admin(page.View());
  ASSERT_EQ(admin.GetTags().size(), 2u);
  EXPECT_EQ(admin.GetTags()[0].value, "v1");
  // A tag without a Value stays in the list with an empty value, so the number of tags still
  // matches the reply.
  EXPECT_EQ(admin.GetTags()[1].value, "");
  EXPECT_EQ(admin.GetNextToken(), "2");
  const Nvx::Ombrel::Model::ListTagsForResourceResult query(Nvx::Utils::Json::JsonValue("{}").View());
  EXPECT_TRUE(query.GetTags().empty());
  EXPECT_EQ(query.GetNextToken(), "");
}

// For each provider the required settings are dropped from a moving position onwards, and the
// first one dropped must be the one the message names. This fixes both the list of required
// settings and the order in which they are checked.
TEST(TipProviders, MissingSettingsAreNamedInTheirOrder) {
  struct Case {
    std::string type;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string missing;
  };
  const std::vector<std::pair<std::string, std::string>> full = {
      {"web_identity_token", "a.b.c"}, {"ApplicationRoleUrx", kAppRole}, {"WorkgroupUrx", kWorkgroup},
      {"role_session_name", "s"},      {"client_id", "c1"},             {"IdpWellKnownConfigurationUrl", "https://x/"}};
  const std::vector<std::pair<std::string, std::vector<std::string>>> orders = {
      {"JWT_TIP", {"web_identity_token", "ApplicationRoleUrx", "WorkgroupUrx", "role_session_name"}},
      {"BrowserOidcTip",
       {"client_id", "IdpWellKnownConfigurationUrl", "ApplicationRoleUrx", "WorkgroupUrx", "role_session_name"}}};
  for (const auto& [type, order] : orders) {
    for (std::size_t drop = 0; drop < order.size(); ++drop) {
      // Two ways of being missing, never set and set to an empty text, must give the same message.
      for (const bool empty : {false, true}) {
        auto settings = MakeSettings({{"AuthenticationType", type}});
        for (const auto& [key, value] : full) {
          // Every key from the dropped one on is missing: the first is named.
          const auto at = std::find(order.begin(), order.end(), key);
          // For JWT_TIP with drop at 2, the token and the application role are set, while
          // WorkgroupUrx and role_session_name are missing, so WorkgroupUrx must be named. A key
          // outside this provider's order, such as client_id, is not found and so is still set.
          const bool dropped = at != order.end() && static_cast<std::size_t>(at - order.begin()) >= drop;
          if (!dropped) settings->SetParameter(key, value);
          else if (empty) settings->SetParameter(key, "");
        }
        const std::string message = ThrownMessage([&] {
          if (type == "JWT_TIP") JwtTipCredentialsProvider provider(*settings);
          else BrowserOidcTipCredentialsProvider provider(*settings);
        });
        EXPECT_EQ(message, "Required connection parameter is missing: " + order[drop]) << type << " " << drop;
      }
    }
  }
}

// An empty, zero or negative duration gives the default of 3600, and a positive one such as 900 is
// taken as it is.
TEST(TipProviders, DurationFallsBackTo3600) {
  for (const auto& [text, expected] : std::vector<std::pair<std::string, int>>{
           {"", 3600}, {"0", 3600}, {"-5", 3600}, {"900", 900}}) {
    auto settings = MakeSettings({{"duration", text}});
    OidcHvnWorkflow workflow(*settings, {});
    EXPECT_EQ(workflow.GetDuration(), expected) << text;
  }
}

class TipWorkflow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This has to be set before the SDK starts. The tests count the token calls the emulator
    // records, so a repeated request would change their results.
    setenv("NVX_MAX_ATTEMPTS", "1", 1);
    Nvx::InitAPI(options_);
  }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(options_); }
  static inline Nvx::SDKOptions options_;
  static OmbrelLocal& Emu() { return OmbrelLocal::Shared(); }

  void SetUp() override {
    // The emulator is shared by the tests, so its earlier requests and setup are cleared first.
    // The three Configure calls then describe the one chain that works.
    Emu().Reset();
    Emu().ConfigureOidc(R"({"clients":["c1"]})");
    Emu().ConfigureTkv("{\"roles\":[\"" + kAccessRole + "\"]}");
    // The workflow finds its way by tags: the work group's tag gives the application to ask for a
    // token, and the application's tag gives the role to assume with that token.
    Emu().ConfigureTip("{\"applications\":[\"" + kApplication + "\"],\"tags\":{\"" + kWorkgroup +
                      "\":[{\"Key\":\"OmbrelDriverOidcAppUrx\",\"Value\":\"" + kApplication + "\"}],\"" +
                      kApplication + "\":[{\"Key\":\"OmbrelDriverOidcAppAccessRoleUrx\",\"Value\":\"" + kAccessRole +
                      "\"}]}}");
    // The cached tokens are files under HOME. A new folder for each test keeps one test from
    // finding another's tokens, and keeps the real home folder untouched.
    homeFolder_ = std::make_unique<OmbrelTest::TempFolder>("tip-home-");
    home_ = homeFolder_->path();
    const char* old = std::getenv("HOME");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    oldHome_ = old ? old : "";
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", oldHome_.c_str(), 1);
    homeFolder_.reset();
  }

  // A JWT from the emulator for client c1, expiring expIn seconds from now; a negative number
  // gives one that has already expired. The expiry is taken from the real time, not from a
  // FixedClock.
  static std::string MintJwt(long long expIn) {
    const std::string body = "{\"aud\":\"c1\",\"exp\":" + std::to_string(std::time(nullptr) + expIn) + "}";
    const std::string reply = Emu().MintOidcJwt(body);
    Nvx::Utils::Json::JsonValue json(reply);
    return json.View().GetString("jwt");
  }

  std::unique_ptr<ConnectionSettings> Settings(const std::string& fileCache) {
    // The emulator plays all four services at one address, so the overrides share a URL. Its own
    // CA file goes into TrustedCerts for the same reason.
    const std::string endpoint = Emu().BaseUrl(true);
    return MakeSettings({{"NvxRegion", "us-east-1"},
                         {"ApplicationRoleUrx", kAppRole},
                         {"WorkgroupUrx", kWorkgroup},
                         {"role_session_name", "tip"},
                         {"JwtTipFileCache", fileCache},
                         {"TkvEndpointOverride", endpoint},
                         {"SSOOIDCEndpointOverride", endpoint},
                         {"SSOAdminEndpointOverride", endpoint},
                         {"EndpointOverride", endpoint},
                         {"TrustedCerts", Emu().CaFile()}});
  }

  // The grant types of the CreateTokenWithIAM calls so far, in order.
  static std::vector<std::string> TokenGrants() {
    Nvx::Utils::Json::JsonValue json(Emu().RequestsJson());
    std::vector<std::string> grants;
    const auto all = json.View().AsArray();
    for (std::size_t i = 0; i < all.GetLength(); ++i) {
      // The record holds every request the emulator received, including the role and tag calls, so
      // only those to the token path are counted.
      if (all[i].GetString("target") != "/token") continue;
      std::string body;
      const std::string hex = all[i].GetString("bodyHex");
      // Two hex digits make one byte, so "7b22" becomes the opening {\" of a JSON body.
      for (std::size_t j = 0; j + 1 < hex.size(); j += 2) body.push_back(static_cast<char>(std::stoi(hex.substr(j, 2), nullptr, 16)));
      grants.push_back(Nvx::Utils::Json::JsonValue(body).View().GetString("grantType"));
    }
    return grants;
  }

  std::vector<std::filesystem::path> HvnFiles() const {
    std::vector<std::filesystem::path> out;
    const auto dir = home_ / ".ombrel-odbc";
    // directory_iterator throws on a folder that doesn't exist, and before the first save there is
    // none. Its absence is a valid answer meaning no files.
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().string().find("_oidc_hvn") != std::string::npos) out.push_back(entry.path());
    }
    return out;
  }

  std::unique_ptr<OmbrelTest::TempFolder> homeFolder_;
  std::filesystem::path home_;
  std::string oldHome_;
};

TEST_F(TipWorkflow, MemoryIdTokenKeeps180SecondsAndServesOnlyItsJwt) {
  auto settings = Settings("1");
  OidcHvnWorkflow workflow(*settings, JwtTipCredentialsProvider::HASH_PARAMETERS());
  // The JWT is kept because the token in memory belongs to its exact text. Minting a second one
  // would start a new token exchange.
  const std::string jwt = MintJwt(3600);
  const auto first = workflow.ObtainCredentials(jwt);
  EXPECT_FALSE(first.GetNVXAccessKeyId().empty());
  const auto files = HvnFiles();
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0]);
  std::stringstream text;
  text << in.rdbuf();
  const Nvx::Utils::Json::JsonValue cached(text.str());
  // The exact expiry is read from the file the workflow just wrote, where it is held as text in
  // seconds. The clock can then be set one second to either side of the margin without guessing
  // how long the first call took.
  const long long exp = std::stoll(cached.View().GetString("expiration"));
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(exp));
  EXPECT_EQ(TokenGrants(), std::vector<std::string>{OidcHvnWorkflow::GRANT_TYPE()});

  FixedClock clock(expiry - std::chrono::seconds(181));
  workflow.ObtainCredentials(jwt);
  EXPECT_EQ(TokenGrants().size(), 1u) << "181 s ahead: the ID token in memory";

  // Another JWT, while the first one's ID token is still good: never that token.
  const std::string other = MintJwt(3000);
  workflow.ObtainCredentials(other);
  EXPECT_EQ(TokenGrants(), (std::vector<std::string>{OidcHvnWorkflow::GRANT_TYPE(), OidcHvnWorkflow::GRANT_TYPE()}));
  EXPECT_EQ(HvnFiles().size(), 2u);

  // 179 s ahead: the first JWT's file is as stale as memory, so its refresh token is used.
  clock.Set(expiry - std::chrono::seconds(179));
  workflow.ObtainCredentials(jwt);
  // Three grants in all: one for each JWT and now a refresh. The refresh token can only have come
  // from the first JWT's file, since the call in between was made for the other JWT.
  EXPECT_EQ(TokenGrants().back(), OidcHvnWorkflow::REFRESH_TOKEN_GRANT_TYPE);
  EXPECT_EQ(TokenGrants().size(), 3u);
}

// The value "true" doesn't switch the file cache on, whereas "1" in the test above does. Without
// it the grant is the JWT one, and no file appears under HOME.
TEST_F(TipWorkflow, FileCacheOffAlwaysUsesTheJwtGrantAndWritesNothing) {
  auto settings = Settings("true");
  OidcHvnWorkflow workflow(*settings, JwtTipCredentialsProvider::HASH_PARAMETERS());
  workflow.ObtainCredentials(MintJwt(3600));
  EXPECT_EQ(TokenGrants(), std::vector<std::string>{OidcHvnWorkflow::GRANT_TYPE()});
  EXPECT_TRUE(HvnFiles().empty());
}

TEST_F(TipWorkflow, TagPagesThatRepeatTheirTokenEndTheListing) {
  // The rule answers each listing with the same page and the same NextToken. A loop that only
  // looked for an empty token would never end; the second page brings back the token just sent,
  // and that is reported as an error.
  Emu().AddRules(R"({"method":"POST","path":"/","nvzTarget":"NorvexOmbrel.ListTagsForResource","status":200,)"
                 R"("headers":{"content-type":"application/x-nvz-json-1.1"},)"
                 R"("body":"{\"Tags\":[{\"Key\":\"x\",\"Value\":\"y\"}],\"NextToken\":\"same\"}"})");
  auto settings = Settings("");
  OidcHvnWorkflow workflow(*settings, {});
  EXPECT_EQ(ThrownMessage([&] { workflow.ObtainCredentials(MintJwt(3600)); }),
            "Failed to list tags for resource: repeated NextToken");
}

// The steps are broken one after the other, from the first to the last, and each message must show
// where the workflow stopped. A fresh JWT is minted for the later cases so that the first step
// passes again.
TEST_F(TipWorkflow, FailuresNameTheirStep) {
  auto settings = Settings("");
  OidcHvnWorkflow workflow(*settings, {});
  const std::string expired = MintJwt(-60);
  const std::string message = ThrownMessage([&] { workflow.ObtainCredentials(expired); });
  EXPECT_EQ(message.rfind("InvalidIdentityToken: ", 0), 0u) << message;
  EXPECT_NE(message.find(" (HTTP response code: 400)"), std::string::npos) << message;

  // With no application registered, the JWT is still accepted and the failure moves on to the
  // token request.
  Emu().ConfigureTip(R"({"applications":[]})");
  const std::string refused = ThrownMessage([&] { workflow.ObtainCredentials(MintJwt(3600)); });
  EXPECT_EQ(refused.rfind("Failed to create HVN token: InvalidClientException, ", 0), 0u) << refused;

  // Now the application is back, so the token request succeeds, but no role may be assumed any
  // more. That leaves the last step, which uses the identity-enhanced credentials, to fail.
  Emu().ConfigureTkv(R"({"roles":[]})");
  Emu().ConfigureTip("{\"applications\":[\"" + kApplication + "\"]}");
  const std::string denied = ThrownMessage([&] { workflow.ObtainCredentials(MintJwt(3600)); });
  EXPECT_EQ(denied.rfind("Failed to assume role with identity enhanced credentials: Not authorized", 0), 0u)
      << denied;
}

}  // namespace
