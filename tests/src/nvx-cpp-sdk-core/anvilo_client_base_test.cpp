// The generic client base: how one call becomes a request context (auth option, identity, endpoint),
// which failures stop it before any attempt, and how the client's providers are set up and copied.
#include <anvilo/client/NvxAnviloClient.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/endpoint/internal/EndpointAttributes.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/utils/stream/ResponseStream.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace anvilo_client_base_test {

namespace {

using namespace Nvx;
using anvilo::client::ClientError;
using anvilo::client::HttpResponseOutcome;
using anvilo::client::NvxAnviloClientAsyncRequestContext;
using anvilo::client::NvxAnviloClientBase;
using Client::CoreErrors;

// A modeled request without body or headers. Its operation name is the fallback when a call passes
// no name of its own.
class PlainRequest : public NorvexWebServiceRequest {
 public:
  // Scheme ids that a test fills in before the call. When present, the client builds a resolver
  // for this request from them.
  std::vector<std::string> supportedAuth;
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return nullptr; }
  Http::HeaderValueCollection GetHeaders() const override { return {}; }
  const char* GetServiceRequestName() const override { return "PlainOperation"; }
  std::vector<std::string> GetRequestSpecificSupportedAuth() const override { return supportedAuth; }
};

// A service client whose resolution steps are scripted; the attempts it would run are recorded.
class ScriptedClient : public NvxAnviloClientBase {
 public:
  // The configuration is moved into the base, so tests must set its fields before constructing the
  // client and read them back through GetClientConfiguration().
  explicit ScriptedClient(std::unique_ptr<Client::ClientConfiguration> config)
      : NvxAnviloClientBase(std::move(config), "scripted", "Scripted", nullptr, nullptr) {}

  // Becomes the host of the resolved URL. A test can put an invalid name here to make the base's
  // host check fail.
  std::string host = "svc.example.com";
  bool failOption = false;
  bool failEndpoint = false;
  // Mutable because the overridden steps are const. The count shows how far a call got before it
  // stopped.
  mutable std::atomic<int> endpointCalls{0};
  // Set when the attempts would start, so a null pointer after a call proves that it was stopped
  // earlier.
  mutable std::shared_ptr<NvxAnviloClientAsyncRequestContext> lastContext;
  // Handed to the response handler as it is. A null reply still counts as a successful outcome,
  // which is why most tests leave it unset.
  std::shared_ptr<Http::HttpResponse> reply;

  using NvxAnviloClientBase::CreateRequestContext;

 protected:
  // Counts the call before deciding whether to fail, so a failed resolution also shows up in the
  // count.
  Endpoint::ResolveEndpointOutcome ResolveEndpoint(const Endpoint::EndpointParameters&,
                                                   anvilo::client::EndpointUpdateCallback&& callback) const override {
    ++endpointCalls;
    // The type given here is not the one the caller sees: the base reports
    // ENDPOINT_RESOLUTION_FAILURE and keeps the message "no region".
    if (failEndpoint) return ClientError(CoreErrors::INVALID_PARAMETER_VALUE, "Rules", "no region", false);
    Endpoint::NVXEndpoint endpoint;
    endpoint.SetURL("https://" + host + "/");
    // Runs after the URL is set, so the callback sees the resolved host and can still replace it.
    // Tests may pass an empty callback, which must not be invoked.
    if (callback) callback(endpoint);
    return endpoint;
  }
  AuthSchemeOptionOutcome SelectAuthSchemeOption(const NvxAnviloClientAsyncRequestContext& context) const override {
    if (failOption) return ClientError(CoreErrors::CLIENT_SIGNING_FAILURE, "", "Failed to select an auth scheme", false);
    // A resolver in the context takes precedence and its first option is used. Without a resolver,
    // or with an empty result, the choice falls back to version 4.
    if (context.authSchemeResolver) {
      auto options = context.authSchemeResolver->resolveAuthScheme({});
      if (!options.empty()) return options.front();
    }
    return anvilo::SigV4AuthSchemeOption::sigV4AuthSchemeOption;
  }
  // Passes the request through unsigned; these tests look at the context, not at signatures.
  SigningOutcome SignHttpRequest(std::shared_ptr<Http::HttpRequest> request,
                                 const NvxAnviloClientAsyncRequestContext&) const override {
    return request;
  }
  // A successful outcome holding a null identity, so building the context does not depend on
  // credentials.
  IdentityOutcome ResolveIdentity(const NvxAnviloClientAsyncRequestContext&) const override {
    return std::shared_ptr<anvilo::NvxIdentity>();
  }
  EndpointParametersOutcome GetContextEndpointParameters(const NvxAnviloClientAsyncRequestContext&) const override {
    return Endpoint::EndpointParameters{};
  }
  // Stands in for the attempt loop: it records the context and answers once through the response
  // handler, without any network traffic.
  void RunAttemptsBlocking(std::shared_ptr<NvxAnviloClientAsyncRequestContext> context) const override {
    lastContext = context;
    // The handler and the reply are copied to locals so that the submitted task owns what it uses
    // and does not refer back to the client or the context.
    auto handler = context->responseHandler;
    auto response = reply;
    context->executor->SubmitToThread([handler, response]() { handler(HttpResponseOutcome(response)); });
  }
};

// Sets the strategy before the client exists, since the client's constructor decides from the
// configuration how its providers are set up.
std::unique_ptr<Client::ClientConfiguration> ConfigWith(std::shared_ptr<Client::RetryStrategy> strategy) {
  auto config = std::make_unique<Client::ClientConfiguration>();
  config->retryStrategy = std::move(strategy);
  return config;
}

class AnviloClientBaseTest : public ::testing::Test {
 protected:
  // Each test gets its own capturing log, so a line found by a test was written during that test.
  void SetUp() override {
    m_log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Debug);
    Utils::Logging::InitializeNVXLogging(m_log);
  }
  void TearDown() override { Utils::Logging::ShutdownNVXLogging(); }
  std::shared_ptr<NvxTest::CapturingLogSystem> m_log;
};

TEST(AnviloRequestInfo, RendersTtlAttemptAndMax) {
  NvxAnviloClientAsyncRequestContext::RequestInfo info;
  // Unset parts are left out together with their separator: no max gives "attempt=1", not an empty
  // "max=".
  info.attempt = 1;
  EXPECT_EQ(info.ToString(), "attempt=1");
  info.maxAttempts = 3;
  EXPECT_EQ(info.ToString(), "attempt=1; max=3");
  // 1700000000000 ms after the epoch is 2023-11-14 22:13:20 UTC, rendered in the compact form
  // 20231114T221320Z. The ttl comes first although it was set last.
  info.ttl = Utils::DateTime(int64_t{1700000000000});
  info.attempt = 2;
  EXPECT_EQ(info.ToString(), "ttl=20231114T221320Z; attempt=2; max=3");
}

TEST_F(AnviloClientBaseTest, ASuccessfulCallCarriesAFreshContextToTheAttempts) {
  ScriptedClient client(ConfigWith(std::make_shared<Client::StandardRetryStrategy>(3)));
  PlainRequest request;
  std::string seenHost;
  // A null name makes the client take the name from the request, "PlainOperation". The endpoint
  // callback captures the host to show that it runs as part of the call.
  auto outcome = client.MakeRequestSync(&request, nullptr, Http::HttpMethod::HTTP_POST,
                                        [&](Endpoint::NVXEndpoint& endpoint) { seenHost = endpoint.GetURI().GetAuthority(); });
  ASSERT_TRUE(outcome.IsSuccess());
  ASSERT_TRUE(client.lastContext);
  const auto& context = *client.lastContext;
  EXPECT_EQ(seenHost, "svc.example.com");
  EXPECT_EQ(context.requestName, "PlainOperation");
  // The bound of 3 comes from the retry strategy passed in the configuration.
  EXPECT_EQ(context.requestInfo.ToString(), "attempt=1; max=3");
  // The invocation id has the UUID layout of 8-4-4-4-12 hex digits in upper case; lower case would
  // not match.
  EXPECT_TRUE(std::regex_match(context.invocationId,
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(std::string(context.authSchemeOption.schemeId()), "nvx.auth#sigv4");
  EXPECT_EQ(context.method, Http::HttpMethod::HTTP_POST);
  EXPECT_TRUE(context.interceptorContext);
  // Checksum, chunking, then the user agent.
  EXPECT_EQ(client.GetInterceptors().size(), 3u);
}

TEST_F(AnviloClientBaseTest, ARequestNamingItsOwnSchemesGetsItsOwnResolver) {
  ScriptedClient client(ConfigWith(std::make_shared<Client::StandardRetryStrategy>(3)));
  PlainRequest request;
  // Names a scheme other than the scripted fallback. If the request's own resolver were missing,
  // the selected option would be version 4 and the check below would fail.
  request.supportedAuth = {anvilo::NoAuthSchemeOption::noAuthSchemeOption.schemeId()};
  // The explicit name "Named" wins over the name the request gives itself.
  ASSERT_TRUE(client.MakeRequestSync(&request, "Named", Http::HttpMethod::HTTP_POST, {}).IsSuccess());
  ASSERT_TRUE(client.lastContext->authSchemeResolver);
  EXPECT_EQ(std::string(client.lastContext->authSchemeOption.schemeId()), "anvilo.api#noAuth");
  EXPECT_EQ(client.lastContext->requestName, "Named");
}

// Each early failure reaches the caller once, as the given error, and no attempt runs.
TEST_F(AnviloClientBaseTest, EarlyFailuresStopBeforeAnyAttempt) {
  // The expected number of endpoint calls pins the order of the steps: the auth option is selected
  // before the endpoint is resolved, and the host is checked after that.
  struct Case {
    const char* name;
    std::string host;
    bool failOption;
    bool failEndpoint;
    CoreErrors type;
    std::string message;
    int endpointCalls;
  };
  // The host "a!b" fails with one endpoint call, because the name is known only once the endpoint
  // is resolved, and '!' is not allowed in a DNS label. A failed option leaves the count at 0.
  const std::vector<Case> cases = {
      {"bad host", "a!b", false, false, CoreErrors::VALIDATION, "Invalid DNS Label found in URI host", 1},
      {"no option", "svc.example.com", true, false, CoreErrors::CLIENT_SIGNING_FAILURE,
       "Failed to select an auth scheme", 0},
      {"endpoint", "svc.example.com", false, true, CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "no region", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client per case starts with a zero count and no recorded context, so results cannot
    // carry over between cases.
    ScriptedClient client(ConfigWith(std::make_shared<Client::StandardRetryStrategy>(3)));
    client.host = c.host;
    client.failOption = c.failOption;
    client.failEndpoint = c.failEndpoint;
    PlainRequest request;
    int calls = 0;
    auto outcome = client.MakeRequestSync(&request, nullptr, Http::HttpMethod::HTTP_POST, {},
                                          [&](std::shared_ptr<NvxAnviloClientAsyncRequestContext>) { ++calls; });
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), c.type);
    EXPECT_EQ(outcome.GetError().GetMessage(), c.message);
    // None of these failures may be marked retryable, since repeating the same call would run into
    // the same setup error.
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    // A null context here means that the attempt step was never entered.
    EXPECT_FALSE(client.lastContext);
    EXPECT_EQ(client.endpointCalls.load(), c.endpointCalls);
  }
  EXPECT_TRUE(m_log->HasLine("[ERROR]", "Invalid DNS Label found in URI host"));
}

TEST_F(AnviloClientBaseTest, AMissingResponseHandlerIsRefusedWithOneFatalLine) {
  ScriptedClient client(ConfigWith(std::make_shared<Client::StandardRetryStrategy>(3)));
  PlainRequest request;
  // Calls the context builder directly with an empty response handler. With nobody to report an
  // error to, the refusal shows as a null context and a log line.
  auto context = client.CreateRequestContext(&request, nullptr, Http::HttpMethod::HTTP_GET, {}, {}, {},
                                             std::make_shared<Utils::Threading::SameThreadExecutor>());
  EXPECT_FALSE(context);
  // The handler is checked before any resolution work starts.
  EXPECT_EQ(client.endpointCalls.load(), 0);
  EXPECT_TRUE(m_log->HasLine("[FATAL]", "Unable to continue NVXClient request: response handler is missing!"));
}

TEST_F(AnviloClientBaseTest, TheLegacyStrategyLeavesOutTheAttemptBound) {
  // The default strategy is treated as legacy, and the request info then has no "max" part:
  // "attempt=1" instead of "attempt=1; max=3".
  ScriptedClient client(ConfigWith(std::make_shared<Client::DefaultRetryStrategy>()));
  EXPECT_TRUE(client.IsLegacyRetry());
  PlainRequest request;
  ASSERT_TRUE(client.MakeRequestSync(&request, nullptr, Http::HttpMethod::HTTP_POST, {}).IsSuccess());
  EXPECT_EQ(client.lastContext->requestInfo.ToString(), "attempt=1");
}

TEST_F(AnviloClientBaseTest, AUserStrategyIsKeptAndAppendingWithoutStrategyIsHarmless) {
  auto strategy = std::make_shared<Client::StandardRetryStrategy>(5);
  auto config = ConfigWith(strategy);
  ScriptedClient client(std::move(config));
  // Compares pointers: the client must use the very strategy object it was given, not a copy or a
  // default.
  EXPECT_EQ(client.GetClientConfiguration()->retryStrategy, strategy);
  // The factory is empty once a strategy is present, so nothing is left that could replace the
  // user's object.
  EXPECT_FALSE(client.GetClientConfiguration()->providerFactories.retryStrategyFactory);
  EXPECT_TRUE(client.GetClientConfiguration()->executor);
  client.AppendToUserAgent("extra/1");

  // A configuration whose strategy factory makes nothing leaves the client without a user agent.
  auto bare = std::make_unique<Client::ClientConfiguration>();
  // The strategy has to be null for the factory to matter; a strategy already present would be
  // kept.
  bare->retryStrategy.reset();
  bare->providerFactories.retryStrategyFactory = [] { return std::shared_ptr<Client::RetryStrategy>(); };
  ScriptedClient noStrategy(std::move(bare));
  // Two interceptors instead of the usual three: the user agent one is missing when there is no
  // strategy.
  EXPECT_EQ(noStrategy.GetInterceptors().size(), 2u);
  // With no user agent interceptor to append to, this must do nothing instead of failing, and the
  // client must remain usable for the call below.
  noStrategy.AppendToUserAgent("extra/1");
  PlainRequest request;
  ASSERT_TRUE(noStrategy.MakeRequestSync(&request, nullptr, Http::HttpMethod::HTTP_POST, {}).IsSuccess());
  // Without a strategy there is no attempt bound to print, the same result as with the legacy
  // strategy.
  EXPECT_EQ(noStrategy.lastContext->requestInfo.ToString(), "attempt=1");
}

TEST_F(AnviloClientBaseTest, WithoutModeledRequestTheNameIsEmptyAndNothingBreaks) {
  ScriptedClient client(ConfigWith(std::make_shared<Client::StandardRetryStrategy>(3)));
  // With neither a request nor a name there is nothing to derive the operation name from, so it
  // stays empty. The interceptor context is left out too, while the call itself still succeeds.
  ASSERT_TRUE(client.MakeRequestSync(nullptr, nullptr, Http::HttpMethod::HTTP_GET, {}).IsSuccess());
  EXPECT_EQ(client.lastContext->requestName, "");
  EXPECT_FALSE(client.lastContext->interceptorContext);
}

TEST_F(AnviloClientBaseTest, AnUnparsedReplyHandsOverItsBodyHeadersAndCode) {
  ScriptedClient client(ConfigWith(std::make_shared<Client::StandardRetryStrategy>(3)));
  auto origin = std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI("https://svc.example.com/"),
                                                                     Http::HttpMethod::HTTP_GET);
  // The stream factory is set before the response is built on this request, so that the response
  // has a body stream to write the payload into.
  origin->SetResponseStreamFactory(Utils::Stream::DefaultResponseStreamFactoryMethod);
  auto response = std::make_shared<Http::Standard::StandardHttpResponse>(origin);
  response->SetResponseCode(Http::HttpResponseCode::PARTIAL_CONTENT);
  response->AddHeader("x-one", "1");
  response->GetResponseBody() << "payload";
  client.reply = response;
  auto outcome = client.MakeRequestWithUnparsedResponse(nullptr, "Raw", Http::HttpMethod::HTTP_GET, {});
  // The client holds its own reference to the reply. It is dropped so that reading the body below
  // proves the outcome does not depend on it.
  client.reply.reset();
  response.reset();  // the body now belongs to the outcome alone
  ASSERT_TRUE(outcome.IsSuccess());
  std::string body;
  // The payload has no line break, so one getline reads all of it.
  std::getline(outcome.GetResult().GetPayload().GetUnderlyingStream(), body);
  EXPECT_EQ(body, "payload");
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::PARTIAL_CONTENT);
  EXPECT_EQ(outcome.GetResult().GetHeaderValueCollection().at("x-one"), "1");

  // The same client is switched to fail, to check that an early error passes through the unparsed
  // variant with its message intact.
  client.failOption = true;
  auto failed = client.MakeRequestWithUnparsedResponse(nullptr, "Raw", Http::HttpMethod::HTTP_GET, {});
  ASSERT_FALSE(failed.IsSuccess());
  EXPECT_EQ(failed.GetError().GetMessage(), "Failed to select an auth scheme");
}

// Endpoint signing overrides reach the signer properties; a configured asymmetric region set wins
// for the asymmetric scheme only.
TEST_F(AnviloClientBaseTest, EndpointSigningOverridesReachTheSignerProperties) {
  // The region set must be filled in before the configuration is moved into the client.
  auto config = ConfigWith(std::make_shared<Client::StandardRetryStrategy>(3));
  config->sigv4aSigningRegionSet = {"eu-1", "us-2"};
  ScriptedClient client(std::move(config));

  // An endpoint without attributes has nothing to override and must leave the option's properties
  // empty.
  Endpoint::NVXEndpoint plain;
  Endpoint::NVXEndpoint rich;
  Internal::Endpoint::EndpointAttributes attributes;
  // Single region and region set get different values, so the result shows which of the two was
  // used.
  attributes.authScheme.SetSigningRegion("r-single");
  attributes.authScheme.SetSigningRegionSet("r-set");
  attributes.authScheme.SetSigningName("svc-name");
  rich.SetAttributes(std::move(attributes));
  auto text = [](const anvilo::AuthSchemeOption& option, const char* key) {
    const auto props = option.signerProperties();
    const auto it = props.find(key);
    return it == props.end() ? std::string("<none>") : std::get<std::string>(it->second);
  };

  // Works on a copy, so the overrides do not end up in the shared static option.
  anvilo::AuthSchemeOption v4 = anvilo::SigV4AuthSchemeOption::sigV4AuthSchemeOption;
  client.UpdateAuthSchemeFromEndpoint(plain, v4);
  EXPECT_TRUE(v4.signerProperties().empty());
  client.UpdateAuthSchemeFromEndpoint(rich, v4);
  // The endpoint's region set "r-set" wins over its single region "r-single", even for the version
  // 4 scheme. The configured set is not used here.
  EXPECT_EQ(text(v4, "signerRegionOverride"), "r-set");
  EXPECT_EQ(text(v4, "signerServiceNameOverride"), "svc-name");

  anvilo::AuthSchemeOption v4a = anvilo::SigV4aAuthSchemeOption::sigV4aAuthSchemeOption;
  client.UpdateAuthSchemeFromEndpoint(rich, v4a);
  // For the asymmetric scheme the configured regions win over the endpoint's "r-set" and are
  // joined with a comma: {"eu-1", "us-2"} becomes "eu-1,us-2". The service name still comes from
  // the endpoint.
  EXPECT_EQ(text(v4a, "signerRegionOverride"), "eu-1,us-2");
  EXPECT_EQ(text(v4a, "signerServiceNameOverride"), "svc-name");
}

TEST_F(AnviloClientBaseTest, AnEndpointResolvesWithoutSendingAnything) {
  ScriptedClient client(ConfigWith(std::make_shared<Client::StandardRetryStrategy>(3)));
  PlainRequest request;
  // The callback replaces the URL after the scripted resolution has set it, and the returned
  // endpoint must carry the replacement, not the scripted host.
  auto resolved = client.ResolveEndpointFromRequest(&request, "Op", [](Endpoint::NVXEndpoint& endpoint) {
    endpoint.SetURL("https://changed.example.com/");
  });
  ASSERT_TRUE(resolved.IsSuccess());
  EXPECT_EQ(resolved.GetResult().GetURI().GetAuthority(), "changed.example.com");
  // Resolving an endpoint this way never reaches the attempt step.
  EXPECT_FALSE(client.lastContext);

  client.failEndpoint = true;
  auto failed = client.ResolveEndpointFromRequest(&request, "Op", {});
  ASSERT_FALSE(failed.IsSuccess());
  // The error type is translated here in the same way as on the path of a full call.
  EXPECT_EQ(failed.GetError().GetErrorType(), CoreErrors::ENDPOINT_RESOLUTION_FAILURE);
  EXPECT_EQ(failed.GetError().GetMessage(), "no region");
}

}  // namespace

}  // namespace anvilo_client_base_test
