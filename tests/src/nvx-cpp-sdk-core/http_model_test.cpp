#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/monitoring/HttpClientMetrics.h>

#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

// Test files are compiled several to a unit: this file's names stay its own.
namespace http_model_test {

using namespace Nvx::Http;
using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;
using Nvx::Client::RetryableType;

namespace {

std::shared_ptr<Standard::StandardHttpRequest> MakeRequest(const char* uri) {
  auto request = std::make_shared<Standard::StandardHttpRequest>(URI(uri), HttpMethod::HTTP_GET);
  request->SetResponseStreamFactory(Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
  return request;
}

TEST(HttpModel, RequestHeadersAreLowerCasedTrimmedAndCounted) {
  auto request = MakeRequest("https://host/p");
  request->SetHeaderValue("Content-Type", "  text/plain \t");
  EXPECT_EQ(request->GetHeaderValue("CONTENT-type"), "text/plain");
  EXPECT_TRUE(request->GetHeaders().count("content-type"));
  request->SetHeaderValue("x-a", "1");
  request->SetHeaderValue("X-A", "22");
  EXPECT_EQ(request->GetHeaderValue("x-a"), "22");
  // host + "host", content-type + "text/plain", x-a + "22"
  EXPECT_EQ(request->GetSize(), 4 + 4 + 12 + 10 + 3 + 2);
  request->DeleteHeader("X-A");
  EXPECT_FALSE(request->HasHeader("x-a"));
}

TEST(HttpModel, HostHeaderCarriesTheNonDefaultPort) {
  EXPECT_EQ(MakeRequest("http://h:80/")->GetHeaderValue("host"), "h");
  EXPECT_EQ(MakeRequest("https://h:80/")->GetHeaderValue("host"), "h:80");
  EXPECT_EQ(MakeRequest("https://h/")->GetHeaderValue("host"), "h");
  EXPECT_EQ(MakeRequest("https://h:8443/")->GetHeaderValue("host"), "h:8443");
}

TEST(HttpModel, MissingHeadersLogAndAnswerEmpty) {
  NvxTest::ScopedCapture log(Nvx::Utils::Logging::LogLevel::Error);
  auto request = MakeRequest("https://h/");
  EXPECT_EQ(request->GetHeaderValue("X-Missing"), "");
  EXPECT_TRUE(log->Contains("Requested a header value for a missing header key: X-Missing"));
  Standard::StandardHttpResponse response(request);
  EXPECT_EQ(response.GetHeader("Nope"), "");
  EXPECT_EQ(log->Lines().size(), 2u);
}

TEST(HttpModel, ResponseHeadersAndBody) {
  auto request = MakeRequest("https://h/");
  Standard::StandardHttpResponse response(request);
  EXPECT_EQ(response.GetResponseCode(), HttpResponseCode::REQUEST_NOT_MADE);
  EXPECT_FALSE(response.HasClientError());
  EXPECT_EQ(response.GetClientErrorType(), -1);
  response.AddHeader("X-One", std::string("first"));
  response.AddHeader("x-one", std::string("second"));
  EXPECT_EQ(response.GetHeader("X-ONE"), "first");
  const std::string copied = "third";
  response.AddHeader("x-one", copied);
  EXPECT_EQ(response.GetHeader("x-one"), "third");
  response.SetContentType("application/json");
  EXPECT_EQ(response.GetContentType(), "application/json");
  response.GetResponseBody() << "abc";
  auto owned = std::move(response.SwapResponseStreamOwnership());
  std::string text;
  owned.GetUnderlyingStream() >> text;
  EXPECT_EQ(text, "abc");
  response.SetClientErrorType(99);
  EXPECT_TRUE(response.HasClientError());
}

TEST(HttpModel, ResponseWithoutStreamFactoryIsAProgrammingError) {
  auto request = std::make_shared<Standard::StandardHttpRequest>(URI("https://h/"), HttpMethod::HTTP_GET);
  EXPECT_THROW(Standard::StandardHttpResponse response(request), std::bad_function_call);
}

TEST(HttpModel, MetricsKeepTheFirstValue) {
  auto request = MakeRequest("https://h/");
  request->AddRequestMetric("a", 1);
  request->AddRequestMetric("a", 2);
  EXPECT_EQ(request->GetRequestMetrics().at("a"), 1);
  request->SetRequestMetrics({{"b", 3}});
  EXPECT_EQ(request->GetRequestMetrics().size(), 1u);
  request->SetRequestMetrics(request->GetRequestMetrics());
  EXPECT_EQ(request->GetRequestMetrics().at("b"), 3);
}

TEST(HttpModel, Mappers) {
  EXPECT_STREQ(HttpMethodMapper::GetNameForHttpMethod(HttpMethod::HTTP_OPTIONS), "OPTIONS");
  EXPECT_STREQ(HttpMethodMapper::GetNameForHttpMethod(static_cast<HttpMethod>(9)), "GET");
  EXPECT_STREQ(HttpMethodMapper::GetNameForHttpMethod(static_cast<HttpMethod>(-1)), "GET");
  EXPECT_EQ(SchemeMapper::FromString("  HTTP "), Scheme::HTTP);
  EXPECT_EQ(SchemeMapper::FromString("gopher"), Scheme::HTTPS);
  EXPECT_EQ(SchemeMapper::FromString(""), Scheme::HTTPS);
  EXPECT_STREQ(SchemeMapper::ToString(static_cast<Scheme>(7)), "http");
  std::ostringstream os;
  os << HttpResponseCode::TOO_MANY_REQUESTS;
  EXPECT_EQ(os.str(), "429");
}

TEST(HttpModel, MetricNames) {
  using Nvx::Monitoring::HttpClientMetricsType;
  EXPECT_EQ(Nvx::Monitoring::GetHttpClientMetricNameByType(HttpClientMetricsType::SslLatency), "SslLatency");
  EXPECT_EQ(Nvx::Monitoring::GetHttpClientMetricNameByType(static_cast<HttpClientMetricsType>(14)), "Unknown");
  EXPECT_EQ(Nvx::Monitoring::GetHttpClientMetricTypeByName("TimeToConnect"), HttpClientMetricsType::TimeToConnect);
  EXPECT_EQ(Nvx::Monitoring::GetHttpClientMetricTypeByName("dnslatency"), HttpClientMetricsType::Unknown);
}

class CoreErrorTable : public ::testing::Test {
 protected:
  void SetUp() override { Nvx::Client::CoreErrorsMapper::InitCoreErrorsMapper(); }
  void TearDown() override { Nvx::Client::CoreErrorsMapper::CleanupCoreErrorsMapper(); }
};

TEST_F(CoreErrorTable, NamesMapExactly) {
  struct Case {
    const char* name;
    CoreErrors type;
    RetryableType kind;
  };
  const Case cases[] = {
      {"InternalError", CoreErrors::INTERNAL_FAILURE, RetryableType::RETRYABLE},
      {"Throttling", CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING},
      {"throttling", CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE},
      {"OptInRequired", CoreErrors::OPT_IN_REQUIRED, RetryableType::NOT_RETRYABLE},
      {"Cx9ThrottledException", CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING},
      {"IDPCommunicationError", CoreErrors::NETWORK_CONNECTION, RetryableType::RETRYABLE},
      {"AccessDenied ", CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE},
      {"", CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = Nvx::Client::CoreErrorsMapper::GetErrorForName(c.name);
    EXPECT_EQ(error.GetErrorType(), c.type);
    EXPECT_EQ(error.GetRetryableType(), c.kind);
    EXPECT_EQ(error.GetResponseCode(), HttpResponseCode::REQUEST_NOT_MADE);
  }
  EXPECT_EQ(static_cast<int>(Nvx::Client::CoreErrorsMapper::GetErrorForName("Throttling").GetErrorType()), 13);
  EXPECT_EQ(static_cast<int>(Nvx::Client::CoreErrorsMapper::GetErrorForName("throttling").GetErrorType()), 100);
  // A second start leaves the table as it is; a second clean-up does nothing.
  Nvx::Client::CoreErrorsMapper::InitCoreErrorsMapper();
  EXPECT_EQ(Nvx::Client::CoreErrorsMapper::GetErrorForName("SlowDown").GetErrorType(), CoreErrors::SLOW_DOWN);
  Nvx::Client::CoreErrorsMapper::CleanupCoreErrorsMapper();
  Nvx::Client::CoreErrorsMapper::CleanupCoreErrorsMapper();
  EXPECT_EQ(Nvx::Client::CoreErrorsMapper::GetErrorForName("SlowDown").GetErrorType(), CoreErrors::UNKNOWN);
}

TEST_F(CoreErrorTable, StatusesMapToKinds) {
  struct Case {
    int status;
    int type;
    RetryableType kind;
  };
  const Case cases[] = {
      {429, 19, RetryableType::RETRYABLE_THROTTLING}, {509, 13, RetryableType::RETRYABLE},
      {501, 100, RetryableType::RETRYABLE},           {507, 100, RetryableType::RETRYABLE},
      {402, 100, RetryableType::NOT_RETRYABLE},       {600, 100, RetryableType::NOT_RETRYABLE},
      {401, 15, RetryableType::NOT_RETRYABLE},        {404, 16, RetryableType::NOT_RETRYABLE},
      {419, 24, RetryableType::RETRYABLE},            {598, 24, RetryableType::RETRYABLE},
      {500, 1, RetryableType::RETRYABLE},             {503, 12, RetryableType::RETRYABLE},
      {-1, 100, RetryableType::NOT_RETRYABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto error = Nvx::Client::CoreErrorsMapper::GetErrorForHttpResponseCode(static_cast<HttpResponseCode>(c.status));
    EXPECT_EQ(static_cast<int>(error.GetErrorType()), c.type);
    EXPECT_EQ(error.GetRetryableType(), c.kind);
    EXPECT_EQ(static_cast<int>(error.GetResponseCode()), c.status);
  }
  EXPECT_FALSE(Nvx::Client::IsRetryableStatusCode(static_cast<HttpResponseCode>(505)));
  EXPECT_TRUE(Nvx::Client::IsRetryableStatusCode(static_cast<HttpResponseCode>(599)));
}

enum class ServiceErrors : int32_t { SOME_SERVICE_ERROR = 129 };

TEST(CoreErrorValue, PrintsAndConverts) {
  NVXError<CoreErrors> error(CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING, "Throttling", "slow down");
  std::ostringstream empty;
  empty << error;
  EXPECT_EQ(empty.str(),
            "HTTP response code: -1\nResolved remote host IP address: \nRequest ID: \nException name: Throttling\n"
            "Error message: slow down\n0 response headers:");
  error.SetResponseHeaders({{"b", "2"}, {"a", "1"}});
  std::ostringstream withHeaders;
  withHeaders << error;
  EXPECT_NE(withHeaders.str().find("2 response headers:\na : 1\nb : 2"), std::string::npos);

  NVXError<ServiceErrors> service(error);
  EXPECT_EQ(static_cast<int>(service.GetErrorType()), 13);
  EXPECT_TRUE(service.ShouldThrottle());
  EXPECT_EQ(service.GetMessage(), "slow down");
  EXPECT_EQ(service.GetResponseHeaders().size(), 2u);
  std::ostringstream code;
  code << CoreErrors::USER_CANCELLED;
  EXPECT_EQ(code.str(), "102");
}

// A client with a transport that answers nothing: the base behaviour is what is tested.
class IdleClient : public HttpClient {
 public:
  std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>&, Nvx::Utils::RateLimits::RateLimiterInterface*,
                                            Nvx::Utils::RateLimits::RateLimiterInterface*) const override {
    return nullptr;
  }
};

TEST(HttpClientBase, RetrySleepEndsAtOnceWhileProcessingIsOff) {
  IdleClient client;
  client.DisableRequestProcessing();
  const auto start = std::chrono::steady_clock::now();
  client.RetryRequestSleep(500);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_FALSE(client.IsRequestProcessingEnabled());
  client.EnableRequestProcessing();
  EXPECT_TRUE(client.IsRequestProcessingEnabled());
  client.RetryRequestSleep(0);
  client.RetryRequestSleep(-5);
}

TEST(HttpClientBase, DisablingWakesASleeper) {
  IdleClient client;
  std::thread sleeper([&] { client.RetryRequestSleep(3600 * 1000); });
  // The sleeper may not be waiting yet; disabling is re-checked before every wait, so this ends.
  client.DisableRequestProcessing();
  sleeper.join();
  SUCCEED();
}

TEST(HttpClientBase, UnsupportedOperationsAnswerNotImplemented) {
  IdleClient client;
  auto request = MakeRequest("https://h/");
  bool called = false;
  const auto connection = client.AcquireConnection(request, [&](const std::shared_ptr<Connection>&, int) { called = true; });
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(connection->GetErrorType(), CoreErrors::NOT_IMPLEMENTED);
  EXPECT_EQ(connection->GetExceptionName(), "NotImplemented");
  EXPECT_EQ(connection->GetMessage(), "creating a connection is not supported on this http client");
  const auto async = client.MakeRequestAsync(nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(async.has_value());
  EXPECT_EQ(async->GetMessage(), "async requests are not supported on this http client");
  EXPECT_FALSE(called);
  EXPECT_TRUE(client.ContinueRequest(*request));
  request->SetContinueRequestHandler([](const HttpRequest*) { return false; });
  EXPECT_FALSE(client.ContinueRequest(*request));
}

class CountingFactory : public DefaultHttpClientFactory {
 public:
  void InitStaticState() override { ++inits; }
  void CleanupStaticState() override { ++cleanups; }
  int inits = 0;
  int cleanups = 0;
};

TEST(HttpStartUp, InstalledFactoryIsKeptStartedAndCleanedUp) {
  NvxTest::ScopedCapture log(Nvx::Utils::Logging::LogLevel::Debug);
  auto first = std::make_shared<CountingFactory>();
  SetHttpClientFactory(first);
  InitHttp();
  InitHttp();
  EXPECT_EQ(GetInstalledHttpClientFactory(), first);
  EXPECT_EQ(first->inits, 2);
  auto second = std::make_shared<CountingFactory>();
  SetHttpClientFactory(second);
  EXPECT_EQ(first->cleanups, 1);
  EXPECT_EQ(second->inits, 0);
  CleanupHttp();
  EXPECT_EQ(second->cleanups, 1);
  EXPECT_EQ(GetInstalledHttpClientFactory(), nullptr);
  CleanupHttp();

  // With both switches off the default factory only logs. They are process-wide and an earlier test's
  // InitAPI may have left them on, so they are switched off here rather than assumed off.
  SetInitCleanupCurlFlag(false);
  SetInstallSigPipeHandlerFlag(false);
  InitHttp();
  EXPECT_NE(std::dynamic_pointer_cast<DefaultHttpClientFactory>(GetInstalledHttpClientFactory()), nullptr);
  auto request = CreateHttpRequest(std::string("https://h:8443/p?q=1"), HttpMethod::HTTP_PUT,
                                   Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
  EXPECT_EQ(request->GetUri().GetURIString(), "https://h:8443/p?q=1");
  EXPECT_EQ(request->GetMethod(), HttpMethod::HTTP_PUT);
  EXPECT_TRUE(static_cast<bool>(request->GetResponseStreamFactory()));
  CleanupHttp();
  EXPECT_TRUE(log->Contains("Initializing Http Static State"));
  EXPECT_TRUE(log->Contains("Cleanup Http Static State"));
  EXPECT_FALSE(log->Contains("Initializing Curl Http Client"));
}

class NullFactory : public DefaultHttpClientFactory {
 public:
  std::shared_ptr<HttpClient> CreateHttpClient(const Nvx::Client::ClientConfiguration&) const override { return nullptr; }
};

TEST(HttpStartUp, AMissingClientIsReportedAtFatal) {
  NvxTest::ScopedCapture log;
  SetHttpClientFactory(std::make_shared<NullFactory>());
  EXPECT_EQ(CreateHttpClient(Nvx::Client::ClientConfiguration()), nullptr);
  EXPECT_TRUE(log->Contains("Initializing Http Client failed!"));
  EXPECT_GE(log->Flushes(), 1);
  CleanupHttp();
}

}  // namespace

}  // namespace http_model_test
