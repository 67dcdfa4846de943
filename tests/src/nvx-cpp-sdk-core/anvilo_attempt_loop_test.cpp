// The generic client's attempt loop over a scripted HTTP client: what ends a call, how a region
// correction and a redirect host are followed, and that a client without a retry strategy still
// answers.
#include <anvilo/client/NvxAnviloClient.h>
#include <nvx/core/Region.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/endpoint/internal/EndpointAttributes.h>
#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace anvilo_attempt_loop_test {

namespace {

using namespace Nvx;
using anvilo::client::ClientError;
using anvilo::client::NvxAnviloClientAsyncRequestContext;
using anvilo::client::NvxAnviloClientBase;
using Client::CoreErrors;

// Answers every request with the same status; records where each went and how it was signed.
class ScriptedHttpClient : public Http::HttpClient {
 public:
  explicit ScriptedHttpClient(Http::HttpResponseCode code) : m_code(code) {}
  // Records the host before answering, so hosts has one entry per attempt sent and its size is
  // what the tests count. The XML body gives the error marshaller something to parse; the rate
  // limiters are not used.
  std::shared_ptr<Http::HttpResponse> MakeRequest(const std::shared_ptr<Http::HttpRequest>& request,
                                                  Utils::RateLimits::RateLimiterInterface*,
                                                  Utils::RateLimits::RateLimiterInterface*) const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    hosts.push_back(request->GetUri().GetAuthority());
    auto response = std::make_shared<Http::Standard::StandardHttpResponse>(request);
    response->SetResponseCode(m_code);
    response->GetResponseBody() << "<Error><Code>Refused</Code></Error>";
    return response;
  }
  mutable std::vector<std::string> hosts;

 private:
  Http::HttpResponseCode m_code;
  mutable std::mutex m_mutex;
};

// Reports the region and host the scripted service names in its refusals.
class RedirectingMarshaller : public Client::XmlErrorMarshaller {
 public:
  // Left empty, as by default, region and endpoint make the refusal name no region and no host.
  std::string region;
  std::string endpoint;
  // A confused service naming a new region each time.
  bool rotate = false;
  mutable int named = 0;
  // With rotate set, each call gives a different name: region eu-west becomes eu-west-1, then
  // eu-west-2. The count lives as long as the marshaller and goes on across clients that share it.
  std::string ExtractRegion(const Client::NVXError<CoreErrors>&) const override {
    return rotate ? region + "-" + std::to_string(++named) : region;
  }
  std::string ExtractEndpoint(const Client::NVXError<CoreErrors>&) const override { return endpoint; }
};

// Refuses every ordinary retry, so a second request in a test can only come from the region
// correction. The limit of 3 attempts leaves room for that request.
class NeverRetry : public Client::RetryStrategy {
 public:
  bool ShouldRetry(const Client::NVXError<CoreErrors>&, long) const override { return false; }
  long CalculateDelayBeforeNextRetry(const Client::NVXError<CoreErrors>&, long) const override { return 0; }
  long GetMaxAttempts() const override { return 3; }
  const char* GetStrategyName() const override { return "standard"; }
};

class PlainRequest : public NorvexWebServiceRequest {
 public:
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return nullptr; }
  Http::HeaderValueCollection GetHeaders() const override { return {}; }
  const char* GetServiceRequestName() const override { return "Plain"; }
};

// A client whose endpoint carries a signing region; signing records the region it would sign for.
class LoopClient : public NvxAnviloClientBase {
 public:
  LoopClient(std::unique_ptr<Client::ClientConfiguration> config, std::shared_ptr<Http::HttpClient> http,
             std::shared_ptr<Client::NVXErrorMarshaller> marshaller, std::string url)
      : NvxAnviloClientBase(std::move(config), "loop", "Loop", std::move(http), std::move(marshaller)),
        m_url(std::move(url)) {}
  // One entry per signing, in order; an empty string stands for a signing without a region
  // property.
  mutable std::vector<std::string> signedRegions;

 protected:
  // Gives the same URL and signing region on every call, whatever the parameters. A host or region
  // that differs on a later attempt therefore comes from the attempt loop and not from here.
  Endpoint::ResolveEndpointOutcome ResolveEndpoint(const Endpoint::EndpointParameters&,
                                                   anvilo::client::EndpointUpdateCallback&& callback) const override {
    Endpoint::NVXEndpoint endpoint;
    endpoint.SetURL(m_url);
    Internal::Endpoint::EndpointAttributes attributes;
    attributes.authScheme.SetName("sigv4");
    // Config sets the global pseudo-region, so the nv-east-1 seen in a first signature comes from
    // this attribute.
    attributes.authScheme.SetSigningRegion("nv-east-1");
    endpoint.SetAttributes(std::move(attributes));
    if (callback) callback(endpoint);
    return endpoint;
  }
  AuthSchemeOptionOutcome SelectAuthSchemeOption(const NvxAnviloClientAsyncRequestContext&) const override {
    return anvilo::SigV4AuthSchemeOption::sigV4AuthSchemeOption;
  }
  // Hands the request back unchanged: the tests need only the region the loop put in the signer
  // properties, read here at each attempt. std::get requires that property to hold a string.
  SigningOutcome SignHttpRequest(std::shared_ptr<Http::HttpRequest> request,
                                 const NvxAnviloClientAsyncRequestContext& context) const override {
    const auto& properties = context.authSchemeOption.signerProperties();
    const auto region = properties.find(anvilo::SIGNER_REGION_PROPERTY);
    signedRegions.push_back(region != properties.end() ? std::get<std::string>(region->second) : "");
    return request;
  }
  // A null identity is enough because SignHttpRequest does not look at it.
  IdentityOutcome ResolveIdentity(const NvxAnviloClientAsyncRequestContext&) const override {
    return std::shared_ptr<anvilo::NvxIdentity>();
  }
  EndpointParametersOutcome GetContextEndpointParameters(const NvxAnviloClientAsyncRequestContext&) const override {
    return Endpoint::EndpointParameters{};
  }

 private:
  std::string m_url;
};

// A null strategy needs the factory replaced as well, so that the client is not given a strategy
// from there; the test without a strategy asserts that the built client has none.
std::unique_ptr<Client::ClientConfiguration> Config(std::shared_ptr<Client::RetryStrategy> strategy) {
  auto config = std::make_unique<Client::ClientConfiguration>();
  // The region correction applies only in this pseudo-region; a test that wants a pinned client
  // overwrites the field afterwards.
  config->region = Region::NVX_GLOBAL;
  if (strategy) {
    config->retryStrategy = std::move(strategy);
  } else {
    config->providerFactories.retryStrategyFactory = []() { return std::shared_ptr<Client::RetryStrategy>(); };
  }
  return config;
}

class AnviloAttemptLoop : public ::testing::Test {
 protected:
  // Logging comes up first and goes down last, so the error mapper and the HTTP layer start and
  // stop while it is installed. Debug level is needed for the [DEBUG] line the correction test
  // looks for.
  void SetUp() override {
    m_log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Debug);
    Utils::Logging::InitializeNVXLogging(m_log);
    Client::CoreErrorsMapper::InitCoreErrorsMapper();
    Http::InitHttp();
  }
  void TearDown() override {
    Http::CleanupHttp();
    Client::CoreErrorsMapper::CleanupCoreErrorsMapper();
    Utils::Logging::ShutdownNVXLogging();
  }
  std::shared_ptr<NvxTest::CapturingLogSystem> m_log;
};

// The marshaller names a region and the config is global, which would lead to a corrected attempt
// if a strategy were present. The single recorded host shows that without one the loop stops at
// the first reply.
TEST_F(AnviloAttemptLoop, WithoutARetryStrategyTheFirstReplyIsTheAnswer) {
  auto http = std::make_shared<ScriptedHttpClient>(Http::HttpResponseCode::INTERNAL_SERVER_ERROR);
  auto marshaller = std::make_shared<RedirectingMarshaller>();
  marshaller->region = "eu-west-9";
  LoopClient client(Config(nullptr), http, marshaller, "https://svc.nvx.example.com/");
  ASSERT_FALSE(client.GetClientConfiguration()->retryStrategy);
  PlainRequest request;
  const auto outcome = client.MakeRequestSync(&request, nullptr, Http::HttpMethod::HTTP_POST, {});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetResponseCode(), Http::HttpResponseCode::INTERNAL_SERVER_ERROR)
      << outcome.GetError().GetMessage();
  EXPECT_EQ(http->hosts.size(), 1u);
}

// A service that keeps naming another region gets one corrected attempt, not an endless loop.
TEST_F(AnviloAttemptLoop, ARegionCorrectionRedirectsACallOnce) {
  auto http = std::make_shared<ScriptedHttpClient>(Http::HttpResponseCode::BAD_REQUEST);
  auto marshaller = std::make_shared<RedirectingMarshaller>();
  marshaller->region = "eu-west";
  marshaller->rotate = true;
  LoopClient client(Config(std::make_shared<NeverRetry>()), http, marshaller, "https://svc.nvx.example.com/");
  PlainRequest request;
  const auto outcome = client.MakeRequestSync(&request, nullptr, Http::HttpMethod::HTTP_POST, {});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetResponseCode(), Http::HttpResponseCode::BAD_REQUEST);
  EXPECT_EQ(http->hosts.size(), 2u);
  // The first attempt is signed for the endpoint's region, the second for eu-west-1, the name the
  // marshaller gave at its first call. The second answer is a refusal too, yet no third request
  // follows.
  EXPECT_EQ(client.signedRegions, (std::vector<std::string>{"nv-east-1", "eu-west-1"}));
  EXPECT_TRUE(m_log->HasLine("[DEBUG]", "Need to retry with a correct region"));

  // Outside the global pseudo-region the reported region changes nothing.
  auto regional = Config(std::make_shared<NeverRetry>());
  regional->region = "nv-east-1";
  auto http2 = std::make_shared<ScriptedHttpClient>(Http::HttpResponseCode::BAD_REQUEST);
  LoopClient pinned(std::move(regional), http2, marshaller, "https://svc.nvx.example.com/");
  ASSERT_FALSE(pinned.MakeRequestSync(&request, nullptr, Http::HttpMethod::HTTP_POST, {}).IsSuccess());
  EXPECT_EQ(http2->hosts.size(), 1u);
}

// The corrected attempt follows a named host only over https and only under the current host's
// parent domain; otherwise it keeps its host.
TEST_F(AnviloAttemptLoop, ARedirectHostIsFollowedOnlyWithinTheParentDomain) {
  struct Case {
    const char* url;
    const char* named;
    const char* expected;
  };
  // The parent domain is what follows the first label: nvx.example.com for svc.nvx.example.com.
  // Only the first row passes. The others fail because the name ends in another domain, merely
  // begins with the parent, has a character not valid in a host, is the parent itself, is offered
  // over http, or, in the last row, lies outside example.com.
  const Case cases[] = {
      {"https://svc.nvx.example.com/", "eu.nvx.example.com", "eu.nvx.example.com"},
      {"https://svc.nvx.example.com/", "attacker.example.org", "svc.nvx.example.com"},
      {"https://svc.nvx.example.com/", "nvx.example.com.attacker.org", "svc.nvx.example.com"},
      {"https://svc.nvx.example.com/", "a!b.nvx.example.com", "svc.nvx.example.com"},
      {"https://svc.nvx.example.com/", "nvx.example.com", "svc.nvx.example.com"},
      {"http://svc.nvx.example.com/", "eu.nvx.example.com", "svc.nvx.example.com"},
      {"https://svc.example.com/", "attacker.com", "svc.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " -> " + c.named);
    auto http = std::make_shared<ScriptedHttpClient>(Http::HttpResponseCode::MOVED_PERMANENTLY);
    auto marshaller = std::make_shared<RedirectingMarshaller>();
    marshaller->region = "eu-west-9";
    marshaller->endpoint = c.named;
    LoopClient client(Config(std::make_shared<NeverRetry>()), http, marshaller, c.url);
    PlainRequest request;
    ASSERT_FALSE(client.MakeRequestSync(&request, nullptr, Http::HttpMethod::HTTP_GET, {}).IsSuccess());
    // Two requests in each row: the named region triggers the second attempt even when the named
    // host is turned down.
    ASSERT_EQ(http->hosts.size(), 2u);
    EXPECT_EQ(http->hosts[1], c.expected);
  }
}

TEST_F(AnviloAttemptLoop, SwitchedOffProcessingEndsTheCallWithoutRetrying) {
  auto http = std::make_shared<ScriptedHttpClient>(Http::HttpResponseCode::SERVICE_UNAVAILABLE);
  // This strategy would allow a 503 up to 3 attempts, and the marshaller's defaults name no
  // region, so it is the switch that holds the count at one. The request is still sent that one
  // time.
  LoopClient client(Config(std::make_shared<Client::StandardRetryStrategy>(3)), http,
                    std::make_shared<RedirectingMarshaller>(), "https://svc.nvx.example.com/");
  client.DisableRequestProcessing();
  PlainRequest request;
  const auto outcome = client.MakeRequestSync(&request, nullptr, Http::HttpMethod::HTTP_POST, {});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(http->hosts.size(), 1u);
  EXPECT_FALSE(m_log->HasLine("[WARN]", "Request failed, now waiting"));
}

}  // namespace

}  // namespace anvilo_attempt_loop_test
