/*
 * Pins down how a ZibClient turns a region, an endpoint, a bucket name and a few environment
 * switches into a URL, a signing scheme and a signing region. No server is needed: the checks work
 * on configurations, resolved endpoints and presigned URLs, and the one HeadObject call is
 * expected to fail before it is sent. The process environment is state the tests share, so a
 * variable is set before the configuration that reads it is built and removed again afterwards.
 * The last two tests use no client and feed response headers and error names straight to a
 * ZibErrorMarshaller.
 */
#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/zib/ZibClient.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Nvx;
using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;

namespace {

class ZibClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Nvx::InitAPI(options()); }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(options()); }
  // The function-local static gives InitAPI and ShutdownAPI the same object, built on first use.
  static Nvx::SDKOptions& options() {
    static Nvx::SDKOptions o;
    return o;
  }
  // The presigning test looks for this token again in the URL, as X-Nvz-Security-Token=TOKEN.
  static std::shared_ptr<Auth::NVXCredentialsProvider> Keys() {
    return std::make_shared<Auth::SimpleNVXCredentialsProvider>(Auth::NVXCredentials("AKID", "SECRET", "TOKEN"));
  }
  // The regional endpoint option is left out, and the environment switches are read while the
  // configuration is built, so a variable meant to affect a client must be set before this call.
  static Zib::ZibClientConfiguration Config(const std::string& endpoint, bool virtualAddressing) {
    Client::ClientConfiguration base;
    base.region = "eu-west-3";
    base.endpointOverride = endpoint;
    return Zib::ZibClientConfiguration(base, Client::NVXAuthV4Signer::PayloadSigningPolicy::Never,
                                       virtualAddressing);
  }
};

TEST_F(ZibClientTest, RegionalEndpointOptionComesFromTheEnvironmentOnlyWhenNotGiven) {
  struct Case {
    const char* env;
    Zib::ORVANE_REGIONAL_ENDPOINT_OPTION given;
    Zib::ORVANE_REGIONAL_ENDPOINT_OPTION expected;
  };
  using O = Zib::ORVANE_REGIONAL_ENDPOINT_OPTION;
  // An explicit option wins over the variable: the last row gives REGIONAL and keeps it although
  // the variable says legacy. With NOT_SET, a recognised value is taken, while an unknown one
  // ("x") and a missing one both end at REGIONAL.
  for (const Case& c : {Case{"LEGACY", O::NOT_SET, O::LEGACY}, Case{"x", O::NOT_SET, O::REGIONAL},
                        Case{nullptr, O::NOT_SET, O::REGIONAL}, Case{"legacy", O::REGIONAL, O::REGIONAL}}) {
    // Every row either sets or removes the variable, so no row sees the value of the one before
    // it.
    if (c.env) setenv("NVX_ZIB_ORVANE_REGIONAL_ENDPOINT", c.env, 1); else unsetenv("NVX_ZIB_ORVANE_REGIONAL_ENDPOINT");
    Zib::ZibClientConfiguration config(Client::ClientConfiguration(),
                                       Client::NVXAuthV4Signer::PayloadSigningPolicy::Never, true, c.given);
    EXPECT_EQ(config.regionalEndpointOption, c.expected) << (c.env ? c.env : "(unset)");
    EXPECT_FALSE(config.disableZibExpressAuth);
  }
  // Environment variables outlive a test, so one left set here would change the endpoints later
  // tests in the same process expect.
  unsetenv("NVX_ZIB_ORVANE_REGIONAL_ENDPOINT");
  // The switch wants a particular value and not just any text: "TRUE" turns express signing off,
  // "yes" leaves it on.
  for (const auto& [value, expected] : {std::pair{"TRUE", true}, std::pair{"yes", false}}) {
    setenv("NVX_ZIB_DISABLE_ZIB_EXPRESS_AUTH", value, 1);
    EXPECT_EQ(Zib::ZibClientConfiguration().disableZibExpressAuth, expected) << value;
  }
  unsetenv("NVX_ZIB_DISABLE_ZIB_EXPRESS_AUTH");
}

TEST_F(ZibClientTest, BucketsAreAddressedByPathForIpEndpointsAndByHostOtherwise) {
  struct Case {
    std::string endpoint;
    bool virtualAddressing;
    std::string bucket;
    std::string url;
    std::string scheme;
  };
  // Virtual addressing is a wish that an IP endpoint overrides: the first row asks for it and
  // still gets /b in the path, because a bucket label cannot be put in front of 127.0.0.1. With a
  // host name the flag decides, giving store.example/b or b.store.example. The --x-zib ending
  // marks a directory bucket and switches the scheme to ZibExpressSigner.
  for (const Case& c : {
           Case{"http://127.0.0.1:9000", true, "b", "http://127.0.0.1:9000/b", "SignatureV4"},
           Case{"https://store.example", false, "b", "https://store.example/b", "SignatureV4"},
           Case{"https://store.example", true, "b", "https://b.store.example", "SignatureV4"},
           Case{"", true, "b", "https://b.zib.eu-west-3.nvx-cloud.invalid", "SignatureV4"},
           Case{"", true, "fast--x-zib", "https://fast--x-zib.zib.eu-west-3.nvx-cloud.invalid", "ZibExpressSigner"},
       }) {
    Zib::ZibClient client(Keys(), Config(c.endpoint, c.virtualAddressing));
    auto outcome = client.ResolveBucketEndpoint(c.bucket);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(outcome.GetResult().GetURL(), c.url);
    // This has to stop the test on failure, because the next line dereferences the attributes.
    ASSERT_TRUE(outcome.GetResult().GetAttributes());
    EXPECT_EQ(outcome.GetResult().GetAttributes()->authScheme.GetName(), c.scheme) << c.bucket;
  }
  // A session request, and a client told not to use sessions, sign directory buckets with version 4.
  Zib::ZibClient client(Keys(), Config("", true));
  // Passing true marks the call that obtains a session. It cannot be signed with a session, since
  // none exists yet.
  EXPECT_EQ(client.ResolveBucketEndpoint("fast--x-zib", true).GetResult().GetAttributes()->authScheme.GetName(),
            "SignatureV4");
  setenv("NVX_ZIB_DISABLE_ZIB_EXPRESS_AUTH", "TRUE", 1);
  Zib::ZibClient disabled(Keys(), Config("", true));
  // Removing the variable before resolving is harmless to the check: the configuration took its
  // value when it was built.
  unsetenv("NVX_ZIB_DISABLE_ZIB_EXPRESS_AUTH");
  auto outcome = disabled.ResolveBucketEndpoint("fast--x-zib");
  // The signing name becomes part of the credential scope, so a directory bucket signed the
  // ordinary way must carry "zib" here and not the express name.
  EXPECT_EQ(outcome.GetResult().GetAttributes()->authScheme.GetSigningName().value_or(""), "zib");
}

TEST_F(ZibClientTest, AClientResolvesThroughTheEndpointProviderItIsGiven) {
  // The caller's provider carries the client's own settings once the client is built, and a
  // resolution through it answers what the client's own does.
  auto provider = std::make_shared<Zib::Endpoint::ZibEndpointProvider>();
  // The provider is shared with the client, which configures it during construction. The test
  // keeps its own pointer so that it can question the same object afterwards.
  Zib::ZibClient client(Keys(), provider, Config("https://store.example", false));
  auto direct = client.ResolveBucketEndpoint("b");
  ASSERT_TRUE(direct.IsSuccess()) << direct.GetError().GetMessage();
  EXPECT_EQ(direct.GetResult().GetURL(), "https://store.example/b");
  Endpoint::EndpointParameters parameters;
  // Only the bucket is passed in. The endpoint and the addressing style in the answer can
  // therefore come only from what the client stored in the provider.
  parameters.emplace_back("Bucket", std::string("b"), Endpoint::EndpointParameter::ParameterOrigin::OPERATION_CONTEXT);
  auto viaProvider = provider->ResolveEndpoint(parameters);
  ASSERT_TRUE(viaProvider.IsSuccess()) << viaProvider.GetError().GetMessage();
  EXPECT_EQ(viaProvider.GetResult().GetURL(), "https://store.example/b");
  // A null provider gets one of the client's own.
  Zib::ZibClient fallback(Keys(), nullptr, Config("https://store.example", true));
  // The bucket moves into the host because this configuration asks for virtual addressing, which
  // shows that the settings reach the fallback provider too.
  EXPECT_EQ(fallback.ResolveBucketEndpoint("b").GetResult().GetURL(), "https://b.store.example");
}

TEST_F(ZibClientTest, TheGlobalEndpointServesGlobalRegionIdsAndTheDefaultRegionWhenLegacyIsAsked) {
  using O = Zib::ORVANE_REGIONAL_ENDPOINT_OPTION;
  struct Case {
    const char* region;
    O option;
    bool fips;
    std::string bucket;
    std::string url;
    std::string signingRegion;
  };
  // LEGACY changes the address for nv-east-1 alone: eu-west-3 with the same option keeps its
  // regional host. The ids nvx-global and zib-external-1 go to the global host even under
  // REGIONAL, and both are signed as nv-east-1.
  for (const Case& c : {
           Case{"nv-east-1", O::LEGACY, false, "b", "https://b.zib.nvx-cloud.invalid", "nv-east-1"},
           Case{"nv-east-1", O::LEGACY, false, "fast--x-zib", "https://fast--x-zib.zib.nvx-cloud.invalid", "nv-east-1"},
           Case{"nv-east-1", O::REGIONAL, false, "b", "https://b.zib.nv-east-1.nvx-cloud.invalid", "nv-east-1"},
           Case{"eu-west-3", O::LEGACY, false, "b", "https://b.zib.eu-west-3.nvx-cloud.invalid", "eu-west-3"},
           // FIPS has no global form.
           Case{"nv-east-1", O::LEGACY, true, "b", "https://b.zib.nv-east-1.nvx-cloud.invalid", "nv-east-1"},
           Case{"nvx-global", O::REGIONAL, false, "b", "https://b.zib.nvx-cloud.invalid", "nv-east-1"},
           Case{"zib-external-1", O::REGIONAL, false, "b", "https://b.zib.nvx-cloud.invalid", "nv-east-1"},
       }) {
    SCOPED_TRACE(std::string(c.region) + " " + (c.option == O::LEGACY ? "legacy" : "regional") + " " + c.bucket);
    Client::ClientConfiguration base;
    base.region = c.region;
    base.useFips = c.fips;
    Zib::ZibClient client(Keys(), Zib::ZibClientConfiguration(
                                      base, Client::NVXAuthV4Signer::PayloadSigningPolicy::Never, true, c.option));
    auto outcome = client.ResolveBucketEndpoint(c.bucket);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(outcome.GetResult().GetURL(), c.url);
    ASSERT_TRUE(outcome.GetResult().GetAttributes());
    // The global host names no region, so a wrong signing region would not show in the URL and
    // needs its own check.
    EXPECT_EQ(outcome.GetResult().GetAttributes()->authScheme.GetSigningRegion().value_or(""), c.signingRegion);
  }
  // NVX_ZIB_ORVANE_REGIONAL_ENDPOINT reaches the address when the driver leaves the option unset.
  setenv("NVX_ZIB_ORVANE_REGIONAL_ENDPOINT", "legacy", 1);
  Client::ClientConfiguration base;
  base.region = "nv-east-1";
  // The option argument is omitted, which leaves the choice to the variable. Its lower-case value
  // works like the upper-case one in the first test.
  Zib::ZibClient fromEnvironment(
      Keys(), Zib::ZibClientConfiguration(base, Client::NVXAuthV4Signer::PayloadSigningPolicy::Never, true));
  unsetenv("NVX_ZIB_ORVANE_REGIONAL_ENDPOINT");
  EXPECT_EQ(fromEnvironment.ResolveBucketEndpoint("b").GetResult().GetURL(), "https://b.zib.nvx-cloud.invalid");
}

// Replacing the host does not make nvx-global usable for signing, so the region must still be
// translated when the endpoint is overridden.
TEST_F(ZibClientTest, AGlobalRegionIdSignsForTheDefaultRegionAtAConfiguredEndpoint) {
  Client::ClientConfiguration base;
  base.region = "nvx-global";
  base.endpointOverride = "http://127.0.0.1:9000";
  Zib::ZibClient client(Keys(), Zib::ZibClientConfiguration(base, Client::NVXAuthV4Signer::PayloadSigningPolicy::Never,
                                                            true));
  const auto outcome = client.ResolveBucketEndpoint("b");
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ(outcome.GetResult().GetURL(), "http://127.0.0.1:9000/b");
  const std::string url = client.GeneratePresignedUrl("b", "k", Http::HttpMethod::HTTP_GET, 60);
  // %2F is an encoded slash, so this looks for /nv-east-1/zib/nvx4_request in the credential
  // scope. An untranslated region would put nvx-global there.
  EXPECT_NE(url.find("%2Fnv-east-1%2Fzib%2Fnvx4_request"), std::string::npos) << url;
}

TEST_F(ZibClientTest, ResourceNamesAndEmptyNamesInPlaceOfABucketAreRefusedBeforeAnythingIsSent) {
  const char* const names[] = {"urx:nvx:zib:eu-west-3:123456789012:accesspoint/reports",
                               "urx:nvx:zib::123456789012:accesspoint:mrap.alias"};
  // The refusal must not depend on whether the region of a resource name may be used, so both
  // settings run through the same checks.
  for (const bool urxRegion : {false, true}) {
    if (urxRegion) setenv("NVX_ZIB_USE_URX_REGION", "true", 1);
    // An endpoint nobody listens on: the request must fail before it is sent.
    Zib::ZibClient client(Keys(), Config("http://127.0.0.1:1", true));
    unsetenv("NVX_ZIB_USE_URX_REGION");
    // Without this check the second pass could silently repeat the first if the variable were not
    // picked up.
    EXPECT_EQ(client.GetClientConfiguration().useUrxRegion, urxRegion);
    for (const char* name : names) {
      SCOPED_TRACE(name);
      auto outcome = client.ResolveBucketEndpoint(name);
      ASSERT_FALSE(outcome.IsSuccess()) << outcome.GetResult().GetURL();
      EXPECT_NE(outcome.GetError().GetMessage().find("resource names (URX)"), std::string::npos)
          << outcome.GetError().GetMessage();
      Zib::Model::HeadObjectRequest head;
      head.bucket = name;
      head.key = "k";
      const auto headOutcome = client.HeadObject(head);
      ASSERT_FALSE(headOutcome.IsSuccess());
      // Failure alone would prove little, since a connection to this port fails as well. The
      // message shows that the name was the cause.
      EXPECT_NE(headOutcome.GetError().GetMessage().find("resource names (URX)"), std::string::npos);
      // Presigning returns a plain string with no error object, so a refusal can only show in the
      // returned value.
      EXPECT_EQ(client.GeneratePresignedUrl(name, "k", Http::HttpMethod::HTTP_GET, 60), "");
    }
  }
  // A bucket whose name only looks a little like one stays a bucket; an empty name is refused.
  Zib::ZibClient client(Keys(), Config("http://127.0.0.1:1", true));
  // The prefix "urx" is not enough to be refused: this name lacks the colon-separated fields of a
  // resource name.
  EXPECT_TRUE(client.ResolveBucketEndpoint("urx-reports").IsSuccess());
  const auto empty = client.ResolveBucketEndpoint("");
  ASSERT_FALSE(empty.IsSuccess()) << empty.GetResult().GetURL();
  EXPECT_EQ(empty.GetError().GetMessage(), "Invalid Bucket: the bucket name is empty");
}

TEST_F(ZibClientTest, PresignedUrlSortsItsParametersAndEndsWithTheSignature) {
  Zib::ZibClient client(Keys(), Config("http://127.0.0.1:9000", true));
  const std::string url = client.GeneratePresignedUrl("b", "d/k.csv", Http::HttpMethod::HTTP_GET, 900);
  ASSERT_EQ(url.rfind("http://127.0.0.1:9000/b/d/k.csv?", 0), 0u) << url;
  EXPECT_NE(url.find("X-Nvz-Expires=900"), std::string::npos);
  EXPECT_NE(url.find("X-Nvz-Security-Token=TOKEN"), std::string::npos);
  EXPECT_NE(url.find("%2Feu-west-3%2Fzib%2Fnvx4_request"), std::string::npos) << url;
  const std::size_t sig = url.find("X-Nvz-Signature=");
  ASSERT_NE(sig, std::string::npos);
  // No ampersand after the signature means no parameter follows it.
  EXPECT_EQ(url.find('&', sig), std::string::npos);
}

TEST_F(ZibClientTest, ExtractRegionPrefersTheHeaderThenTheBodyThenTheRedirectHost) {
  Client::ZibErrorMarshaller marshaller;
  struct Case {
    Http::HeaderValueCollection headers;
    std::string region;
  };
  // The first row has two sources that disagree, and the header wins over the location. The next
  // three cut the region out of the host label, with zib-fips- or zib- stripped when present:
  // zib-fips-eu-west-3 gives eu-west-3. A host with no label before the domain, or in another
  // domain, yields no region.
  for (const Case& c : {
           Case{{{"x-nvz-bucket-region", "ap-south-1"}, {"location", "https://b.eu-west-1.nvx-cloud.invalid/k"}},
                "ap-south-1"},
           Case{{{"location", "https://b.zib-fips-eu-west-3.nvx-cloud.invalid/k"}}, "eu-west-3"},
           Case{{{"location", "https://b.zib-eu-west-2.nvx-cloud.invalid/k"}}, "eu-west-2"},
           Case{{{"location", "https://b.us-east-2.nvx-cloud.invalid/k"}}, "us-east-2"},
           Case{{{"location", "https://.nvx-cloud.invalid/k"}}, ""},
           Case{{{"location", "https://b.elsewhere.example/k"}}, ""},
           Case{{}, ""},
       }) {
    // A new error for each row keeps the headers of one case out of the next.
    NVXError<CoreErrors> error;
    error.SetResponseHeaders(c.headers);
    EXPECT_EQ(marshaller.ExtractRegion(error), c.region);
  }
  NVXError<CoreErrors> error;
  EXPECT_EQ(marshaller.ExtractEndpoint(error), "");
  error.SetResponseHeaders({{"location", "https://b.zib.eu-west-1.nvx-cloud.invalid/k"}});
  // The scheme and the path are dropped, but the bucket label stays in front of the host.
  EXPECT_EQ(marshaller.ExtractEndpoint(error), "b.zib.eu-west-1.nvx-cloud.invalid");
}

TEST_F(ZibClientTest, ErrorNamesMapToTheStoresKindsThenTheCoreOnes) {
  Client::ZibErrorMarshaller marshaller;
  // Comparing plain integers pins the numbering, so renumbering the kinds fails here. The wire
  // test for express buckets relies on the same 15 for a refused read.
  EXPECT_EQ(static_cast<int>(marshaller.FindErrorByName("NoSuchBucket").GetErrorType()), 141);
  EXPECT_EQ(static_cast<int>(marshaller.FindErrorByName("NoSuchKey").GetErrorType()), 142);
  EXPECT_EQ(static_cast<int>(marshaller.FindErrorByName("AccessDenied").GetErrorType()), 15);
}

}  // namespace
