// The JWT web-identity provider against the emulator's token service: the
// unsigned exchange's fields (read back by python3's parse_qs), the refusals
// with their detail text, the missing-setting check before any call, and the
// 120-second renewal margin of the cached role credentials.
#include <gtest/gtest.h>

#include <nvx/core/Nvx.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "../query/log_capture.h"
#include "OmbrelLocal.h"
#include "auth/auth.h"
#include "auth/jwt_credentials_provider.h"
#include "auth_test_support.h"
#include "saml_test_support.h"

namespace {

using namespace ombrel::testing;
using OmbrelTest::OmbrelLocal;

// The one role the emulator is told to grant and the one the settings ask for; the two have to
// agree for an exchange to succeed.
const std::string kRole = "urx:nvx:iam::123456789012:role/WebAnalyst";

class JwtWebIdentity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One attempt per exchange, so a refused call is seen once.
    setenv("NVX_MAX_ATTEMPTS", "1", 1);
    Nvx::InitAPI(options_);
  }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(options_); }
  // Kept for the whole suite, so that ShutdownAPI receives the same options as InitAPI.
  static inline Nvx::SDKOptions options_;
  static OmbrelLocal& Emu() { return OmbrelLocal::Shared(); }

  // Registers client c1 and the single role, so a token is accepted only for audience c1.
  void SetUp() override {
    Emu().Reset();
    Emu().ConfigureOidc(R"({"clients":["c1"]})");
    Emu().ConfigureTkv("{\"roles\":[\"" + kRole + "\"]}");
  }

  // A JWT under the emulator's identity-provider key, minted through its
  // control port by python3 so the test never computes the signature itself.
  static std::string MintJwt(const std::string& aud, long long exp) {
    // The Python program stands in single quotes for the shell, so it may hold double quotes only.
    // The audience and the expiry follow as unquoted arguments and must each be a single shell
    // word.
    const std::string command =
        "/usr/bin/python3 -c 'import json,sys,urllib.request as r;"
        "q=r.Request(\"http://127.0.0.1:" + std::to_string(Emu().ControlPort()) +
        "/_oidc/jwt\",data=json.dumps({\"aud\":sys.argv[1],\"exp\":int(sys.argv[2])}).encode(),method=\"POST\");"
        "sys.stdout.write(json.load(r.urlopen(q))[\"jwt\"])' " + aud + " " + std::to_string(exp);
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // A failed script or empty output throws here, so that a broken setup does not look like a
    // token the service refused.
    if (pclose(pipe) != 0 || out.empty()) throw std::runtime_error("minting a JWT failed");
    return out;
  }
  static long long NowSeconds() { return static_cast<long long>(std::time(nullptr)); }

  // An empty duration is the default and leaves the session length to the service. Both the
  // endpoint and the CA point at the emulator.
  static std::unique_ptr<ConnectionSettings> Settings(const std::string& jwt, const std::string& duration = "") {
    return MakeSettings({{"AuthenticationType", "JWT"},
                         {"web_identity_token", jwt},
                         {"preferred_role", kRole},
                         {"role_session_name", "analyst-session"},
                         {"duration", duration},
                         {"TkvEndpointOverride", Emu().BaseUrl(true)},
                         {"TrustedCerts", Emu().CaFile()}});
  }
};

TEST_F(JwtWebIdentity, UnsignedExchangeCarriesTheSettingsAndNoTokenIsLogged) {
  const std::string jwt = MintJwt("c1", NowSeconds() + 3600);
  struct Case {
    std::string duration;
    // Only a positive duration is sent; empty, zero and negative ones leave the field out of the
    // request.
    std::string expected;
  } cases[] = {{"900", "DurationSeconds=900\n"}, {"", ""}, {"0", ""}, {"-5", ""}};
  for (const auto& c : cases) {
    // Each case starts from a reset emulator so that exactly one request can be expected of it;
    // the client and the role are then registered again.
    Emu().Reset();
    Emu().ConfigureOidc(R"({"clients":["c1"]})");
    Emu().ConfigureTkv("{\"roles\":[\"" + kRole + "\"]}");
    LogCapture log;
    // The settings object is a temporary that is gone after this statement, so the provider must
    // not depend on it when credentials are asked for below.
    auto provider = BuildCredentialProvider(*Settings(jwt, c.duration));
    ASSERT_NE(std::dynamic_pointer_cast<JwtBasicCredentialsProvider>(provider), nullptr);
    const auto creds = provider->GetNVXCredentials();
    EXPECT_FALSE(creds.GetNVXAccessKeyId().empty()) << c.duration;
    EXPECT_FALSE(creds.GetSessionToken().empty()) << c.duration;
    const auto requests = RecordedRequests(Emu());
    ASSERT_EQ(requests.size(), 1u) << c.duration;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].Header("authorization"), "") << "the exchange is unsigned";
    // The fields are expected in name order, one to a line. Comparing the whole text also catches
    // a field that should not be there.
    EXPECT_EQ(PythonParseQs(requests[0].body), "Action=AssumeRoleWithWebIdentity\n" + c.expected +
                                                  "RoleSessionName=analyst-session\nRoleUrx=" + kRole +
                                                  "\nVersion=2011-06-15\nWebIdentityToken=" + jwt + "\n")
        << c.duration;
    // The log is searched for the token and for both secret parts of the credentials, after the
    // success line has shown that the provider did log.
    const std::string text = log.Text();
    EXPECT_NE(text.find("[JWT_PLUGIN] Successfully obtained NVX credentials using JWT plugin"), std::string::npos);
    EXPECT_EQ(text.find(jwt), std::string::npos) << "the JWT must never reach the log";
    EXPECT_EQ(text.find(creds.GetNVXSecretKey()), std::string::npos);
    EXPECT_EQ(text.find(creds.GetSessionToken()), std::string::npos);
  }
}

// Tries a token that expired a minute ago, one for an unregistered audience and a text that is no
// JWT. The service refuses all three with status 400, and its detail must reach the caller.
TEST_F(JwtWebIdentity, RefusedTokensFailWithTheServiceDetail) {
  struct Case {
    const char* name;
    std::string jwt;
  } cases[] = {
      {"expired", MintJwt("c1", NowSeconds() - 60)},
      {"foreign audience", MintJwt("someone-else", NowSeconds() + 3600)},
      {"not a JWT", "abc"},
  };
  for (const auto& c : cases) {
    auto provider = BuildCredentialProvider(*Settings(c.jwt));
    const std::string message = ThrownMessage([&] { provider->GetNVXCredentials(); });
    EXPECT_EQ(message.rfind("InvalidIdentityToken: ", 0), 0u) << c.name << ": " << message;
    // The same provider is asked a second time: the text must not change after a failure, and the
    // state is 28000, invalid authorization.
    EXPECT_EQ(ombrel::testing::ThrownStateAndMessage([&] { provider->GetNVXCredentials(); }),
              "28000 " + message)
        << c.name;
    EXPECT_NE(message.find("(HTTP response code: 400)"), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find("[JWT_PLUGIN]"), std::string::npos) << "only the log line is tagged";
  }
}

// An empty token is not stopped locally: the provider logs it, sends the field with an empty
// value, and the caller sees the refusal of the service.
TEST_F(JwtWebIdentity, EmptyTokenIsLoggedAndStillSent) {
  LogCapture log;
  auto provider = BuildCredentialProvider(*Settings(""));
  const std::string message = ThrownMessage([&] { provider->GetNVXCredentials(); });
  EXPECT_NE(message.find("(HTTP response code: 400)"), std::string::npos) << message;
  EXPECT_NE(log.Text().find("[JWT] JWT token is empty or not provided"), std::string::npos);
  const auto requests = RecordedRequests(Emu());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(PythonParseQs(requests[0].body).find("WebIdentityToken=\n"), std::string::npos);
}

TEST_F(JwtWebIdentity, UnreachableServiceSaysNoAnswerCame) {
  auto settings = Settings(MintJwt("c1", NowSeconds() + 3600));
  // Nothing is expected to listen on port 1, so the connection is refused and no HTTP status
  // exists. The message has to say that instead of showing a response code.
  settings->SetParameter("TkvEndpointOverride", "https://127.0.0.1:1");
  auto provider = BuildCredentialProvider(*settings);
  const std::string message = ThrownMessage([&] { provider->GetNVXCredentials(); });
  EXPECT_NE(message.find("(no HTTP response from the token service)"), std::string::npos) << message;
  EXPECT_EQ(message.find("HTTP response code"), std::string::npos) << message;
  EXPECT_NE(message.find("curlCode: 7"), std::string::npos) << "the transport's own reason: " << message;
}

TEST_F(JwtWebIdentity, MissingRequiredSettingFailsBeforeAnyCall) {
  for (const char* key : {"preferred_role", "role_session_name"}) {
    auto settings = Settings(MintJwt("c1", NowSeconds() + 3600));
    settings->SetParameter(key, "");
    // The error comes from building the provider, before credentials are requested. Minting the
    // token uses the control port and does not count among the recorded requests.
    EXPECT_EQ(ThrownMessage([&] { BuildCredentialProvider(*settings); }),
              std::string("Required connection parameter is missing: ") + key);
  }
  EXPECT_TRUE(RecordedRequests(Emu()).empty());
}

TEST_F(JwtWebIdentity, CredentialsRenewWithinTheLastTwoMinutes) {
  auto provider = BuildCredentialProvider(*Settings(MintJwt("c1", NowSeconds() + 3600), "900"));
  const auto first = provider->GetNVXCredentials();
  ASSERT_EQ(RecordedRequests(Emu()).size(), 1u);
  // Taken from the credentials themselves, so the two clock settings below are exact distances
  // from the real expiry.
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::milliseconds(first.GetExpiration().Millis()));
  {
    // 121 s and 119 s lie on either side of the 120 s margin: the first answer comes from the
    // cached credentials, the second needs another exchange and brings a new access key.
    FixedClock clock(expiry - std::chrono::seconds(121));
    EXPECT_EQ(provider->GetNVXCredentials().GetNVXAccessKeyId(), first.GetNVXAccessKeyId());
    EXPECT_EQ(RecordedRequests(Emu()).size(), 1u) << "121 s left: reused";
    clock.Set(expiry - std::chrono::seconds(119));
    EXPECT_NE(provider->GetNVXCredentials().GetNVXAccessKeyId(), first.GetNVXAccessKeyId());
    EXPECT_EQ(RecordedRequests(Emu()).size(), 2u) << "119 s left: renewed";
  }
}

TEST_F(JwtWebIdentity, ConcurrentRequestsShareOneExchange) {
  auto provider = BuildCredentialProvider(*Settings(MintJwt("c1", NowSeconds() + 3600)));
  // Sized before the threads start, so each thread writes to its own element and none of them
  // moves; the values are read after all joins.
  std::vector<std::string> keys(4);
  std::vector<std::thread> threads;
  for (auto& key : keys) threads.emplace_back([&] { key = provider->GetNVXCredentials().GetNVXAccessKeyId(); });
  for (auto& t : threads) t.join();
  // Four callers start with nothing cached. A second recorded request would mean that two of them
  // had gone to the service side by side.
  EXPECT_EQ(RecordedRequests(Emu()).size(), 1u) << "waiting callers reuse the one exchange";
  for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
  EXPECT_FALSE(keys[0].empty());
}

}  // namespace
