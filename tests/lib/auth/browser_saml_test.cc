// The browser SAML provider end to end: the fake browser opens the emulator's
// sign-in page and submits its form, which posts the line-broken response to
// the loopback listener; the response goes through the role exchange. Also the
// refusals: another RelayState, no post at all, an http or host-less login URL.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "../query/log_capture.h"
#include "OmbrelLocal.h"
#include "auth/auth.h"
#include "auth/browser_saml_credentials_provider.h"
#include "auth_test_support.h"
#include "browser_test_support.h"
#include "saml_test_support.h"

namespace {

using namespace ombrel::testing;
using OmbrelTest::OmbrelLocal;

const std::string kRole = "urx:nvx:iam::123456789012:role/BrowserAnalyst";
const std::string kPrincipal = "urx:nvx:iam::123456789012:saml-provider/Corp";

OmbrelLocal& Emu() { return OmbrelLocal::Shared(); }

// A port that was free a moment ago.
int FreePort() {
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

class FakeBrowser {
 public:
  explicit FakeBrowser(const char* mode)
      : path_(BrowserToolsDir() + ":" + (getenv("PATH") ? getenv("PATH") : "")),
        pathEnv_("PATH", path_.c_str()),
        record_(home_.path() + "/browser.jsonl"),
        recordEnv_("FAKE_BROWSER_RECORD", record_.c_str()),
        modeEnv_("FAKE_BROWSER_MODE", mode),
        caEnv_("FAKE_BROWSER_CA", Emu().CaFile().c_str()) {}
  std::vector<Nvx::Utils::Json::JsonValue> Entries() const {
    std::vector<Nvx::Utils::Json::JsonValue> entries;
    std::istringstream lines(ReadFile(record_));
    for (std::string line; std::getline(lines, line);) entries.emplace_back(line);
    return entries;
  }

 private:
  TemporaryHome home_;
  std::string path_;
  ScopedEnv pathEnv_;
  std::string record_;
  ScopedEnv recordEnv_;
  ScopedEnv modeEnv_;
  ScopedEnv caEnv_;
};

class BrowserSaml : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("NVX_MAX_ATTEMPTS", "1", 1);
    Nvx::InitAPI(options_);
  }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(options_); }
  static inline Nvx::SDKOptions options_;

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
    const std::string out = RunWithInput(
        "/usr/bin/python3 -c 'import sys,urllib.request as r;"
        "print(r.urlopen(r.Request(\"http://127.0.0.1:" + std::to_string(Emu().ControlPort()) +
            "/_idp\",data=sys.stdin.buffer.read(),method=\"POST\")).status)'",
        body);
    ASSERT_EQ(out, "200\n");
  }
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
    const auto last = entries.back().View();
    const std::string argv = last.GetArray("argv")[0].AsString();
    const char joiner = suffix.find('?') == std::string::npos ? '?' : '&';
    EXPECT_TRUE(std::regex_match(argv, std::regex(std::regex_replace(login, std::regex(R"([.?*+^$()\[\]{}|\\])"),
                                                                     R"(\$&)") +
                                                  std::string(joiner == '?' ? "\\?" : "&") + "RelayState=[0-9a-z]{16}")))
        << argv;
    EXPECT_EQ(last.GetInteger("callback"), 200) << last.WriteCompact();
    // The exchange received the assertion whole, its CRLFs gone.
    const auto requests = RecordedRequests(Emu());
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
    Emu().AddRules(R"([{"path":"/other/login","body":"<html><form method=\"post\" action=\"http://localhost:)" +
                   port_ + R"(/ombrel\"><input name=\"SAMLResponse\" value=\"QUJD\"/><input name=\"RelayState\" )"
                           R"(value=\"aaaaaaaaaaaaaaaa\"/></form></html>"}])");
    auto provider = BuildCredentialProvider(*Settings(Emu().BaseUrl(true) + "/other/login", "5"));
    EXPECT_EQ(ThrownMessage([&] { provider->GetNVXCredentials(); }), "Failed to receive SAML assertion");
    const auto entries = browser.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].View().GetInteger("callback"), 400) << "the listener refused the foreign state";
  }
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
  BrowserSamlCredentialsProvider p(*MakeSettings({{"login_url", "https://idp.invalid/login"}}));
  const std::string text = log.Text();
  EXPECT_NE(text.find("Default timeout set: 120 "), std::string::npos) << text;
  EXPECT_NE(text.find("Default listen port set: 7890 "), std::string::npos) << text;
}

TEST(BrowserSamlSettings, EraseLineFeedsRemovesOnlyCrLfPairs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"QUJD\r\nREVG\r\n", "QUJDREVG"}, {"a\nb\rc", "a\nb\rc"}, {"\r\r\n\n", ""}, {"", ""}, {"x\n\r", "x\n\r"}};
  for (auto [in, out] : cases) {
    std::string text = in;
    EraseLineFeeds(text);
    EXPECT_EQ(text, out);
  }
}

}  // namespace
