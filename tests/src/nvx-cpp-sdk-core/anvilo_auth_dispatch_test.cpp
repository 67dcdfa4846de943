// The generic client's auth: options ordered by preferences, the scheme map dispatch, and the
// version-4, asymmetric and no-auth schemes.
#include <anvilo/auth/NvxAuthSchemeResolver.h>
#include <anvilo/auth/NvxAuthSchemes.h>
#include <anvilo/auth/NvxClientRequestSigning.h>
#include <anvilo/client/NvxAnviloClient.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>

#include <gtest/gtest.h>

#include <sstream>

// Test files are compiled several to a unit: this file's names stay its own.
namespace anvilo_auth_dispatch_test {

namespace {

using namespace anvilo;
using Dispatch = NvxClientRequestSigning<NvxAuthSchemeVariant>;
using Context = client::NvxAnviloClientAsyncRequestContext;

// Keeps the order and any repeats of the options, so one vector comparison checks filtering,
// ordering and duplicates together.
std::vector<std::string> Ids(const std::vector<AuthSchemeOption>& options) {
  std::vector<std::string> ids;
  for (const auto& option : options) ids.emplace_back(option.schemeId());
  return ids;
}

TEST(AuthSchemeResolution, PreferencesOrderAndFilterTheOptions) {
  // The resolver's own order is sigv4, then sigv4a. It is the result whenever the preferences
  // select nothing.
  GenericAuthSchemeResolver<> resolver(
      {SigV4AuthSchemeOption::sigV4AuthSchemeOption, SigV4aAuthSchemeOption::sigV4aAuthSchemeOption});
  struct Case {
    std::vector<std::string> preferences;
    std::vector<std::string> expected;
  };
  const std::string v4 = "nvx.auth#sigv4";
  const std::string v4a = "nvx.auth#sigv4a";
  // A preference matches the part of the scheme id after '#', ignoring case, so "SIGV4A" selects
  // "nvx.auth#sigv4a". Names that match nothing are skipped: {"bearer", "sigv4"} gives sigv4
  // alone. If no name matches, as with {"x"}, the full default list comes back instead of an empty
  // one. Repeated names give repeated options, and names are not trimmed, so " sigv4" counts as
  // unknown.
  for (const Case& c : {Case{{}, {v4, v4a}}, Case{{"SIGV4A"}, {v4a}}, Case{{"bearer", "sigv4"}, {v4}},
                        Case{{"x"}, {v4, v4a}}, Case{{"sigv4", "sigv4"}, {v4, v4}}, Case{{"sigv4a", "sigv4"}, {v4a, v4}},
                        Case{{" sigv4"}, {v4, v4a}}}) {
    DefaultAuthSchemeResolverParameters parameters;
    parameters.preferences = c.preferences;
    // The label guards the empty case because front() on an empty vector is undefined.
    EXPECT_EQ(Ids(resolver.resolveAuthScheme(parameters)), c.expected)
        << (c.preferences.empty() ? "(none)" : c.preferences.front());
  }
}

// Records the additional parameters it was given.
class RecordingResolver : public NvxCredentialIdentityResolver {
 public:
  // Overwrites the recorded map on each call instead of merging, so a later call without
  // parameters leaves it empty. The dispatch tests rely on that to tell fresh values from stale
  // ones.
  ResolveIdentityFutureOutcome getIdentity(const PropertyMap&, const PropertyMap& additional) override {
    seen = additional;
    return std::unique_ptr<NvxCredentialIdentityBase>(
        std::make_unique<NvxCredentialIdentity>("AKID", "SECRET", std::nullopt, std::nullopt, std::nullopt));
  }
  PropertyMap seen;
};

// The smallest concrete request: no body and no headers of its own. It exists to carry service
// specific parameters into identity resolution.
class Operation : public Nvx::NorvexWebServiceRequest {
 public:
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return nullptr; }
  Nvx::Http::HeaderValueCollection GetHeaders() const override { return {}; }
  const char* GetServiceRequestName() const override { return "Op"; }
};

class AuthDispatch : public ::testing::Test {
 protected:
  // The SDK is started once for the whole suite and shut down with the same options object it was
  // started with.
  static void SetUpTestSuite() { Nvx::InitAPI(Options()); }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(Options()); }
  // A function-local static gives setup and teardown one shared instance, created at first use.
  static Nvx::SDKOptions& Options() {
    static Nvx::SDKOptions o;
    return o;
  }
  // Builds a new request per call, because signing writes headers into the request and a reused
  // one would carry them into the next check.
  static std::shared_ptr<Nvx::Http::HttpRequest> Request(const char* url = "https://svc.example/") {
    auto request =
        std::make_shared<Nvx::Http::Standard::StandardHttpRequest>(Nvx::Http::URI(url), Nvx::Http::HttpMethod::HTTP_POST);
    request->SetHeaderValue("x-nvz-target", "Op");
    return request;
  }
  // Fixed static keys behind the resolver interface.
  static std::shared_ptr<NvxCredentialIdentityResolver> Keys() {
    return std::make_shared<SimpleNvxCredentialIdentityResolver>(Nvx::Auth::NVXCredentials("AKID", "SECRET"));
  }
};

TEST_F(AuthDispatch, UnknownSchemesAndEmptyResolversAreNamed) {
  Dispatch::SchemeMap schemes;
  // The map holds one scheme and that scheme has a null identity resolver, so the two kinds of
  // failure below can be told apart: scheme missing from the map, and scheme present but without a
  // resolver.
  schemes.emplace("nvx.auth#sigv4", SigV4AuthScheme(nullptr, "svc", "us-east-1"));
  Context unknown(nullptr, nullptr, nullptr, nullptr);
  // This id has no entry in the map, so all four dispatch entry points must report the same lookup
  // error. The context has no identity either, yet signing still names the missing scheme.
  unknown.authSchemeOption = AuthSchemeOption("nvx.auth#sigv4a");
  const std::string notFound = "Requested AuthSchemeOption was not found within client Auth Schemes";
  EXPECT_EQ(Dispatch::ResolveAuthScheme(unknown.authSchemeOption, schemes).GetError().GetMessage(), notFound);
  EXPECT_EQ(static_cast<int>(Dispatch::ResolveIdentity(unknown, schemes).GetError().GetErrorType()), 101);
  EXPECT_EQ(Dispatch::ResolveIdentity(unknown, schemes).GetError().GetMessage(), notFound);
  EXPECT_EQ(Dispatch::SignRequest(Request(), unknown, schemes).GetError().GetMessage(), notFound);
  EXPECT_EQ(Dispatch::PreSignRequest(Request(), unknown.authSchemeOption, schemes, "r", "s", 60).GetError().GetMessage(),
            notFound);

  // Now the id is in the map, and the null resolver becomes the reason for failing. Resolving an
  // identity and presigning both need the resolver; plain signing does not.
  Context v4(nullptr, nullptr, nullptr, nullptr);
  v4.authSchemeOption = SigV4AuthSchemeOption::sigV4AuthSchemeOption;
  const std::string noResolver = "Auth scheme provided a nullptr identityResolver";
  EXPECT_EQ(Dispatch::ResolveIdentity(v4, schemes).GetError().GetMessage(), noResolver);
  EXPECT_EQ(Dispatch::PreSignRequest(Request(), v4.authSchemeOption, schemes, "r", "s", 60).GetError().GetMessage(),
            noResolver);
  // Signing does not look at the resolver: it signs with the identity the context holds.
  v4.identity = std::make_shared<NvxCredentialIdentity>("AKID", "SECRET", std::nullopt, std::nullopt, std::nullopt);
  // Held in a variable because the signature is written into this object, which is inspected
  // afterwards.
  auto request = Request();
  ASSERT_TRUE(Dispatch::SignRequest(request, v4, schemes).IsSuccess());
  EXPECT_TRUE(request->HasHeader("authorization"));
}

TEST_F(AuthDispatch, NoAuthLeavesTheRequestUntouchedAndServiceParametersReachTheResolver) {
  Dispatch::SchemeMap schemes;
  schemes.emplace("anvilo.api#noAuth", NoAuthScheme());
  auto recording = std::make_shared<RecordingResolver>();
  schemes.emplace("nvx.auth#sigv4", SigV4AuthScheme(recording, "svc", "us-east-1"));

  Context none(nullptr, nullptr, nullptr, nullptr);
  none.authSchemeOption = NoAuthSchemeOption::noAuthSchemeOption;
  // The no-auth scheme also goes through identity resolution and must succeed there. Its result is
  // put into the context, as signing takes the identity from it.
  auto identity = Dispatch::ResolveIdentity(none, schemes);
  ASSERT_TRUE(identity.IsSuccess());
  none.identity = identity.GetResult();
  auto request = Request();
  // A copy of the headers, not a reference, so changes made by signing would show up in the
  // comparison.
  const auto before = request->GetHeaders();
  auto signedRequest = Dispatch::SignRequest(request, none, schemes);
  ASSERT_TRUE(signedRequest.IsSuccess());
  // Compares the pointers: the outcome must hold the same request object, not an equal copy.
  EXPECT_EQ(signedRequest.GetResult(), request);
  EXPECT_EQ(request->GetHeaders(), before);

  // The context is given the address of this local object, so it has to outlive the identity
  // resolution that reads it.
  Operation operation;
  auto params = std::make_shared<Nvx::Http::ServiceSpecificParameters>();
  params->parameterMap.emplace("bucketName", "b");
  operation.SetServiceSpecificParameters(params);
  Context v4(nullptr, nullptr, nullptr, nullptr);
  v4.authSchemeOption = SigV4AuthSchemeOption::sigV4AuthSchemeOption;
  v4.request = &operation;
  ASSERT_TRUE(Dispatch::ResolveIdentity(v4, schemes).IsSuccess());
  // Exactly one entry means that the parameter map of the request was passed on with nothing added
  // to it.
  ASSERT_EQ(recording->seen.size(), 1u);
  EXPECT_EQ(std::get<std::string>(recording->seen.at("bucketName")), "b");
  // Without a request there are no service parameters. The resolver is still called, and its
  // record drops from one entry to none.
  v4.request = nullptr;
  ASSERT_TRUE(Dispatch::ResolveIdentity(v4, schemes).IsSuccess());
  EXPECT_TRUE(recording->seen.empty());
}

TEST_F(AuthDispatch, TheVersion4SchemeReadsItsPropertiesAndPicksTheEventStreamSigner) {
  NvxSigV4Signer signer("svc", "us-east-1");
  // The expiry is 3600 * 1000 ms, one hour ahead, so the identity stays valid during the test. The
  // session token is there to be found again in the signed headers.
  const NvxCredentialIdentity identity("AKID", "SECRET", std::string("TOKEN"),
                                       Nvx::Utils::DateTime::Now() + std::chrono::milliseconds(3600 * 1000), std::nullopt);
  // The scope is the "/region/service/" part of the credential scope in the authorization header;
  // bodyValue is the expected content hash header.
  struct Case {
    const char* name;
    PropertyMap properties;
    std::string scope;
    std::string bodyValue;
  };
  const std::string emptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // The symmetric signer hashes the body whatever the sign-body flag says; a flag stored where text
  // is expected must only not break signing.
  const std::string bodyHash = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";  // sha256("{}")
  // A property replaces the signer's default for its own part only: a region of "eu-west-1" gives
  // "/eu-west-1/svc/" and leaves the service alone. A bool stored under the region key is turned
  // into text, so true gives "/true/svc/".
  const Case cases[] = {
      {"none", {}, "/us-east-1/svc/", bodyHash},
      {"region override", {{SIGNER_REGION_PROPERTY, std::string("eu-west-1")}}, "/eu-west-1/svc/", bodyHash},
      {"service override", {{SIGNER_SERVICE_NAME, std::string("other")}}, "/us-east-1/other/", bodyHash},
      {"TRUE", {{"SignPayload", std::string("TRUE")}}, "/us-east-1/svc/", bodyHash},
      {"a flag", {{"SignPayload", false}}, "/us-east-1/svc/", bodyHash},
      {"a flag as region", {{SIGNER_REGION_PROPERTY, true}}, "/true/svc/", bodyHash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Request();
    // The body is a new stream in each round, so its read position does not depend on an earlier
    // signing.
    request->AddContentBody(std::make_shared<std::stringstream>("{}"));
    auto outcome = signer.sign(request, identity, c.properties);
    ASSERT_TRUE(outcome.IsSuccess());
    const std::string authorization = request->GetHeaderValue("authorization");
    // Searches for a fragment because the full header also contains the current date and a
    // signature that differ from run to run.
    EXPECT_NE(authorization.find(c.scope), std::string::npos) << authorization;
    EXPECT_EQ(request->GetHeaderValue("x-nvz-security-token"), "TOKEN");
    EXPECT_EQ(request->GetHeaderValue("x-nvz-content-sha256"), c.bodyValue);
  }

  auto events = Request();
  // The event stream signer is chosen when both the request and the response are event streams.
  // The second request below sets the request flag alone and must not get the streaming marker.
  events->SetEventStreamRequest(true);
  events->SetHasEventStreamResponse(true);
  ASSERT_TRUE(signer.sign(events, identity, {}).IsSuccess());
  EXPECT_EQ(events->GetHeaderValue("x-nvz-content-sha256"), "STREAMING-NVX4-HMAC-SHA256-EVENTS");
  auto requestOnly = Request();
  requestOnly->SetEventStreamRequest(true);
  ASSERT_TRUE(signer.sign(requestOnly, identity, {}).IsSuccess());
  EXPECT_NE(requestOnly->GetHeaderValue("x-nvz-content-sha256"), "STREAMING-NVX4-HMAC-SHA256-EVENTS");

  auto presigned = Request("https://svc.example/k");
  // The region passed to presign is used instead of the signer's "us-east-1". In the query string
  // the slashes of the scope are percent-encoded, hence "%2F" in the search text.
  ASSERT_TRUE(signer.presign(presigned, identity, {}, "eu-west-3", "svc", 300).IsSuccess());
  EXPECT_NE(presigned->GetUri().GetQueryString().find("%2Feu-west-3%2Fsvc%2F"), std::string::npos)
      << presigned->GetUri().GetQueryString();

  // Anonymous identities go unsigned and succeed.
  const NvxCredentialIdentity anonymous;
  auto unsignedRequest = Request();
  ASSERT_TRUE(signer.sign(unsignedRequest, anonymous, {}).IsSuccess());
  EXPECT_FALSE(unsignedRequest->HasHeader("authorization"));
}

TEST_F(AuthDispatch, TheNoAuthSignerReturnsTheVeryRequest) {
  NvxNoAuthSigner signer;
  // Usable keys are passed on purpose: the signer must ignore them, so an unchanged request is not
  // just the result of an empty identity.
  const NvxCredentialIdentity identity("AKID", "SECRET", std::nullopt, std::nullopt, std::nullopt);
  auto request = Request();
  const auto before = request->GetHeaders();
  EXPECT_EQ(signer.sign(request, identity, {}).GetResult(), request);
  EXPECT_EQ(signer.presign(request, identity, {}, "r", "s", 60).GetResult(), request);
  EXPECT_EQ(request->GetHeaders(), before);
  // Presigning normally adds its result to the query string, so an empty query shows that nothing
  // was added.
  EXPECT_TRUE(request->GetUri().GetQueryString().empty());
  Nvx::Utils::Event::Message message;
  std::string prior = "seed";
  // Passing a request through unsigned counts as success, but signing an event message with this
  // signer is an error.
  EXPECT_FALSE(signer.signMessage(message, prior, identity, {}).IsSuccess());
}

}  // namespace

}  // namespace anvilo_auth_dispatch_test
