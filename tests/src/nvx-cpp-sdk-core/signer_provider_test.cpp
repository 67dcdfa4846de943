// Signer providers and the bearer and null signers.

#include <nvx/core/auth/NVXBearerToken.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/NVXCredentialsProviderChain.h>
#include <nvx/core/auth/signer-provider/NVXAuthSignerProvider.h>
#include <nvx/core/auth/signer/NVXAuthBearerSigner.h>
#include <nvx/core/auth/signer/NVXAuthEventStreamV4Signer.h>
#include <nvx/core/auth/signer/NVXNullSigner.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/event/EventMessage.h>

#include "TestLogSystem.h"

#include <gtest/gtest.h>

// Test files are compiled several to a unit: this file's names stay its own.
namespace signer_provider_test {

using namespace Nvx;
using Nvx::Http::HttpMethod;
using Nvx::Http::URI;
using Nvx::Http::Standard::StandardHttpRequest;

namespace {

class FixedBearer : public Auth::NVXBearerTokenProviderBase {
 public:
  explicit FixedBearer(Auth::NVXBearerToken token) : m_token(std::move(token)) {}
  Auth::NVXBearerToken GetNVXBearerToken() override { return m_token; }

 private:
  Auth::NVXBearerToken m_token;
};

class SignerProviders : public ::testing::Test {
 protected:
  void SetUp() override { Utils::Crypto::InitCrypto(); }
  void TearDown() override { Utils::Crypto::CleanupCrypto(); }
  static std::shared_ptr<Auth::NVXCredentialsProvider> Keys() {
    return std::make_shared<Auth::SimpleNVXCredentialsProvider>(Auth::NVXCredentials("AKID", "SECRET"));
  }
};

// Exposes the list to check its order.
class ListedProvider : public Auth::DefaultAuthSignerProvider {
 public:
  using Auth::DefaultAuthSignerProvider::DefaultAuthSignerProvider;
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& signer : m_signers) names.emplace_back(signer->GetName());
    return names;
  }
};

TEST_F(SignerProviders, DefaultProviderListsFourSignersAndLooksThemUpExactly) {
  EXPECT_EQ(ListedProvider(Keys(), "ombrel", "us-east-1").Names(),
            (std::vector<std::string>{"SignatureV4", "AsymmetricSignatureV4", "EventStreamSignatureV4", "NullSigner"}));
  const auto keys = Keys();
  Auth::DefaultAuthSignerProvider provider(keys, "ombrel", "us-east-1");
  for (const char* name : {"SignatureV4", "AsymmetricSignatureV4", "EventStreamSignatureV4", "NullSigner"}) {
    const auto signer = provider.GetSigner(name);
    ASSERT_NE(signer, nullptr) << name;
    EXPECT_STREQ(signer->GetName(), name);
  }
  EXPECT_EQ(provider.GetCredentialsProvider(), keys);

  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Error);
  for (const char* name : {"signaturev4", "SignatureV4 ", "Bearer", ""}) {
    EXPECT_EQ(provider.GetSigner(name), nullptr) << name;
  }
  EXPECT_TRUE(log->HasLine("[ERROR]", "Request's signer: 'signaturev4' is not found in the signer's map."));
  EXPECT_EQ(log->Lines().size(), 4u);
  EXPECT_NE(log->Lines()[0].find("AuthSignerProvider"), std::string::npos);

  // The first of a name wins; a new name becomes reachable.
  const auto first = provider.GetSigner("SignatureV4");
  provider.AddSigner(std::make_shared<Client::NVXAuthV4Signer>(keys, "other", "r"));
  EXPECT_EQ(provider.GetSigner("SignatureV4"), first);
  provider.AddSigner(std::make_shared<Client::NVXAuthBearerSigner>(nullptr));
  EXPECT_STREQ(provider.GetSigner("Bearer")->GetName(), "Bearer");
}

TEST_F(SignerProviders, SingleSignerProviderAndTheDefaultChain) {
  auto v4 = std::make_shared<Client::NVXAuthV4Signer>(Keys(), "ombrel", "us-east-1");
  Auth::DefaultAuthSignerProvider single(v4);
  EXPECT_EQ(single.GetSigner("SignatureV4"), v4);
  EXPECT_STREQ(single.GetSigner("NullSigner")->GetName(), "NullSigner");
  EXPECT_EQ(single.GetCredentialsProvider(), nullptr);

  Auth::DefaultAuthSignerProvider empty(std::shared_ptr<Client::NVXAuthSigner>{});
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Fatal);
  EXPECT_EQ(empty.GetSigner("SignatureV4"), nullptr);
  EXPECT_NE(empty.GetSigner("NullSigner"), nullptr);

  Auth::BearerTokenAuthSignerProvider bearer(nullptr);
  const auto a = bearer.GetCredentialsProvider();
  const auto b = bearer.GetCredentialsProvider();
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b) << "a fresh default chain on every call";
  EXPECT_NE(dynamic_cast<Auth::DefaultNVXCredentialsProviderChain*>(a.get()), nullptr);
}

TEST_F(SignerProviders, NullSignerSignsNothingAndCannotPresign) {
  Client::NVXNullSigner signer;
  StandardHttpRequest request(URI("https://h/p?x=1"), HttpMethod::HTTP_GET);
  const auto before = request.GetHeaders();
  EXPECT_TRUE(signer.SignRequest(request));
  EXPECT_TRUE(signer.SignRequest(request, false));
  EXPECT_TRUE(signer.SignRequest(request, "r", true));
  EXPECT_TRUE(signer.SignRequest(request, "r", "s", true));
  Utils::Event::Message message;
  std::string prior = "p";
  EXPECT_TRUE(signer.SignEventMessage(message, prior));
  EXPECT_EQ(prior, "p");
  EXPECT_FALSE(signer.PresignRequest(request, 1));
  EXPECT_FALSE(signer.PresignRequest(request, "r", 1));
  EXPECT_FALSE(signer.PresignRequest(request, "r", "s", 1));
  EXPECT_EQ(request.GetHeaders(), before);
  EXPECT_EQ(request.GetUri().GetQueryString(), "?x=1");
}

TEST_F(SignerProviders, BearerSignerNeedsHttpsAndAUsableToken) {
  const auto inAnHour = Utils::DateTime::Now() + std::chrono::hours(1);
  Auth::BearerTokenAuthSignerProvider provider(
      std::make_shared<FixedBearer>(Auth::NVXBearerToken("tok", inAnHour)));
  const auto signer = provider.GetSigner("Bearer");
  ASSERT_NE(signer, nullptr);
  EXPECT_STREQ(provider.GetSigner("NullSigner")->GetName(), "NullSigner");

  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Error);
  StandardHttpRequest plain(URI("http://h/"), HttpMethod::HTTP_GET);
  EXPECT_FALSE(signer->SignRequest(plain));
  EXPECT_FALSE(plain.HasHeader("authorization"));
  EXPECT_TRUE(log->HasLine("[ERROR]", "HTTPS scheme must be used with a bearer token authorization"));

  StandardHttpRequest secure(URI("https://h/?q=1"), HttpMethod::HTTP_GET);
  secure.SetHeaderValue("authorization", "old");
  EXPECT_TRUE(signer->SignRequest(secure, "ignored", "ignored", false));
  EXPECT_EQ(secure.GetHeaderValue("authorization"), "Bearer tok");
  StandardHttpRequest presigned(URI("https://h/?q=1"), HttpMethod::HTTP_GET);
  EXPECT_TRUE(signer->PresignRequest(presigned, "r", 900));
  EXPECT_EQ(presigned.GetHeaderValue("authorization"), "Bearer tok");
  EXPECT_EQ(presigned.GetUri().GetQueryString(), "?q=1");

  struct Case {
    Auth::NVXBearerToken token;
    const char* why;
  };
  const Case unusable[] = {
      {Auth::NVXBearerToken("", inAnHour), "empty"},
      {Auth::NVXBearerToken("tok", Utils::DateTime::Now()), "expires now"},
      {Auth::NVXBearerToken("tok", Utils::DateTime::Now() - std::chrono::seconds(1)), "expired"},
  };
  for (const auto& c : unusable) {
    Client::NVXAuthBearerSigner bad(std::make_shared<FixedBearer>(c.token));
    StandardHttpRequest request(URI("https://h/"), HttpMethod::HTTP_GET);
    EXPECT_FALSE(bad.SignRequest(request)) << c.why;
    EXPECT_FALSE(request.HasHeader("authorization")) << c.why;
  }
  EXPECT_TRUE(log->HasLine("[ERROR]", "Invalid bearer token to use: expired or empty"));

  Client::NVXAuthBearerSigner noProvider(nullptr);
  StandardHttpRequest request(URI("https://h/"), HttpMethod::HTTP_GET);
  EXPECT_FALSE(noProvider.SignRequest(request));
  EXPECT_FALSE(noProvider.SignEventMessage(*std::make_unique<Utils::Event::Message>(), *std::make_unique<std::string>()));
}

// A signer built without a credentials provider reports an error instead of failing hard; an empty
// signer signs nothing.
TEST_F(SignerProviders, SignersWithoutACredentialsProvider) {
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Error);
  Client::NVXAuthV4Signer v4(nullptr, "ombrel", "us-east-1");
  StandardHttpRequest request(URI("https://h/"), HttpMethod::HTTP_GET);
  EXPECT_TRUE(v4.SignRequest(request));
  EXPECT_FALSE(request.HasHeader("authorization"));
  Client::NVXAuthEventStreamV4Signer events(nullptr, "ombrel", "us-east-1");
  EXPECT_TRUE(events.SignRequest(request));
  EXPECT_FALSE(request.HasHeader("authorization"));
  Utils::Event::Message message;
  std::string prior = "seed";
  EXPECT_FALSE(events.SignEventMessage(message, prior));
  EXPECT_EQ(prior, "seed");
  EXPECT_TRUE(log->HasLine("[ERROR]", "No credentials provider to sign the request with"));
}

}  // namespace

}  // namespace signer_provider_test
