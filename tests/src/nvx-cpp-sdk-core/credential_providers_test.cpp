// The instance-metadata and credential-process providers and the default chain's choice of sources.

#include "EmulatorRequests.h"
#include "OmbrelLocal.h"
#include "ProfileTestSupport.h"
#include "TestLogSystem.h"

#include <nvx/core/auth/GeneralHTTPCredentialsProvider.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/NVXCredentialsProviderChain.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/config/Cx9InstanceProfileConfigLoader.h>
#include <nvx/core/internal/Cx9MetadataClient.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Nvx::Auth::DefaultNVXCredentialsProviderChain;
using Nvx::Auth::InstanceProfileCredentialsProvider;
using Nvx::Auth::NVXCredentials;
using Nvx::Auth::ProcessCredentialsProvider;
using Nvx::Client::UserAgentFeature;
using NvxTest::ProfileTempDir;
using NvxTest::ScopedCapture;
using NvxTest::ScopedEnv;

namespace {

// kRole is kListing plus the name that the listing rule answers with, so kRole and the body
// "role-a" in MetadataService have to change together.
constexpr char kToken[] = "/latest/api/token";
constexpr char kListing[] = "/latest/meta-data/iam/security-credentials";
constexpr char kRole[] = "/latest/meta-data/iam/security-credentials/role-a";
constexpr char kDocument[] =
    R"({"Code":"Success","AccessKeyId":"AKIM","SecretAccessKey":"SKIM","Token":"STIM","Expiration":"2999-01-01T00:00:00Z"})";

// Puts a backslash before each quote and backslash, so a"b becomes "a\"b". The result is read as a
// JSON string in the emulator rules and as a Python string literal in the process scripts. Line
// breaks pass through unchanged and would be valid in neither.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string Rule(const char* method, const std::string& path, const char* body) {
  return "{\"method\":\"" + std::string(method) + "\",\"path\":" + Quote(path) + ",\"status\":200,\"body\":" +
         Quote(body) + "}";
}

std::string MetadataService() {
  return "[" + Rule("PUT", kToken, "T1") + "," + Rule("GET", kListing, "role-a") + "," +
         Rule("GET", kRole, kDocument) + "]";
}

// Each fetch of the credentials starts with a token request.
size_t TokenRequests() {
  size_t count = 0;
  for (const auto& r : NvxTest::Requests()) count += r.method == "PUT" && r.target == kToken ? 1 : 0;
  return count;
}

// Points the metadata client at the emulator and the process at a temporary home directory. m_home
// is declared before m_env because the constructor hands its path to m_env, and members are
// initialized in declaration order.
class InstanceProfile : public NvxTest::EmulatorTest {
 protected:
  InstanceProfile() : m_env("HOME", m_home.Path().c_str()) {
    for (const char* name : {"NVX_CX9_METADATA_SERVICE_ENDPOINT_MODE", "NVX_CX9_METADATA_V1_DISABLED",
                             "NVX_CX9_METADATA_DISABLED", "NVX_CONFIG_FILE", "NVX_PROFILE"}) {
      m_env.Set(name, nullptr);
    }
    m_env.Set("NVX_CX9_METADATA_SERVICE_ENDPOINT", Base().c_str());
  }
  // The metadata client outlives a single test, so it is dropped both before and after each one; a
  // client left by another test could still point at another endpoint.
  void SetUp() override {
    Nvx::Internal::CleanupCx9MetadataClient();
    EmulatorTest::SetUp();
    Emu().AddRules(MetadataService());
  }
  void TearDown() override { Nvx::Internal::CleanupCx9MetadataClient(); }

  ProfileTempDir m_home;
  ScopedEnv m_env;
};

}  // namespace

TEST_F(InstanceProfile, FetchesOnFirstUseAndAgainOnlyAfterTheInterval) {
  // 400 ms is short enough to wait out below, yet it has to outlast the five calls in the loop, or
  // one of those would load again.
  InstanceProfileCredentialsProvider provider(400);
  NVXCredentials first = provider.GetNVXCredentials();
  EXPECT_EQ("AKIM", first.GetNVXAccessKeyId());
  EXPECT_EQ("SKIM", first.GetNVXSecretKey());
  EXPECT_EQ("STIM", first.GetSessionToken());
  EXPECT_EQ(1u, first.GetUserAgentFeatures().count(UserAgentFeature::CREDENTIALS_INSTANCE_METADATA));
  // The credentials, then the region, which the client does not hold yet.
  EXPECT_EQ(2u, TokenRequests());

  // Within the interval the held credentials are handed out without a request.
  for (int i = 0; i < 5; ++i) EXPECT_EQ("AKIM", provider.GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(2u, TokenRequests());

  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_EQ("AKIM", provider.GetNVXCredentials().GetNVXAccessKeyId());
  // One reload: the credentials (and the region, when the client asks for it again).
  EXPECT_GE(TokenRequests(), 3u);
  // Two requests from the first load and one or two from the reload give 3 or 4.
  EXPECT_LE(TokenRequests(), 4u);
}

// An empty result is not held for the interval. That interval, 300000 ms, is five minutes, so a
// request made by the second call can come only from the credentials still being missing.
TEST_F(InstanceProfile, FailedFetchesAreTriedAgainAtEveryCall) {
  Emu().Reset();
  // A metadata service that fails every request.
  Emu().AddRules("[{\"method\":\"PUT\",\"path\":\"/latest/api/token\",\"status\":500,\"times\":6}," 
                 "{\"method\":\"GET\",\"path\":\"/latest/meta-data/iam/security-credentials\",\"status\":500,"
                 "\"times\":6}]");
  InstanceProfileCredentialsProvider provider(300000);
  size_t before = NvxTest::Requests().size();
  for (int i = 0; i < 2; ++i) {
    const NVXCredentials credentials = provider.GetNVXCredentials();
    EXPECT_TRUE(credentials.IsEmpty());
    EXPECT_TRUE(credentials.GetUserAgentFeatures().empty());
    const size_t now = NvxTest::Requests().size();
    // Checks only that the number of requests grew, leaving open how often the client retries
    // within one call.
    EXPECT_GT(now, before) << "call " << i << " made no fetch attempt";
    before = now;
  }
  // The interval has not passed, yet the missing credentials are fetched once the service answers.
  Emu().Reset();
  Emu().AddRules(MetadataService());
  EXPECT_EQ("AKIM", provider.GetNVXCredentials().GetNVXAccessKeyId());
}

TEST(InstanceProfileNullLoader, LogsAndAnswersEmptyAtEveryCall) {
  ScopedCapture capture;
  InstanceProfileCredentialsProvider provider(std::shared_ptr<Nvx::Config::Cx9InstanceProfileConfigLoader>(), 300000);
  EXPECT_TRUE(provider.GetNVXCredentials().IsEmpty());
  EXPECT_TRUE((*capture).Contains("Cx9 Metadata config loader is a nullptr"));
}

namespace {

// A credential_process script in python3 that counts its runs in a file beside it.
class ProcessFixture : public ::testing::Test {
 protected:
  ProcessFixture() : m_env({{"NVX_PROFILE", nullptr}, {"NVX_DEFAULT_PROFILE", nullptr}}) {}

  // Writes a script that appends one byte to the runs file before it executes the body, so a run
  // counts even when the body fails. Each run is a new process, which is why the count lives in a
  // file; Runs reads it as the file's size.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = m_files.dir / name;
    NvxTest::WriteTextFile(path, "import sys\nopen(" + Quote(m_files.dir / "runs") + ", 'a').write('x')\n" + body);
    return "python3 " + path;
  }
  size_t Runs() { return NvxTest::ReadTextFile(m_files.dir / "runs").size(); }
  // The file has to be on disk before the cache is reloaded, since a copy cached earlier would not
  // hold this command.
  void Configure(const std::string& command) {
    NvxTest::WriteTextFile(m_files.ConfigFile(), "[default]\ncredential_process = " + command + "\n");
    Nvx::Config::InitConfigAndCredentialsCacheManager();
    Nvx::Config::ReloadCachedConfigFile();
  }

  NvxTest::SharedProfileFiles m_files;
  ScopedEnv m_env;
};

}  // namespace

// Without an expiration the record never expires, so the credentials of the first run serve all
// three calls and the script leaves a single mark.
TEST_F(ProcessFixture, VersionOneWithoutExpirationRunsOnce) {
  Configure(Script("ok.py", "print('{\"Version\": 1, \"AccessKeyId\": \"AKP\", \"SecretAccessKey\": \"SKP\", "
                            "\"AccountId\": \"123\"}')\n"));
  ProcessCredentialsProvider provider;
  for (int i = 0; i < 3; ++i) {
    const NVXCredentials credentials = provider.GetNVXCredentials();
    EXPECT_EQ("AKP", credentials.GetNVXAccessKeyId());
    EXPECT_EQ("SKP", credentials.GetNVXSecretKey());
    EXPECT_EQ("123", credentials.GetAccountId());
    EXPECT_FALSE(credentials.IsExpired());
    EXPECT_EQ(1u, credentials.GetUserAgentFeatures().count(UserAgentFeature::CREDENTIALS_PROCESS));
  }
  EXPECT_EQ(1u, Runs());
}

// An expiration that cannot be read as a time does not cost the caller the keys: they are returned
// but count as expired. The second call therefore starts the process again, making two runs.
TEST_F(ProcessFixture, BadExpirationIsExpiredAtOnceAndRunsAgain) {
  Configure(Script("late.py", "print('{\"Version\": 1, \"AccessKeyId\": \"AKP\", \"SecretAccessKey\": \"SKP\", "
                              "\"Expiration\": \"soon\"}')\n"));
  ProcessCredentialsProvider provider("default");
  EXPECT_EQ("AKP", provider.GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ("AKP", provider.GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(2u, Runs());
}

TEST_F(ProcessFixture, ProfileWithoutCommandIsLookedUpAgain) {
  NvxTest::WriteTextFile(m_files.ConfigFile(), "[default]\nregion = x\n");
  Nvx::Config::InitConfigAndCredentialsCacheManager();
  Nvx::Config::ReloadCachedConfigFile();
  ScopedCapture capture;
  ProcessCredentialsProvider provider("default");
  EXPECT_TRUE(provider.GetNVXCredentials().IsEmpty());
  EXPECT_TRUE((*capture).Contains("Failed to find credential process's profile: default"));
}

// Each case pairs a script with the log text its refusal leaves. Version 2, a version given as
// text, and an array that has no version are reported as an unsupported version. Noise on stderr
// and no output at all are reported as a failure to load: stderr is merged into stdout, so in
// neither case is the collected text valid JSON.
TEST_F(ProcessFixture, RefusedOutputsGiveEmptyCredentialsAndNoSecretInTheLog) {
  struct Case {
    const char* body;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"print('{\"Version\": 2, \"AccessKeyId\": \"AKP\", \"SecretAccessKey\": \"SECRETP\"}')\n",
       "Encountered an unsupported process credentials payload version:2"},
      {"print('{\"Version\": \"1\", \"AccessKeyId\": \"AKP\", \"SecretAccessKey\": \"SECRETP\"}')\n",
       "Encountered an unsupported process credentials payload version:"},
      {"print('[1]')\n", "Encountered an unsupported process credentials payload version:"},
      {"sys.stderr.write('noise SECRETP\\n'); sys.stderr.flush()\n"
       "print('{\"Version\": 1, \"AccessKeyId\": \"AKP\", \"SecretAccessKey\": \"SECRETP\"}')\n",
       "Failed to load credential from running: "},
      {"pass\n", "Failed to load credential from running: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    ScopedCapture capture;
    const std::string command = Script("case" + std::to_string(n++) + ".py", c.body);
    EXPECT_TRUE(Nvx::Auth::GetCredentialsFromProcess(command).IsEmpty()) << c.body;
    EXPECT_TRUE((*capture).Contains(c.line)) << c.body;
    EXPECT_FALSE((*capture).Contains("SECRETP")) << c.body;
  }
  ScopedCapture capture;
  const std::string noisy = Script("noisy.py", "sys.stderr.write('x\\n')\nprint('{}')\n");
  Nvx::Auth::GetCredentialsFromProcess(noisy);
  // The logged command includes the redirection appended to it, which is why one line on stderr
  // spoils the otherwise valid JSON "{}".
  EXPECT_TRUE((*capture).Contains("Failed to load credential from running: " + noisy + " 2>&1"));
}

namespace {

// Clears the key and container variables, so a test sees only the sources it sets up itself. The
// metadata endpoint is a loopback address, so even with that source switched on a lookup stays on
// this machine.
class DefaultChain : public ::testing::Test {
 protected:
  DefaultChain()
      : m_env({{"NVX_ACCESS_KEY_ID", nullptr},
               {"NVX_SECRET_ACCESS_KEY", nullptr},
               {"NVX_SESSION_TOKEN", nullptr},
               {"NVX_CONTAINER_CREDENTIALS_RELATIVE_URI", nullptr},
               {"NVX_CONTAINER_CREDENTIALS_FULL_URI", nullptr},
               {"NVX_CX9_METADATA_DISABLED", "true"},
               {"NVX_CX9_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}}) {}
  NvxTest::SharedProfileFiles m_files;
  ScopedEnv m_env;
};

}  // namespace

TEST_F(DefaultChain, EnvironmentKeysAnswerAndAreRemembered) {
  DefaultNVXCredentialsProviderChain chain;
  // Set after the chain was built: the environment provider reads the variables at each call, not
  // at construction.
  m_env.Set("NVX_ACCESS_KEY_ID", "AKE");
  // Only the id: the environment's answer is incomplete and the walk goes on to nothing.
  EXPECT_TRUE(chain.GetNVXCredentials().IsEmpty());
  m_env.Set("NVX_SECRET_ACCESS_KEY", "SKE");
  const NVXCredentials credentials = chain.GetNVXCredentials();
  EXPECT_EQ("AKE", credentials.GetNVXAccessKeyId());
  EXPECT_EQ(1u, credentials.GetUserAgentFeatures().count(UserAgentFeature::CREDENTIALS_ENV_VARS));
  // The profile file now holds other keys; the remembered environment provider still answers first.
  NvxTest::WriteTextFile(m_files.dir / "credentials", "[default]\nnvx_access_key_id = AKF\nnvx_secret_access_key = SKF\n");
  EXPECT_EQ("AKE", chain.GetNVXCredentials().GetNVXAccessKeyId());
  DefaultNVXCredentialsProviderChain copy(chain);
  ASSERT_EQ(chain.GetProviders().size(), copy.GetProviders().size());
  // Compares pointers: a copied chain shares the provider objects with the original instead of
  // building its own.
  for (size_t i = 0; i < chain.GetProviders().size(); ++i) EXPECT_EQ(chain.GetProviders()[i], copy.GetProviders()[i]);
}

// The whole value is compared with "true" regardless of letter case: "TRUE" switches the source
// off, while " true" with its leading space, "1" and an unset variable leave it on.
TEST_F(DefaultChain, MetadataSwitchAndContainerUrisChooseTheLastProvider) {
  struct Case {
    const char* disabled;
    bool metadata;
  };
  for (const Case& c : {Case{"TRUE", false}, Case{"True", false}, Case{"true", false}, Case{" true", true},
                        Case{"1", true}, Case{nullptr, true}}) {
    m_env.Set("NVX_CX9_METADATA_DISABLED", c.disabled);
    DefaultNVXCredentialsProviderChain chain;
    const auto& providers = chain.GetProviders();
    const bool last = std::dynamic_pointer_cast<InstanceProfileCredentialsProvider>(providers.back()) != nullptr;
    EXPECT_EQ(c.metadata, last) << (c.disabled ? c.disabled : "(unset)");
    DefaultNVXCredentialsProviderChain configured{Nvx::Client::ClientConfiguration::CredentialProviderConfiguration()};
    EXPECT_EQ(c.metadata, std::dynamic_pointer_cast<InstanceProfileCredentialsProvider>(
                              configured.GetProviders().back()) != nullptr);
  }
  // A container URI replaces the instance-metadata source.
  m_env.Set("NVX_CX9_METADATA_DISABLED", nullptr);
  // The metadata switch is unset by now, so the container URI alone accounts for the missing
  // metadata provider.
  m_env.Set("NVX_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/container/creds");
  DefaultNVXCredentialsProviderChain chain;
  for (const auto& provider : chain.GetProviders()) {
    EXPECT_EQ(nullptr, std::dynamic_pointer_cast<InstanceProfileCredentialsProvider>(provider));
  }
}

namespace {

constexpr char kContainerDocument[] =
    R"({"AccessKeyId":"AKC","SecretAccessKey":"SKC","Token":"STC","AccountId":"999","Expiration":"2999-01-01T00:00:00Z"})";

class Container : public NvxTest::EmulatorTest {
 protected:
  std::string FullUri() const { return Base() + "/container/creds"; }
  // Reports the header of the last matching request, since each match overwrites the one before.
  // It gives "(none)" both for a request without the header and for no request at all, so a test
  // has to prove the fetch by other means, such as the keys received.
  std::string Authorization() {
    std::string seen = "(none)";
    for (const auto& r : NvxTest::Requests()) {
      if (r.target == "/container/creds") seen = r.Header("authorization").value_or("(none)");
    }
    return seen;
  }
  ProfileTempDir m_dir;
};

}  // namespace

TEST(ContainerUris, AllowedHostsAndUriChecks) {
  using Nvx::Auth::GeneralHTTPCredentialsProvider;
  using Nvx::Auth::IsAllowedIp;
  struct Case {
    const char* host;
    bool allowed;
  };
  // For 127.0.0.x the last part may have up to three digits and a value up to 255: 007 passes, 256
  // is too large and 1234 too long. The IPv6 loopback is recognized in its short form and in its
  // long form with single digits, bracketed or not, but not with zeros padded to four digits. The
  // name localhost does not count as an address.
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.0.0.255", true}, Case{"127.0.0.007", true},
                        Case{"127.0.0.256", false}, Case{"127.0.0.1a", false}, Case{"127.0.0.1234", false},
                        Case{"::1", true}, Case{"[::1]", true}, Case{"0:0:0:0:0:0:0:1", true},
                        Case{"[0:0:0:0:0:0:0:1]", true}, Case{"0000:0000:0000:0000:0000:0000:0000:0001", false},
                        Case{"169.254.170.2", true}, Case{"10.0.0.1", false}, Case{"localhost", false}}) {
    EXPECT_EQ(c.allowed, IsAllowedIp(c.host)) << c.host;
  }
  {
    ScopedCapture capture;
    // 256 has the shape of an address, three digits at the end, and earns the message; 1234 lacks
    // that shape and is refused silently.
    EXPECT_FALSE(IsAllowedIp("127.0.0.256"));
    EXPECT_TRUE((*capture).Contains("ip address is malformed: 127.0.0.256"));
    EXPECT_FALSE(IsAllowedIp("127.0.0.1234"));
    EXPECT_FALSE((*capture).Contains("127.0.0.1234"));
  }
  ScopedCapture capture;
  const auto should = &GeneralHTTPCredentialsProvider::ShouldCreateGeneralHTTPProvider;
  // A relative URI, when given, is judged first: without its leading slash it is refused even
  // though the full URI beside it would do.
  EXPECT_FALSE(should("c", "https://x.invalid/creds", ""));
  EXPECT_TRUE((*capture).Contains(
      "Can't use General HTTP Provider: NVX_CONTAINER_CREDENTIALS_RELATIVE_URI does not begin with /"));
  EXPECT_TRUE(should("/creds", "http://10.0.0.1/", ""));
  EXPECT_TRUE(should("", "HTTPS://x.invalid/creds", ""));
  EXPECT_TRUE(should("", "http://169.254.170.2/creds", ""));
  // The port is not part of the host that is checked. A single line feed in the token passes here,
  // while the pair \r\n in the next call is refused.
  EXPECT_TRUE(should("", "http://127.0.0.1:8080/creds", "a\nb"));
  EXPECT_FALSE(should("/creds", "", "a\r\nb"));
  EXPECT_TRUE((*capture).Contains("contains invalid characters (\\r\\n)"));
  EXPECT_FALSE(should("", "http://10.0.0.1/creds", ""));
  EXPECT_TRUE((*capture).Contains("is not HTTPS and is not within loop back CIDR: 10.0.0.1"));
  EXPECT_FALSE(should("", "", ""));
}

// One line end, \n or \r\n, is taken off the end of the token file, and the header must carry "T"
// alone, because a line break inside a header value would break the request.
TEST_F(Container, FetchesWithTheTokenFileLessItsLineEnd) {
  Emu().AddRules("[" + Rule("GET", "/container/creds", kContainerDocument) + "]");
  const std::string tokenFile = m_dir / "token";
  NvxTest::WriteTextFile(tokenFile, "T\n");
  Nvx::Auth::GeneralHTTPCredentialsProvider provider("", FullUri(), "", tokenFile);
  ASSERT_TRUE(provider.IsValid());
  const NVXCredentials credentials = provider.GetNVXCredentials();
  EXPECT_EQ("AKC", credentials.GetNVXAccessKeyId());
  EXPECT_EQ("SKC", credentials.GetNVXSecretKey());
  EXPECT_EQ("STC", credentials.GetSessionToken());
  EXPECT_EQ("999", credentials.GetAccountId());
  EXPECT_EQ(1u, credentials.GetUserAgentFeatures().count(UserAgentFeature::CREDENTIALS_HTTP));
  EXPECT_EQ("T", Authorization());

  // Held until the interval passes: no second request.
  const size_t before = NvxTest::Requests().size();
  EXPECT_EQ("AKC", provider.GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(before, NvxTest::Requests().size());

  for (const char* content : {"T\r\n", "T"}) {
    NvxTest::WriteTextFile(tokenFile, content);
    EXPECT_EQ("T", provider.LoadTokenFromFile()) << content;
  }
  ScopedCapture capture;
  // What remains after removing one line end may hold no \r or \n: "T\n\n" still has one left, and
  // the \r of "T\r" is no line end without its \n. The whole token then comes back empty; it is
  // not cut short at the break.
  for (const char* content : {"T\nX", "T\n\n", "T\rX", "T\r"}) {
    NvxTest::WriteTextFile(tokenFile, content);
    EXPECT_EQ("", provider.LoadTokenFromFile()) << content;
  }
  EXPECT_TRUE((*capture).Contains("contains invalid characters (\\r\\n)"));
}

TEST_F(Container, DefaultChainUsesTheFullUriInsteadOfTheMetadataService) {
  Emu().AddRules("[" + Rule("GET", "/container/creds", kContainerDocument) + "]");
  NvxTest::SharedProfileFiles files;
  ScopedEnv env({{"NVX_ACCESS_KEY_ID", nullptr},
                 {"NVX_SECRET_ACCESS_KEY", nullptr},
                 {"NVX_CONTAINER_CREDENTIALS_RELATIVE_URI", nullptr},
                 {"NVX_CONTAINER_CREDENTIALS_FULL_URI", FullUri().c_str()},
                 {"NVX_CONTAINER_AUTHORIZATION_TOKEN", nullptr},
                 {"NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", nullptr},
                 {"NVX_CX9_METADATA_DISABLED", nullptr}});
  ScopedCapture capture;
  DefaultNVXCredentialsProviderChain chain;
  EXPECT_TRUE((*capture).Contains("Added General HTTP / Brv credentials provider with ur: [" + FullUri() +
                                  "] to the provider chain with an empty authorization token."));
  for (const auto& provider : chain.GetProviders()) {
    EXPECT_EQ(nullptr, std::dynamic_pointer_cast<InstanceProfileCredentialsProvider>(provider));
  }
  EXPECT_EQ("AKC", chain.GetNVXCredentials().GetNVXAccessKeyId());
  // Without a token the header is left out, not sent empty. The keys received above prove that a
  // request was made, which "(none)" alone would not.
  EXPECT_EQ("(none)", Authorization());
  EXPECT_FALSE((*capture).Contains("SKC"));
  EXPECT_FALSE((*capture).Contains("STC"));
}

// The emulator's own metadata and container routes: issued keys, the metadata token required, the
// container token compared exactly.
TEST_F(InstanceProfile, EmulatorMetadataServiceIssuesCredentials) {
  // Drops the rules added in SetUp, so the emulator's own metadata routes answer.
  Emu().Reset();
  InstanceProfileCredentialsProvider provider(300000);
  const NVXCredentials credentials = provider.GetNVXCredentials();
  // rfind with start 0 can match only at the beginning, so a result of 0 means that the id starts
  // with ASIA.
  EXPECT_EQ(0u, credentials.GetNVXAccessKeyId().rfind("ASIA", 0)) << credentials.GetNVXAccessKeyId();
  EXPECT_FALSE(credentials.GetNVXSecretKey().empty());
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  for (const auto& r : NvxTest::Requests()) {
    // Only the GET requests must carry the token: the PUT is what obtains it.
    if (r.method == "GET") {
      EXPECT_TRUE(r.Header("x-nvx-cx9-metadata-token").has_value()) << r.target;
    }
  }
}

TEST_F(Container, EmulatorContainerRouteChecksTheToken) {
  Emu().ConfigureCredentials(R"({"containerToken":"T","accountId":"123456789012"})");
  const std::string tokenFile = m_dir / "token";
  NvxTest::WriteTextFile(tokenFile, "T\r\n");
  Nvx::Auth::GeneralHTTPCredentialsProvider provider("", FullUri(), "", tokenFile);
  const NVXCredentials credentials = provider.GetNVXCredentials();
  EXPECT_EQ(0u, credentials.GetNVXAccessKeyId().rfind("ASIA", 0));
  EXPECT_EQ("123456789012", credentials.GetAccountId());
  EXPECT_FALSE(credentials.IsExpired());

  Nvx::Auth::GeneralHTTPCredentialsProvider wrong("", FullUri(), "U");
  EXPECT_TRUE(wrong.GetNVXCredentials().IsEmpty());
  // Shows that the wrong token did reach the service, so the empty answer comes from its refusal
  // and not from a check made before sending.
  EXPECT_EQ("U", Authorization());
}

// Eight threads make 50 calls each, 400 in all, on a provider that has fetched nothing yet.
// Callers that arrive during the first fetch must get its result rather than an empty record, and
// the single request shows that they start no fetch of their own.
TEST_F(Container, ConcurrentCallersShareOneFetch) {
  Emu().AddRules("[" + Rule("GET", "/container/creds", kContainerDocument) + "]");
  Nvx::Auth::GeneralHTTPCredentialsProvider provider("", FullUri());
  std::vector<std::thread> threads;
  std::atomic<int> complete{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) complete += provider.GetNVXCredentials().IsComplete() ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(400, complete.load());
  size_t fetches = 0;
  for (const auto& r : NvxTest::Requests()) fetches += r.target == "/container/creds" ? 1 : 0;
  EXPECT_EQ(1u, fetches);
}
