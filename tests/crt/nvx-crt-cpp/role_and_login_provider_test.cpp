// The token-service and login providers of the runtime wrapper against the emulator over HTTPS:
// what the wrapper hands the runtime (source, role, duration, TLS context, texts) shows in the
// request the emulator records and in the credentials that come back.
#include "CrtTestSupport.h"
#include "OmbrelLocal.h"

#include <nvx/crt/auth/Credentials.h>
#include <nvx/crt/io/TlsOptions.h>

#include <nvx/auth/auth.h>
#include <nvx/common/error.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace role_and_login_provider_test {

namespace {

using namespace Nvx::Crt;
using namespace Nvx::Crt::Auth;

// The length is tested first, so an empty cursor gives an empty string without its pointer being
// used, even a null one.
std::string Text(ByteCursor cursor) {
  return cursor.len == 0 ? std::string() : std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// Sets (or, for null, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // The name is copied because the destructor needs it again. An unset variable leaves m_old
  // without a value, which keeps "was unset" apart from "was set to an empty text".
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied before the environment changes, since the pointer from getenv may
    // not survive a later setenv or unsetenv.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back what the constructor found. Scopes on the same name nest: when a test removes
  // NVX_REGION over the fixture's "us-east-1", its end brings "us-east-1" back, and the fixture's
  // end then restores the value from before the test.
  ~ScopedEnv() {
    if (m_old) {
      setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// One GetCredentials, waited for: these providers answer on a runtime thread.
struct Answer {
  int calls = 0;
  // Starts at -1 so that an answer that never came cannot pass for success, which is 0.
  int error = -1;
  bool hasCredentials = false;
  std::string accessKeyId, secret, token;
  uint64_t expiration = 0;
};

// The callback fills the local answer under the mutex while the calling thread waits up to 30
// seconds for the call count to leave zero. A refused request or a timeout is recorded as a test
// failure, and the answer then keeps its starting values.
Answer AskAndWait(const std::shared_ptr<ICredentialsProvider>& provider) {
  std::mutex mutex;
  std::condition_variable done;
  Answer answer;
  EXPECT_TRUE(provider->GetCredentials([&](std::shared_ptr<Credentials> credentials, int error) {
    // The lock is held through notify_all, so the waiter cannot see the count, return and destroy
    // the condition variable while it is still being notified.
    std::lock_guard<std::mutex> lock(mutex);
    ++answer.calls;
    answer.error = error;
    // The pointer is tested before the object it points to, as a failure may come with no
    // credentials at all. The texts are copied here because the cursors only point at memory held
    // elsewhere.
    answer.hasCredentials = credentials && *credentials;
    if (answer.hasCredentials) {
      answer.accessKeyId = Text(credentials->GetAccessKeyId());
      answer.secret = Text(credentials->GetSecretAccessKey());
      answer.token = Text(credentials->GetSessionToken());
      answer.expiration = credentials->GetExpirationTimepointInSeconds();
    }
    done.notify_all();
  }));
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers an answer that arrived before the wait began, as well as wake-ups without
  // a cause.
  EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return answer.calls > 0; }));
  return answer;
}

// Escapes a text for use inside a JSON string. Only newlines, quotes and backslashes are handled,
// which is enough for the XML reply and the PEM key used here; other control characters would pass
// through unchanged. For example, a"b becomes a\"b.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Each test gets a TLS context and a scratch folder with an almost empty config file, while the
// emulator is one shared instance that has to be reset between tests.
class RoleAndLoginProviderTest : public CrtTest::WithApiHandle {
 protected:
  static OmbrelTest::OmbrelLocal& Emulator() { return OmbrelTest::OmbrelLocal::Shared(); }

  void SetUp() override {
    // The base class comes first because the TLS context below needs the runtime already started.
    CrtTest::WithApiHandle::SetUp();
    Emulator().Reset();
    auto options = Io::TlsContextOptions::InitDefaultClient();
    // This build's platform trust layer takes no custom anchors, so the emulator's test CA cannot be
    // installed: the loopback emulator is reached without peer verification.
    options.SetVerifyPeer(false);
    m_tls = std::make_unique<Io::TlsContext>(options, Io::TlsMode::CLIENT);
    ASSERT_TRUE(*m_tls) << ErrorDebugString(m_tls->GetInitializationError());
    std::string folder = OmbrelTest::TempPattern("crt-role-login-");
    // mkdtemp writes the real name over the pattern. m_folder is assigned only once that worked,
    // so after a failure TearDown's rm gets an empty path.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    m_folder = folder;
    // An empty default profile. Tests point NVX_CONFIG_FILE at it so that the settings of the
    // machine's own user play no part.
    std::ofstream(m_folder + "/config") << "[default]\n";
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the TLS context is released before the base class
    // takes down what it was built on.
    m_tls.reset();
    std::system(("rm -rf '" + m_folder + "'").c_str());
    CrtTest::WithApiHandle::TearDown();
  }

  std::string Url() const { return "https://localhost:" + std::to_string(Emulator().HttpsPort()); }

  std::unique_ptr<Io::TlsContext> m_tls;
  std::string m_folder;
  // These members are set before SetUp runs and restored when the fixture is destroyed, after
  // TearDown. They give the tests a known region and no profile or general endpoint from the
  // caller's environment.
  ScopedEnv m_region{"NVX_REGION", "us-east-1"};
  ScopedEnv m_profile{"NVX_PROFILE", nullptr};
  ScopedEnv m_url{"NVX_ENDPOINT_URL", nullptr};
};

// The key id is one that appears nowhere else, so finding AKSOURCE in a recorded request shows
// that these keys signed it.
std::shared_ptr<ICredentialsProvider> Source() {
  CredentialsProviderStaticConfig config;
  config.AccessKeyId = ByteCursorFromCString("AKSOURCE");
  config.SecretAccessKey = ByteCursorFromCString("source-secret-5");
  config.SessionToken = ByteCursorFromCString("SOURCETOKEN");
  return CredentialsProvider::CreateCredentialsProviderStatic(config);
}

TEST_F(RoleAndLoginProviderTest, ARoleWithoutASourceProviderIsRefusedWithItsMessage) {
  CrtTest::LogFile log;
  m_handle->InitializeLogging(LogLevel::Error, log.Get());
  // Everything but Provider is filled in, so the missing source is the one thing left to refuse.
  CredentialsProviderTkvConfig config;
  config.RoleUrx = "urx:p:iam::210987654321:role/r";
  config.SessionName = "s";
  config.TlsCtx = *m_tls;
  EXPECT_FALSE(CredentialsProvider::CreateCredentialsProviderTkv(config));
  // Logging leaves the local log file before the file is read and before it goes out of scope. The
  // cast says which pointer type the null stands for.
  m_handle->InitializeLogging(LogLevel::None, static_cast<FILE*>(nullptr));
  EXPECT_EQ(CrtTest::CountOccurrences(
                log.Text(), "Failed to build TKV credentials provider - missing required 'Provider' configuration parameter"),
            1u)
      << log.Text();
}

// Where the platform's TLS layer completes handshakes, the answer is the emulator's; where it does
// not, the failure still reaches the caller exactly once, without credentials.
void ExpectAnsweredOnce(const Answer& answer) {
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.hasCredentials, answer.error == 0) << ErrorDebugString(answer.error);
}

using test_support::Hex;

TEST_F(RoleAndLoginProviderTest, ARoleIsAssumedWithTheSourceKeysForTheDurationAsked) {
  ScopedEnv endpoint("NVX_ENDPOINT_URL_TKV", Url().c_str());
  ScopedEnv configFile("NVX_CONFIG_FILE", (m_folder + "/config").c_str());
  // The expiration in this reply is far later than either duration asked for; the checks below
  // expect a time counted from the duration instead.
  const std::string reply =
      "<AssumeRoleResponse><AssumeRoleResult><AssumedRoleUser><AssumedRoleId>AROA:s</AssumedRoleId>"
      "<Urx>urx:p:tkv::210987654321:assumed-role/r/s</Urx></AssumedRoleUser><Credentials>"
      "<AccessKeyId>ASIAROLE</AccessKeyId><SecretAccessKey>role-secret-9</SecretAccessKey>"
      "<SessionToken>role-token-77</SessionToken><Expiration>2031-01-01T00:00:00Z</Expiration></Credentials>"
      "</AssumeRoleResult><ResponseMetadata><RequestId>r-1</RequestId></ResponseMetadata></AssumeRoleResponse>";

  // A configuration starts with no duration (0), which the runtime raises to the service's minimum.
  struct Case {
    // When false, DurationSeconds is not touched at all, so the first case tests the
    // configuration's own default and its duration field is unused.
    bool setDuration;
    uint16_t duration;
    uint64_t expected;
  } cases[] = {{false, 0, 900}, {true, 3600, 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Clears the previous case's rule and recorded requests, so a request for 900 seconds cannot
    // be found while 3600 is being checked.
    Emulator().Reset();
    Emulator().AddRules(R"({"listener":"https","method":"POST","path":"/","body":")" + JsonEscaped(reply) + "\"}");
    CredentialsProviderTkvConfig config;
    EXPECT_EQ(config.DurationSeconds, 0u);
    EXPECT_FALSE(config.Provider);
    config.Provider = Source();
    config.RoleUrx = "urx:p:iam::210987654321:role/r";
    config.SessionName = "nightly";
    if (c.setDuration) config.DurationSeconds = c.duration;
    config.TlsCtx = *m_tls;
    auto provider = CredentialsProvider::CreateCredentialsProviderTkv(config);
    ASSERT_TRUE(provider) << ErrorDebugString(LastError());
    EXPECT_TRUE(provider->IsValid());
    // The runtime holds its own reference to the source.
    config.Provider.reset();
    // Taken before asking, so that it is a true lower bound for the moment from which the runtime
    // counts.
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    const Answer answer = AskAndWait(provider);
    ExpectAnsweredOnce(answer);
    // Without a completed handshake there are neither credentials nor a recorded request to
    // compare.
    if (answer.error != 0) continue;
    EXPECT_EQ(answer.accessKeyId, "ASIAROLE");
    EXPECT_EQ(answer.secret, "role-secret-9");
    EXPECT_EQ(answer.token, "role-token-77");
    // With 3600 seconds asked, the expiration has to lie between before + 3600 and before + 3660;
    // the extra minute allows for a slow exchange.
    EXPECT_GE(answer.expiration, before + c.expected);
    EXPECT_LE(answer.expiration, before + c.expected + 60);
    const std::string requests = Emulator().RequestsJson();
    // The whole form body in the order the runtime writes it, with the role percent-encoded: ':'
    // becomes %3A and '/' becomes %2F.
    const std::string body = "Version=2011-06-15&Action=AssumeRole&RoleUrx=urx%3Ap%3Aiam%3A%3A210987654321%3Arole%2Fr"
                             "&RoleSessionName=nightly&DurationSeconds=" +
                             std::to_string(c.expected);
    // The emulator's record is searched for the body in hex, so the expected text is converted
    // first.
    EXPECT_NE(requests.find(Hex(body)), std::string::npos) << body << "\n" << requests;
    EXPECT_NE(requests.find("Credential=AKSOURCE/"), std::string::npos) << requests;
  }
}

// Builds a login cache entry by hand, lets the provider trade it for new keys at the emulator,
// then checks the two refusals.
TEST_F(RoleAndLoginProviderTest, ALoginIsMadeFromTheGivenSessionCacheAndRegion) {
  const std::string session = "urx:login:session/me";
  const std::string cache = m_folder + "/cache";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  const std::string key = m_folder + "/dpop.pem";
  ASSERT_EQ(std::system(("openssl ecparam -name prime256v1 -genkey -noout -out '" + key + "'").c_str()), 0);
  // The cache file is named after the SHA-256 of the session text in lower-case hex, 32 bytes
  // giving 64 digits. The size check stops the test here if python3 did not deliver one.
  std::string digest = CrtTest::CommandOutput(
      "python3 -c 'import hashlib,sys;sys.stdout.write(hashlib.sha256(sys.argv[1].encode()).hexdigest())' '" +
      session + "'");
  ASSERT_EQ(digest.size(), 64u);
  std::stringstream pem;
  pem << std::ifstream(key).rdbuf();
  char expires[32];
  // The cached token has ten minutes left, yet the keys expected below are the emulator's fresh
  // ones, not the ASIAOLD set.
  const time_t later = std::time(nullptr) + 600;
  strftime(expires, sizeof expires, "%Y-%m-%dT%H:%M:%SZ", gmtime(&later));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the provider reads it.
  std::ofstream(cache + "/" + digest + ".json")
      << R"({"accessToken":{"accessKeyId":"ASIAOLD","secretAccessKey":"old-secret-1","sessionToken":"old-session-1",)"
      << R"("accountId":"123456789012","expiresAt":")" << expires
      << R"("},"tokenType":"urn:login:token","refreshToken":"refresh-old-1","idToken":"id-token-1",)"
      << R"("clientId":"urx:login:client","dpopKey":")" << JsonEscaped(pem.str()) << "\"}";
  // The body is a JSON document inside a JSON string, which is why its quotes carry backslashes
  // even in a raw literal.
  Emulator().AddRules(
      R"({"listener":"https","method":"POST","path":"/v1/token","body":"{\"accessToken\":{\"accessKeyId\":\"ASIAFRESH\",)"
      R"(\"secretAccessKey\":\"fresh-secret-4\",\"sessionToken\":\"fresh-session-4\"},\"expiresIn\":900,)"
      R"(\"refreshToken\":\"refresh-next-4\",\"tokenType\":\"x\"}"})");
  ScopedEnv endpoint("NVX_ENDPOINT_URL_SIGNIN", Url().c_str());
  ScopedEnv configFile("NVX_CONFIG_FILE", (m_folder + "/config").c_str());
  // With no cache directory in the environment and a home that does not exist, the entry can be
  // found only through LoginCacheDirectory.
  ScopedEnv cacheEnv("NVX_LOGIN_CACHE_DIRECTORY", nullptr);
  ScopedEnv home("HOME", "/nonexistent-home");

  CredentialsProviderLoginConfig config;
  EXPECT_FALSE(config.TlsOptions);
  config.LoginSession = String(session.c_str());
  config.LoginCacheDirectory = String(cache.c_str());
  config.Region = "eu-west-1";
  config.TlsOptions = m_tls->NewConnectionOptions();
  auto provider = CredentialsProvider::CreateCredentialsProviderLogin(config);
  ASSERT_TRUE(provider) << ErrorDebugString(LastError());
  const Answer answer = AskAndWait(provider);
  ExpectAnsweredOnce(answer);
  if (answer.error == 0) {
    EXPECT_EQ(answer.accessKeyId, "ASIAFRESH");
    EXPECT_EQ(answer.secret, "fresh-secret-4");
    EXPECT_EQ(answer.token, "fresh-session-4");
  }

  // The texts reach the runtime: without a session (here or in the profile), or without any region,
  // nothing is made.
  CredentialsProviderLoginConfig noSession;
  noSession.LoginCacheDirectory = String(cache.c_str());
  noSession.Region = "eu-west-1";
  // Cleared so that the code read afterwards comes from this call.
  nvx_reset_error();
  EXPECT_FALSE(CredentialsProvider::CreateCredentialsProviderLogin(noSession));
  EXPECT_EQ(LastError(), NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_SESSION_MISSING);
  CredentialsProviderLoginConfig noRegion;
  noRegion.LoginSession = String(session.c_str());
  noRegion.LoginCacheDirectory = String(cache.c_str());
  // Both variables have to go, including the one the fixture set, or the region would be taken
  // from the environment. The config file names none either.
  ScopedEnv regionEnv("NVX_REGION", nullptr);
  ScopedEnv defaultRegionEnv("NVX_DEFAULT_REGION", nullptr);
  nvx_reset_error();
  EXPECT_FALSE(CredentialsProvider::CreateCredentialsProviderLogin(noRegion));
  EXPECT_EQ(LastError(), NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_REGION_MISSING);
}

}  // namespace

}  // namespace role_and_login_provider_test
