// The browser SAML provider end to end: the fake browser opens the emulator's
// sign-in page and submits its form, which posts the line-broken response to
// the loopback listener; the response goes through the role exchange. Also the
// refusals: another RelayState, no post at all, an http or host-less login URL.
// Browser Azure AD: the authorization-code flow with PKCE, the browser and the
// token request reaching the authority host through the emulator's CONNECT
// proxy, the token service's refusals and the credentials cache file.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>

#include "../query/log_capture.h"
#include "OmbrelLocal.h"
#include "auth/auth.h"
#include "auth/browser_azure_credentials_provider.h"
#include "auth/browser_saml_credentials_provider.h"
#include "auth_test_support.h"
#include "browser_test_support.h"
#include "saml_test_support.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace browser_saml_test {

namespace {

using namespace ombrel::testing;
using OmbrelTest::OmbrelLocal;

// Runs two browser sign-in providers, SAML and Azure AD, against one shared local emulator, with a
// scripted program on PATH standing in for the browser. A fixture's SetUp resets the emulator,
// then configures roles and identity provider; a test creates its FakeBrowser, builds a provider
// from settings and asks it for credentials. The outcome is judged from the credentials or the
// thrown message, and from what the browser recorded, the emulator received and the log holds. The
// FakeBrowser has to exist before credentials are requested, because its environment variables
// steer the browser process. BrowserAzure reuses the SAML fixture and changes only the settings
// and the callback address.
const std::string kRole = "urx:nvx:iam::123456789012:role/BrowserAnalyst";
// ConfigureIdp joins this to kRole with a comma, role first, to form the single role entry of the
// user alice. ConfigureTkv registers the same two values, so both sides of the exchange have to
// agree on them.
const std::string kPrincipal = "urx:nvx:iam::123456789012:saml-provider/Corp";

OmbrelLocal& Emu() { return OmbrelLocal::Shared(); }

// A port that was free a moment ago.
int FreePort() {
  // The address is zero-initialised, so bind asks for port 0, the kernel picks a free port and
  // getsockname reads the pick back. The socket is closed before the number is returned, so
  // nothing reserves it until the listener under test binds it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// Puts the scripted browser first on PATH and tells it through environment variables where to
// record, how to behave and which CA file to use. The tests use mode "form", which submits the
// sign-in page, and mode "record", which only notes the call. Destruction restores the variables,
// so the object must outlive the sign-in it serves.
class FakeBrowser {
 public:
  explicit FakeBrowser(const char* mode)
      : path_(BrowserToolsDir() + ":" + (getenv("PATH") ? getenv("PATH") : "")),
        pathEnv_("PATH", path_.c_str()),
        record_(home_.path() + "/browser.jsonl"),
        recordEnv_("FAKE_BROWSER_RECORD", record_.c_str()),
        modeEnv_("FAKE_BROWSER_MODE", mode),
        caEnv_("FAKE_BROWSER_CA", Emu().CaFile().c_str()) {}
  // Reads the record file afresh on each call, one JSON value per line. A file that does not exist
  // yet reads as empty text and gives no entries, which is how a test sees that no browser was
  // started. Entries add up over the object's lifetime.
  std::vector<Nvx::Utils::Json::JsonValue> Entries() const {
    std::vector<Nvx::Utils::Json::JsonValue> entries;
    std::istringstream lines(ReadFile(record_));
    for (std::string line; std::getline(lines, line);) entries.emplace_back(line);
    return entries;
  }

 private:
  // Declared first because record_ is built from its path, and members are initialised in
  // declaration order whatever the constructor's list says. It also points HOME at a fresh folder,
  // so files kept under HOME by one test are not met by the next.
  TemporaryHome home_;
  std::string path_;
  // Each ScopedEnv follows the string it is given: path_ must be complete before pathEnv_ reads
  // it, and record_ before recordEnv_. Reordering these members would pass pointers from strings
  // not yet constructed.
  ScopedEnv pathEnv_;
  std::string record_;
  ScopedEnv recordEnv_;
  ScopedEnv modeEnv_;
  ScopedEnv caEnv_;
};

class BrowserSaml : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before InitAPI so that the value is in place when the SDK starts. Tear-down leaves it
    // set.
    setenv("NVX_MAX_ATTEMPTS", "1", 1);
    Nvx::InitAPI(options_);
  }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(options_); }
  // InitAPI and ShutdownAPI must be given the same options object, hence a static shared by both
  // functions. BrowserAzure inherits it together with the suite set-up.
  static inline Nvx::SDKOptions options_;

  // The order matters: the reset comes before the configuration it would otherwise wipe, and the
  // port is chosen before ConfigureIdp, which writes it into the address the sign-in form posts
  // to.
  void SetUp() override {
    Emu().Reset();
    port_ = std::to_string(FreePort());
    Emu().ConfigureTkv("{\"roles\":[\"" + kRole + "\"],\"samlProviders\":[\"" + kPrincipal + "\"]}");
    ConfigureIdp("http://localhost:" + port_ + "/ombrel");
  }
  static void ConfigureIdp(const std::string& acs) {
    // The IdP control has no helper of its own: post it through a rule-free
    // python3 call to the control port.
    const std::string body = "{\"users\":{\"alice\":{\"password\":\"pw\",\"roles\":[\"" + kRole + "," + kPrincipal +
                             "\"]}},\"acs\":\"" + acs + "\"}";
    // The JSON travels on standard input, so its quotes need no escaping inside the shell command;
    // only the control port is pasted into the script.
    const std::string out = RunWithInput(
        "/usr/bin/python3 -c 'import sys,urllib.request as r;"
        "print(r.urlopen(r.Request(\"http://127.0.0.1:" + std::to_string(Emu().ControlPort()) +
            "/_idp\",data=sys.stdin.buffer.read(),method=\"POST\")).status)'",
        body);
    // The newline comes from python's print. On an HTTP error status urlopen raises instead,
    // nothing is printed and the comparison fails. ASSERT_EQ leaves only this helper, so the
    // calling test goes on with the failure recorded.
    ASSERT_EQ(out, "200\n");
  }
  // Reads port_ at the time of the call, so a test that changes the port must do so before asking
  // for settings. The timeout is text, as every connection setting is here.
  std::unique_ptr<ConnectionSettings> Settings(const std::string& loginUrl, const std::string& timeout = "20") {
    return MakeSettings({{"AuthenticationType", "BrowserSAML"},
                         {"login_url", loginUrl},
                         {"listen_port", port_},
                         {"timeout", timeout},
                         {"preferred_role", kRole},
                         {"TkvEndpointOverride", Emu().BaseUrl(true)},
                         {"TrustedCerts", Emu().CaFile()}});
  }
  std::string port_;
};

TEST_F(BrowserSaml, FormPostIsExchangedForRoleCredentials) {
  FakeBrowser browser("form");
  LogCapture log;
  for (const std::string suffix : {"/saml/login", "/saml/login?app=7"}) {
    Emu().Reset();
    Emu().ConfigureTkv("{\"roles\":[\"" + kRole + "\"],\"samlProviders\":[\"" + kPrincipal + "\"]}");
    ConfigureIdp("http://localhost:" + port_ + "/ombrel");
    const std::string login = Emu().BaseUrl(true) + suffix;
    auto provider = BuildCredentialProvider(*Settings(login));
    const auto creds = provider->GetNVXCredentials();
    EXPECT_FALSE(creds.GetNVXAccessKeyId().empty()) << suffix;
    // The browser got the login URL with a 16-character state appended.
    const auto entries = browser.Entries();
    ASSERT_FALSE(entries.empty());
    // One FakeBrowser spans both rounds and its record keeps growing, so the newest entry is the
    // one that belongs to this round.
    const auto last = entries.back().View();
    const std::string argv = last.GetArray("argv")[0].AsString();
    // The state is added as a further parameter when the URL already has a query: "/saml/login"
    // continues with "?RelayState=", "/saml/login?app=7" with "&RelayState=".
    const char joiner = suffix.find('?') == std::string::npos ? '?' : '&';
    // The login URL is used as literal text inside the pattern, so its special characters are
    // escaped first: "?app=7" becomes "\?app=7". Unescaped, the question mark would make the
    // letter before it optional and the real URL would not match.
    EXPECT_TRUE(std::regex_match(argv, std::regex(std::regex_replace(login, std::regex(R"([.?*+^$()\[\]{}|\\])"),
                                                                     R"(\$&)") +
                                                  std::string(joiner == '?' ? "\\?" : "&") + "RelayState=[0-9a-z]{16}")))
        << argv;
    EXPECT_EQ(last.GetInteger("callback"), 200) << last.WriteCompact();
    // The exchange received the assertion whole, its CRLFs gone.
    const auto requests = RecordedRequests(Emu());
    // PythonParseQs gives one name=value line per field. The value starts 14 characters after the
    // match, the length of "SAMLAssertion=", and runs to the line's end; if several requests carry
    // one, the last wins.
    std::string assertion;
    for (const auto& r : requests) {
      const std::string qs = PythonParseQs(r.body);
      const auto at = qs.find("SAMLAssertion=");
      if (at != std::string::npos) assertion = qs.substr(at + 14, qs.find('\n', at) - at - 14);
    }
    ASSERT_GT(assertion.size(), 76u) << "the page broke a long response into lines";
    EXPECT_EQ(assertion.find_first_of("\r\n "), std::string::npos);
  }
  const std::string text = log.Text();
  EXPECT_NE(text.find("[BROWSER_SAML] Successfully obtained SAML assertion from browser"), std::string::npos);
  EXPECT_EQ(text.find("SAMLResponse="), std::string::npos);
}

TEST_F(BrowserSaml, RefusalsAndTimeouts) {
  {
    // The page posts to the listener but with another RelayState.
    FakeBrowser browser("form");
    // The canned page posts a state of sixteen letters "a", which has the right length and
    // alphabet but is not the value generated for this sign-in. Only the comparison with the
    // expected state can refuse it.
    Emu().AddRules(R"([{"path":"/other/login","body":"<html><form method=\"post\" action=\"http://localhost:)" +
                   port_ + R"(/ombrel\"><input name=\"SAMLResponse\" value=\"QUJD\"/><input name=\"RelayState\" )"
                           R"(value=\"aaaaaaaaaaaaaaaa\"/></form></html>"}])");
    auto provider = BuildCredentialProvider(*Settings(Emu().BaseUrl(true) + "/other/login", "5"));
    EXPECT_EQ(ThrownMessage([&] { provider->GetNVXCredentials(); }), "Failed to receive SAML assertion");
    const auto entries = browser.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].View().GetInteger("callback"), 400) << "the listener refused the foreign state";
  }
  // The following blocks listen on a new port instead of the one just used. The emulator's form
  // address is left as it was, since no form is posted from here on.
  port_ = std::to_string(FreePort());
  {
    // The browser opens nothing: no request reaches the listener.
    FakeBrowser browser("record");
    auto provider = BuildCredentialProvider(*Settings(Emu().BaseUrl(true) + "/saml/login", "1"));
    EXPECT_EQ(ThrownMessage([&] { provider->GetNVXCredentials(); }),
              "Connection timeout. Please verify the connection settings.");
  }
  {
    FakeBrowser browser("record");
    const std::string plain = "http://127.0.0.1:" + std::to_string(Emu().HttpPort()) + "/saml/login";
    auto provider = BuildCredentialProvider(*Settings(plain));
    const std::string message = ThrownMessage([&] { provider->GetNVXCredentials(); });
    // The state is random, so only the text before it is compared; rfind with position 0 tests for
    // a prefix. The message shows that the state is appended before the scheme is refused.
    EXPECT_EQ(message.rfind("Invalid URI: " + plain + "?RelayState=", 0), 0u) << message;
    auto hostless = BuildCredentialProvider(*Settings("/saml/login"));
    EXPECT_EQ(ThrownMessage([&] { hostless->GetNVXCredentials(); }), "Invalid login URL");
    EXPECT_TRUE(browser.Entries().empty()) << "no browser for a refused URL";
  }
}

TEST(BrowserSamlSettings, DefaultsAndRequiredLoginUrl) {
  EXPECT_EQ(ThrownMessage([&] { BuildCredentialProvider(*MakeSettings({{"AuthenticationType", "BrowserSAML"}})); }),
            "Required connection parameter is missing: login_url");
  LogCapture log;
  // The defaults are logged by the constructor, so the LogCapture has to exist before the provider
  // is built.
  BrowserSamlCredentialsProvider p(*MakeSettings({{"login_url", "https://idp.invalid/login"}}));
  const std::string text = log.Text();
  EXPECT_NE(text.find("Default timeout set: 120 "), std::string::npos) << text;
  EXPECT_NE(text.find("Default listen port set: 7890 "), std::string::npos) << text;
}

TEST(BrowserSamlSettings, EraseLineFeedsRemovesOnlyCrLfPairs) {
  // In "\r\r\n\n" removing the inner pair brings the outer CR and LF together, and that new pair
  // must go too, so a single pass that does not look back would leave "\r\n". Lone CRs or LFs and
  // the reversed "\n\r" stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"QUJD\r\nREVG\r\n", "QUJDREVG"}, {"a\nb\rc", "a\nb\rc"}, {"\r\r\n\n", ""}, {"", ""}, {"x\n\r", "x\n\r"}};
  for (auto [in, out] : cases) {
    std::string text = in;
    EraseLineFeeds(text);
    EXPECT_EQ(text, out);
  }
}

// ---- Browser Azure AD --------------------------------------------------------

class BrowserAzure : public BrowserSaml {
 protected:
  void SetUp() override {
    BrowserSaml::SetUp();
    // Replaces the address set by the base SetUp with a host under .invalid, a name reserved never
    // to resolve. A form sent there would not reach the listener.
    ConfigureIdp("http://unused.invalid/");
  }
  // The emulator doubles as the proxy that leads to the authority host, while NonProxyHost exempts
  // 127.0.0.1. The listen_port of 1 is a marker: the test checks that the redirect address carries
  // another port.
  static std::unique_ptr<ConnectionSettings> AzureSettings() {
    return MakeSettings({{"AuthenticationType", "BrowserAzureAD"},
                         {"idp_tenant", "corp-tenant"},
                         {"client_id", "c1"},
                         {"timeout", "20"},
                         {"listen_port", "1"},
                         {"preferred_role", kRole},
                         {"UseProxy", "1"},
                         {"UseProxyForIdP", "1"},
                         {"ProxyHost", "127.0.0.1"},
                         {"ProxyPort", std::to_string(Emu().HttpPort())},
                         {"NonProxyHost", "127.0.0.1"},
                         {"TkvEndpointOverride", Emu().BaseUrl(true)},
                         {"TrustedCerts", Emu().CaFile()}});
  }
  // Keeps the requests whose target begins with the path, so one with a query string after it
  // counts as well. The emulator's record is fetched anew on each call.
  static std::vector<RecordedRequest> To(const std::string& path) {
    std::vector<RecordedRequest> out;
    for (auto& r : RecordedRequests(Emu())) {
      if (r.target.rfind(path, 0) == 0) out.push_back(r);
    }
    return out;
  }
};

TEST_F(BrowserAzure, AuthorizationCodeWithPkceThroughTheProxy) {
  FakeBrowser browser("form");
  const std::string proxy = "127.0.0.1:" + std::to_string(Emu().HttpPort());
  // The authorize URL names the public login host, so the browser needs the emulator's proxy as
  // well; the proxy settings of the connection cover only the provider's own requests.
  ScopedEnv proxyEnv("FAKE_BROWSER_PROXY", proxy.c_str());
  LogCapture log;
  auto provider = BuildCredentialProvider(*AzureSettings());
  const auto creds = provider->GetNVXCredentials();
  EXPECT_FALSE(creds.GetNVXAccessKeyId().empty());

  const auto entries = browser.Entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string url = entries[0].View().GetArray("argv")[0].AsString();
  std::smatch m;
  // Group 1 is the listener's port and group 2 the PKCE challenge. A SHA-256 digest has 32 bytes,
  // or 256 bits, which take 43 base64url characters of 6 bits once the padding is dropped.
  ASSERT_TRUE(std::regex_match(
      url, m,
      std::regex(R"(https://login\.microsoftonline\.com/corp-tenant/oauth2/authorize\?client_id=c1&response_type=code)"
                 R"(&redirect_uri=http%3A%2F%2Flocalhost%3A(\d+)%2Fombrel&response_mode=form_post&scope=openid)"
                 R"(&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256&state=[0-9a-z]{16})")))
      << url;
  const std::string port = m[1];
  const std::string challenge = m[2];
  EXPECT_NE(port, "1") << "the user's listen_port is not used";

  const auto grant = To("/corp-tenant/oauth2/token");
  ASSERT_EQ(grant.size(), 1u);
  const std::string form = PythonParseQs(grant[0].body);
  std::map<std::string, std::string> fields;
  std::istringstream lines(form);
  // Splits at the first "=", so a value that contains one stays whole.
  for (std::string line; std::getline(lines, line);) fields[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  // Counted before the lookups below, because operator[] on a map inserts a missing name and would
  // raise the count. The eight are the six compared by value plus code and code_verifier.
  EXPECT_EQ(fields.size(), 8u) << form;
  EXPECT_EQ(fields["grant_type"], "authorization_code");
  EXPECT_EQ(fields["requested_token_type"], "urn:ietf:params:oauth:token-type:saml2");
  EXPECT_EQ(fields["scope"], "openid");
  EXPECT_EQ(fields["client_id"], "c1");
  EXPECT_EQ(fields["resource"], "c1");
  EXPECT_EQ(fields["redirect_uri"], "http://localhost:" + port + "/ombrel");
  EXPECT_FALSE(fields["code"].empty());
  // The verifier's S256 digest, by python3's hashlib, is the challenge sent.
  EXPECT_EQ(RunWithInput("/usr/bin/python3 -c 'import base64,hashlib,sys;"
                         "print(base64.urlsafe_b64encode(hashlib.sha256(sys.stdin.read().encode()).digest())"
                         ".rstrip(b\"=\").decode(),end=\"\")'",
                         fields["code_verifier"]),
            challenge);
  const std::string text = log.Text();
  // An empty field would be found at position 0 and fail here too, so this also proves that both
  // secrets were really sent.
  for (const char* secret : {"code", "code_verifier"}) {
    EXPECT_EQ(text.find(fields[secret]), std::string::npos) << secret << " must not be logged";
  }
  EXPECT_EQ(text.find(creds.GetNVXSecretKey()), std::string::npos);
}

TEST_F(BrowserAzure, TokenEndpointRefusals) {
  const std::string proxy = "127.0.0.1:" + std::to_string(Emu().HttpPort());
  // Three of the four replies have a 2xx status: the provider must still refuse 202, a 200 without
  // an access token and a 200 that is not JSON, each with its own message.
  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {202, "{}", "Azure AD request failed. Please check connection parameters (tenant id, client id, etc)."},
      {200, "{\"token_type\":\"Bearer\"}", "Failed to retrieve access token. Please verify the connection settings."},
      {200, "<html>", "There was a problem parsing JSON in the response body."},
      {401, "{}", "Could not authenticate the user"},
  };
  for (const auto& c : cases) {
    FakeBrowser browser("form");
    ScopedEnv proxyEnv("FAKE_BROWSER_PROXY", proxy.c_str());
    // Each case starts from a reset emulator, and only the identity provider is set up again.
    // Roles are left out, as every case fails at the token request, before the role exchange.
    Emu().Reset();
    ConfigureIdp("http://unused.invalid/");
    // The body goes into the rule as a JSON string, so the serializer quotes and escapes it:
    // {"a":1} would be written as "{\"a\":1}".
    Emu().AddRules(R"({"method":"POST","path":"/corp-tenant/oauth2/token","status":)" + std::to_string(c.status) +
                   R"(,"body":)" + Nvx::Utils::Json::JsonValue().AsString(c.body).View().WriteCompact() + "}");
    auto provider = BuildCredentialProvider(*AzureSettings());
    EXPECT_EQ(ThrownMessage([&] { provider->GetNVXCredentials(); }), c.message) << c.status;
  }
  {
    // The browser never comes back.
    FakeBrowser browser("record");
    auto settings = AzureSettings();
    settings->SetParameter("timeout", "1");
    auto provider = BuildCredentialProvider(*settings);
    EXPECT_EQ(ThrownMessage([&] { provider->GetNVXCredentials(); }),
              "Connection timeout. Please verify the connection settings.");
  }
  for (const char* key : {"idp_tenant", "client_id"}) {
    auto settings = AzureSettings();
    // An empty value counts as a missing one, and the error comes while the provider is being
    // built, before any browser could start.
    settings->SetParameter(key, "");
    EXPECT_EQ(ThrownMessage([&] { BuildCredentialProvider(*settings); }),
              std::string("Required connection parameter is missing: ") + key);
  }
}

TEST_F(BrowserAzure, CacheFileSparesTheSecondBrowser) {
  FakeBrowser browser("form");
  const std::string proxy = "127.0.0.1:" + std::to_string(Emu().HttpPort());
  ScopedEnv proxyEnv("FAKE_BROWSER_PROXY", proxy.c_str());
  auto settings = AzureSettings();
  settings->SetParameter("browser_azure_cache", "1");
  // The provider is a temporary, gone at the end of the statement. The second one is a new object,
  // so it can share the credentials only through what was stored outside the first.
  const auto first = BuildCredentialProvider(*settings)->GetNVXCredentials();
  ASSERT_EQ(browser.Entries().size(), 1u);
  const auto second = BuildCredentialProvider(*settings)->GetNVXCredentials();
  EXPECT_EQ(second.GetNVXAccessKeyId(), first.GetNVXAccessKeyId());
  EXPECT_EQ(browser.Entries().size(), 1u) << "the second provider read the cache file";
  // With the setting off, the cache file written earlier is still in the temporary HOME but must
  // be ignored, so the browser is started a second time.
  settings->SetParameter("browser_azure_cache", "0");
  BuildCredentialProvider(*settings)->GetNVXCredentials();
  EXPECT_EQ(browser.Entries().size(), 2u);
}

}  // namespace

}  // namespace browser_saml_test
