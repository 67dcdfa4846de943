// Browser launch through the fake xdg-open, OIDC discovery with its cache
// file, and the whole authorization-code flow against the emulator's identity
// provider, with the browser played by the fake following the 302.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/DefaultLogSystem.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "../query/log_capture.h"
#include "OmbrelLocal.h"
#include "auth/authentication_utils.h"
#include "auth/jwt_token_util.h"
#include "auth/oidc_configuration_service.h"
#include "auth/oidc_idp_auth_code_workflow.h"
#include "auth/token_expiration.h"
#include "browser_test_support.h"
#include "cache/file_cache.h"
#include "driver.h"

namespace {

using namespace ombrel::testing;
using OmbrelTest::OmbrelLocal;

OmbrelLocal& Emu() { return OmbrelLocal::Shared(); }

// A fresh folder holding the fake browser's record.
class FakeBrowser {
 public:
  // Puts the folder of the fake tools ahead of the existing PATH, so a launch by name finds the
  // fake xdg-open first. With follow the fake acts as the browser and walks through the redirects;
  // without it, it just records its arguments.
  explicit FakeBrowser(bool follow)
      : path_(BrowserToolsDir() + ":" + (getenv("PATH") ? getenv("PATH") : "")),
        pathEnv_("PATH", path_.c_str()),
        record_(home_.path() + "/browser.jsonl"),
        recordEnv_("FAKE_BROWSER_RECORD", record_.c_str()),
        modeEnv_("FAKE_BROWSER_MODE", follow ? "follow" : "record"),
        caEnv_("FAKE_BROWSER_CA", Emu().CaFile().c_str()) {}
  // The entries recorded so far.
  std::vector<Nvx::Utils::Json::JsonValue> Entries() const {
    // The fake writes one JSON document per line, so each line is parsed by itself and the entries
    // come out in launch order.
    std::vector<Nvx::Utils::Json::JsonValue> entries;
    std::istringstream lines(ReadFile(record_));
    for (std::string line; std::getline(lines, line);) entries.emplace_back(line);
    return entries;
  }

 private:
  // The order of the fields matters: members are initialised as declared here, so the folder
  // exists before the record path is built from it, and each string before the ScopedEnv that
  // takes its c_str().
  TemporaryHome home_;
  std::string path_;
  ScopedEnv pathEnv_;
  std::string record_;
  ScopedEnv recordEnv_;
  ScopedEnv modeEnv_;
  ScopedEnv caEnv_;
};

struct Recorded {
  std::string method;
  std::string target;
  std::string body;
};

std::vector<Recorded> Requests() {
  const Nvx::Utils::Json::JsonValue json(Emu().RequestsJson());
  std::vector<Recorded> out;
  const auto list = json.View().AsArray();
  for (std::size_t i = 0; i < list.GetLength(); ++i) {
    // The emulator reports bodies in hexadecimal; decoding with an explicit length keeps zero
    // bytes in the text.
    const auto bytes = Nvx::Utils::HashingUtils::HexDecode(list[i].GetString("bodyHex"));
    out.push_back({list[i].GetString("method"), list[i].GetString("target"),
                   std::string(reinterpret_cast<const char*>(bytes.GetUnderlyingData()), bytes.GetLength())});
  }
  return out;
}

// Common ground of the flow tests: a reset emulator and settings for client c1. listen_port 0 lets
// the system choose a free port for the callback listener, so runs do not collide on a fixed one.
class OidcTest : public HttpLayerTest {
 protected:
  void SetUp() override {
    Emu().Reset();
    settings = MakeSettings({{"TrustedCerts", Emu().CaFile()}, {"client_id", "c1"}, {"listen_port", "0"},
                             {"IdpResponseTimeout", "30"}});
  }
  std::string WellKnown() const { return Emu().BaseUrl(true) + "/.well-known/openid-configuration"; }

  // Not named by any test below: it has its effect by existing, as the failing one in FlowFailures
  // does.
  RandomSource random;
  std::unique_ptr<ConnectionSettings> settings;
};

TEST_F(OidcTest, LauncherHandsTheUrlToXdgOpen) {
  // Record mode, because the URL below leads to no server the fake could visit.
  FakeBrowser browser(false);
  // The fake tells us it has run by connecting here.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // Set before the launch, since a child process gets its environment when it is started.
  ScopedEnv notify("FAKE_BROWSER_NOTIFY", port.c_str());

  // The URL holds characters a shell would act on, & and $(...). Arriving unchanged as the one
  // argument shows that no shell has interpreted it.
  const std::string url = "https://127.0.0.1:9/a?b=c&d=$(id)";
  LaunchBrowser(url);
  pollfd p{listener, POLLIN, 0};
  // Waits up to 20 s for the fake to connect. The record is read after that, and a launch that
  // never happened fails here instead of blocking in accept.
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  close(accept(listener, nullptr, nullptr));
  close(listener);
  const auto entries = browser.Entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto argv = entries[0].View().GetArray("argv");
  ASSERT_EQ(argv.GetLength(), 1u);
  EXPECT_EQ(argv[0].AsString(), url);

  // Plain http, a space and an empty text are refused with an exception. The count of one entry
  // afterwards shows that none of them started a browser.
  for (const std::string refused : {"http://x", "https://a b", ""}) {
    try {
      LaunchBrowser(refused);
      ADD_FAILURE() << refused;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid URI: " + refused);
    }
  }
  EXPECT_EQ(browser.Entries().size(), 1u);
}

TEST_F(OidcTest, LauncherWithoutXdgOpen) {
  ScopedEnv path("PATH", "/nonexistent");
  // The message carries the negated errno: 2 is "No such file or directory", as xdg-open is not
  // found on this PATH.
  EXPECT_EQ(ThrownMessage([] { LaunchBrowser("https://127.0.0.1:9/a"); }), "Failed to launch browser: -2");
}

TEST_F(OidcTest, DiscoveryIsCachedForADay) {
  TemporaryHome home;
  // The cache file is chosen by this setting, so it has to hold the URL that is also passed to the
  // service.
  settings->SetParameter("IdpWellKnownConfigurationUrl", WellKnown());
  const auto countFetches = [] {
    int n = 0;
    // Adds 1 for each matching request, since the comparison converts to 0 or 1.
    for (const auto& r : Requests()) n += r.target == "/.well-known/openid-configuration";
    return n;
  };
  {
    // Two getters on one service cost a single fetch: the second is answered from what the first
    // brought.
    OidcConfigurationService service(WellKnown(), *settings);
    EXPECT_EQ(service.GetAuthorizationEndpoint(), Emu().BaseUrl(true) + "/oidc/authorize");
    EXPECT_EQ(service.GetTokenEndpoint(), Emu().BaseUrl(true) + "/oidc/token");
  }
  EXPECT_EQ(countFetches(), 1);
  // Used just to learn the path, so the key list and the suffix must be the same as those of the
  // service.
  FileCache probe(*settings, {"IdpWellKnownConfigurationUrl"}, "_oidc_config", {});
  const std::string file = probe.GetCacheFilePath();
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Python reads the file independently of the driver: both endpoints must be there, and the
  // expiry must lie within a minute of 86400 s from now.
  const std::string summary = RunWithInput(
      "python3 -c 'import json,sys,time\n"
      "d=json.load(open(sys.argv[1]))\n"
      "print(d[\"authorization_endpoint\"].endswith(\"/oidc/authorize\"), d[\"token_endpoint\"].endswith(\"/oidc/token\"),"
      " abs(int(d[\"expiration\"]) - (time.time() + 86400)) < 60)' " + file,
      "");
  EXPECT_EQ(summary, "True True True\n");

  // A new object holds nothing in memory, so an unchanged fetch count proves that the file was
  // used.
  OidcConfigurationService second(WellKnown(), *settings);
  EXPECT_EQ(second.GetTokenEndpoint(), Emu().BaseUrl(true) + "/oidc/token");
  EXPECT_EQ(countFetches(), 1);

  // 1000 is a moment in early 1970 and long past; x is not a number at all. Both have to lead to
  // one new fetch instead of an error or the use of the old entry.
  for (const char* expiration : {"1000", "x"}) {
    FileCache cache(*settings, {"IdpWellKnownConfigurationUrl"}, "_oidc_config", {});
    // Loaded first, so that the endpoints stay in the file and the expiry is the one thing that
    // changes.
    cache.Load();
    cache.Set("expiration", expiration);
    cache.Save();
    const int before = countFetches();
    OidcConfigurationService again(WellKnown(), *settings);
    EXPECT_EQ(again.GetAuthorizationEndpoint(), Emu().BaseUrl(true) + "/oidc/authorize");
    EXPECT_EQ(countFetches(), before + 1) << expiration;
  }
}

TEST_F(OidcTest, DiscoveryFailures) {
  TemporaryHome home;
  // The scheme of the configuration URL is checked in the constructor itself, before any request.
  EXPECT_EQ(ThrownMessage([&] { OidcConfigurationService("http://x/.well-known", *settings); }),
            "Invalid IdP configuration URL: http://x/.well-known");
  Emu().AddRules(R"([{"path":"/missing","body":"{\"token_endpoint\":\"https://a/t\"}"},)"
                 R"({"path":"/plain","body":"{\"authorization_endpoint\":\"https://a/a\",\"token_endpoint\":\"http://a/t\"}"},)"
                 R"({"path":"/notjson","body":"<html>"},{"path":"/gone","status":404}])");
  // In order: a document without the authorization endpoint, one whose token endpoint is plain
  // http, a body that is not JSON, and an HTTP error.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/missing", "Missing required endpoints in IdP configuration"},
      {"/plain", "Invalid token endpoint in IdP configuration"},
      {"/notjson", "Failed to parse idp configuration JSON"},
      {"/gone", "HTTP request failed when fetching idp configuration: 404"},
  };
  for (const auto& [path, message] : cases) {
    // Construction lies outside ThrownMessage because it must succeed: the document is fetched and
    // checked when an endpoint is first asked for.
    OidcConfigurationService service(Emu().BaseUrl(true) + path, *settings);
    EXPECT_EQ(ThrownMessage([&] { service.GetTokenEndpoint(); }), message) << path;
  }
}

// Returns what follows the first question mark. Without one, npos + 1 wraps to 0 and the whole
// target comes back.
std::string QueryOf(const std::string& target) { return target.substr(target.find('?') + 1); }

// Runs the flow once as a public client and once with a client secret, checking the requests as
// the provider saw them, then refreshes. The final part shows where the audience of an ID token is
// checked.
TEST_F(OidcTest, AuthorizationCodeFlowAndRefresh) {
  TemporaryHome home;
  FakeBrowser browser(true);
  for (const bool withSecret : {false, true}) {
    Emu().Reset();
    Emu().ConfigureOidc(withSecret ? R"({"clients":{"c1":{"secret":"s1"}}})" : R"({"clients":["c1"]})");
    settings->SetParameter("client_secret", withSecret ? "s1" : "");
    OidcIdpAuthCodeWorkflow workflow(*settings, WellKnown(), {"client_id"});
    const auto entry = workflow.FetchToken();
    ASSERT_NE(entry, nullptr);
    const auto claims = JwtTokenUtil::DecodeJwtPayload(entry->token);
    EXPECT_EQ(claims.at("aud"), "c1");
    // The claim is in seconds and the entry is compared in microseconds, hence the factor of
    // 1000000; the expiry must be the token's own, with no margin taken off.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(entry->expiration.time_since_epoch()).count(),
              std::stoll(claims.at("exp")) * 1000000LL);
    EXPECT_FALSE(entry->refreshToken.empty());
    EXPECT_TRUE(entry->clientId.empty());

    std::string authorize, tokenBody;
    for (const auto& r : Requests()) {
      if (r.target.rfind("/oidc/authorize?", 0) == 0) authorize = QueryOf(r.target);
      if (r.target == "/oidc/token") tokenBody = r.body;
    }
    // The parameters are expected in name order. The challenge has 43 characters because a SHA-256
    // digest of 32 bytes takes that many in base64url without padding. The groups capture the
    // challenge, the listener's port and the state.
    const std::regex query(
        "client_id=c1&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256&"
        "redirect_uri=http%3A%2F%2Flocalhost%3A([0-9]+)%2Fombrel&response_type=code&"
        "scope=openid%20email%20offline_access&state=([0-9a-z]{16})");
    std::smatch q;
    ASSERT_TRUE(std::regex_match(authorize, q, query)) << authorize;
    // The setting asked for port 0, but the redirect must name the port really bound, or the
    // browser could not come back.
    EXPECT_NE(q[2].str(), "0");
    // The redirect URI has to repeat the port of the authorization request. The secret appears in
    // the second round only, and the verifier has 128 characters, the longest PKCE allows.
    const std::regex body(std::string("client_id=c1&") + (withSecret ? "client_secret=s1&" : "") +
                          "code=[A-Za-z0-9_-]+&code_verifier=[A-Za-z0-9_-]{128}&grant_type=authorization_code&"
                          "redirect_uri=http%3A%2F%2Flocalhost%3A" + q[2].str() + "%2Fombrel");
    EXPECT_TRUE(std::regex_match(tokenBody, body)) << tokenBody;

    const auto entries = browser.Entries();
    ASSERT_FALSE(entries.empty());
    // The record grows over both rounds because the fake outlives the loop, so the last entry
    // belongs to this round.
    const auto last = entries.back().View();
    // The fake counts the sockets it was started with. An inherited listener would stay open for
    // as long as the browser runs.
    EXPECT_EQ(last.GetInteger("sockets"), 0) << "the browser inherited a socket";
    // The two hops of the redirect: the provider answers 302, and the driver's own listener serves
    // the callback with 200.
    EXPECT_EQ(last.GetInteger("authorize"), 302);
    EXPECT_EQ(last.GetInteger("callback"), 200);

    const auto refreshed = workflow.RefreshToken(entry->refreshToken);
    // A refresh must bring a newly issued token, and with it a refresh token for the next time.
    EXPECT_NE(refreshed->token, entry->token);
    EXPECT_FALSE(refreshed->refreshToken.empty());
    EXPECT_EQ(ThrownMessage([&] { workflow.RefreshToken("unknown"); }), "Token request failed");
  }
  // From here the emulator issues tokens for an audience that is not the configured client. The
  // first fetch hands such a token on, while a refresh rejects it.
  Emu().ConfigureOidc(R"({"aud":"other"})");
  OidcIdpAuthCodeWorkflow workflow(*settings, WellKnown(), {});
  const auto entry = workflow.FetchToken();  // not validated on the first fetch
  EXPECT_EQ(JwtTokenUtil::GetValueFromJwt(entry->token, "aud"), "other");
  EXPECT_EQ(ThrownMessage([&] { workflow.RefreshToken(entry->refreshToken); }),
            "Invalid IdP id token received from refresh");
}

TEST_F(OidcTest, FlowFailures) {
  TemporaryHome home;
  FakeBrowser browser(true);
  // An unregistered client: the provider answers 400 and never redirects, so
  // no connection reaches the listener before its deadline.
  settings->SetParameter("IdpResponseTimeout", "1");
  OidcIdpAuthCodeWorkflow workflow(*settings, WellKnown(), {});
  EXPECT_EQ(ThrownMessage([&] { workflow.FetchToken(); }), "Authentication timeout");
  // A port beyond 65535 is refused by the setting's name before the browser opens.
  settings->SetParameter("listen_port", "70000");
  // Counted just before the call, because the timed-out attempt above has already opened the
  // browser.
  const std::size_t launched = browser.Entries().size();
  // The workflow built earlier sees the changed port, so it reads the settings when it runs and
  // they must outlive it.
  EXPECT_EQ(ThrownMessage([&] { workflow.FetchToken(); }),
            "Invalid listen_port \"70000\": expected a port number from 1 to 65535");
  EXPECT_EQ(browser.Entries().size(), launched);
  settings->SetParameter("listen_port", "0");
  {
    // While this object exists, drawing random bytes fails, and the flow must stop there instead
    // of going on with weak PKCE values.
    RandomSource failing = RandomSource::Failing();
    EXPECT_EQ(ThrownMessage([&] { workflow.FetchToken(); }), "Failed to generate PKCE parameters");
  }
  // Each rule serves one request, in order. The first answer has an ID token but status 201, which
  // is not accepted; the second has the default status but lacks the ID token, so it gets the
  // other message.
  Emu().AddRules(R"([{"path":"/oidc/token","status":201,"body":"{\"id_token\":\"a.b.c\"}","times":1},)"
                 R"({"path":"/oidc/token","body":"{\"access_token\":\"x\"}","times":1}])");
  EXPECT_EQ(ThrownMessage([&] { workflow.RefreshToken("r"); }), "Token request failed");
  EXPECT_EQ(ThrownMessage([&] { workflow.RefreshToken("r"); }), "Invalid token response");

  // The cause of a failed token request is logged at ERROR, the request's secrets are not.
  settings->SetParameter("client_secret", "s3cr3t-value");
  // One connection reset and one status 503. The caller gets the same short message for both, so
  // the log is where they can be told apart.
  Emu().AddRules(R"([{"path":"/oidc/token","reset":true,"times":1},{"path":"/oidc/token","status":503,"times":1}])");
  LogCapture log;
  EXPECT_EQ(ThrownMessage([&] { workflow.RefreshToken("refresh-secret"); }), "Token request failed");
  EXPECT_EQ(ThrownMessage([&] { workflow.RefreshToken("refresh-secret"); }), "Token request failed");
  const std::string text = log.Text();
  // One ERROR line for each failed request, no more.
  EXPECT_EQ(log.Count("ERROR: tid("), 2u) << text;
  EXPECT_NE(text.find("Token request to " + Emu().BaseUrl(true) + "/oidc/token failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("failed: HTTP status 503"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t-value"), std::string::npos);
  EXPECT_EQ(text.find("refresh-secret"), std::string::npos);
  settings->SetParameter("client_secret", "");
}

// The parameters are joined with ? when the endpoint has no query and with & when it has one.
// After a trailing ? or & nothing is added, so no empty parameter appears.
TEST(AuthorizationUrl, KeepsTheEndpointsOwnQuery) {
  const struct {
    const char* endpoint;
    const char* url;
  } cases[] = {
      {"https://idp/authorize", "https://idp/authorize?a=1&b=2"},
      {"https://idp/authorize?p=b2c_1_signin", "https://idp/authorize?p=b2c_1_signin&a=1&b=2"},
      {"https://idp/authorize?p=x&q=y", "https://idp/authorize?p=x&q=y&a=1&b=2"},
      {"https://idp/authorize?", "https://idp/authorize?a=1&b=2"},
      {"https://idp/authorize?p=x&", "https://idp/authorize?p=x&a=1&b=2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OidcIdpAuthCodeWorkflow::AuthorizationUrl(c.endpoint, "a=1&b=2"), c.url) << c.endpoint;
  }
  // Whatever follows # is not sent to the server, so parameters appended there would be lost. An
  // empty fragment, as in the second URL, is refused too.
  for (const char* fragment : {"https://idp/authorize#x", "https://idp/authorize?p=1#"}) {
    EXPECT_EQ(ThrownMessage([&] { OidcIdpAuthCodeWorkflow::AuthorizationUrl(fragment, "a=1"); }),
              std::string("Invalid authorization endpoint in IdP configuration: it holds a fragment: ") + fragment);
  }
}

// A provider whose endpoints carry a policy parameter of their own (as some
// hosted directories name the sign-in policy), served as a scripted document.
TEST_F(OidcTest, EndpointsWithAQueryOfTheirOwn) {
  TemporaryHome home;
  FakeBrowser browser(true);
  Emu().ConfigureOidc(R"({"clients":["c1"]})");
  const std::string base = Emu().BaseUrl(true);
  // Here the body is a JSON object, not an escaped string. The raw strings are broken wherever the
  // emulator's base URL has to go in.
  Emu().AddRules(R"([{"path":"/b2c/.well-known/openid-configuration","body":{"authorization_endpoint":")" + base +
                 R"(/oidc/authorize?p=b2c_1_signin","token_endpoint":")" + base +
                 R"(/oidc/token?p=b2c_1_signin"}},{"path":"/frag/.well-known/openid-configuration","body":)"
                 R"({"authorization_endpoint":")" + base + R"(/oidc/authorize#x","token_endpoint":")" + base +
                 R"(/oidc/token"}}])");
  // The discovery cache is keyed on the setting: each provider gets its own.
  settings->SetParameter("IdpWellKnownConfigurationUrl", base + "/b2c/.well-known/openid-configuration");
  OidcIdpAuthCodeWorkflow workflow(*settings, base + "/b2c/.well-known/openid-configuration", {});
  const auto entry = workflow.FetchToken();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(JwtTokenUtil::GetValueFromJwt(entry->token, "aud"), "c1");
  std::string authorize, token;
  for (const auto& r : Requests()) {
    if (r.target.rfind("/oidc/authorize", 0) == 0) authorize = r.target;
    if (r.target.rfind("/oidc/token", 0) == 0) token = r.target;
  }
  // The endpoint's own parameter stays in front and the flow's parameters follow after &.
  EXPECT_EQ(authorize.rfind("/oidc/authorize?p=b2c_1_signin&client_id=c1&code_challenge=", 0), 0u) << authorize;
  // The token endpoint keeps its query unchanged; the form fields travel in the body.
  EXPECT_EQ(token, "/oidc/token?p=b2c_1_signin");
  const auto entries = browser.Entries();
  ASSERT_EQ(entries.size(), 1u);
  // What the browser was given must be, character for character, what the provider received.
  EXPECT_EQ(entries[0].View().GetArray("argv")[0].AsString(), base + authorize);

  // With a fragment the browser is never opened.
  settings->SetParameter("IdpWellKnownConfigurationUrl", base + "/frag/.well-known/openid-configuration");
  OidcIdpAuthCodeWorkflow fragment(*settings, base + "/frag/.well-known/openid-configuration", {});
  EXPECT_EQ(ThrownMessage([&] { fragment.FetchToken(); }),
            "Invalid authorization endpoint in IdP configuration: it holds a fragment: " + base + "/oidc/authorize#x");
  // Still the one launch of the first workflow.
  EXPECT_EQ(browser.Entries().size(), 1u);
}

// An ID token of a far-future "exp" (beyond what the system clock holds):
// fetched and refreshed, it gets the expiry the token cache reads for the same
// text, and that expiry survives the cache file unchanged.
TEST_F(OidcTest, FarFutureExpiryIsReadAsTheTokenCacheReadsIt) {
  TemporaryHome home;
  FakeBrowser browser(true);
  Emu().ConfigureOidc(R"({"clients":["c1"]})");
  // The quotes belong to the values, so the claim is a JSON string. The first number of seconds
  // lies beyond the range of a 64-bit nanosecond clock, which ends in the year 2262; the second
  // does not fit in a 64-bit integer either.
  for (const char* exp : {R"("99999999999")", R"("99999999999999999999")"}) {
    // Builds an unpadded base64url token with a fixed third part. The payload comes in on standard
    // input, so its quotes need no escaping for the shell.
    const std::string idToken = RunWithInput(
        "python3 -c 'import sys,base64\n"
        "e=lambda s: base64.urlsafe_b64encode(s.encode()).decode().rstrip(\"=\")\n"
        "print(e(\"{\\\"alg\\\":\\\"HS256\\\"}\")+\".\"+e(sys.stdin.read())+\".c2ln\", end=\"\")'",
        std::string(R"({"aud":"c1","exp":)") + exp + "}");
    // Two uses: one for the fetch and one for the refresh, so the rule is spent when the next
    // value is tried.
    Emu().AddRules(R"([{"path":"/oidc/token","times":2,"body":{"id_token":")" + idToken +
                   R"(","refresh_token":"r2"}}])");
    // Strips the two quotes: 13 characters become the 11 digits.
    const std::string text = std::string(exp).substr(1, std::strlen(exp) - 2);
    const auto expected = ombrel::auth::ParseTokenExpiration(text);
    // A number too large for the clock must still give a value, not the empty result of an
    // unreadable text.
    ASSERT_TRUE(expected.has_value());
    OidcIdpAuthCodeWorkflow workflow(*settings, WellKnown(), {});
    const auto fetched = workflow.FetchToken();
    const auto refreshed = workflow.RefreshToken("r1");
    for (const auto& entry : {fetched, refreshed}) {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->expiration, *expected) << exp;
      FileCache cache(*settings, {"client_id"}, "_odbc_oidc_exp", {});
      cache.SaveTokenEntry(entry);
      // Loaded through a second FileCache object, so the expiry has really been through the file.
      const auto loaded = FileCache(*settings, {"client_id"}, "_odbc_oidc_exp", {}).LoadTokenEntry();
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(loaded->expiration, entry->expiration) << exp;
    }
  }
  // A value within range must be converted exactly, without being cut to any limit.
  EXPECT_EQ(ombrel::auth::ParseTokenExpiration("1900000000"),
            std::chrono::system_clock::time_point(std::chrono::seconds(1900000000)));
}

// Every line of every log file below `dir`.
std::string AllLogs(const std::string& dir) {
  std::string all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) all += ReadFile(e.path().string());
  }
  return all;
}

// Runs a fetch and a refresh with the driver's log and the SDK's log at their most detailed level,
// then searches the files for each secret that was used.
TEST_F(OidcTest, SecretsStayOutOfTheLogs) {
  TemporaryHome home;
  FakeBrowser browser(true);
  const std::string logs = home.path() + "/logs";
  std::filesystem::create_directories(logs);
  Logger& logger = Driver::instance().GetLogger();
  ASSERT_TRUE(logger.Configure(LogLevel::TRACE, logs));
  // The prefix sdk_ is what tells the SDK's files from the driver's further down.
  Nvx::Utils::Logging::InitializeNVXLogging(
      std::make_shared<Nvx::Utils::Logging::DefaultLogSystem>(Nvx::Utils::Logging::LogLevel::Trace, logs + "/sdk_"));
  Emu().ConfigureOidc(R"({"clients":{"c1":{"secret":"s1"}}})");
  settings->SetParameter("client_secret", "s1");
  std::shared_ptr<TokenCacheEntry> entry, refreshed;
  {
    OidcIdpAuthCodeWorkflow workflow(*settings, WellKnown(), {});
    entry = workflow.FetchToken();
    refreshed = workflow.RefreshToken(entry->refreshToken);
  }
  // Both logs are stopped before the files are read, since a line still waiting to be written
  // would escape the search.
  Nvx::Utils::Logging::ShutdownNVXLogging();
  logger.Configure(LogLevel::OFF, "");

  std::vector<std::string> secrets{"s1", entry->refreshToken, refreshed->refreshToken};
  for (const auto& token : {entry->token, refreshed->token}) {
    std::size_t start = 0;
    // Each of the three parts of a token is a secret by itself, so a log line with just the
    // payload is caught as well. For the last part find returns npos, and substr then runs to the
    // end.
    for (int i = 0; i < 3; ++i) {
      const std::size_t dot = token.find('.', start);
      secrets.push_back(token.substr(start, dot - start));
      start = dot + 1;
    }
  }
  std::string sent;
  for (const auto& r : Requests()) {
    sent += r.target + "\n" + r.body + "\n";
    // The code and its verifier exist in this request alone; the refresh goes to the same path
    // without them.
    if (r.target == "/oidc/token" && r.body.find("grant_type=authorization_code") != std::string::npos) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.body, m, std::regex("code=([^&]+)&code_verifier=([^&]+)")));
      secrets.push_back(m[1].str());
      secrets.push_back(m[2].str());
    }
  }
  const std::string all = AllLogs(logs);
  // Shows that the log holds the flow's lines; in an empty log the absence of secrets would prove
  // nothing.
  ASSERT_NE(all.find("Fetching id token from IdP"), std::string::npos);
  // The SDK's own lines are there too (its client logs each request).
  bool sdkLog = false;
  for (const auto& e : std::filesystem::directory_iterator(logs)) {
    sdkLog = sdkLog || (e.path().filename().string().rfind("sdk_", 0) == 0 && e.file_size() > 0);
  }
  EXPECT_TRUE(sdkLog);
  // Likewise the secret must really have been sent for its absence from the log to count.
  EXPECT_NE(sent.find("client_secret=s1"), std::string::npos);
  for (const auto& secret : secrets) {
    // An empty text is found in any string, so it would be reported below as a leak; this names
    // the true cause.
    ASSERT_FALSE(secret.empty());
    // Two characters can turn up by chance inside a longer word, so s1 is searched for as a
    // parameter value and as a separate word.
    if (secret == "s1") {
      EXPECT_EQ(all.find("=s1"), std::string::npos);
      EXPECT_EQ(all.find(" s1 "), std::string::npos);
    } else {
      EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace
