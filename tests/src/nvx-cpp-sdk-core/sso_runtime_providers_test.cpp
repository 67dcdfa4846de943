// Single sign-on (token cache, token refresh, role credentials), the token-service web-identity
// client and the providers that wait on a runtime credentials provider.

#include "EmulatorRequests.h"
#include "OmbrelLocal.h"
#include "ProfileTestSupport.h"
#include "PythonOracle.h"
#include "TestLogSystem.h"

#include <nvx/core/Nvx.h>
#include <nvx/core/auth/CrtCredentialsProvider.h>
#include <nvx/core/auth/NVXCredentialsProviderChain.h>
#include <nvx/core/auth/ProfileCredentialsProvider.h>
#include <nvx/core/auth/SSOBearerTokenProvider.h>
#include <nvx/core/auth/SSOCredentialsProvider.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/internal/SSOCredentialsClient.h>
#include <nvx/core/internal/TkvCredentialsClient.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/crt/auth/Credentials.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "TempFolder.h"

using Nvx::Auth::CrtCredentialsProvider;
using Nvx::Auth::NVXBearerToken;
using Nvx::Auth::NVXCredentials;
using Nvx::Auth::SSOBearerTokenProvider;
using Nvx::Auth::SSOCredentialsProvider;
using Nvx::Client::UserAgentFeature;
using Nvx::Internal::SSOCredentialsClient;
using Nvx::Utils::DateTime;
using NvxTest::ScopedCapture;
using NvxTest::ScopedEnv;

namespace {

constexpr char kSessionName[] = "my-sso";

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string Iso(const DateTime& time) { return time.ToGmtString(Nvx::Utils::DateFormat::ISO_8601); }

// python3's own digest of a text, as 40 lower-case hex digits.
std::string Sha1Hex(const std::string& text) {
  NvxTest::PythonScript script("import hashlib,sys\nprint(hashlib.sha1(sys.argv[1].encode()).hexdigest(), end='')\n");
  return script.Run("'" + text + "'");
}

size_t CountRequests(const char* method, const std::string& pathPrefix) {
  size_t count = 0;
  for (const auto& r : NvxTest::Requests()) {
    if (r.method == method && r.target.rfind(pathPrefix, 0) == 0) ++count;
  }
  return count;
}

// Everything under the sign-on tests: the shared files in a temporary folder, and clients that reach
// the emulator's HTTPS listener through its CONNECT proxy, trusting its test CA.
class SsoFixture : public NvxTest::EmulatorTest {
 protected:
  static void SetUpTestSuite() {
    EmulatorTest::SetUpTestSuite();
    Nvx::InitAPI(Options());
  }
  static void TearDownTestSuite() {
    Nvx::ShutdownAPI(Options());
    EmulatorTest::TearDownTestSuite();
  }
  static Nvx::SDKOptions& Options() {
    static Nvx::SDKOptions o;
    return o;
  }

  SsoFixture() : m_env({{"NVX_PROFILE", nullptr}, {"NVX_DEFAULT_PROFILE", nullptr}}) {
    std::filesystem::create_directories(m_files.dir / "sso/cache");
  }

  std::shared_ptr<Nvx::Client::ClientConfiguration> ProxiedConfiguration() const {
    auto config = std::make_shared<Nvx::Client::ClientConfiguration>();
    config->region = "us-east-1";
    config->scheme = Nvx::Http::Scheme::HTTPS;
    config->proxyHost = "127.0.0.1";
    config->proxyPort = static_cast<unsigned>(Emu().HttpPort());
    config->caFile = Emu().CaFile();
    config->connectTimeoutMs = 5000;
    config->requestTimeoutMs = 5000;
    return config;
  }

  void WriteConfig(const std::string& text) {
    NvxTest::WriteTextFile(m_files.ConfigFile(), text);
    Nvx::Config::ReloadCachedConfigFile();
  }
  void SessionProfile() {
    WriteConfig(std::string("[default]\nsso_session = ") + kSessionName +
                "\nsso_account_id = 111122223333\nsso_role_name = reader\n[sso-session " + kSessionName +
                "]\nsso_region = us-east-1\nsso_start_url = https://start.example/start\n");
  }
  std::string SessionCacheFile() const { return m_files.dir / ("sso/cache/" + Sha1Hex(kSessionName) + ".json"); }

  // A cache file as the sign-in tool writes it, with a member of its own.
  void WriteSessionCache(const std::string& accessToken, const DateTime& expiresAt, const std::string& refreshToken) {
    NvxTest::WriteTextFile(SessionCacheFile(),
                           "{\"startUrl\":\"https://start.example/start\",\"region\":\"us-east-1\",\"accessToken\":" +
                               Quote(accessToken) + ",\"expiresAt\":" + Quote(Iso(expiresAt)) +
                               ",\"clientId\":\"client-1\",\"clientSecret\":\"secret-1\",\"refreshToken\":" +
                               Quote(refreshToken) + ",\"registrationExpiresAt\":\"2999-01-01T00:00:00Z\"," +
                               "\"toolVersion\":\"7\"}");
  }
  void IssueAccessToken(const std::string& token) {
    Emu().ConfigureCredentials("{\"ssoAccessTokens\":[" + Quote(token) + "]}");
  }
  void GrantRefresh(const std::string& refreshToken) {
    Emu().ConfigureCredentials("{\"ssoGrants\":[{\"refreshToken\":" + Quote(refreshToken) +
                               ",\"clientId\":\"client-1\",\"clientSecret\":\"secret-1\"}]}");
  }

  NvxTest::SharedProfileFiles m_files;
  ScopedEnv m_env;
};

}  // namespace

TEST_F(SsoFixture, PortalClientEndpointsAndRoleCredentials) {
  const auto config = ProxiedConfiguration();
  SSOCredentialsClient china(*config, Nvx::Http::Scheme::HTTPS, "cn-north-1");
  EXPECT_EQ("https://portal.sso.cn-north-1.nvx-cloud.invalid.cn/federation/credentials", china.GetEndpoint());
  EXPECT_EQ("https://oidc.cn-north-1.nvx-cloud.invalid.cn/token", china.GetOidcEndpoint());
  SSOCredentialsClient plain(*config, Nvx::Http::Scheme::HTTP, "eu-west-1");
  EXPECT_EQ("http://oidc.eu-west-1.nvx-cloud.invalid/token", plain.GetOidcEndpoint());

  IssueAccessToken("AT-1");
  SSOCredentialsClient client(*config, Nvx::Http::Scheme::HTTPS, "us-east-1");
  SSOCredentialsClient::SSOGetRoleCredentialsRequest request{"1111 2222/3", "role+x", "AT-1"};
  const NVXCredentials credentials = client.GetSSOCredentials(request).creds;
  ASSERT_FALSE(credentials.IsEmpty());
  EXPECT_FALSE(credentials.GetNVXSecretKey().empty());
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  EXPECT_EQ("1111 2222/3", credentials.GetAccountId());
  EXPECT_TRUE(credentials.GetUserAgentFeatures().empty());
  // The expiration is milliseconds: about an hour from now, not decades ahead.
  const int64_t ahead = credentials.GetExpiration() - DateTime::Now();
  EXPECT_GT(ahead, 3000 * 1000);
  EXPECT_LT(ahead, 3700 * 1000);
  bool seen = false;
  for (const auto& r : NvxTest::Requests()) {
    if (r.method != "GET" || r.target.rfind("/federation/credentials", 0) != 0) continue;
    seen = true;
    EXPECT_EQ("/federation/credentials?account_id=1111%202222%2F3&role_name=role%2Bx", r.target);
    EXPECT_EQ("AT-1", r.Header("x-nvz-sso_bearer_token").value_or(""));
  }
  EXPECT_TRUE(seen);

  // A token the portal does not know: empty credentials.
  request.m_accessToken = "AT-unknown";
  EXPECT_TRUE(client.GetSSOCredentials(request).creds.IsEmpty());
}

TEST_F(SsoFixture, UnparsableRoleAnswerIsLoggedBySizeOnly) {
  Emu().AddRules(R"([{"listener":"https","method":"GET","path":"/federation/credentials","status":200,)"
                 R"("body":"secretAccessKey=SHOULD-NOT-APPEAR"}])");
  ScopedCapture capture;
  SSOCredentialsClient client(*ProxiedConfiguration(), Nvx::Http::Scheme::HTTPS, "us-east-1");
  EXPECT_TRUE(client.GetSSOCredentials({"1", "r", "AT"}).creds.IsEmpty());
  EXPECT_TRUE((*capture).Contains("Failed to load credential from running. Error: <33 bytes>"));
  EXPECT_FALSE((*capture).Contains("SHOULD-NOT-APPEAR"));
}

TEST_F(SsoFixture, CreateTokenSendsOnlyTheNonEmptyMembers) {
  GrantRefresh("R-1");
  SSOCredentialsClient client(*ProxiedConfiguration(), Nvx::Http::Scheme::HTTPS, "us-east-1");
  const auto result = client.CreateToken({"client-1", "secret-1", "refresh_token", "R-1"});
  EXPECT_FALSE(result.accessToken.empty());
  EXPECT_FALSE(result.refreshToken.empty());
  EXPECT_EQ("Bearer", result.tokenType);
  EXPECT_EQ(3600u, result.expiresIn);
  // The emulator refuses a grant it does not hold; the body then lacks the secret.
  const auto refused = client.CreateToken({"client-1", "", "refresh_token", "R-unknown"});
  EXPECT_TRUE(refused.accessToken.empty());
  EXPECT_EQ(0u, refused.expiresIn);

  std::vector<std::string> bodies;
  for (const auto& r : NvxTest::Requests()) {
    if (r.method == "POST" && r.target == "/token") {
      bodies.push_back(r.body);
      EXPECT_EQ("application/json", r.Header("content-type").value_or(""));
    }
  }
  ASSERT_EQ(2u, bodies.size());
  NvxTest::PythonScript keys("import json,sys\nprint(','.join(json.loads(sys.stdin.read()).keys()), end='')\n");
  const OmbrelTest::TempFolder folder("nvx_sso_body_");
  const auto keysOf = [&keys, &folder](const std::string& body) {
    const std::string path = (folder / "body.json").string();
    NvxTest::WriteTextFile(path, body);
    return keys.Run("< '" + path + "'");
  };
  EXPECT_EQ("clientId,clientSecret,grantType,refreshToken", keysOf(bodies[0]));
  EXPECT_EQ("clientId,grantType,refreshToken", keysOf(bodies[1]));
}

TEST_F(SsoFixture, BearerTokenWithTwentyMinutesLeftIsHandedOutWithoutRequests) {
  SessionProfile();
  const DateTime expiresAt = DateTime::Now() + std::chrono::minutes(20);
  WriteSessionCache("AT-20", expiresAt, "R-20");
  SSOBearerTokenProvider provider("default", ProxiedConfiguration());
  for (int i = 0; i < 3; ++i) {
    const NVXBearerToken token = provider.GetNVXBearerToken();
    EXPECT_EQ("AT-20", token.GetToken());
    EXPECT_EQ(Iso(expiresAt), Iso(token.GetExpiration()));
  }
  EXPECT_EQ(0u, CountRequests("POST", "/token"));
}

TEST_F(SsoFixture, BearerTokenNearExpiryIsRefreshedAndTheFileReplaced) {
  SessionProfile();
  WriteSessionCache("AT-old", DateTime::Now() + std::chrono::minutes(5), "R-old");
  GrantRefresh("R-old");
  SSOBearerTokenProvider provider("default", ProxiedConfiguration());
  const NVXBearerToken token = provider.GetNVXBearerToken();
  ASSERT_FALSE(token.IsEmpty());
  EXPECT_NE("AT-old", token.GetToken());
  EXPECT_GT(token.GetExpiration() - DateTime::Now(), 3500 * 1000);
  EXPECT_EQ(1u, CountRequests("POST", "/token"));

  struct stat st {};
  ASSERT_EQ(0, stat(SessionCacheFile().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const Nvx::Utils::Json::JsonValue file(NvxTest::ReadTextFile(SessionCacheFile()));
  ASSERT_TRUE(file.WasParseSuccessful());
  EXPECT_EQ(token.GetToken(), file.View().GetString("accessToken"));
  EXPECT_NE("R-old", file.View().GetString("refreshToken"));
  EXPECT_EQ("secret-1", file.View().GetString("clientSecret"));
  EXPECT_EQ("7", file.View().GetString("toolVersion"));
  EXPECT_EQ("2999-01-01T00:00:00Z", file.View().GetString("registrationExpiresAt"));
  // No temporary file is left beside it.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_files.dir / "sso/cache")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(1u, entries);
}

TEST_F(SsoFixture, FailedRefreshWritesNothingAndWaitsBeforeTryingAgain) {
  SessionProfile();
  WriteSessionCache("AT-old", DateTime::Now() + std::chrono::minutes(5), "R-old");
  const std::string before = NvxTest::ReadTextFile(SessionCacheFile());
  Emu().AddRules(R"([{"listener":"https","method":"POST","path":"/token","status":503,"body":"{}"}])");
  ScopedCapture capture;
  SSOBearerTokenProvider provider("default", ProxiedConfiguration());
  EXPECT_EQ("AT-old", provider.GetNVXBearerToken().GetToken());
  const size_t attempts = CountRequests("POST", "/token");
  EXPECT_GE(attempts, 1u);
  EXPECT_EQ(before, NvxTest::ReadTextFile(SessionCacheFile()));
  // Within 30 seconds of the attempt the old token is handed out without another one.
  EXPECT_EQ("AT-old", provider.GetNVXBearerToken().GetToken());
  EXPECT_EQ(attempts, CountRequests("POST", "/token"));
  EXPECT_FALSE((*capture).Contains("secret-1"));
  EXPECT_FALSE((*capture).Contains("R-old"));
  EXPECT_FALSE((*capture).Contains("AT-old"));
}

TEST_F(SsoFixture, ExpiredTokenOrMissingSessionGiveNoToken) {
  SessionProfile();
  WriteSessionCache("AT-gone", DateTime::Now() - std::chrono::hours(1), "R-unknown");
  {
    ScopedCapture capture;
    SSOBearerTokenProvider provider("default", ProxiedConfiguration());
    const NVXBearerToken token = provider.GetNVXBearerToken();
    EXPECT_TRUE(token.IsEmpty());
    EXPECT_EQ(DateTime(0.0), token.GetExpiration());
    EXPECT_TRUE((*capture).Contains("Cached Token is already expired at "));
    EXPECT_TRUE((*capture).Contains("SSOBearerTokenProvider is unable to provide a token"));
  }
  WriteConfig("[default]\nregion = us-east-1\n");
  ScopedCapture capture;
  Nvx::Auth::DefaultBearerTokenProviderChain chain;
  const NVXBearerToken none = chain.GetNVXBearerToken();
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(DateTime(0.0), none.GetExpiration());
  EXPECT_TRUE((*capture).Contains("SSOBearerTokenProvider set to use a profile default without a sso_session. "
                                  "Unable to load cached token."));
}

TEST_F(SsoFixture, NotJsonCacheFileIsRefused) {
  SessionProfile();
  NvxTest::WriteTextFile(SessionCacheFile(), "accessToken=AT");
  ScopedCapture capture;
  SSOBearerTokenProvider provider("default", ProxiedConfiguration());
  EXPECT_TRUE(provider.GetNVXBearerToken().IsEmpty());
  EXPECT_TRUE((*capture).Contains("Failed to parse token file: " + SessionCacheFile()));
}

TEST_F(SsoFixture, OlderProfileReadsTheStartUrlCacheFile) {
  const std::string startUrl = "https://start.example/older";
  WriteConfig("[profile legacy]\nsso_start_url = " + startUrl +
              "\nsso_region = us-east-1\nsso_account_id = 444455556666\nsso_role_name = writer\n");
  IssueAccessToken("AT-legacy");
  NvxTest::WriteTextFile(m_files.dir / ("sso/cache/" + Sha1Hex(startUrl) + ".json"),
                         "{\"accessToken\":\"AT-legacy\",\"expiresAt\":" +
                             Quote(Iso(DateTime::Now() + std::chrono::hours(1))) + "}");
  ScopedCapture capture;
  SSOCredentialsProvider provider("legacy", ProxiedConfiguration());
  const NVXCredentials credentials = provider.GetNVXCredentials();
  ASSERT_FALSE(credentials.IsEmpty());
  EXPECT_EQ("444455556666", credentials.GetAccountId());
  EXPECT_EQ(NVXCredentials::FeatureSet{UserAgentFeature::CREDENTIALS_SSO_LEGACY}, credentials.GetUserAgentFeatures());
  // Served from the cache until the credentials expire.
  EXPECT_EQ(credentials.GetNVXAccessKeyId(), provider.GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(1u, CountRequests("GET", "/federation/credentials"));
  EXPECT_FALSE((*capture).Contains(credentials.GetNVXSecretKey()));
  EXPECT_FALSE((*capture).Contains(credentials.GetSessionToken()));
  for (const auto& line : (*capture).Lines()) {
    if (line.find(credentials.GetSessionToken()) != std::string::npos) ADD_FAILURE() << line;
  }
  EXPECT_FALSE((*capture).Contains("AT-legacy"));
  for (const auto& line : (*capture).Lines()) {
    if (line.find("AT-legacy") != std::string::npos) ADD_FAILURE() << line;
  }
}

TEST_F(SsoFixture, OlderProfileTokenProblemsKeepTheCacheEmpty) {
  const std::string startUrl = "https://start.example/bad";
  WriteConfig("[profile legacy]\nsso_start_url = " + startUrl +
              "\nsso_region = us-east-1\nsso_account_id = 1\nsso_role_name = r\n");
  const std::string path = m_files.dir / ("sso/cache/" + Sha1Hex(startUrl) + ".json");
  {
    NvxTest::WriteTextFile(path, "{\"accessToken\":\"AT\"}");
    ScopedCapture capture;
    SSOCredentialsProvider provider("legacy", ProxiedConfiguration());
    EXPECT_TRUE(provider.GetNVXCredentials().IsEmpty());
    EXPECT_TRUE((*capture).Contains("Token cache file failed because failed to parse expiration"));
  }
  {
    NvxTest::WriteTextFile(path, "{\"accessToken\":\"AT\",\"expiresAt\":" +
                                     Quote(Iso(DateTime::Now() - std::chrono::minutes(1))) + "}");
    ScopedCapture capture;
    SSOCredentialsProvider provider("legacy", ProxiedConfiguration());
    EXPECT_TRUE(provider.GetNVXCredentials().IsEmpty());
    EXPECT_TRUE((*capture).Contains("Cached Token expired at "));
  }
  EXPECT_EQ(0u, CountRequests("GET", "/federation/credentials"));
}

TEST_F(SsoFixture, SessionProfileUsesTheBearerTokenWithoutRefreshing) {
  SessionProfile();
  IssueAccessToken("AT-session");
  WriteSessionCache("AT-session", DateTime::Now() + std::chrono::minutes(20), "R-s");
  SSOCredentialsProvider provider("default", ProxiedConfiguration());
  const NVXCredentials credentials = provider.GetNVXCredentials();
  ASSERT_FALSE(credentials.IsEmpty());
  EXPECT_EQ("111122223333", credentials.GetAccountId());
  EXPECT_EQ(NVXCredentials::FeatureSet{UserAgentFeature::CREDENTIALS_SSO}, credentials.GetUserAgentFeatures());
  EXPECT_EQ(0u, CountRequests("POST", "/token"));
}

TEST_F(SsoFixture, TkvClientBodyAndAnswers) {
  auto config = ProxiedConfiguration();
  Nvx::Internal::TkvCredentialsClient client(*config);
  EXPECT_EQ("https://tkv.us-east-1.nvx-cloud.invalid", client.GetEndpoint());
  config->region = "cn-northwest-1";
  EXPECT_EQ("https://tkv.cn-northwest-1.nvx-cloud.invalid.cn", Nvx::Internal::TkvCredentialsClient(*config).GetEndpoint());

  const std::string full =
      "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
      "<AccessKeyId>AKW</AccessKeyId><SecretAccessKey>SKW</SecretAccessKey><SessionToken>STW</SessionToken>"
      "<Expiration> 2999-01-01T00:00:00Z </Expiration></Credentials><AssumedRoleUser>"
      "<Urx>urx:nvx:tkv::123456789012:assumed-role/r/s</Urx></AssumedRoleUser>"
      "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";
  const std::string bare =
      "<AssumeRoleWithWebIdentityResult><Credentials><AccessKeyId>AKB</AccessKeyId>"
      "<SecretAccessKey>SKB</SecretAccessKey></Credentials><AssumedRoleUser><Urx>not a name</Urx>"
      "</AssumedRoleUser></AssumeRoleWithWebIdentityResult>";
  Emu().AddRules("[{\"listener\":\"https\",\"method\":\"POST\",\"path\":\"/\",\"times\":1,\"status\":200,\"body\":" +
                 Quote(full) + "},{\"listener\":\"https\",\"method\":\"POST\",\"path\":\"/\",\"times\":1,"
                 "\"status\":200,\"body\":" + Quote(bare) + "}]");
  const Nvx::Internal::TkvCredentialsClient::TkvAssumeRoleWithWebIdentityRequest request{
      "session name/1", "urx:nvx:iam::123456789012:role/web~id", "eyJ=a+b/c"};
  const NVXCredentials first = client.GetAssumeRoleWithWebIdentityCredentials(request).creds;
  EXPECT_EQ("AKW", first.GetNVXAccessKeyId());
  EXPECT_EQ("SKW", first.GetNVXSecretKey());
  EXPECT_EQ("STW", first.GetSessionToken());
  EXPECT_EQ("2999-01-01T00:00:00Z", Iso(first.GetExpiration()));
  const NVXCredentials second = client.GetAssumeRoleWithWebIdentityCredentials(request).creds;
  EXPECT_EQ("AKB", second.GetNVXAccessKeyId());
  EXPECT_EQ(NVXCredentials::NeverExpires(), second.GetExpiration());
  EXPECT_TRUE(second.GetAccountId().empty());

  std::string body;
  for (const auto& r : NvxTest::Requests()) {
    if (r.method == "POST" && r.target == "/") body = r.body;
  }
  NvxTest::PythonScript oracle(
      "import urllib.parse\n"
      "q = lambda v: urllib.parse.quote(v, safe='-._~')\n"
      "print('Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleSessionName=' + q('session name/1') +\n"
      "      '&RoleUrx=' + q('urx:nvx:iam::123456789012:role/web~id') + '&WebIdentityToken=' + q('eyJ=a+b/c'), end='')\n");
  EXPECT_EQ(oracle.Run(), body);

  // An empty answer: a warning and empty credentials.
  Emu().AddRules(R"([{"listener":"https","method":"POST","path":"/","status":200,"body":""}])");
  ScopedCapture capture;
  EXPECT_TRUE(client.GetAssumeRoleWithWebIdentityCredentials(request).creds.IsEmpty());
  EXPECT_TRUE((*capture).Contains("Get an empty credential from tkv"));
}

namespace {

// A runtime credentials provider whose answers the test scripts: at once, from another thread after
// a delay, or never.
class FakeRuntimeProvider : public Nvx::Crt::Auth::ICredentialsProvider {
 public:
  enum class Mode { Immediate, Late, Never, Fail };

  bool GetCredentials(const Nvx::Crt::Auth::OnCredentialsResolved& callback) const override {
    ++calls;
    switch (mode) {
      case Mode::Immediate:
        callback(Make(), 0);
        break;
      case Mode::Fail:
        callback(nullptr, 1);
        break;
      case Mode::Late: {
        std::lock_guard<std::mutex> lock(threadsMutex);
        threads.emplace_back([callback, this] {
          std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
          callback(Make(), 0);
        });
        break;
      }
      case Mode::Never:
        break;
    }
    return true;
  }
  nvx_credentials_provider* GetUnderlyingHandle() const noexcept override { return nullptr; }
  bool IsValid() const noexcept override { return true; }

  ~FakeRuntimeProvider() override {
    for (auto& t : threads) t.join();
  }

  std::shared_ptr<Nvx::Crt::Auth::Credentials> Make() const {
    const std::string id = "AKR" + std::to_string(calls.load());
    return std::make_shared<Nvx::Crt::Auth::Credentials>(
        Nvx::Crt::ByteCursorFromCString(id.c_str()), Nvx::Crt::ByteCursorFromCString("SKR"),
        Nvx::Crt::ByteCursorFromCString("STR"), expirationSeconds);
  }

  Mode mode = Mode::Immediate;
  uint64_t expirationSeconds = UINT64_MAX;
  int lateMs = 0;
  mutable std::atomic<int> calls{0};
  mutable std::mutex threadsMutex;
  mutable std::vector<std::thread> threads;
};

class Adapter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Nvx::InitAPI(Options()); }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(Options()); }
  static Nvx::SDKOptions& Options() {
    static Nvx::SDKOptions o;
    return o;
  }
  std::unique_ptr<CrtCredentialsProvider> Make(int64_t waitMs) {
    return std::make_unique<CrtCredentialsProvider>([this] { return m_fake; }, std::chrono::milliseconds(waitMs),
                                                    UserAgentFeature::CREDENTIALS_PROFILE, "Fake");
  }
  uint64_t SecondsFromNow(int64_t ms) const {
    return static_cast<uint64_t>((DateTime::Now() + std::chrono::milliseconds(ms)).Seconds());
  }
  std::shared_ptr<FakeRuntimeProvider> m_fake = std::make_shared<FakeRuntimeProvider>();
};

}  // namespace

TEST_F(Adapter, ImmediateAnswerIsServedWithoutWaitingAndKeptWithoutExpiration) {
  auto provider = Make(60000);
  const auto start = std::chrono::steady_clock::now();
  const NVXCredentials credentials = provider->GetNVXCredentials();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ("AKR1", credentials.GetNVXAccessKeyId());
  EXPECT_EQ("STR", credentials.GetSessionToken());
  EXPECT_EQ(NVXCredentials::NeverExpires(), credentials.GetExpiration());
  EXPECT_EQ(NVXCredentials::FeatureSet{UserAgentFeature::CREDENTIALS_PROFILE}, credentials.GetUserAgentFeatures());
  EXPECT_TRUE(credentials.GetAccountId().empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ("AKR1", provider->GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(1, m_fake->calls.load());
}

TEST_F(Adapter, NoAnswerGivesEmptyCredentialsAtOnceWithALimitOfZero) {
  m_fake->mode = FakeRuntimeProvider::Mode::Never;
  auto provider = Make(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(provider->GetNVXCredentials().IsEmpty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // A null answer: empty, and asked again at the next call.
  m_fake->mode = FakeRuntimeProvider::Mode::Fail;
  const NVXCredentials failed = provider->GetNVXCredentials();
  EXPECT_TRUE(failed.IsEmpty());
  EXPECT_TRUE(failed.GetUserAgentFeatures().empty());
  EXPECT_EQ(2, m_fake->calls.load());
}

TEST_F(Adapter, LateAnswerDoesNotChangeTheCache) {
  m_fake->mode = FakeRuntimeProvider::Mode::Late;
  m_fake->lateMs = 200;
  auto provider = Make(20);
  EXPECT_TRUE(provider->GetNVXCredentials().IsEmpty());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  m_fake->mode = FakeRuntimeProvider::Mode::Never;
  EXPECT_TRUE(provider->GetNVXCredentials().IsEmpty());
}

TEST_F(Adapter, ReloadsWithinFiveMinutesOfExpiryAndKeepsGoodCredentialsWhenThatFails) {
  // Whole seconds: 301 s ahead stays above the margin, 299 s ahead is inside it.
  m_fake->expirationSeconds = SecondsFromNow(301000);
  auto provider = Make(1000);
  EXPECT_EQ("AKR1", provider->GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ("AKR1", provider->GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(1, m_fake->calls.load());

  auto nearing = Make(1000);
  m_fake->expirationSeconds = SecondsFromNow(299000);
  EXPECT_EQ("AKR2", nearing->GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ("AKR3", nearing->GetNVXCredentials().GetNVXAccessKeyId());
  // The runtime now fails: the credentials that have not expired yet are still handed out.
  m_fake->mode = FakeRuntimeProvider::Mode::Fail;
  const NVXCredentials kept = nearing->GetNVXCredentials();
  EXPECT_EQ("AKR3", kept.GetNVXAccessKeyId());
  EXPECT_EQ("SKR", kept.GetNVXSecretKey());
  EXPECT_EQ(4, m_fake->calls.load());
  // Once they have expired, a failure empties the cache.
  auto expired = Make(1000);
  m_fake->mode = FakeRuntimeProvider::Mode::Immediate;
  m_fake->expirationSeconds = SecondsFromNow(-2000);
  EXPECT_FALSE(expired->GetNVXCredentials().IsEmpty());
  m_fake->mode = FakeRuntimeProvider::Mode::Fail;
  EXPECT_TRUE(expired->GetNVXCredentials().IsEmpty());
}

TEST_F(Adapter, MissingRuntimeProviderNeverAsks) {
  CrtCredentialsProvider provider([] { return std::shared_ptr<Nvx::Crt::Auth::ICredentialsProvider>(); },
                                  std::chrono::milliseconds(1000), UserAgentFeature::CREDENTIALS_LOGIN, "None");
  EXPECT_TRUE(provider.GetNVXCredentials().IsEmpty());
  EXPECT_EQ("None", provider.GetProviderName());
}

TEST_F(Adapter, DefaultChainsHoldTheirSourcesInOrder) {
  NvxTest::SharedProfileFiles files;
  ScopedEnv env({{"NVX_CONTAINER_CREDENTIALS_RELATIVE_URI", nullptr},
                 {"NVX_CONTAINER_CREDENTIALS_FULL_URI", nullptr},
                 {"NVX_CX9_METADATA_DISABLED", nullptr}});
  using namespace Nvx::Auth;
  DefaultNVXCredentialsProviderChain plain;
  const auto& p = plain.GetProviders();
  ASSERT_EQ(5u, p.size());
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<EnvironmentNVXCredentialsProvider>(p[0]));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<ProfileCredentialsProvider>(p[1]));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<TkvAssumeRoleWebIdentityCredentialsProvider>(p[2]));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<SSOCredentialsProvider>(p[3]));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<InstanceProfileCredentialsProvider>(p[4]));
  Nvx::Client::ClientConfiguration::CredentialProviderConfiguration config;
  config.loginTimeoutMs = 0;
  DefaultNVXCredentialsProviderChain configured(config);
  const auto& c = configured.GetProviders();
  ASSERT_EQ(6u, c.size());
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<LoginCredentialsProvider>(c[4]));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<InstanceProfileCredentialsProvider>(c[5]));
}

TEST_F(Adapter, ProfileProviderAnswersTheSharedFilesKeysWithItsFeature) {
  NvxTest::SharedProfileFiles files;
  NvxTest::WriteTextFile(files.dir / "credentials",
                         "[default]\nnvx_access_key_id = AKF\nnvx_secret_access_key = SKF\n[other]\n"
                         "nvx_access_key_id = AKO\nnvx_secret_access_key = SKO\n");
  NvxTest::WriteTextFile(files.ConfigFile(), "[default]\nregion = us-east-1\n");
  for (const long interval : {1L, 300000L}) {
    Nvx::Auth::ProfileCredentialsProvider provider(interval);
    const NVXCredentials credentials = provider.GetNVXCredentials();
    EXPECT_EQ("AKF", credentials.GetNVXAccessKeyId());
    EXPECT_EQ(NVXCredentials::FeatureSet{UserAgentFeature::CREDENTIALS_PROFILE}, credentials.GetUserAgentFeatures());
  }
  EXPECT_EQ("AKO", Nvx::Auth::ProfileCredentialsProvider("other").GetNVXCredentials().GetNVXAccessKeyId());
  ScopedEnv env("NVX_SHARED_CREDENTIALS_FILE", "/etc/nvx/creds");
  EXPECT_EQ("/etc/nvx", Nvx::Auth::ProfileCredentialsProvider::GetProfileDirectory());
  env.Set("NVX_SHARED_CREDENTIALS_FILE", "creds");
  EXPECT_EQ("", Nvx::Auth::ProfileCredentialsProvider::GetProfileDirectory());
}
