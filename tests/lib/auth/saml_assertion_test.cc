// The SAML base: decoding and parsing the response, choosing the role, the
// data-lake permission exchange on the wire (against the emulator), and the
// page scanners checked against std::regex on small pages.
#include <gtest/gtest.h>

#include <nvx/core/Nvx.h>

#include <random>
#include <regex>

#include "OmbrelLocal.h"
#include "auth/saml_credentials_provider.h"
#include "auth_test_support.h"
#include "saml_test_support.h"

namespace {

using namespace ombrel::testing;
using OmbrelTest::OmbrelLocal;

// The exchange tests run the SAML base class with a stub that hands over a prepared assertion, so
// they cover what follows sign-in: decoding, choosing the role, sending the request and caching
// the result. The settings decide the route, either a JSON post to the decorated endpoint or a
// form post to the token service. All of them use one shared emulator, which is reset before a
// test and again between loop rounds that count requests. The scanner and form helper tests work
// on strings alone and need neither the SDK nor the emulator.
const std::string kRole = "urx:nvx:iam::123456789012:role/Analyst";
// Role and principal travel as one attribute value joined by a comma, and the provider has to tell
// them apart.
const std::string kPrincipal = "urx:nvx:iam::123456789012:saml-provider/Corp";

// Stands in for a real sign-in and counts how often the base class asks for an assertion. The
// count shows whether credentials came from the cache.
class FixedAssertionProvider : public SamlCredentialsProvider {
 public:
  FixedAssertionProvider(const ConnectionSettings& settings, std::string assertion)
      : SamlCredentialsProvider(settings), assertion_(std::move(assertion)) {}
  // Left empty so that the tests can omit the parameters of a real sign-in type.
  void ValidateConnectionParameters(const ConnectionSettings&) override {}
  std::string GetSamlAssertion() override {
    ++sign_ins;
    return assertion_;
  }
  int sign_ins = 0;

 private:
  std::string assertion_;
};

class SamlExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One attempt per exchange, so a refused call is seen once.
    setenv("NVX_MAX_ATTEMPTS", "1", 1);
    Nvx::InitAPI(options_);
  }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(options_); }
  static inline Nvx::SDKOptions options_;
  void SetUp() override { Emu().Reset(); }
  static OmbrelLocal& Emu() { return OmbrelLocal::Shared(); }

  // Settings that send the decorated exchange to the emulator.
  static std::unique_ptr<ConnectionSettings> TarnkeepSettings() {
    auto s = MakeSettings({{"TarnkeepEnabled", "1"},
                           {"TarnkeepEndpointOverride", Emu().BaseUrl(true)},
                           {"TrustedCerts", Emu().CaFile()},
                           {"NvxRegion", "us-east-1"}});
    return s;
  }
  // Installs a canned success for the decorated endpoint. Callers add it after Reset. The
  // expiration is in seconds and falls at the start of the year 2100, so the credentials stay
  // valid and a second call can use the cache.
  static void GrantRole() {
    // The reply body is JSON inside a JSON string, so its quotes keep their backslashes; the raw
    // literal passes these on unchanged.
    Emu().AddRules(
        R"([{"path":"/AssumeDecoratedRoleWithSAML","status":200,"headers":{"content-type":"application/json"},)"
        R"("body":"{\"AccessKeyId\":\"AKID\",\"SecretAccessKey\":\"SECRET\",\"SessionToken\":\"TOKEN\",\"Expiration\":4102444800}"}])");
  }
  // Returns the exception text, or a marker when the call succeeds, so that an unexpected success
  // shows up as a readable mismatch.
  static std::string ThrownBy(FixedAssertionProvider& p) {
    try {
      p.GetNVXCredentials();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  }
};

TEST_F(SamlExchange, EitherOrderOfRoleAndPrincipalGivesThePair) {
  for (const std::string& value : {kRole + "," + kPrincipal, kPrincipal + "," + kRole}) {
    // Drops the previous round's request, so the count below is one for both orders.
    Emu().Reset();
    GrantRole();
    auto settings = TarnkeepSettings();
    const std::string assertion = PythonBase64(SamlResponse({value}));
    FixedAssertionProvider p(*settings, assertion);
    const auto creds = p.GetNVXCredentials();
    EXPECT_EQ(creds.GetNVXAccessKeyId(), "AKID");
    EXPECT_EQ(creds.GetNVXSecretKey(), "SECRET");
    EXPECT_EQ(creds.GetSessionToken(), "TOKEN");
    EXPECT_EQ(creds.GetExpiration().Seconds(), 4102444800);
    const auto requests = RecordedRequests(Emu());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/AssumeDecoratedRoleWithSAML");
    // Unsigned, JSON members in order, the assertion still Base64 as received.
    EXPECT_EQ(requests[0].Header("authorization"), "");
    // The whole body is compared as text, so a change in member order or spacing fails here too.
    EXPECT_EQ(requests[0].body, "{\"SAMLAssertion\":\"" + assertion + "\",\"RoleUrx\":\"" + kRole +
                                    "\",\"PrincipalUrx\":\"" + kPrincipal + "\"}");
    // Later requests reuse the credentials.
    p.GetNVXCredentials();
    // Two calls for credentials, one sign-in: the second was answered from the cache.
    EXPECT_EQ(p.sign_ins, 1);
  }
}

TEST_F(SamlExchange, PreferredRoleAndDuration) {
  const std::string other = "urx:nvx:iam::123456789012:role/Admin";
  const std::string other_principal = "urx:nvx:iam::123456789012:saml-provider/Other";
  // The preferred role appears twice with different principals, and the request has to carry the
  // second one. The first role is there to show that the preference, not the position, decides.
  const std::string assertion = PythonBase64(SamlResponse(
      {kRole + "," + kPrincipal, other + "," + kPrincipal, other + "," + other_principal /* later wins */}));
  struct Case {
    std::string duration;
    // A positive duration is sent as a bare JSON number. Zero, a negative value and an empty
    // string leave the member out altogether.
    std::string member;
  } cases[] = {{"900", ",\"DurationSeconds\":900"}, {"0", ""}, {"-5", ""}, {"", ""}};
  for (const auto& c : cases) {
    Emu().Reset();
    GrantRole();
    auto settings = TarnkeepSettings();
    settings->SetParameter("preferred_role", other);
    settings->SetParameter("duration", c.duration);
    FixedAssertionProvider p(*settings, assertion);
    p.GetNVXCredentials();
    const auto requests = RecordedRequests(Emu());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "{\"SAMLAssertion\":\"" + assertion + "\",\"RoleUrx\":\"" + other +
                                    "\",\"PrincipalUrx\":\"" + other_principal + "\"" + c.member + "}")
        << c.duration;
  }
}

TEST_F(SamlExchange, RefusalsBeforeAnythingIsSent) {
  // The role value is unusable on purpose: a document that passes the size check still ends in the
  // role error, which tells the two outcomes apart.
  std::string exact = SamlResponse({"only-one-part"});
  const std::string filler_open = "<!--";
  const std::string filler_close = "-->";
  // The comment goes in before the closing tag, so the XML stays well formed. If the response has
  // n bytes, the filler takes 4 + (1048576 - n - 7) + 3 = 1048576 - n, which brings the total to
  // exactly 1 MiB.
  exact.insert(exact.size() - std::string("</samlp:Response>").size(),
               filler_open + std::string(1048576 - exact.size() - filler_open.size() - filler_close.size(), 'x') +
                   filler_close);
  ASSERT_EQ(exact.size(), 1048576u);
  std::string over = exact;
  // One space inside the root element gives 1048577 bytes and changes nothing else.
  over.insert(over.size() - std::string("</samlp:Response>").size(), " ");

  // The limit applies to the decoded XML, since Base64 makes the accepted 1 MiB document about a
  // third longer. An empty assertion has a message of its own, while text that is not Base64 gets
  // as far as the XML parser and fails there.
  struct Case {
    std::string name;
    std::string assertion;
    std::string preferred;
    std::string message;
  } cases[] = {
      {"one part", PythonBase64(SamlResponse({kRole})), "", "No role found in SAML assertion"},
      {"three parts", PythonBase64(SamlResponse({kRole + "," + kPrincipal + ",x"})), "",
       "No role found in SAML assertion"},
      {"no attribute", PythonBase64("<samlp:Response/>"), "", "No role found in SAML assertion"},
      {"preferred missing", PythonBase64(SamlResponse({kRole + "," + kPrincipal})), "role/Nope",
       "Preferred role not found in the SAML assertion:role/Nope"},
      // Exactly 1 MiB is parsed (and has no usable role); one byte more is refused.
      {"1 MiB", PythonBase64(exact), "", "No role found in SAML assertion"},
      {"1 MiB + 1", PythonBase64(over), "", "SAML response exceeds maximum allowed size"},
      {"mismatched", "PHNhbWxwOlJlc3BvbnNlPg==", "", "XML_ERROR_MISMATCHED_ELEMENT"},
      {"not base64", "@@", "", "XML_ERROR_EMPTY_DOCUMENT"},
      {"empty", "", "", "Received empty SAML response"},
  };
  for (const auto& c : cases) {
    auto settings = TarnkeepSettings();
    if (!c.preferred.empty()) settings->SetParameter("preferred_role", c.preferred);
    FixedAssertionProvider p(*settings, c.assertion);
    EXPECT_EQ(ThrownBy(p), c.message) << c.name;
    // Nothing cached: the next request signs in again.
    EXPECT_EQ(ThrownBy(p), c.message) << c.name;
    EXPECT_EQ(p.sign_ins, 2) << c.name;
  }
  // Covers the whole table: none of the refused assertions reached the emulator, so the checks
  // come before the exchange.
  EXPECT_TRUE(RecordedRequests(Emu()).empty());
}

TEST_F(SamlExchange, ServiceErrorNamesItsCodeAndStatus) {
  // A canned refusal whose __type member carries the error code that the thrown message has to
  // start with.
  Emu().AddRules(
      R"([{"path":"/AssumeDecoratedRoleWithSAML","status":400,"headers":{"content-type":"application/json"},)"
      R"("body":"{\"__type\":\"InvalidIdentityToken\",\"message\":\"Audience mismatch\"}"}])");
  auto settings = TarnkeepSettings();
  FixedAssertionProvider p(*settings, PythonBase64(SamlResponse({kRole + "," + kPrincipal})));
  // The SDK's message for an exception name it has no model of.
  EXPECT_EQ(ThrownBy(p),
            "InvalidIdentityToken: Unable to parse ExceptionName: InvalidIdentityToken Message: Audience mismatch "
            "(HTTP response code: 400)");
}

TEST_F(SamlExchange, TokenServiceWire) {
  Emu().ConfigureTkv("{\"roles\":[\"" + kRole + "\"],\"samlProviders\":[\"" + kPrincipal + "\"]}");
  const std::string assertion = PythonBase64(SamlResponse({kRole + "," + kPrincipal}));
  // The empty string, "true" and "0" all lead to the token service; of the values used in these
  // tests, "1" alone selects the decorated endpoint. The duration follows the same rule as there,
  // so 900 is sent and 0 or -5 is dropped.
  struct Case {
    std::string tarnkeep;
    std::string duration;
    std::string expected_duration;
  } cases[] = {{"", "900", "DurationSeconds=900\n"}, {"true", "0", ""}, {"0", "-5", ""}};
  for (const auto& c : cases) {
    Emu().Reset();
    // The token service has to know both the role and the provider before it grants the exchange.
    Emu().ConfigureTkv("{\"roles\":[\"" + kRole + "\"],\"samlProviders\":[\"" + kPrincipal + "\"]}");
    auto settings = MakeSettings({{"TkvEndpointOverride", Emu().BaseUrl(true)},
                                  {"TrustedCerts", Emu().CaFile()},
                                  {"NvxRegion", "us-east-1"},
                                  {"TarnkeepEnabled", c.tarnkeep},
                                  {"duration", c.duration}});
    FixedAssertionProvider p(*settings, assertion);
    const auto creds = p.GetNVXCredentials();
    EXPECT_FALSE(creds.GetNVXAccessKeyId().empty()) << c.duration;
    EXPECT_FALSE(creds.GetSessionToken().empty()) << c.duration;
    const auto requests = RecordedRequests(Emu());
    ASSERT_EQ(requests.size(), 1u) << c.duration;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Header("authorization"), "") << "the exchange is unsigned";
    // The helper gives one decoded name=value line per field, and the expected text lists them by
    // name. That is why the duration line stands between Action and PrincipalUrx.
    EXPECT_EQ(PythonParseQs(requests[0].body), "Action=AssumeRoleWithSAML\n" + c.expected_duration +
                                                  "PrincipalUrx=" + kPrincipal + "\nRoleUrx=" + kRole +
                                                  "\nSAMLAssertion=" + assertion + "\nVersion=2011-06-15\n")
        << c.duration;
  }
}

TEST_F(SamlExchange, TokenServiceRefusalsAndOutage) {
  const std::string assertion = PythonBase64(SamlResponse({kRole + "," + kPrincipal}));
  {
    // The principal is not registered with the token service.
    auto settings = MakeSettings({{"TkvEndpointOverride", Emu().BaseUrl(true)}, {"TrustedCerts", Emu().CaFile()}});
    FixedAssertionProvider p(*settings, assertion);
    const std::string message = ThrownBy(p);
    // rfind with position 0 can match at the start alone, so this checks the prefix.
    EXPECT_EQ(message.rfind("InvalidIdentityToken: ", 0), 0u) << message;
    EXPECT_NE(message.find("(HTTP response code: 400)"), std::string::npos) << message;
  }
  {
    // Nothing listens on the endpoint: the call never reached a service.
    auto settings = MakeSettings({{"TkvEndpointOverride", "https://127.0.0.1:1"}, {"TrustedCerts", Emu().CaFile()}});
    FixedAssertionProvider p(*settings, assertion);
    const std::string message = ThrownBy(p);
    EXPECT_NE(message.find("(no HTTP response from the token service)"), std::string::npos) << message;
    // 4294967295 is -1 read as an unsigned 32-bit number. A missing status must be described in
    // words and not printed as that number.
    EXPECT_EQ(message.find("4294967295"), std::string::npos) << message;
  }
}

// ---- page scanners -------------------------------------------------------

std::string RegexGroup(const std::string& page, const std::string& pattern, bool& found) {
  std::smatch m;
  // Reports the match through found, because an empty return value can mean either no match or an
  // empty group.
  found = std::regex_search(page, m, std::regex(pattern, std::regex::ECMAScript));
  return found && m.size() > 1 ? m[1].str() : "";
}

TEST(SamlScanners, SameFirstMatchAsTheRegularExpressions) {
  // The group needs a slash and at least one more character before the closing quote, so
  // action="/" is passed over and action="/ok" matches.
  const std::string adfs = "action=\"(/[^\"]+)\"";
  // Hand-written edge cases: an empty value before a filled one, line breaks between and inside
  // the parts, a missing gap, an unterminated value and an empty page.
  const std::vector<std::string> fixed = {
      R"(<input name="SAMLResponse" value="QUJD"/>)",
      R"(<input name="SAMLResponse" value=""/><input name="SAMLResponse" value="REVG"/>)",
      "SAMLResponse\nvalue=\"x\" SAMLResponse value=\"y\"",
      "SAMLResponsevalue=\"x\"",
      "SAMLResponse value=\"a\nb\"",
      "SAMLResponse x value=\"unterminated",
      R"(<form action="https://h/x"><form action="/adfs/ls/?x=1&amp;y">)",
      R"(action="/" action="/ok")",
      "",
  };
  // The fixed seed makes the same pages on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Pages built from whole fragments of the patterns come close to matching far more often than
  // random characters would.
  const std::vector<std::string> pieces = {"SAMLResponse", "value=\"", "\"", "a", " ", "\n", "action=\"", "/", "=", "\r"};
  std::vector<std::string> pages = fixed;
  for (int i = 0; i < 3000; ++i) {
    std::string page;
    // Gives 0 to 11 pieces, which keeps the pages short enough for std::regex.
    const int n = static_cast<int>(random() % 12);
    for (int k = 0; k < n; ++k) page += pieces[random() % pieces.size()];
    pages.push_back(page);
  }
  for (const auto& page : pages) {
    for (const std::string* pattern : {&SAML_PATTERN(), &adfs}) {
      bool expected_found = false;
      const std::string expected = RegexGroup(page, *pattern, expected_found);
      // The scanner reports a miss by throwing. A normal return must therefore go with a regex
      // match, and an exception with none, so both directions are checked.
      try {
        EXPECT_EQ(SamlCredentialsProvider::ExtractAssertion(page, *pattern), expected) << page;
        EXPECT_TRUE(expected_found) << page;
      } catch (const std::runtime_error& e) {
        EXPECT_FALSE(expected_found) << page;
        EXPECT_STREQ(e.what(), "Assertion not found in HTML response.");
      }
    }
    std::vector<std::string> expected_tags;
    // The class [^>] also matches line breaks, so a tag may span lines. The regex is a named
    // variable because the iterator refers to it for the whole loop.
    const std::regex input("<input([^>]*)\\/?>", std::regex::ECMAScript | std::regex::optimize);
    for (std::sregex_iterator it(page.begin(), page.end(), input), end; it != end; ++it) expected_tags.push_back(it->str());
    EXPECT_EQ(GetInputTagFromHtmlResponse(page), expected_tags) << page;
  }
}

TEST(SamlScanners, MebibytePagesTakeOnePass) {
  // A page of one long line with many SAMLResponse words and no value: the
  // expressions would overflow the stack here.
  std::string page;
  while (page.size() < (1u << 20)) page += "SAMLResponse value=\"\" ";
  // Empty values do not count as a match, so the scanner has to pass over all the repeated words
  // before it throws.
  EXPECT_THROW(SamlCredentialsProvider::ExtractAssertion(page, SAML_PATTERN()), std::runtime_error);
  // The sole usable value now stands at the very end, so finding it takes a scan across the full
  // mebibyte.
  page += "<input name=\"SAMLResponse\" value=\"QUJD\">";
  EXPECT_EQ(SamlCredentialsProvider::ExtractAssertion(page, SAML_PATTERN()), "QUJD");
  std::string actions;
  while (actions.size() < (1u << 20)) actions += "action=\"\" ";
  // The same load for the second pattern, where the quoted text never starts with a slash.
  EXPECT_THROW(SamlCredentialsProvider::ExtractAssertion(actions, "action=\"(/[^\"]+)\""), std::runtime_error);
}

TEST(SamlFormHelpers, RequestBodyAndInputTagValues) {
  EXPECT_EQ(CreateRequestBody({}), "");
  // Form encoding: a space becomes a plus sign, the ampersand becomes %26, and the tilde stays as
  // it is.
  EXPECT_EQ(CreateRequestBody({{"user name", "a&b c~"}}), "user+name=a%26b+c~");
  const std::string body = CreateRequestBody({{"username", "u@x"}, {"password", "p w%"}});
  // Parsing the body back shows that the percent sign and the space in the password survive the
  // encoding.
  EXPECT_EQ(PythonParseQs(body), "password=p w%\nusername=u@x\n");

  // Tag names are matched in lower case, so an upper-case INPUT is not picked up.
  EXPECT_TRUE(GetInputTagFromHtmlResponse("<INPUT name=\"a\">").empty());
  // The key is looked up as plain text, so "name" is first found inside username and gives u1.
  // Blanks around the equals sign are accepted. A missing key, single quotes, a bare value or a
  // line break inside the value gives an empty string.
  struct Case {
    std::string tag;
    std::string key;
    std::string value;
  } cases[] = {
      {R"(<input name="pf.pass" value="secret">)", "value", "secret"},
      {R"(<input type="hidden" name="x">)", "value", ""},
      {R"(<input username="u1" name="n1">)", "name", "u1"},
      {R"(<input name = "spaced" >)", "name", "spaced"},
      {R"(<input name='single'>)", "name", ""},
      {R"(<input name=bare>)", "name", ""},
      {"<input name=\"a\nb\" value=\"v\">", "name", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetValueByKeyFromInputTag(c.tag, c.key), c.value) << c.tag;
}

}  // namespace
