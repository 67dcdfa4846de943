// The identity providers that sign in without a browser, against the emulator
// over HTTPS: Okta (with its second factors and the passcode prompt, a fake
// zenity first on PATH), ADFS and Ping; each assertion is exchanged with the
// data-lake permission service so a whole credentials request runs.
#include <gtest/gtest.h>
#include <nvx/core/Nvx.h>
#include <sys/stat.h>

#include <filesystem>

#include "../query/log_capture.h"
#include "OmbrelLocal.h"
#include "auth/form_saml_providers.h"
#include "auth/okta_credentials_provider.h"
#include "auth_test_support.h"
#include "saml_test_support.h"
#include "sql_exception.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace saml_providers_test {

namespace {

using namespace ombrel::testing;
using OmbrelTest::OmbrelLocal;

// SetUp and the Azure test join these two with a comma, role first. The Azure test also looks for
// kRole as "RoleUrx" in the exchange body, so a change here moves both what is sent and what is
// expected.
const std::string kRole = "urx:nvx:iam::123456789012:role/Analyst";
const std::string kPrincipal = "urx:nvx:iam::123456789012:saml-provider/Corp";

// Rule needs this because a reply body, often JSON itself, travels as a string inside the JSON
// rule. The text a"b comes out as "a\"b". Only quotes and backslashes are escaped, so a body
// holding a raw newline or another control character would not give valid JSON.
std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The SDK is started once for the whole suite, while the emulator's rules, the environment and the
// temporary folder are prepared again for each test. A test normally adds its rules first, then
// builds settings and a provider, asks for credentials, and finally reads back what the emulator
// recorded.
class SamlProviders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before InitAPI so that the SDK finds it from its start. The tests compare exact numbers
    // of recorded requests, and a repeated call would upset those counts.
    setenv("NVX_MAX_ATTEMPTS", "1", 1);
    Nvx::InitAPI(options_);
  }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(options_); }
  // Kept as a static member because InitAPI and ShutdownAPI have to be given the same options
  // object.
  static inline Nvx::SDKOptions options_;

  void SetUp() override {
    // The emulator is shared by the whole suite, so rules and recorded requests from the test
    // before would otherwise answer or be counted in this one.
    Emu().Reset();
    dir_ = dir_folder_.string();
    old_path_ = getenv("PATH");
    // The fake programs' folders go in front of the real PATH, so a lookup of zenity or of a
    // browser launcher finds the fake first, while other tools are still found behind them.
    const std::string fakes = std::string(OMBREL_SOURCE_DIR) + "/tests/lib/auth/saml:" + OMBREL_SOURCE_DIR +
                              "/tests/lib/auth/browser";
    setenv("PATH", (fakes + ":" + old_path_).c_str(), 1);
    // Both records live in this test's own folder: ZenityCalls reads the first, and the enrolment
    // test waits for the second.
    setenv("FAKE_ZENITY_ARGV", (dir_ + "/zenity").c_str(), 1);
    setenv("FAKE_BROWSER_RECORD", (dir_ + "/browser").c_str(), 1);
    // The default prompt answer is the passcode 123456 with a successful exit. Tests that need
    // another answer overwrite these variables, and setting them here again keeps such a change
    // from reaching the next test.
    setenv("FAKE_ZENITY_OUTPUT", "123456\n", 1);
    setenv("FAKE_ZENITY_EXIT", "0", 1);
    // This one text is placed in the providers' pages and later searched for in the exchange
    // request, so the tests can tell whether it came through unchanged.
    assertion_ = PythonBase64(SamlResponse({kRole + "," + kPrincipal}));
  }
  void TearDown() override {
    // PATH is the one variable that has to be put back here. The FAKE_ variables are simply
    // overwritten by the next SetUp.
    setenv("PATH", old_path_.c_str(), 1);
  }

  static OmbrelLocal& Emu() { return OmbrelLocal::Shared(); }
  // The port is part of the value because the Okta settings take it inside idp_host, and the links
  // in Okta's replies are compared with that host. FormSettings gives host and port separately
  // instead.
  static std::string Host() { return "127.0.0.1:" + std::to_string(Emu().HttpsPort()); }
  static std::string Link(const std::string& path) { return "https://" + Host() + path; }

  // Settings shared by every provider: the emulator's CA and the exchange.
  static void Common(ConnectionSettings& s) {
    s.SetParameter("TrustedCerts", Emu().CaFile());
    s.SetParameter("TarnkeepEnabled", "1");
    s.SetParameter("TarnkeepEndpointOverride", Emu().BaseUrl(true));
    s.SetParameter("NvxRegion", "us-east-1");
  }
  // An empty mfa leaves okta_mfa_type blank, which suits a sign-in without a second factor. The
  // password holds a quote and a backslash on purpose, so that OktaPlainSignIn can see whether the
  // JSON request body escapes them.
  static std::unique_ptr<ConnectionSettings> OktaSettings(const std::string& mfa = "") {
    auto s = MakeSettings({{"AuthenticationType", "Okta"},
                           {"idp_host", Host()},
                           {"idp_port", std::to_string(Emu().HttpsPort())},
                           {"app_name", "norvex_app"},
                           {"app_id", "0oa1"},
                           {"UID", "user@corp"},
                           {"PWD", "pa\"ss\\word"},
                           {"okta_mfa_type", mfa}});
    Common(*s);
    return s;
  }
  // Adds one canned reply. Method and path are inserted without escaping, so they must not contain
  // quotes or backslashes.
  static void Rule(const std::string& method, const std::string& path, int status, const std::string& body,
                   int times = 0) {
    std::string rule = "{\"method\":\"" + method + "\",\"path\":\"" + path + "\",\"status\":" + std::to_string(status) +
                       ",\"body\":" + JsonQuoted(body);
    // With times left at 0 the member is omitted and the rule keeps answering. A limited rule
    // followed by an unlimited one for the same path makes a sequence: in the push test two
    // WAITING replies are used up before SUCCESS is given.
    if (times > 0) rule += ",\"times\":" + std::to_string(times);
    Emu().AddRules(rule + "}");
  }
  // The last step of a successful sign-in: the exchange answers with temporary keys. The expiry,
  // read as Unix seconds, is the start of 2100, so the keys stay fresh and a second request can be
  // served from a cache.
  void GrantRole() {
    Rule("POST", "/AssumeDecoratedRoleWithSAML", 200,
         R"({"AccessKeyId":"AKID","SecretAccessKey":"SECRET","SessionToken":"TOKEN","Expiration":4102444800})");
  }
  // The application page, with the assertion's "+" and "=" written as character references.
  void AppPage() {
    // The text ab+= becomes ab&#x2b;&#x3d; in the page. A provider that passed the references on
    // undecoded would send a different assertion, and the comparison with assertion_ in
    // OktaPlainSignIn would fail.
    std::string escaped;
    for (char c : assertion_) {
      if (c == '+') escaped += "&#x2b;";
      else if (c == '=') escaped += "&#x3d;";
      else escaped += c;
    }
    Rule("GET", "/home/norvex_app/0oa1", 200,
         "<html><form><input name=\"SAMLResponse\" type=\"hidden\" value=\"" + escaped + "\"/></form></html>");
  }
  // Builds a reply with two factors, the first being a security question whose link points to
  // another host. The wanted factor comes second, so a provider that took the first entry instead
  // of matching type and provider would fail the tests.
  static std::string MfaRequired(const std::string& type, const std::string& provider, const std::string& verify) {
    return R"({"status":"MFA_REQUIRED","stateToken":"st-1","_embedded":{"factors":[{"factorType":"question","provider":"OKTA","_links":{"verify":{"href":"https://elsewhere/x"}}},{"factorType":")" +
           type + R"(","provider":")" + provider + R"(","_links":{"verify":{"href":")" + verify + R"("}}}]}})";
  }
  // Returns one entry for each line of the fake's record. Arguments within a line are separated by
  // NUL characters, which getline keeps, so the expected text must contain them too.
  std::vector<std::string> ZenityCalls() {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(dir_ + "/zenity"));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  // Selects requests whose target starts with the prefix, in recorded order. The target includes
  // the query string, and a short prefix also catches longer paths: "/api/v1/authn" matches
  // "/api/v1/authn/factors" as well.
  std::vector<RecordedRequest> To(const std::string& path_prefix) {
    std::vector<RecordedRequest> out;
    for (auto& r : RecordedRequests(Emu())) {
      if (r.target.rfind(path_prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }

  OmbrelTest::TempFolder dir_folder_{"ombrel_saml_"};

  std::string dir_;
  std::string old_path_;
  std::string assertion_;
};

TEST_F(SamlProviders, OktaPlainSignIn) {
  // The lower-case status shows that its case does not matter. The token contains "+", "/" and
  // "=", which would be misread in a query if they were not percent-encoded as %2B, %2F and %3D.
  Rule("POST", "/api/v1/authn", 200, R"({"status":"success","sessionToken":"one+time/token="})");
  AppPage();
  GrantRole();
  auto settings = OktaSettings();
  OktaCredentialsProvider okta(*settings);
  const auto creds = okta.GetNVXCredentials();
  EXPECT_EQ(creds.GetNVXAccessKeyId(), "AKID");

  const auto authn = To("/api/v1/authn");
  ASSERT_EQ(authn.size(), 1u);
  EXPECT_EQ(authn[0].body, R"({"username":"user@corp","password":"pa\"ss\\word"})");
  EXPECT_EQ(authn[0].Header("accept"), "application/json");
  EXPECT_EQ(authn[0].Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(authn[0].Header("cache-control"), "no-cache");
  // The one-time token cannot add or change query parameters.
  const auto home = To("/home/");
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(home[0].target, "/home/norvex_app/0oa1?onetimetoken=one%2Btime%2Ftoken%3D");
  const auto exchange = To("/AssumeDecoratedRoleWithSAML");
  ASSERT_EQ(exchange.size(), 1u);
  // The body must hold the assertion in its plain base64 form, which proves that the character
  // references written by AppPage were decoded on the way.
  EXPECT_NE(exchange[0].body.find("\"SAMLAssertion\":\"" + assertion_ + "\""), std::string::npos);
  // Cached in memory: no second sign-in.
  okta.GetNVXCredentials();
  EXPECT_EQ(To("/api/v1/authn").size(), 1u);
}

// Each case stops at the reply to the first request or at the choice of factor made from it. No
// rule is added for a later step, and the count at the end of the loop confirms that no such step
// was tried.
TEST_F(SamlProviders, OktaRefusals) {
  struct Case {
    std::string name;
    std::string authn_body;
    int authn_status;
    std::string mfa;
    std::string message;
    // Cases that leave this out expect the general state. Only the 401 and 403 replies are
    // expected to give 28000, the state for a failed sign-in.
    std::string state = "HY000";
  } cases[] = {
      // A refused user name or password reads as a refused static key does.
      {"wrong password", R"({"errorCode":"E0000004"})", 401, "", "Could not authenticate the user", "28000"},
      {"forbidden", R"({"errorCode":"E0000005"})", 403, "", "Could not authenticate the user", "28000"},
      {"locked out", R"({"status":"LOCKED_OUT"})", 200, "", "Could not authentication the user. Please verify your settings"},
      {"not json", "<html>", 200, "", "Failed to parse JSON file"},
      {"unsupported type", MfaRequired("push", "OKTA", Link("/v")), 200, "", "The provided MFA type is unsupported"},
      {"no such factor", MfaRequired("push", "OKTA", Link("/v")), 200, "googleauthenticator",
       "No supported MFA authenticators found"},
      {"link elsewhere", MfaRequired("push", "OKTA", "https://attacker.example/verify"), 200, "OktaVerifyWithPush",
       "Okta link is not on idp_host"},
      {"plain http link", MfaRequired("push", "OKTA", "http://" + Host() + "/verify"), 200, "oktaverifywithpush",
       "Okta link is not on idp_host"},
  };
  // The two link cases fail for different reasons: one names another host, the other has the right
  // host and port but plain http. Their factor names differ in letter case, yet both select the
  // push factor.
  for (const auto& c : cases) {
    Emu().Reset();
    Rule("POST", "/api/v1/authn", c.authn_status, c.authn_body);
    auto settings = OktaSettings(c.mfa);
    OktaCredentialsProvider okta(*settings);
    try {
      okta.GetNVXCredentials();
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name;
    } catch (const SqlException& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
      EXPECT_EQ(e.GetSqlState(), c.state) << c.name;
    }
    // Nothing followed the refused step.
    EXPECT_EQ(RecordedRequests(Emu()).size(), 1u) << c.name;
  }
}

TEST_F(SamlProviders, OktaOversizedRepliesAreRefusedByName) {
  auto settings = OktaSettings();
  {
    // An application page padded far beyond any real one.
    Rule("POST", "/api/v1/authn", 200, R"({"status":"SUCCESS","sessionToken":"t1"})");
    // The emulator is asked for a body of 268435456 bytes, which is 256 MiB, by size alone, so the
    // test need not build or send such a page itself.
    Emu().AddRules(R"({"method":"GET","path":"/home/norvex_app/0oa1","bodySize":268435456})");
    OktaCredentialsProvider okta(*settings);
    EXPECT_EQ(ThrownStateAndMessage([&] { okta.GetNVXCredentials(); }),
              std::string("HY000 ") + IDP_RESPONSE_TOO_LARGE_MESSAGE);
  }
  {
    // A session token that fits the reply but not a URL is refused before any URL is built.
    Emu().Reset();
    // Here the reply itself is of acceptable size but its token has 20000 characters. The
    // application page is available, so the empty list of "/home/" requests shows that the
    // provider stopped by its own check.
    Rule("POST", "/api/v1/authn", 200, R"({"status":"SUCCESS","sessionToken":")" + std::string(20000, 'x') + "\"}");
    AppPage();
    OktaCredentialsProvider okta(*settings);
    EXPECT_EQ(ThrownStateAndMessage([&] { okta.GetNVXCredentials(); }),
              "HY000 The Okta session token is too long to be sent in a URL");
    EXPECT_TRUE(To("/home/").empty());
  }
}

TEST_F(SamlProviders, OktaPushPollsUntilAnswered) {
  // Has to exist before the sign-in starts, since it records the pauses between polls that are
  // compared at the end.
  RecordingSleeper sleeper;
  Rule("POST", "/api/v1/authn", 200, MfaRequired("push", "OKTA", Link("/api/v1/authn/factors/opf1/verify")));
  Rule("POST", "/api/v1/authn/factors/opf1/verify", 200, R"({"status":"MFA_CHALLENGE","factorResult":"WAITING"})", 2);
  Rule("POST", "/api/v1/authn/factors/opf1/verify", 200, R"({"status":"SUCCESS","sessionToken":"s1"})");
  AppPage();
  GrantRole();
  auto settings = OktaSettings("oktaverifywithpush");
  OktaCredentialsProvider okta(*settings);
  EXPECT_EQ(okta.GetNVXCredentials().GetNVXAccessKeyId(), "AKID");
  const auto polls = To("/api/v1/authn/factors/opf1/verify");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0].body, R"({"stateToken":"st-1"})");
  // Three polls with two pauses of five seconds: the answer that ends the wait is not followed by
  // another pause. The expected vector holds two entries of 5000 milliseconds.
  EXPECT_EQ(sleeper.Durations(), std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(5)));
}

TEST_F(SamlProviders, OktaPushRejectedOrTimedOut) {
  {
    // REJECTED must end the polling at once with its own message, although the status is still
    // MFA_CHALLENGE as it is while waiting.
    Rule("POST", "/api/v1/authn", 200, MfaRequired("push", "OKTA", Link("/verify")));
    Rule("POST", "/verify", 200, R"({"status":"MFA_CHALLENGE","factorResult":"REJECTED"})");
    auto settings = OktaSettings("oktaverifywithpush");
    OktaCredentialsProvider okta(*settings);
    EXPECT_EQ(ThrownMessage([&] { okta.GetNVXCredentials(); }), "Okta Verify Push authentication was rejected");
  }
  {
    Emu().Reset();
    // The clock is declared before the sleeper because the sleeper's callback holds a reference to
    // it and must not outlive it.
    FixedClock clock(WholeSecondsFromNow(0));
    RecordingSleeper sleeper([&](int) { clock.Set(clock.Get() + std::chrono::seconds(5)); });
    Rule("POST", "/api/v1/authn", 200, MfaRequired("push", "OKTA", Link("/verify")));
    Rule("POST", "/verify", 200, R"({"status":"MFA_CHALLENGE","factorResult":"WAITING"})");
    auto settings = OktaSettings("oktaverifywithpush");
    settings->SetParameter("okta_mfa_wait_time", "10");
    OktaCredentialsProvider okta(*settings);
    EXPECT_EQ(ThrownMessage([&] { okta.GetNVXCredentials(); }),
              "Request timed-out. Use Okta Wait Time to allow more time");
    // Each pause moves the fixed clock on by five seconds. With a limit of 10 the polls fall at 0
    // and 5 seconds, and at 10 seconds the time is used up, so there is no third.
    EXPECT_EQ(To("/verify").size(), 2u);
  }
}

TEST_F(SamlProviders, OktaPasscodeFactors) {
  // The separators are appended as single characters because a NUL inside a string literal would
  // end the text when it is converted to std::string.
  const std::string argv = std::string("--entry") + '\0' + "--title=Norvex Ombrel ODBC" + '\0' + "--text=Please enter OTP:";
  struct Case {
    std::string mfa, type, provider;
  } cases[] = {{"oktaverifywithtotp", "token:software:totp", "OKTA"},
               {"GoogleAuthenticator", "token:software:totp", "GOOGLE"},
               {"smsauthentication", "sms", "OKTA"}};
  for (const auto& c : cases) {
    Emu().Reset();
    // Resetting the emulator does not touch this file. Without the removal, the prompt of the
    // previous case could be counted with this one and the comparison with a single call would
    // fail.
    std::filesystem::remove(dir_ + "/zenity");
    Rule("POST", "/api/v1/authn", 200, MfaRequired(c.type, c.provider, Link("/verify")));
    // For SMS the first call to the link has the code sent and the second submits it. This reply
    // serves once, so the second call falls through to SUCCESS below.
    if (c.type == "sms") Rule("POST", "/verify", 200, R"({"status":"MFA_CHALLENGE"})", 1);
    Rule("POST", "/verify", 200, R"({"status":"SUCCESS","sessionToken":"s1"})");
    AppPage();
    GrantRole();
    auto settings = OktaSettings(c.mfa);
    OktaCredentialsProvider okta(*settings);
    EXPECT_EQ(okta.GetNVXCredentials().GetNVXAccessKeyId(), "AKID") << c.mfa;
    const auto verify = To("/verify");
    ASSERT_EQ(verify.size(), c.type == "sms" ? 2u : 1u) << c.mfa;
    if (c.type == "sms") {
      // The request that triggers the message carries the state token alone, since the user has no
      // passcode to enter yet.
      EXPECT_EQ(verify[0].body, R"({"stateToken":"st-1"})");
    }
    EXPECT_EQ(verify.back().body, R"({"passCode":"123456","stateToken":"st-1"})") << c.mfa;
    EXPECT_EQ(ZenityCalls(), std::vector<std::string>{argv}) << c.mfa;
  }
}

// An empty passcode in a case means that the prompt gave no code, so the verify link must not be
// called at all. Otherwise the code must reach the emulator byte for byte without the newline that
// ends the prompt's output. The non-ASCII case mixes UTF-8 characters of two, three and four bytes
// with a space.
TEST_F(SamlProviders, OktaPasscodePromptFailures) {
  struct Case {
    std::string name;
    std::string output;
    std::string exit;
    bool zenity_on_path;
    std::string verify_reply;
    std::string message;
    std::string passcode;
  } cases[] = {
      {"wrong code", "999999\n", "0", true, R"({"status":"MFA_CHALLENGE"})", "Okta user could not be verified", "999999"},
      {"cancelled", "", "1", true, "", "CFNotificationReceiveResponse() call failed with response flags: 3", ""},
      {"no zenity", "", "0", false, "", "CFUserNotificationCreate() call failed with error code: 2", ""},
      // Codes outside ASCII are read whole; the reply decides.
      {"non-ASCII", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80 1\n", "0", true, R"({"status":"WRONG"})",
       "Okta user could not be verified", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80 1"},
  };
  for (const auto& c : cases) {
    Emu().Reset();
    setenv("FAKE_ZENITY_OUTPUT", c.output.c_str(), 1);
    setenv("FAKE_ZENITY_EXIT", c.exit.c_str(), 1);
    // Replaces the whole PATH, because removing only the fake's folder could still leave a real
    // zenity to be found.
    if (!c.zenity_on_path) setenv("PATH", "/nonexistent", 1);
    Rule("POST", "/api/v1/authn", 200, MfaRequired("token:software:totp", "OKTA", Link("/verify")));
    if (!c.verify_reply.empty()) Rule("POST", "/verify", 200, c.verify_reply);
    auto settings = OktaSettings("oktaverifywithtotp");
    OktaCredentialsProvider okta(*settings);
    EXPECT_EQ(ThrownMessage([&] { okta.GetNVXCredentials(); }), c.message) << c.name;
    // Put back inside the loop, since the case without zenity would otherwise affect the one after
    // it. The browser folder is left out because no case here opens a browser.
    setenv("PATH", (std::string(OMBREL_SOURCE_DIR) + "/tests/lib/auth/saml:" + old_path_).c_str(), 1);
    const auto verify = To("/verify");
    if (c.passcode.empty()) {
      EXPECT_TRUE(verify.empty()) << c.name;
    } else {
      ASSERT_EQ(verify.size(), 1u) << c.name;
      EXPECT_EQ(verify[0].body, "{\"passCode\":\"" + c.passcode + "\",\"stateToken\":\"st-1\"}") << c.name;
    }
  }
}

// Enrolment takes two requests after the sign-in: one registers the factor, the next activates it
// with a passcode. The state token changes from st-e to st-a between them, and the activation has
// to use the newer one.
TEST_F(SamlProviders, OktaEnrolmentOpensTheQrCodeThenVerifies) {
  Rule("POST", "/api/v1/authn", 200, R"({"status":"MFA_ENROLL","stateToken":"st-e"})");
  Rule("POST", "/api/v1/authn/factors", 200,
       R"({"status":"MFA_ENROLL_ACTIVATE","stateToken":"st-a","_embedded":{"factor":{"factorType":"token:software:totp","_embedded":{"activation":{"_links":{"qrcode":{"href":"https://)" +
           Host() + R"(/qr/abc"}}}}}},"_links":{"next":{"href":")" + Link("/api/v1/authn/factors/f9/lifecycle/activate") +
           R"("}}})");
  Rule("POST", "/api/v1/authn/factors/f9/lifecycle/activate", 200, R"({"status":"SUCCESS","sessionToken":"s1"})");
  AppPage();
  GrantRole();
  auto settings = OktaSettings("googleauthenticator");
  OktaCredentialsProvider okta(*settings);
  EXPECT_EQ(okta.GetNVXCredentials().GetNVXAccessKeyId(), "AKID");
  const auto enrol = To("/api/v1/authn/factors");
  // The prefix matches both the registration and the activation path, hence two requests, in that
  // order.
  ASSERT_EQ(enrol.size(), 2u);
  // Parsed instead of compared as text, so the order of the members in the request does not
  // matter.
  const Nvx::Utils::Json::JsonValue body(enrol[0].body);
  EXPECT_EQ(body.View().GetString("stateToken"), "st-e");
  EXPECT_EQ(body.View().GetString("factorType"), "token:software:totp");
  EXPECT_EQ(body.View().GetString("provider"), "GOOGLE");
  EXPECT_EQ(enrol[1].body, R"({"passCode":"123456","stateToken":"st-a"})");
  // The launcher is not waited for: give it time to write its record.
  for (int i = 0; i < 200 && ReadFile(dir_ + "/browser").empty(); ++i) usleep(50000);
  // The wait above ends as soon as the record has content, or after 200 rounds of 50 milliseconds,
  // about ten seconds. The link is searched for with its surrounding quotes, so a longer or
  // shortened address would not match.
  EXPECT_NE(ReadFile(dir_ + "/browser").find("\"https://" + Host() + "/qr/abc\""), std::string::npos);
}

TEST_F(SamlProviders, OktaCacheFileIsSharedAndPrivate) {
  // Supplies the home folder whose cache directory is examined below, so it has to be in place
  // before the first provider runs.
  TemporaryHome home;
  Rule("POST", "/api/v1/authn", 200, R"({"status":"SUCCESS","sessionToken":"t"})");
  AppPage();
  GrantRole();
  auto settings = OktaSettings();
  settings->SetParameter("okta_cache", "1");
  {
    // The provider lives in its own block, so it is gone before the file is examined and its
    // memory cache cannot play a part in what follows.
    OktaCredentialsProvider okta(*settings);
    EXPECT_EQ(okta.GetNVXCredentials().GetNVXAccessKeyId(), "AKID");
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(home.CacheDir())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("_odbc_okta.json"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. 0600 lets the owner read and
  // write and gives group and others nothing, which matters because the file holds usable keys.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const Nvx::Utils::Json::JsonValue record(ReadFile(files[0]));
  // Fixes the number of top-level entries in the record, so adding a field to the cache format
  // requires a change here.
  EXPECT_EQ(record.View().GetAllObjects().size(), 4u);

  // Another provider (as another process would) asks no identity provider.
  Emu().Reset();
  // After the reset the emulator has no rules and no recorded requests. The token can therefore
  // only come from the file, and the empty list confirms that nothing was asked.
  OktaCredentialsProvider second(*settings);
  EXPECT_EQ(second.GetNVXCredentials().GetSessionToken(), "TOKEN");
  EXPECT_TRUE(RecordedRequests(Emu()).empty());

  // A failed sign-in writes nothing.
  std::filesystem::remove_all(home.CacheDir());
  // The cache directory was removed first, because a valid record would have answered the request
  // and the 401 would never have been seen.
  Rule("POST", "/api/v1/authn", 401, "{}");
  OktaCredentialsProvider failing(*settings);
  EXPECT_EQ(ThrownMessage([&] { failing.GetNVXCredentials(); }), "Could not authenticate the user");
  // Passes both when the directory was not created again and when it exists but is empty.
  EXPECT_FALSE(std::filesystem::exists(home.CacheDir()) && !std::filesystem::is_empty(home.CacheDir()));
}

TEST_F(SamlProviders, OktaWaitTimeValidation) {
  // A blank value is accepted, and 10 is the lowest number allowed, so 9 is the nearest refused
  // one. The check takes place in the constructor, before any request.
  for (const auto& [value, ok] : std::vector<std::pair<std::string, bool>>{{"", true}, {"10", true}, {"9", false}, {"-1", false}}) {
    auto settings = OktaSettings();
    settings->SetParameter("okta_mfa_wait_time", value);
    if (ok) {
      // The braces matter: with parentheses the statement would be read as declaring a pointer
      // named settings, and no provider would be built.
      EXPECT_NO_THROW(OktaCredentialsProvider{*settings}) << value;
    } else {
      EXPECT_EQ(ThrownMessage([&] { OktaCredentialsProvider p(*settings); }),
                "Okta Wait Time can not be less than 10 seconds")
          << value;
    }
  }
}

TEST_F(SamlProviders, TraceLogHoldsNoSecret) {
  // Started before the settings and the provider are made, so that their whole activity falls
  // within the captured text.
  LogCapture log;
  setenv("FAKE_ZENITY_OUTPUT", "864209\n", 1);
  Rule("POST", "/api/v1/authn", 200,
       R"({"status":"MFA_REQUIRED","stateToken":"STATE-TOK-3","_embedded":{"factors":[{"factorType":"token:software:totp","provider":"OKTA","_links":{"verify":{"href":")" +
           Link("/verify") + R"("}}}]}})");
  Rule("POST", "/verify", 200, R"({"status":"SUCCESS","sessionToken":"SESSION-TOK-9"})");
  AppPage();
  Rule("POST", "/AssumeDecoratedRoleWithSAML", 200,
       R"({"AccessKeyId":"AKID","SecretAccessKey":"SECRETKEY-77","SessionToken":"SESSIONTOKEN-55","Expiration":4102444800})");
  auto settings = OktaSettings("oktaverifywithtotp");
  // Replaces the fixture's password with a distinctive one, as are the tokens, keys and passcode
  // of this test, so that a match in the log can only mean a leak.
  settings->SetParameter("PWD", "Pw-SECRET-1");
  OktaCredentialsProvider okta(*settings);
  EXPECT_EQ(okta.GetNVXCredentials().GetSessionToken(), "SESSIONTOKEN-55");
  const std::string text = log.Text();
  // These two checks come first because an empty log would pass every search below without proving
  // anything.
  EXPECT_NE(text.find("[OKTA]"), std::string::npos);
  EXPECT_NE(text.find("[SAML] Using role URX: "), std::string::npos);
  // The first 40 characters of the assertion are enough to catch a shortened copy as well. The
  // word onetimetoken is the name of a query parameter, so finding it would show that the
  // application page's address was logged with its token.
  for (const std::string& secret : {std::string("Pw-SECRET-1"), std::string("864209"), std::string("STATE-TOK-3"),
                                    std::string("SESSION-TOK-9"), std::string("SECRETKEY-77"),
                                    std::string("SESSIONTOKEN-55"), assertion_.substr(0, 40), std::string("onetimetoken")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// ---- Azure AD, through the emulator's CONNECT proxy -------------------------

TEST_F(SamlProviders, AzurePasswordGrantThroughTheProxy) {
  // The token carries a bare assertion, not a whole SAML response, so the provider has to wrap it
  // before the exchange can use it.
  const std::string assertion_xml =
      "<saml:Assertion xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"><saml:Conditions "
      "NotOnOrAfter=\"2099-01-01T00:00:00Z\"/><saml:AttributeStatement><saml:Attribute "
      "Name=\"https://nvx.norvex.com/SAML/Attributes/Role\"><saml:AttributeValue>" +
      kRole + "," + kPrincipal + "</saml:AttributeValue></saml:Attribute></saml:AttributeStatement></saml:Assertion>";
  std::string token = PythonBase64(assertion_xml);
  // Turns ordinary base64 into the URL form without padding: a+b/c== becomes a-b_c once the next
  // line has dropped the equals signs. The provider has to undo this to read the assertion.
  for (char& c : token) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!token.empty() && token.back() == '=') token.pop_back();

  auto settings = MakeSettings({{"AuthenticationType", "AzureAD"},
                                {"UID", "user@corp.example"},
                                {"PWD", "p w&d"},
                                {"idp_tenant", "corp-tenant"},
                                {"client_id", "cid-1"},
                                {"client_secret", "cs+2"},
                                {"UseProxy", "1"},
                                {"UseProxyForIdP", "1"},
                                {"ProxyHost", "127.0.0.1"},
                                {"ProxyPort", std::to_string(Emu().HttpPort())},
                                {"NonProxyHost", "127.0.0.1"}});
  Common(*settings);
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {"granted", 200, "{\"token_type\":\"Bearer\",\"access_token\":\"" + token + "\"}", ""},
      {"no token", 200, "{\"token_type\":\"Bearer\"}", "No role found in SAML assertion"},
      {"html", 200, "<html>sign in</html>", "There was a problem parsing the JSON file in the response body"},
      {"wrong password", 401, "{\"error\":\"invalid_grant\"}", "28000 Could not authenticate the user"},
  };
  for (const auto& c : cases) {
    Emu().Reset();
    Rule("POST", "/corp-tenant/oauth2/token", c.status, c.body);
    GrantRole();
    AzureCredentialsProvider azure(*settings);
    if (c.message.empty()) {
      EXPECT_EQ(azure.GetNVXCredentials().GetNVXAccessKeyId(), "AKID");
    } else {
      // A message beginning with "28000 " asks for the SQL state to be compared too. The other
      // failures are compared by message alone.
      const std::string thrown = c.message.rfind("28000 ", 0) == 0
                                     ? ThrownStateAndMessage([&] { azure.GetNVXCredentials(); })
                                     : ThrownMessage([&] { azure.GetNVXCredentials(); });
      EXPECT_EQ(thrown, c.message) << c.name;
    }
    const auto requests = RecordedRequests(Emu());
    // The tunnel request is recorded as well as the request inside it, so there are at least two.
    // The CONNECT target shows the public host the provider meant to reach, although the emulator
    // answers in its place.
    ASSERT_GE(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[0].method, "CONNECT") << c.name;
    EXPECT_EQ(requests[0].target, "login.microsoftonline.com:443") << c.name;
    const auto grant = To("/corp-tenant/oauth2/token");
    ASSERT_EQ(grant.size(), 1u) << c.name;
    EXPECT_EQ(grant[0].Header("accept"), "application/json");
    EXPECT_EQ(PythonParseQs(grant[0].body),
              "client_id=cid-1\nclient_secret=cs+2\ngrant_type=password\npassword=p w&d\n"
              "requested_token_type=urn:ietf:params:oauth:token-type:saml2\nresource=cid-1\n"
              "username=user@corp.example\n")
        << c.name;
    if (c.message.empty()) {
      // The exchange went straight to 127.0.0.1 and carried the wrapped response.
      const auto exchange = To("/AssumeDecoratedRoleWithSAML");
      ASSERT_EQ(exchange.size(), 1u);
      EXPECT_NE(exchange[0].body.find("\"RoleUrx\":\"" + kRole + "\""), std::string::npos);
    }
  }
  // A blank secret counts as missing, and the constructor already refuses it.
  settings->SetParameter("client_secret", "");
  EXPECT_EQ(ThrownMessage([&] { AzureCredentialsProvider p(*settings); }),
            "Required connection parameter is missing: client_secret");
}

// ---- ADFS and Ping ----------------------------------------------------------

std::unique_ptr<ConnectionSettings> FormSettings(const std::string& type) {
  // User name and password contain a backslash, a space, "&" and "=", so a form body that was not
  // encoded would be split or altered when parsed. Tests that reach the network must also call
  // Common, since the certificates and the exchange settings are not included here.
  auto s = MakeSettings({{"AuthenticationType", type},
                         {"idp_host", "127.0.0.1"},
                         {"idp_port", std::to_string(OmbrelLocal::Shared().HttpsPort())},
                         {"partner_spid", "urn:norvex:sp"},
                         {"UID", "corp\\user name"},
                         {"PWD", "p&ss=word"}});
  return s;
}

TEST_F(SamlProviders, AdfsFormSignIn) {
  // The page has two forms, the first with an action on another host. The recorded POST shows that
  // the second form's action was used. Neither form has input fields, so the names username and
  // password come from the provider.
  Rule("GET", "/adfs/ls/IdpInitiatedSignOn.aspx", 200,
       R"(<form method="post" action="https://other.example/x"></form><form method="post" id="loginForm" action="/adfs/ls/?SAMLRequest=1&amp;client-request-id=7">)");
  Rule("POST", "/adfs/ls/", 200, "<form><input type=\"hidden\" name=\"SAMLResponse\" value=\"" + assertion_ + "\" /></form>");
  GrantRole();
  auto settings = FormSettings("ADFS");
  Common(*settings);
  AdfsCredentialsProvider adfs(*settings);
  EXPECT_EQ(adfs.GetNVXCredentials().GetNVXAccessKeyId(), "AKID");
  const auto get = To("/adfs/ls/IdpInitiatedSignOn.aspx");
  ASSERT_EQ(get.size(), 1u);
  // The address carries the webservices identifier although the settings name urn:norvex:sp, a
  // value that appears in the Ping address instead.
  EXPECT_EQ(get[0].target, "/adfs/ls/IdpInitiatedSignOn.aspx?loginToRp=urn:norvex:webservices");
  // The question mark keeps the sign-on page out of the result, because its path also begins with
  // "/adfs/ls/".
  const auto post = To("/adfs/ls/?");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0].target, "/adfs/ls/?SAMLRequest=1&amp;client-request-id=7");
  EXPECT_EQ(post[0].Header("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(PythonParseQs(post[0].body), "password=p&ss=word\nusername=corp\\user name\n");
}

TEST_F(SamlProviders, AdfsRefusals) {
  {
    // With user name and password both blank the provider turns to Windows integrated sign-in,
    // which is refused here. GetSamlAssertion is called directly, as the failure comes before any
    // exchange.
    auto settings = FormSettings("ADFS");
    settings->SetParameter("UID", "");
    settings->SetParameter("PWD", "");
    AdfsCredentialsProvider adfs(*settings);
    EXPECT_EQ(ThrownMessage([&] { adfs.GetSamlAssertion(); }),
              "Windows integrated authentication is only supported on Windows.");
  }
  // A wrong password gives the form again: the sign-in was refused, and says so.
  Rule("GET", "/adfs/ls/IdpInitiatedSignOn.aspx", 200, R"(<form action="/adfs/ls/">)");
  Rule("POST", "/adfs/ls/", 200, R"(<form action="/adfs/ls/"><input name="UserName"/>)");
  auto settings = FormSettings("ADFS");
  Common(*settings);
  AdfsCredentialsProvider adfs(*settings);
  EXPECT_EQ(ThrownStateAndMessage([&] { adfs.GetNVXCredentials(); }),
            std::string("28000 ") + SIGN_IN_REFUSED_MESSAGE);
  // A page that neither holds an assertion nor asks again is no refusal.
  Emu().Reset();
  Rule("GET", "/adfs/ls/IdpInitiatedSignOn.aspx", 200, R"(<form action="/adfs/ls/">)");
  Rule("POST", "/adfs/ls/", 200, R"(<html>Service unavailable</html>)");
  // The same provider is used again after its failed sign-in and asks afresh. The dash stands
  // where a SQL state would be, which separates this from the 28000 of a refused password.
  EXPECT_EQ(ThrownStateAndMessage([&] { adfs.GetNVXCredentials(); }), "- Assertion not found in HTML response.");
  settings->SetParameter("idp_port", "");
  EXPECT_EQ(ThrownMessage([&] { AdfsCredentialsProvider p(*settings); }),
            "Required connection parameter is missing: idp_port");
}

TEST_F(SamlProviders, PingFormSignIn) {
  Rule("GET", "/idp/startSSO.ping", 200,
       R"(<form method="POST" action="/idp/other"><input type="text" name="pf.username" value=""/>)"
       R"(<input type="password" name="pf.pass"><input type="hidden" name="pf.adapterId" value="corpForm"/>)"
       R"(<input type="submit" value="Sign On"><input name="Username" value="kept"></form>)");
  Rule("POST", "/idp/startSSO.ping", 200, "<input name=\"SAMLResponse\" value=\"" + assertion_ + "\">");
  GrantRole();
  auto settings = FormSettings("Ping");
  // These extra parameters are appended to the sign-on address as they stand, after PartnerSpId.
  settings->SetParameter("ping_uri_param", "a=1&b=2");
  Common(*settings);
  PingCredentialsProvider ping(*settings);
  EXPECT_EQ(ping.GetNVXCredentials().GetNVXAccessKeyId(), "AKID");
  const auto requests = To("/idp/startSSO.ping");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/idp/startSSO.ping?PartnerSpId=urn:norvex:sp&a=1&b=2");
  // The form names "/idp/other" as its action, yet the credentials are posted to the address the
  // page was fetched from.
  EXPECT_EQ(requests[1].target, requests[0].target);
  // The empty text field receives the user name and the password field the password. The hidden
  // field and the field that already had a value keep theirs, and the nameless submit button is
  // not sent.
  EXPECT_EQ(PythonParseQs(requests[1].body),
            "Username=kept\npf.adapterId=corpForm\npf.pass=p&ss=word\npf.username=corp\\user name\n");
}

TEST_F(SamlProviders, PingWrongPasswordIsARefusedSignIn) {
  // The same form serves as the sign-on page and as the reply to the POST. Being asked for the
  // password again is what marks the sign-in as refused, even though the HTTP status is 200.
  const std::string form = R"(<form method="POST" action="/idp/x"><input type="text" name="pf.username" value=""/>)"
                           R"(<input type="password" name="pf.pass"></form>)";
  Rule("GET", "/idp/startSSO.ping", 200, form);
  Rule("POST", "/idp/startSSO.ping", 200, form);
  auto settings = FormSettings("Ping");
  Common(*settings);
  PingCredentialsProvider ping(*settings);
  EXPECT_EQ(ThrownStateAndMessage([&] { ping.GetNVXCredentials(); }), std::string("28000 ") + SIGN_IN_REFUSED_MESSAGE);
}

TEST_F(SamlProviders, PingMebibytePageWithoutAssertion) {
  // The page repeats a 49-character piece until it reaches 1 MiB, which takes 21400 copies. Each
  // holds a SAMLResponse field with an empty value and the bare word after it, so the search meets
  // thousands of near matches and still has to report that there is no assertion.
  std::string page;
  while (page.size() < (1u << 20)) page += "<input name=\"SAMLResponse\" value=\"\">SAMLResponse ";
  Rule("GET", "/idp/startSSO.ping", 200, "<input name=\"pf.username\"><input name=\"pf.pass\">");
  Rule("POST", "/idp/startSSO.ping", 200, page);
  auto settings = FormSettings("Ping");
  Common(*settings);
  PingCredentialsProvider ping(*settings);
  // The reply has input fields but none for a user name or password, so it counts as a page
  // without an assertion and not as a refused sign-in.
  EXPECT_EQ(ThrownMessage([&] { ping.GetNVXCredentials(); }), "Assertion not found in HTML response.");
}

}  // namespace

}  // namespace saml_providers_test
