// Identities from credentials, the scheme options and the signer interface's defaults.
#include <anvilo/auth/NvxAuth.h>

#include <gtest/gtest.h>

// Test files are compiled several to a unit: this file's names stay its own.
namespace anvilo_identity_test {

using namespace anvilo;

namespace {

// Overrides sign and presign alone, and both hand the request back untouched. SetClockSkew,
// GetSigningTimestamp and signMessage in the test below therefore run the code inherited from
// NvxSignerBase.
class OnlySigns : public NvxSignerBase<NvxCredentialIdentityBase> {
 public:
  SigningOutcome sign(std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase&,
                      PropertyMap) override {
    return request;
  }
  SigningOutcome presign(std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase&,
                         PropertyMap, const std::string&, const std::string&, long long) override {
    return request;
  }
};

TEST(AnviloIdentities, EmptyTokensAndAccountsAreAbsentExceptFromTheProviderResolver) {
  // The session token is given as an empty string and no account id is given. The expiration is
  // 5000 milliseconds, read back through Millis() below.
  const Nvx::Auth::NVXCredentials credentials("AK", "SK", "", Nvx::Utils::DateTime(static_cast<int64_t>(5000)));
  auto provider = std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(credentials);
  // One resolver holds the credentials and the other asks the provider for them, so one set of
  // expectations shows that both treat empty values alike.
  for (auto* resolver : std::initializer_list<NvxCredentialIdentityResolver*>{
           new SimpleNvxCredentialIdentityResolver(credentials), new DefaultNvxCredentialIdentityResolver(provider)}) {
    auto identity = resolver->getIdentity({}, {});
    ASSERT_TRUE(identity.IsSuccess());
    EXPECT_EQ(identity.GetResult()->accessKeyId(), "AK");
    EXPECT_FALSE(identity.GetResult()->sessionToken().has_value());
    EXPECT_FALSE(identity.GetResult()->accountId().has_value());
    ASSERT_TRUE(identity.GetResult()->expiration().has_value());
    EXPECT_EQ(identity.GetResult()->expiration()->Millis(), 5000);
    EXPECT_TRUE(identity.GetResult()->GetUserAgentFeatures().empty());
    delete resolver;
  }
  // Same provider, opposite rule: this resolver reports the empty token and the account id as
  // present. A caller that tests has_value() gets true here and false from the two resolvers
  // above.
  auto fromProvider = NvxCredentialsProviderIdentityResolver(provider).getIdentity({}, {});
  ASSERT_TRUE(fromProvider.GetResult()->sessionToken().has_value());
  EXPECT_EQ(*fromProvider.GetResult()->sessionToken(), "");
  EXPECT_TRUE(fromProvider.GetResult()->accountId().has_value());

  auto none = NoAuthIdentityResolver().getIdentity({}, {});
  EXPECT_TRUE(none.GetResult()->accessKeyId().empty());
  EXPECT_FALSE(none.GetResult()->expiration().has_value());
  EXPECT_FALSE(none.GetResult()->sessionToken().has_value());
}

TEST(AnviloIdentities, OptionsSignersAndTheirClock) {
  EXPECT_STREQ(SigV4AuthSchemeOption::sigV4AuthSchemeOption.schemeId(), "nvx.auth#sigv4");
  EXPECT_STREQ(NoAuthSchemeOption::noAuthSchemeOption.schemeId(), "anvilo.api#noAuth");
  EXPECT_TRUE(BearerTokenAuthSchemeOption::bearerTokenAuthSchemeOption.endpointParameters().empty());
  OnlySigns signer;
  // The skew is signed and is added to the current time. With -5000 the signing time lies five
  // seconds in the past.
  signer.SetClockSkew(std::chrono::milliseconds(-5000));
  EXPECT_EQ(signer.GetClockSkewOffset().count(), -5000);
  // The two clock reads happen at slightly different moments, so the difference is only near 5000.
  // The bounds of 4900 and 5100 leave 100 ms either way.
  const int64_t behind = Nvx::Utils::DateTime::Now().Millis() - signer.GetSigningTimestamp().Millis();
  EXPECT_GE(behind, 4900);
  EXPECT_LE(behind, 5100);
  Nvx::Utils::Event::Message message;
  message.WriteEventPayload(std::string("x"));
  // The prior signature and the payload get known values before the call, so the last two checks
  // can show that a refused signing changes neither of them.
  std::string prior = "p";
  auto outcome = signer.signMessage(message, prior, NvxCredentialIdentity(), {});
  ASSERT_FALSE(outcome.IsSuccess());
  // The cast compares the bare number, so renumbering the error type fails here even if its name
  // stays.
  EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 101);
  EXPECT_EQ(outcome.GetError().GetMessage(), "Failed to sign with a signer that doesn't support signing event messages");
  EXPECT_EQ(prior, "p");
  EXPECT_EQ(message.GetEventPayloadAsString(), "x");
}

}  // namespace

}  // namespace anvilo_identity_test
