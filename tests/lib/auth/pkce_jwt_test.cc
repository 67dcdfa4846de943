// PKCE values, the sign-in state and JWT reading, against python3's hashlib,
// base64 and json as oracles.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>

#include "auth/authentication_utils.h"
#include "auth/jwt_token_util.h"
#include "auth/oidc_util.h"
#include "browser_test_support.h"

namespace {

using namespace ombrel::testing;

// Sign-in runs inside a connection, where the SDK and its hashing are set up.
class SdkCrypto : public ::testing::Environment {
 public:
  void SetUp() override { Nvx::Utils::Crypto::InitCrypto(); }
  void TearDown() override { Nvx::Utils::Crypto::CleanupCrypto(); }
};
::testing::Environment* const kSdkCrypto = ::testing::AddGlobalTestEnvironment(new SdkCrypto);

TEST(Pkce, ChallengeOfTheRfc7636Example) {
  EXPECT_EQ(OidcUtil::GenerateCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Only the characters before a NUL count.
  EXPECT_EQ(OidcUtil::GenerateCodeChallenge(std::string("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk\0x", 45)),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifiersAreDistinctAndTheirChallengesMatchPython) {
  RandomSource random;
  std::set<std::string> seen;
  std::string lines;
  std::vector<std::string> challenges;
  const std::regex shape("[A-Za-z0-9_-]{128}");
  for (int i = 0; i < 1000; ++i) {
    const std::string verifier = OidcUtil::GenerateCodeVerifier();
    ASSERT_TRUE(std::regex_match(verifier, shape)) << verifier;
    EXPECT_TRUE(seen.insert(verifier).second);
    lines += verifier + "\n";
    challenges.push_back(OidcUtil::GenerateCodeChallenge(verifier));
  }
  const std::string oracle = RunWithInput(
      "python3 -c 'import sys,hashlib,base64\n"
      "for v in sys.stdin.read().split():\n"
      "  assert len(base64.urlsafe_b64decode(v)) == 96\n"
      "  print(base64.urlsafe_b64encode(hashlib.sha256(v.encode()).digest()).decode().rstrip(\"=\"))'",
      lines);
  std::istringstream expected(oracle);
  for (const auto& challenge : challenges) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line));
    EXPECT_EQ(challenge, line);
  }
}

TEST(Pkce, RandomSourceFailures) {
  {
    RandomSource failing = RandomSource::Failing();
    EXPECT_EQ(ThrownMessage([] { OidcUtil::GenerateCodeVerifier(); }),
              "Failed to generate secure random bytes for code verifier");
    EXPECT_EQ(ThrownMessage([] { GenerateState(); }), "Failed to generate secure random byte");
  }
  Nvx::Utils::Crypto::SetSecureRandomFactory(nullptr);
  EXPECT_EQ(ThrownMessage([] { OidcUtil::GenerateCodeVerifier(); }),
            "Failed to initialize secure random number generator");
  EXPECT_EQ(ThrownMessage([] { GenerateState(); }), "Failed to initialize secure random number generator");
}

TEST(State, DrawsFromTheAlphabetAndSkipsHighBytes) {
  {
    RandomSource scripted({255, 0, 35, 36, 251, 1});
    EXPECT_EQ(GenerateState(), "0z0z111111111111");
  }
  RandomSource random;
  const std::regex shape("[0-9a-z]{16}");
  const std::string a = GenerateState();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, GenerateState());
}

TEST(AzureAssertion, FixAndWrap) {
  EXPECT_EQ(FixAzureEncodedAssertion("abc-_"), "abc+/===");
  EXPECT_EQ(FixAzureEncodedAssertion("ab"), "ab==");
  EXPECT_EQ(FixAzureEncodedAssertion("ab&#x3d;&#x3d;"), "ab==");
  EXPECT_EQ(FixAzureEncodedAssertion("abcd"), "abcd");
  EXPECT_EQ(WrapAzureSamlAssertion(""),
            "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"><samlp:Status><samlp:StatusCode "
            "Value=\"urn:oasis:names:tc:SAML:2.0:status:Success\"/></samlp:Status></samlp:Response>");
}

// A token whose header and payload python3 writes as URL-safe unpadded Base64.
std::string PythonJwt(const std::string& headerJson, const std::string& payloadJson) {
  return RunWithInput(
      "python3 -c 'import sys,json,base64\n"
      "h,p=sys.stdin.read().split(\"\\n\",1)\n"
      "e=lambda s: base64.urlsafe_b64encode(json.dumps(json.loads(s)).encode()).decode().rstrip(\"=\")\n"
      "print(e(h)+\".\"+e(p)+\".c2ln\", end=\"\")'",
      headerJson + "\n" + payloadJson);
}

TEST(Jwt, ClaimsAsTexts) {
  const std::string token = PythonJwt(
      R"({"alg":"HS256"})",
      R"({"big":3000000000,"neg":-3000000000,"f":1.5,"n":null,"s":"x~?>","t":true,"a":[1],"o":{}})");
  const auto claims = JwtTokenUtil::DecodeJwtPayload(token);
  const std::map<std::string, std::string> expected{
      {"big", "2147483647"}, {"neg", "-2147483648"}, {"f", "1.500000"},        {"n", "unsupported_type"},
      {"s", "x~?>"},         {"t", "true"},          {"a", "unsupported_type"}, {"o", "unsupported_type"}};
  EXPECT_EQ(claims, expected);
  EXPECT_EQ(JwtTokenUtil::GetValueFromJwt(token, "big"), "2147483647");
  EXPECT_EQ(ThrownMessage([&] { JwtTokenUtil::GetValueFromJwt(token, "exp"); }),
            "Key 'exp' not found in JWT payload");
}

TEST(Jwt, MalformedTokens) {
  struct Case {
    std::string token;
    std::string message;
  };
  const std::vector<Case> cases{
      {"abc", "Invalid JWT token"},
      {"abc.def", "Invalid JWT token"},
      {"a..c", "Failed to decode JWT payload"},
      {"a.YWJjZ.c", "Failed to decode JWT payload"},
      {"a.e30.c", "<none>"},
      {"a.WzEsMl0.c", "<none>"},
      {"a.eyJ4Ijox.c", "Failed to parse JWT payload as JSON: Failed to parse JSON at: "},
  };
  for (const auto& c : cases) {
    const std::string message = ThrownMessage([&] { JwtTokenUtil::DecodeJwtPayload(c.token); });
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.token;
  }
  EXPECT_TRUE(JwtTokenUtil::DecodeJwtPayload("a.e30.c").empty());
  EXPECT_TRUE(JwtTokenUtil::DecodeJwtPayload("a.WzEsMl0.c").empty());
  EXPECT_THROW(JwtTokenUtil::DecodeJwtPayload("abc"), std::invalid_argument);
}

TEST(Jwt, ExpiryMargin) {
  const auto now = WholeSecondsFromNow(0);
  FixedClock clock(now);
  const auto at = [&](long long ahead) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() + ahead);
  };
  EXPECT_TRUE(JwtTokenUtil::IsTokenExpired(at(179), std::chrono::seconds(180)));
  EXPECT_TRUE(JwtTokenUtil::IsTokenExpired(at(180), std::chrono::seconds(180)));
  EXPECT_FALSE(JwtTokenUtil::IsTokenExpired(at(181), std::chrono::seconds(180)));
  for (const char* unreadable : {"", "abc", "99999999999999999999999"}) {
    EXPECT_TRUE(JwtTokenUtil::IsTokenExpired(unreadable, std::chrono::seconds(180))) << unreadable;
  }
  EXPECT_FALSE(JwtTokenUtil::IsTokenExpired("9000000000000000000", std::chrono::seconds(180)));
}

TEST(Jwt, Validation) {
  const auto now = WholeSecondsFromNow(0);
  FixedClock clock(now);
  const long long s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto payload = [&](const std::string& aud, long long exp) {
    return "{\"aud\":" + aud + ",\"exp\":" + std::to_string(exp) + "}";
  };
  struct Case {
    std::string token;
    bool valid;
  };
  const std::vector<Case> cases{
      {PythonJwt(R"({"alg":"HS256"})", payload("\"c1\"", s + 60)), true},
      {PythonJwt(R"({"alg":"None"})", payload("\"c1\"", s + 60)), true},
      {PythonJwt(R"({"alg":"none"})", payload("\"c1\"", s + 60)), false},
      {PythonJwt(R"({"alg":""})", payload("\"c1\"", s + 60)), false},
      {PythonJwt(R"({"typ":"JWT"})", payload("\"c1\"", s + 60)), false},
      {PythonJwt(R"({"alg":"HS256"})", payload("\"c2\"", s + 60)), false},
      {PythonJwt(R"({"alg":"HS256"})", payload("[\"c1\"]", s + 60)), false},
      {PythonJwt(R"({"alg":"HS256"})", payload("\"c1\"", s)), false},
      {PythonJwt(R"({"alg":"HS256"})", R"({"aud":"c1"})"), false},
      {PythonJwt(R"({"alg":"HS256"})", R"({"aud":"c1","exp":"soon"})"), false},
      {"nodots", false},
      {"eyJhbGciOiJIUzI1NiJ9.only", false},
  };
  for (const auto& c : cases) EXPECT_EQ(JwtTokenUtil::ValidateJwtToken(c.token, "c1"), c.valid) << c.token;
}

}  // namespace
