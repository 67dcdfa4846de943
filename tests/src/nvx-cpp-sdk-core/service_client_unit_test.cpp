// The service-client pipeline with fakes at its seams: a scripted HTTP client, a recording meter,
// signers that fail, and an HTTP client that drives the asynchronous callbacks.

#include <anvilo/client/UserAgentInterceptor.h>
#include <anvilo/client/features/ChunkingInterceptor.h>
#include <anvilo/tracing/NoopTelemetryProvider.h>
#include <anvilo/tracing/TelemetryProvider.h>
#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXNullSigner.h>
#include <nvx/core/auth/signer-provider/NVXAuthSignerProvider.h>
#include <nvx/core/client/AsyncOperationState.h>
#include <nvx/core/client/ClockSkew.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/client/NVXRpcV2CborClient.h>
#include <nvx/core/client/NVXXMLClient.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/monitoring/MonitoringManager.h>
#include <nvx/core/utils/Array.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/crypto/Hashes.h>
#include <nvx/core/utils/threading/Executor.h>

#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

// Test files are compiled several to a unit: this file's names stay its own.
namespace service_client_unit_test {

using namespace Nvx;
using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;
namespace tracing = anvilo::components::tracing;

namespace {

// One scripted answer: a status and body, or a transport failure.
struct Answer {
  // The constructor is implicit and has a default for each parameter, so a test can write {503,
  // ""} inside a script, and Answer{} stands for a 200 with an empty body and no headers.
  Answer(int s = 200, std::string b = "", Http::HeaderValueCollection h = {}, bool failed = false)
      : status(s), body(std::move(b)), headers(std::move(h)), clientError(failed) {}
  int status;
  std::string body;
  Http::HeaderValueCollection headers;
  // When this is set, MakeRequest returns before it looks at the status, headers or body, so the
  // other fields of such an answer have no effect.
  bool clientError;
};

// An HTTP client that answers from a script, records what it was sent and can drive the
// asynchronous callbacks on an executor.
class ScriptedHttpClient : public Http::HttpClient {
 public:
  // Records the request, runs the hook, optionally drains the body and then turns the next
  // scripted answer into a response. Both rate limiters are ignored, so no call is throttled here.
  std::shared_ptr<Http::HttpResponse> MakeRequest(const std::shared_ptr<Http::HttpRequest>& request,
                                                  Utils::RateLimits::RateLimiterInterface*,
                                                  Utils::RateLimits::RateLimiterInterface*) const override {
    // Held until the response is complete, so the hook below runs under it. The mutex is not
    // recursive: a hook that sends another request through this client would lock it twice on one
    // thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pointer is stored before the hook runs, so a hook can look at sent.back() as the request
    // being sent. It is no copy: later changes to that request object show up here too.
    sent.push_back(request);
    if (onSend) onSend();
    if (drainBody && request->GetContentBody()) {
      // Reads the body past its end, as a transfer does: the stream no longer tells its position.
      std::string sink;
      // With '\0' as the delimiter the whole text is taken in one go, and "payload" leaves the
      // stream with its end-of-file bit set.
      std::getline(*request->GetContentBody(), sink, '\0');
      // Reading once more at the end sets the fail bit as well, and while that is set tellg()
      // returns -1.
      request->GetContentBody()->get();
    }
    // A test that scripts nothing gets a 200 with an empty body.
    Answer answer = script.empty() ? Answer{} : script.front();
    // The last answer is not removed and repeats for later calls. The script {503, 200} answers
    // 503, then 200, 200 and so on, while a script of one 503 answers 503 however often the client
    // retries.
    if (script.size() > 1) script.pop_front();
    auto response = std::make_shared<Http::Standard::StandardHttpResponse>(request);
    // A transport failure carries an error type and message but no response code, so this branch
    // must return before the code is set. ClassificationOfAnswers relies on it when it expects the
    // code -1.
    if (answer.clientError) {
      response->SetClientErrorType(static_cast<int32_t>(CoreErrors::NETWORK_CONNECTION));
      response->SetClientErrorMessage("connection refused");
      return response;
    }
    response->SetResponseCode(static_cast<Http::HttpResponseCode>(answer.status));
    for (const auto& [name, value] : answer.headers) response->AddHeader(name, value);
    response->GetResponseBody() << answer.body;
    request->SetResolvedRemoteHost("10.0.0.1");
    return response;
  }
  bool SupportsAsyncRequests() const override { return async; }
  bool SupportsChunkedTransferEncoding() const override { return chunked; }
  // Plays the part of an HTTP client that owns the retry loop: makeRequest builds the next
  // attempt, handleResponse judges its answer, and onComplete runs once after the loop. The
  // caller's functions decide about retries; this loop just obeys them.
  Crt::Optional<NVXError<CoreErrors>> MakeRequestAsync(
      const std::function<std::shared_ptr<Http::HttpRequest>()>& makeRequest,
      const std::function<AttemptOutcome(const std::shared_ptr<Http::HttpResponse>&)>& handleResponse,
      const std::function<void()>& onComplete,
      const std::shared_ptr<Utils::Threading::Executor>& executor) const override {
    // With async off the call goes to the base class. MonitorsSeeEveryAttemptAndOneFinish uses
    // that path as the HTTP client that refuses asynchronous work.
    if (!async) return HttpClient::MakeRequestAsync(makeRequest, handleResponse, onComplete, executor);
    // The three callbacks arrive as references and may be gone by the time the task runs, so the
    // task keeps copies. It holds this client by a plain pointer, so the client has to outlive the
    // task.
    executor->Submit([this, makeRequest, handleResponse, onComplete]() {
      while (true) {
        auto request = makeRequest();
        // A null request means that no attempt could be made. The loop then ends with nothing sent
        // and no delay recorded, but onComplete still runs, as the operation has to be closed
        // either way.
        if (!request) break;
        const auto outcome = handleResponse(MakeRequest(request, nullptr, nullptr));
        // The delay is written down and not waited for, which keeps the tests fast. There is one
        // entry for each answer that was handled, the final one included, so a 503 followed by a
        // 200 leaves two entries.
        delays.push_back(outcome.delayMs);
        if (!outcome.retry) break;
      }
      onComplete();
    });
    // The empty optional carries no error: the work was accepted, and its result arrives through
    // the callbacks.
    return {};
  }

  bool async = false;
  bool chunked = true;
  // Turn this on to make the body unreadable after the first attempt, which forces a retry to
  // manage without reading it again.
  bool drainBody = false;
  // The request methods are const in the interface, so what they change has to be mutable.
  mutable std::deque<Answer> script;
  mutable std::vector<std::shared_ptr<Http::HttpRequest>> sent;
  mutable std::vector<int64_t> delays;
  // Runs inside MakeRequest after the request was recorded and before its answer is chosen. Tests
  // use it to act in the middle of an attempt, and must clear it if a later call should run
  // without it.
  std::function<void()> onSend;

 private:
  mutable std::mutex m_mutex;
};

// Gives out one shared HTTP client, so clients built while this factory is installed share one
// script and one list of sent requests. A null client is accepted as well, which is how a test
// gets a service client with no HTTP client.
class ScriptedFactory : public Http::HttpClientFactory {
 public:
  explicit ScriptedFactory(std::shared_ptr<ScriptedHttpClient> client) : m_client(std::move(client)) {}
  std::shared_ptr<Http::HttpClient> CreateHttpClient(const Client::ClientConfiguration&) const override {
    return m_client;
  }
  std::shared_ptr<Http::HttpRequest> CreateHttpRequest(const std::string& uri, Http::HttpMethod method,
                                                       const Nvx::IOStreamFactory& factory) const override {
    // Goes through the URI overload so that the response stream factory is attached in one place.
    return CreateHttpRequest(Http::URI(uri), method, factory);
  }
  std::shared_ptr<Http::HttpRequest> CreateHttpRequest(const Http::URI& uri, Http::HttpMethod method,
                                                       const Nvx::IOStreamFactory& factory) const override {
    auto request = std::make_shared<Http::Standard::StandardHttpRequest>(uri, method);
    request->SetResponseStreamFactory(factory);
    return request;
  }

 private:
  std::shared_ptr<ScriptedHttpClient> m_client;
};

// Each property that the pipeline asks a request about is a public field here, so a test can
// change one of them between two calls on the same object.
class UnitRequest : public NorvexWebServiceRequest {
 public:
  // GetBody hands out this same stream and not a copy, so its position and error bits carry over
  // from one attempt or call to the next.
  std::shared_ptr<Nvx::IOStream> body;
  Http::HeaderValueCollection extraHeaders;
  bool streaming = false;
  bool chunkedBody = false;
  bool md5 = false;
  bool eventStream = false;
  bool longPolling = false;
  bool embeddedError = false;
  std::shared_ptr<Client::AsyncOperationState> state;
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return body; }
  Http::HeaderValueCollection GetHeaders() const override {
    // Works on a copy, so the caller's map stays as it was. The emplace below does not replace an
    // existing key: a "content-type" put into extraHeaders wins over the default.
    auto headers = extraHeaders;
    headers.emplace("content-type", "application/json");
    return headers;
  }
  const char* GetServiceRequestName() const override { return "UnitOperation"; }
  bool IsStreaming() const override { return streaming; }
  bool IsChunked() const override { return chunkedBody; }
  bool ShouldComputeContentMd5() const override { return md5; }
  bool IsEventStreamRequest() const override { return eventStream; }
  bool IsLongPollingOperation() const override { return longPolling; }
  // Answers from the flag without reading the stream, so a test has to set the flag and script a
  // fitting body together.
  bool HasEmbeddedError(Nvx::IOStream&, const Http::HeaderValueCollection&) const override { return embeddedError; }
  std::shared_ptr<Client::AsyncOperationState> GetAsyncOperationState() const override { return state; }
};

class NameMarshaller : public Client::NVXErrorMarshaller {
 public:
  // Treats the first line of the body as the error name and looks it up among the core errors. A
  // body of "ThrottlingException" therefore becomes a THROTTLING error whose exception name is
  // that same text.
  NVXError<CoreErrors> Marshall(const Http::HttpResponse& response) const override {
    auto& body = response.GetResponseBody();
    // The stream may have been read before. The state bits have to go first, because seekg does
    // nothing while the fail bit is set.
    body.clear();
    body.seekg(0);
    std::string name;
    std::getline(body, name);
    auto error = Client::CoreErrorsMapper::GetErrorForName(name.c_str());
    error.SetExceptionName(name);
    return error;
  }
};

// Reports failure through the return value, in contrast to OutOfMemorySigner, which throws.
// GetName gives the text by which a test selects the signer in MakeRequest.
class FailingSigner : public Client::NVXNullSigner {
 public:
  bool SignRequest(Http::HttpRequest&, const char*, const char*, bool) const override { return false; }
  const char* GetName() const override { return "Failing"; }
};

// A signer whose digests ran out of memory.
class OutOfMemorySigner : public Client::NVXNullSigner {
 public:
  bool SignRequest(Http::HttpRequest&, const char*, const char*, bool) const override { throw std::bad_alloc(); }
  const char* GetName() const override { return "OutOfMemory"; }
};

// Records every histogram and counter value by metric name.
class RecordingMeterProvider : public tracing::MeterProvider {
 public:
  // Kept apart from the provider because Config moves the provider into the telemetry object. The
  // test holds the store by its own shared pointer and can still read what was recorded.
  struct Store {
    std::mutex mutex;
    // A multimap keeps one entry per recording, so count() gives the number of recordings of a
    // metric. Entries with the same name stay in the order they were added, which Last depends on.
    std::multimap<std::string, double> values;
    std::vector<std::string> units;
  };
  explicit RecordingMeterProvider(std::shared_ptr<Store> store) : m_store(std::move(store)) {}
  // The scope name and attributes are ignored: meters from this provider all write into the same
  // store. Inside this class the plain name Meter means the nested class below, not the tracing
  // interface.
  std::shared_ptr<tracing::Meter> GetMeter(const std::string&, const tracing::Attributes&) override {
    return std::make_shared<Meter>(m_store);
  }

 private:
  // One class serves as both histogram and counter, so the two kinds of metric land in the same
  // map. Counter values are converted from long to double on the way.
  class Instrument : public tracing::Histogram, public tracing::MonotonicCounter {
   public:
    Instrument(std::shared_ptr<Store> store, std::string name) : m_store(std::move(store)), m_name(std::move(name)) {}
    void record(double value, tracing::Attributes) override { Put(value); }
    void add(long value, tracing::Attributes) override { Put(static_cast<double>(value)); }

   private:
    void Put(double value) {
      std::lock_guard<std::mutex> lock(m_store->mutex);
      m_store->values.emplace(m_name, value);
    }
    std::shared_ptr<Store> m_store;
    std::string m_name;
  };
  class Meter : public tracing::Meter {
   public:
    explicit Meter(std::shared_ptr<Store> store) : m_store(std::move(store)) {}
    std::unique_ptr<tracing::MonotonicCounter> CreateCounter(const std::string& name, const std::string& unit,
                                                             const std::string&) override {
      Note(unit);
      return std::make_unique<Instrument>(m_store, name);
    }
    std::unique_ptr<tracing::Histogram> CreateHistogram(const std::string& name, const std::string& unit,
                                                        const std::string&) override {
      Note(unit);
      return std::make_unique<Instrument>(m_store, name);
    }

   private:
    void Note(const std::string& unit) {
      std::lock_guard<std::mutex> lock(m_store->mutex);
      m_store->units.push_back(unit);
    }
    std::shared_ptr<Store> m_store;
  };
  std::shared_ptr<Store> m_store;
};

// The base client made concrete with the JSON client's error building.
class UnitClient : public Client::NVXJsonClient {
 public:
  using NVXJsonClient::NVXJsonClient;
};

// Puts the fake HTTP client, the capturing log and the metric store in place of the real ones for
// one test, then restores the process-wide state. Tests normally call Script, build a client from
// Config, make a request and then inspect m_http, m_log or the metrics.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Client::CoreErrorsMapper::InitCoreErrorsMapper();
    Utils::Crypto::InitCrypto();
    // The factory is global, so the one in place has to be remembered before it is replaced below;
    // TearDown puts it back.
    m_previousFactory = Http::GetInstalledHttpClientFactory();
    m_http = std::make_shared<ScriptedHttpClient>();
    // Must be done before the test builds its client, as this factory is the one that supplies the
    // scripted HTTP client.
    Http::SetHttpClientFactory(std::make_shared<ScriptedFactory>(m_http));
    m_log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Debug);
    Utils::Logging::InitializeNVXLogging(m_log);
    m_metrics = std::make_shared<RecordingMeterProvider::Store>();
  }
  // Undoes SetUp in the opposite order. Clients that are locals of the test body are already
  // destroyed here, since the fixture is torn down after the body has ended.
  void TearDown() override {
    Utils::Logging::ShutdownNVXLogging();
    Http::SetHttpClientFactory(m_previousFactory);
    Utils::Crypto::CleanupCrypto();
    Client::CoreErrorsMapper::CleanupCoreErrorsMapper();
  }

  // Each call makes a new retry strategy and telemetry provider, so two configurations share
  // neither. Their meters do write to the same m_metrics. With the default of 3 a request is tried
  // at most three times; 1 switches retries off.
  Client::ClientConfiguration Config(long maxAttempts = 3) {
    Client::ClientConfiguration config;
    config.region = "us-east-1";
    config.retryStrategy = std::make_shared<Client::StandardRetryStrategy>(maxAttempts);
    // Spans go to a tracer that does nothing, while the meter provider records, so tests can
    // assert on metrics but not on traces.
    config.telemetryProvider = std::make_shared<tracing::TelemetryProvider>(
        std::make_unique<tracing::NoopTracerProvider>(std::make_shared<tracing::NoopTracer>()),
        std::make_unique<RecordingMeterProvider>(m_metrics), [] {}, [] {});
    return config;
  }
  // Builds a client with the null signer and the marshaller that reads error names from the body.
  // Having a method called Client does not hide the namespace: a name before :: is looked up among
  // types and namespaces, not functions.
  std::unique_ptr<UnitClient> Client(const Client::ClientConfiguration& config) {
    return std::make_unique<UnitClient>(config, std::make_shared<Client::NVXNullSigner>(),
                                        std::make_shared<NameMarshaller>());
  }
  // Replaces whatever was left of the previous script, including its repeating last answer. The
  // sent list is not touched, so a test that counts requests again has to clear it itself.
  void Script(std::initializer_list<Answer> answers) { m_http->script = answers; }
  std::size_t Count(const std::string& metric) {
    std::lock_guard<std::mutex> lock(m_metrics->mutex);
    return m_metrics->values.count(metric);
  }
  // Gives the most recently recorded value, since equal keys are walked in insertion order, or -1
  // when the metric was not recorded.
  double Last(const std::string& metric) {
    std::lock_guard<std::mutex> lock(m_metrics->mutex);
    const auto range = m_metrics->values.equal_range(metric);
    double value = -1;
    for (auto it = range.first; it != range.second; ++it) value = it->second;
    return value;
  }

  std::shared_ptr<Http::HttpClientFactory> m_previousFactory;
  std::shared_ptr<ScriptedHttpClient> m_http;
  std::shared_ptr<NvxTest::CapturingLogSystem> m_log;
  std::shared_ptr<RecordingMeterProvider::Store> m_metrics;
  const Http::URI m_uri{"https://svc.example.test/"};
};

// The attempt number is there from the start, while the maximum and the time to live appear once
// they are set. The time to live comes first in the text, although it is set last here.
TEST(RequestInfoText, HasTheAttemptAndOptionalParts) {
  Client::RequestInfo info;
  EXPECT_EQ(static_cast<std::string>(info), "attempt=1");
  info.attempt = 2;
  info.maxAttempts = 3;
  EXPECT_EQ(static_cast<std::string>(info), "attempt=2; max=3");
  // The ISO time with separators, 2024-01-02T03:04:05Z, has to come out in the compact form
  // 20240102T030405Z.
  info.ttl = Utils::DateTime("2024-01-02T03:04:05Z", Utils::DateFormat::ISO_8601);
  EXPECT_EQ(static_cast<std::string>(info), "ttl=20240102T030405Z; attempt=2; max=3");
}

TEST(BodylessErrors, AreGuessedFromTheStatus) {
  using Client::NVXClient;
  EXPECT_EQ(NVXClient::GuessBodylessErrorType(Http::HttpResponseCode::UNAUTHORIZED), CoreErrors::ACCESS_DENIED);
  EXPECT_EQ(NVXClient::GuessBodylessErrorType(Http::HttpResponseCode::FORBIDDEN), CoreErrors::ACCESS_DENIED);
  EXPECT_EQ(NVXClient::GuessBodylessErrorType(Http::HttpResponseCode::NOT_FOUND), CoreErrors::RESOURCE_NOT_FOUND);
  // 402 has no guess of its own, so it falls through to UNKNOWN, whereas 401 and 403 share one
  // type.
  EXPECT_EQ(NVXClient::GuessBodylessErrorType(static_cast<Http::HttpResponseCode>(402)), CoreErrors::UNKNOWN);
}

TEST(ClockSkewMeasurement, CountsOnlyUsableAnswers) {
  // This instant is 22:13:20 GMT on 14 November 2023, and the date header below says 22:33:20, so
  // the server clock is 20 minutes ahead.
  const Utils::DateTime start(int64_t{1700000000000});
  const Http::HeaderValueCollection dated{{"date", "Tue, 14 Nov 2023 22:33:20 GMT"}};
  // The limit on the time between sending and receiving is 15 minutes, inclusive: 900000 ms still
  // counts and 900001 ms does not.
  auto m = Internal::MakeClockSkewMeasurement(dated, start, start + std::chrono::milliseconds(900000));
  EXPECT_TRUE(m.IsUsable());
  m = Internal::MakeClockSkewMeasurement(dated, start, start + std::chrono::milliseconds(900001));
  EXPECT_FALSE(m.IsUsable());
  auto aged = dated;
  // An age header marks an answer that came out of a cache, so its date says nothing about the
  // server's clock now. The measurement is unusable although the date itself parses.
  aged["age"] = "5";
  EXPECT_FALSE(Internal::MakeClockSkewMeasurement(aged, start, start).IsUsable());
  EXPECT_FALSE(Internal::MakeClockSkewMeasurement({{"date", "not a date"}}, start, start).IsUsable());
  // The server's 1700001200000 minus the local 1700000000000 gives 1200000 ms. With start and end
  // equal, no travel time enters the sum.
  EXPECT_EQ(Internal::MakeClockSkewMeasurement(dated, start, start).Skew(), 1200000);

  NVXError<CoreErrors> error;
  EXPECT_EQ(anvilo::client::Utils::GetServerTimeFromError(error), Utils::DateTime());
  // The two headers differ by one second to show which one is used: the expected 1700001201000 is
  // the time from x-nvz-date, 22:33:21, and not that from date. Without either header the result
  // is a default DateTime.
  error.SetResponseHeaders({{"date", "Tue, 14 Nov 2023 22:33:20 GMT"}, {"x-nvz-date", "20231114T223321Z"}});
  EXPECT_EQ(anvilo::client::Utils::GetServerTimeFromError(error).Millis(), 1700001201000);
}

TEST_F(PipelineTest, SkewChangesCountOnlyAboveFourMinutes) {
  auto client = Client(Config());
  // Date headers carry whole seconds: the answer arrives at a whole second.
  const Utils::DateTime at(int64_t{1700000000000});
  // 240000 ms is exactly four minutes and does not count; 241000 does, being the next step a
  // header in whole seconds can express. The second pass must succeed although the client already
  // holds 240000, so the comparison is with the 0 passed as the last argument and not with the
  // stored skew.
  for (const int64_t shift : {int64_t{240000}, int64_t{241000}}) {
    NVXError<CoreErrors> error(CoreErrors::INVALID_SIGNATURE, "InvalidSignatureException", "m", false);
    // The error starts as not retryable, so a true ShouldRetry afterwards can come only from the
    // adjustment.
    error.SetResponseHeaders({{"date", (at + std::chrono::milliseconds(shift)).ToGmtString(Utils::DateFormat::RFC822)}});
    Client::HttpResponseOutcome outcome(error);
    const bool adjusted = client->AdjustClockSkew(outcome, at, at, 0);
    EXPECT_EQ(adjusted, shift > 240000) << shift;
    EXPECT_EQ(outcome.GetError().ShouldRetry(), shift > 240000);
    // The measured skew is stored in both passes, even when the change is too small to make the
    // error retryable.
    EXPECT_EQ(client->GetClockSkewMs(), shift);
  }
  // The current time has milliseconds that the header drops, so the measured skew may fall up to a
  // second short of 20 minutes. That does not matter this far above the limit of four minutes.
  const Utils::DateTime now = Utils::DateTime::Now();
  // Any other kind counts only under the exact name "AuthFailure".
  for (const char* name : {"AuthFailure", "authfailure"}) {
    NVXError<CoreErrors> error(CoreErrors::UNKNOWN, name, "m", false);
    error.SetResponseHeaders({{"date", (now + std::chrono::minutes(20)).ToGmtString(Utils::DateFormat::RFC822)}});
    Client::HttpResponseOutcome outcome(error);
    EXPECT_EQ(client->AdjustClockSkew(outcome, now, now, 0), std::string(name) == "AuthFailure");
  }
}

TEST_F(PipelineTest, ClockSkewAdjustmentCanBeSwitchedOff) {
  auto config = Config();
  config.enableClockSkewAdjustment = false;
  // The answer claims a clock 30 minutes ahead, far above the four-minute limit, so a skew of 0
  // afterwards shows that the switch kept it from being stored.
  Script({{200, "{}", {{"date", (Utils::DateTime::Now() + std::chrono::minutes(30)).ToGmtString(Utils::DateFormat::RFC822)}}}});
  auto client = Client(config);
  UnitRequest request;
  ASSERT_TRUE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  EXPECT_EQ(client->GetClockSkewMs(), 0);
}

TEST_F(PipelineTest, TelemetryRecordsEveryStepAndTheAttempts) {
  Script({{503, ""}, {200, "{}"}});
  auto client = Client(Config());
  UnitRequest request;
  ASSERT_TRUE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  // Building, signing and sending are repeated for each attempt, so a 503 followed by a 200
  // records each of them twice. There is one pause between the two attempts, and one body is
  // deserialized, that of the final success.
  EXPECT_EQ(Count("anvilo.client.serialization_duration"), 2u);
  EXPECT_EQ(Count("anvilo.client.auth.signing_duration"), 2u);
  EXPECT_EQ(Count("anvilo.client.service_call_duration"), 2u);
  EXPECT_EQ(Count("anvilo.client.backoff_delay"), 1u);
  EXPECT_EQ(Count("anvilo.client.deserialization_duration"), 1u);
  EXPECT_EQ(Last("anvilo.client.attempts"), 2.0);
}

TEST(TracingUtilsTest, DurationsAndCoreMetrics) {
  auto store = std::make_shared<RecordingMeterProvider::Store>();
  RecordingMeterProvider provider(store);
  const auto meter = provider.GetMeter("svc", {});
  const auto start = std::chrono::steady_clock::time_point{};
  // Durations are recorded in whole microseconds, rounded down: 1999 ns becomes 1 and 999 ns
  // becomes 0.
  tracing::TracingUtils::RecordExecutionDuration(start, start + std::chrono::nanoseconds(1999), "a", meter, {}, "");
  tracing::TracingUtils::RecordExecutionDuration(start, start + std::chrono::nanoseconds(999), "b", meter, {}, "");
  EXPECT_EQ(store->values.find("a")->second, 1.0);
  EXPECT_EQ(store->values.find("b")->second, 0.0);
  // DnsLatency has a metric name of its own, but RequestLatency adds nothing to the store. That is
  // why the final size is 3: "a", "b" and the DNS duration.
  tracing::TracingUtils::EmitCoreHttpMetrics({{"DnsLatency", 12}, {"RequestLatency", 40}}, meter, {});
  EXPECT_EQ(store->values.count("anvilo.client.http.dns_duration"), 1u);
  EXPECT_EQ(store->values.find("anvilo.client.http.dns_duration")->second, 12.0);
  EXPECT_EQ(store->values.size(), 3u);
}

TEST_F(PipelineTest, NoSendTokenEndsTheCallWithSlowDown) {
  class NoTokens : public Client::StandardRetryStrategy {
   public:
    // Refuses from the first attempt on, so the call has to end before anything reaches the HTTP
    // client, with an error made by the client itself.
    bool HasSendToken() override { return false; }
  };
  auto config = Config();
  config.retryStrategy = std::make_shared<NoTokens>();
  auto client = Client(config);
  UnitRequest request;
  const auto outcome = client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::SLOW_DOWN);
  EXPECT_EQ(outcome.GetError().GetMessage(), "Unable to acquire enough send tokens to execute request.");
  EXPECT_TRUE(m_http->sent.empty());
}

TEST_F(PipelineTest, SigningFailuresAndUnknownSignersAreNotSent) {
  // The provider holds the failing signer and the one that throws. The lookup of "NullSigner" at
  // the end also succeeds although this test adds no signer of that name, so the provider brings
  // its own.
  auto signers = std::make_shared<Auth::DefaultAuthSignerProvider>(std::make_shared<FailingSigner>());
  signers->AddSigner(std::make_shared<OutOfMemorySigner>());
  UnitClient client(Config(), signers, std::make_shared<NameMarshaller>());
  UnitRequest request;
  // A name that no signer has gives the same error type as a signer that returns false. An
  // allocation failure thrown while signing is caught by the client and keeps its own type.
  for (const auto& [name, type] : {std::pair{"Failing", CoreErrors::CLIENT_SIGNING_FAILURE},
                                   std::pair{"Missing", CoreErrors::CLIENT_SIGNING_FAILURE},
                                   std::pair{"OutOfMemory", CoreErrors::MEMORY_ALLOCATION}}) {
    SCOPED_TRACE(name);
    const auto outcome = client.MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, name);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), type);
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
  }
  // Checked after the loop, so it covers all three cases: a request that could not be signed must
  // not leave the client.
  EXPECT_TRUE(m_http->sent.empty());
  // The log is collected over the whole test, so one matching line from any of the three calls is
  // enough here.
  EXPECT_TRUE(m_log->HasLine("[ERROR]", "Request signing failed. Returning error."));
  EXPECT_EQ(client.GetSignerByName("Missing"), nullptr);
  EXPECT_NE(client.GetSignerByName("NullSigner"), nullptr);
}

TEST_F(PipelineTest, ClassificationOfAnswers) {
  // With one attempt the client hands back the first error as it was classified. More attempts
  // would add waiting and repeat the same answer.
  auto client = Client(Config(1));
  UnitRequest request;
  // The answer and the embedded flag are the input; the rest is what the outcome has to show. For
  // a row that succeeds, the type and retryable columns are placeholders that the loop skips.
  struct Case {
    Answer answer;
    bool embedded;
    bool success;
    CoreErrors type;
    bool retryable;
  };
  // 199 and 300 lie just outside the success range on either side. The row with failed set
  // describes a transport failure, so its 200 is not used. The same 200 with an error in its body
  // has to count as a failure, because HasEmbeddedError says so.
  const Case cases[] = {
      {{503, ""}, false, false, CoreErrors::UNKNOWN, true},
      {{404, ""}, false, false, CoreErrors::RESOURCE_NOT_FOUND, false},
      {{403, ""}, false, false, CoreErrors::ACCESS_DENIED, false},
      {{429, ""}, false, false, CoreErrors::UNKNOWN, true},
      {{199, ""}, false, false, CoreErrors::UNKNOWN, false},
      {{300, ""}, false, false, CoreErrors::UNKNOWN, false},
      {{200, "", {}, true}, false, false, CoreErrors::NETWORK_CONNECTION, true},
      {{200, "ThrottlingException"}, true, false, CoreErrors::THROTTLING, true},
      {{200, "{}"}, false, true, CoreErrors::UNKNOWN, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.body);
    Script({c.answer});
    request.embeddedError = c.embedded;
    const auto outcome = client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
    ASSERT_EQ(outcome.IsSuccess(), c.success);
    if (c.success) continue;
    EXPECT_EQ(outcome.GetError().GetErrorType(), c.type);
    EXPECT_EQ(outcome.GetError().ShouldRetry(), c.retryable);
    // The response code is compared just for errors that come from the status or the transport,
    // not for one found inside a 200.
    if (!c.embedded) {
      EXPECT_EQ(static_cast<int>(outcome.GetError().GetResponseCode()), c.answer.clientError ? -1 : c.answer.status);
    }
  }
}

TEST_F(PipelineTest, DisablingRequestProcessingEndsTheCallAfterTheCurrentAttempt) {
  Script({{500, ""}, {200, "{}"}});
  auto client = Client(Config());
  UnitClient* raw = client.get();
  // The hook runs while the first attempt is being sent. The 500 would normally be retried and the
  // 200 is waiting in the script, so ending after one request is the effect of the switch.
  m_http->onSend = [raw]() { raw->DisableRequestProcessing(); };
  UnitRequest request;
  const auto outcome = client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(m_http->sent.size(), 1u);
  client->EnableRequestProcessing();
  // Without this the next call would switch request processing off again during its own attempt.
  // The script is down to its final 200 by now, so that call succeeds.
  m_http->onSend = nullptr;
  EXPECT_TRUE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
}

TEST_F(PipelineTest, EventStreamRequestsRetryOnlyBeforeTheExchange) {
  auto client = Client(Config());
  UnitRequest request;
  request.eventStream = true;
  request.body = std::make_shared<std::stringstream>("events");
  // A 500 ends an event-stream call at once even though a 200 is next in the script, while the 503
  // further down is retried. The body is not read by the fake client, so the same stream serves
  // both calls.
  Script({{500, ""}, {200, ""}});
  EXPECT_FALSE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  EXPECT_EQ(m_http->sent.size(), 1u);
  EXPECT_TRUE(m_log->HasLine("[ERROR]", "SDK is not able to retry EventStream request after the connection was established"));

  // Script replaces the answers but not the record of requests, so the list is emptied to count
  // this call alone.
  m_http->sent.clear();
  Script({{503, ""}, {200, ""}});
  EXPECT_TRUE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  EXPECT_EQ(m_http->sent.size(), 2u);

  // A body that reached its end cannot be offered again.
  m_http->sent.clear();
  // The first extraction takes "events" and stops at the end of the stream, and the second finds
  // nothing and sets the fail bit. The same 503 that was retried a moment ago must now be final.
  std::string drained;
  *request.body >> drained >> drained;
  Script({{503, ""}, {200, ""}});
  EXPECT_FALSE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  EXPECT_EQ(m_http->sent.size(), 1u);
}

TEST_F(PipelineTest, InterceptorsRecordFeaturesAndCanStopAnAttempt) {
  Script({{200, "{}"}});
  auto client = Client(Config());
  UnitRequest request;
  ASSERT_TRUE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  // The features are collected on the request and not on the client, so they stay with this object
  // when it is sent again.
  const auto& features = request.GetUserAgentFeatures();
  EXPECT_EQ(features.count(Client::UserAgentFeature::REQUEST_CHECKSUM_WHEN_SUPPORTED), 1u);
  EXPECT_EQ(features.count(Client::UserAgentFeature::RESPONSE_CHECKSUM_WHEN_SUPPORTED), 1u);
  // Until a service name is set, the user agent carries the name of the base client. The change
  // below takes effect with the next request of the same client.
  const std::string userAgent = m_http->sent.back()->GetHeaderValue("user-agent");
  EXPECT_NE(userAgent.find("api/NVXBaseClient"), std::string::npos) << userAgent;
  client->SetServiceClientName("Ombrel");
  ASSERT_TRUE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  EXPECT_NE(m_http->sent.back()->GetHeaderValue("user-agent").find("api/Ombrel"), std::string::npos);

  // A chunk buffer under 8 KiB is refused before anything is signed or sent.
  auto config = Config();
  // 4096 bytes is half of the required 8 KiB. The limit is checked when a request is made and not
  // when the client is built, so the failure shows up as an outcome.
  config.chunkedBufferSize = 4096;
  m_http->sent.clear();
  const auto outcome = Client(config)->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetMessage(), "nvx-chunked buffer must be over 8KiB to content encode");
  EXPECT_TRUE(m_http->sent.empty());
}

TEST_F(PipelineTest, LongPollingWaitsOutTheDelayWhenRetriesAreRefused) {
  class RefusingStrategy : public Client::StandardRetryStrategy {
   public:
    // Refusing the retry while still naming a delay separates the two decisions: the call ends
    // after one attempt in both passes, and just the wait differs.
    bool ShouldRetry(const NVXError<CoreErrors>&, long) const override { return false; }
    long CalculateDelayBeforeNextRetry(const NVXError<CoreErrors>&, long) const override { return 150; }
  };
  auto config = Config();
  config.retryStrategy = std::make_shared<RefusingStrategy>();
  auto client = Client(config);
  UnitRequest request;
  for (const bool longPolling : {false, true}) {
    request.longPolling = longPolling;
    Script({{503, ""}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
    const auto waited = std::chrono::steady_clock::now() - start;
    if (longPolling) {
      // A long-polling call holds its failure back for the strategy's 150 ms, so that a caller
      // which asks again at once does not flood the service. An ordinary call returns straight
      // away, and the fake client adds no network time to it.
      EXPECT_GE(waited, std::chrono::milliseconds(150));
    } else {
      EXPECT_LT(waited, std::chrono::milliseconds(150));
    }
  }
}

TEST_F(PipelineTest, XmlAnswers) {
  Client::NVXXMLClient client(Config(1), std::make_shared<Client::NVXNullSigner>(), std::make_shared<NameMarshaller>());
  UnitRequest request;
  Script({{200, "<a><b>1</b></a>"}});
  auto outcome = client.MakeRequest(m_uri, request, Http::HttpMethod::HTTP_GET, Auth::NULL_SIGNER);
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetResult().GetPayload().GetRootElement().GetName(), "a");

  // A 200 whose XML is cut off becomes an error for the call that takes a request object. This
  // single answer stays in the script, so the call without a request object below receives the
  // same broken text and succeeds with it.
  Script({{200, "<a><b>"}});
  outcome = client.MakeRequest(m_uri, request, Http::HttpMethod::HTTP_GET, Auth::NULL_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "Xml Parse Error");
  EXPECT_TRUE(m_log->HasLine("[ERROR]", "Xml parsing for error failed with message "));
  // The request-less form hands the document over whatever its parse state.
  outcome = client.MakeRequest(m_uri, Http::HttpMethod::HTTP_GET, Auth::NULL_SIGNER, "GetThing");
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_FALSE(outcome.GetResult().GetPayload().WasParseSuccessful());

  Script({{204, ""}});
  outcome = client.MakeRequest(m_uri, request, Http::HttpMethod::HTTP_GET, Auth::NULL_SIGNER);
  ASSERT_TRUE(outcome.IsSuccess());
  // The status sent was 204, but a result without a document reports OK, so callers cannot tell
  // the two apart by this code.
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::OK);

  // This body is not XML. The event-stream call must succeed all the same, which shows that it
  // does not parse the body, while the headers still reach the result.
  Script({{200, "event bytes", {{"x-event", "1"}}}});
  outcome = client.MakeRequestWithEventStream(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetResult().GetHeaderValueCollection().at("x-event"), "1");
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::OK);
}

TEST_F(PipelineTest, AsyncPipelineRetriesThroughTheHttpClientsCallbacks) {
  // Has to be set before the request is made, because the pipeline takes the callback route just
  // for a client that supports it.
  m_http->async = true;
  Script({{503, ""}, {200, "{\"done\":true}"}});
  auto client = Client(Config());
  using State = Client::OutcomeAsyncOperationState<Client::JsonOutcome, Client::JsonOutcome>;
  std::mutex mutex;
  std::condition_variable done;
  int completions = 0;
  bool succeeded = false;
  auto executor = std::make_shared<Utils::Threading::DefaultExecutor>();
  // Runs on a thread of the executor and touches the locals by reference. The mutex guards them,
  // and the test has to wait for completion before they go out of scope.
  auto state = std::make_shared<State>(executor, [&](Client::JsonOutcome&& outcome) {
    std::lock_guard<std::mutex> lock(mutex);
    ++completions;
    succeeded = outcome.IsSuccess() && outcome.GetResult().GetPayload().View().GetBool("done");
    done.notify_all();
  });
  auto request = std::make_shared<UnitRequest>();
  // Having a state on the request is what makes MakeRequest take the asynchronous path. The state
  // is bound to the request as well, so that it can keep the request alive until the operation has
  // ended.
  request->state = state;
  state->BindRequest(request);
  // Returns at once with an error that only says the work goes on elsewhere. The real result is
  // given to the handler above.
  const auto placeholder = client->MakeRequest(m_uri, *request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  EXPECT_EQ(placeholder.GetError().GetMessage(), "Request continues on the async request path");
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a completion that arrives before the wait begins. The ten seconds are
    // just a limit for a run that would otherwise hang.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return completions > 0; }));
  }
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(succeeded);
  ASSERT_EQ(m_http->sent.size(), 2u);
  // Attempts of one call share the invocation id, so that a service can tell a retry from a new
  // call. What changes is the attempt number in the other header.
  EXPECT_EQ(m_http->sent[0]->GetHeaderValue("nvz-sdk-invocation-id"), m_http->sent[1]->GetHeaderValue("nvz-sdk-invocation-id"));
  EXPECT_NE(m_http->sent[1]->GetHeaderValue("nvz-sdk-request").find("attempt=2; max=3"), std::string::npos);
  ASSERT_EQ(m_http->delays.size(), 2u);
  // The first entry belongs to the 503 and depends on the strategy, so it is not compared. The
  // second belongs to the final 200, after which there is nothing to wait for.
  EXPECT_EQ(m_http->delays[1], 0);
  // Drops the request's own reference to the state. The test still holds one, which the check
  // below needs.
  request->state.reset();
  // The operation ended: the request has its own response-stream factory again.
  EXPECT_FALSE(state->HasLifetimeExtension());
}

TEST_F(PipelineTest, AsyncSigningFailureIsDeliveredOnce) {
  m_http->async = true;
  auto signers = std::make_shared<Auth::DefaultAuthSignerProvider>(std::make_shared<FailingSigner>());
  UnitClient client(Config(), signers, std::make_shared<NameMarshaller>());
  UnitRequest request;
  int calls = 0;
  CoreErrors type = CoreErrors::UNKNOWN;
  auto executor = std::make_shared<Utils::Threading::SameThreadExecutor>();
  // Signing fails before there is anything to send, so the outcome must reach the handler without
  // a response, and just once although three attempts are configured.
  client.AttemptExhaustivelyAsync(
      m_uri, request, Http::HttpMethod::HTTP_POST, "Failing",
      [&](Client::HttpResponseOutcome&& outcome) {
        ++calls;
        type = outcome.GetError().GetErrorType();
      },
      executor);
  // Lets the queued work finish before the counter is read. The executor cannot be used
  // afterwards, so the second call brings its own.
  executor->WaitUntilStopped();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(type, CoreErrors::CLIENT_SIGNING_FAILURE);
  EXPECT_TRUE(m_http->sent.empty());
  // An invalid host never reaches the HTTP client either.
  client.AttemptExhaustivelyAsync(
      Http::URI("https://a_b.c/"), request, Http::HttpMethod::HTTP_POST, "Failing",
      [&](Client::HttpResponseOutcome&& outcome) {
        ++calls;
        type = outcome.GetError().GetErrorType();
      },
      std::make_shared<Utils::Threading::SameThreadExecutor>());
  EXPECT_EQ(calls, 2);
  // The underscore makes the host name invalid. The signer would fail too, so getting VALIDATION
  // and not a signing error shows that the host is checked first.
  EXPECT_EQ(type, CoreErrors::VALIDATION);
}

TEST(AsyncOperationStateTest, ClaimsOnceAndRestoresTheFactory) {
  auto executor = std::make_shared<Utils::Threading::SameThreadExecutor>();
  Client::AsyncOperationState state(executor);
  auto request = std::make_shared<UnitRequest>();
  int made = 0;
  // Counts its calls, to show that the factory which replaces it during the operation still
  // delegates to it.
  request->SetResponseStreamFactory([&made]() {
    ++made;
    return Utils::Stream::DefaultResponseStreamFactoryMethod();
  });
  state.BindRequest(request);
  state.ExtendRequestLifetime();
  // The second extension must change nothing: the use count below stays at four and does not grow
  // to six.
  state.ExtendRequestLifetime();
  EXPECT_TRUE(state.HasLifetimeExtension());
  EXPECT_EQ(request.use_count(), 4);  // test, state, extension, the replacement factory
  Utils::Stream::ResponseStream stream(request->GetResponseStreamFactory());
  EXPECT_EQ(made, 1);
  // Whoever takes the state first may deliver the result. Later callers get false, which is how an
  // operation avoids completing twice.
  EXPECT_TRUE(state.TryTake());
  EXPECT_FALSE(state.TryTake());
  EXPECT_TRUE(state.IsTaken());
  // Gives up the three references that the state, the extension and the replacement factory held,
  // which leaves the test's own. The original factory has to be back on the request by then, as
  // the replacement held one of them.
  state.EndOperation();
  EXPECT_EQ(request.use_count(), 1);
}

TEST_F(PipelineTest, CopiedClientsShareTheirComponents) {
  // The two configurations have separate retry strategies, so finding them equal further down
  // shows that the assignment passed b's on to a.
  auto a = Client(Config());
  auto b = Client(Config());
  b->SetServiceClientName("Source");
  *a = *b;
  EXPECT_STREQ(a->GetServiceClientName(), "Source");
  EXPECT_EQ(a->GetHttpClient(), b->GetHttpClient());
  EXPECT_EQ(a->GetRetryStrategy(), b->GetRetryStrategy());
  EXPECT_EQ(a->GetInterceptors(), b->GetInterceptors());
  // One user agent for both: a name set through either shows in the other's requests.
  a->SetServiceClientName("Renamed");
  Script({{200, "{}"}});
  UnitRequest request;
  ASSERT_TRUE(b->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  EXPECT_NE(m_http->sent.back()->GetHeaderValue("user-agent").find("api/Renamed"), std::string::npos);
  // The name itself belongs to each client, so b still reports "Source" although its requests now
  // carry the name set through a.
  EXPECT_STREQ(b->GetServiceClientName(), "Source");
  *a = *a;
  // Assigning a client to itself must leave it usable, with its name intact.
  EXPECT_STREQ(a->GetServiceClientName(), "Renamed");
}

// Exposes a capacity larger than the length, as arrays handed over by the runtime have.
class PartlyUsedArray : public Utils::Array<std::string> {
 public:
  // Fills raw memory with strings "item0" up to the capacity, including the places beyond the
  // length. Assigning to raw memory would be undefined, hence the placement new. Adopt then takes
  // over the storage, so nothing is freed here.
  PartlyUsedArray(std::size_t capacity, std::size_t length) {
    auto* data = static_cast<std::string*>(Nvx::Malloc("test", sizeof(std::string) * capacity));
    for (std::size_t i = 0; i < capacity; ++i) new (data + i) std::string("item" + std::to_string(i));
    Adopt(data, capacity, length);
  }
};

// The copy has the same capacity of 4 but takes over just the 2 elements within the length. The
// source holds "item2" and "item3" in the rest, whereas the target has empty strings there.
TEST(ArrayOfTexts, CopyAssignmentKeepsCapacityAndLength) {
  PartlyUsedArray source(4, 2);
  // Starts with an element of its own, so the assignment also has to replace existing storage.
  Utils::Array<std::string> target(1);
  target = source;
  EXPECT_EQ(target.GetSize(), 4u);
  EXPECT_EQ(target.GetLength(), 2u);
  EXPECT_EQ(target[0], "item0");
  EXPECT_EQ(target[1], "item1");
  EXPECT_EQ(target[2], "");
  EXPECT_EQ(target[3], "");
  Utils::Array<std::string> empty;
  target = empty;
  EXPECT_EQ(target.GetSize(), 0u);
  EXPECT_EQ(target.GetUnderlyingData(), nullptr);
  // Self-assignment of an array without storage, where there is no data pointer to copy from.
  target = target;
  EXPECT_EQ(target.GetSize(), 0u);
}

TEST(ClientConfigurationCopy, AssignsEveryFieldAndSharesComponents) {
  Client::ClientConfiguration source;
  source.region = "r9";
  source.retryStrategy = std::make_shared<Client::StandardRetryStrategy>(7);
  source.nonProxyHosts = Utils::Array<std::string>(2);
  source.nonProxyHosts[0] = "a";
  source.authSchemePreference = {"x", "y"};
  // The function is not called here. It returns null and serves just to show that a set factory
  // arrives as a set one.
  source.providerFactories.retryStrategyFactory = [] { return nullptr; };
  Client::ClientConfiguration target;
  target = source;
  EXPECT_EQ(target.region, "r9");
  // Compares pointers: the copy uses the same strategy object, so the state that the strategy
  // keeps is common to both configurations.
  EXPECT_EQ(target.retryStrategy, source.retryStrategy);
  EXPECT_EQ(target.nonProxyHosts[0], "a");
  EXPECT_EQ(target.authSchemePreference, source.authSchemePreference);
  EXPECT_TRUE(static_cast<bool>(target.providerFactories.retryStrategyFactory));
  target = target;
  EXPECT_EQ(target.region, "r9");
}

#if defined(NVX_CRT_HAS_CBOR)
TEST_F(PipelineTest, CborAnswers) {
  Client::NVXRpcV2CborClient client(Config(1), std::make_shared<Client::NVXNullSigner>(),
                                    std::make_shared<NameMarshaller>());
  UnitRequest request;
  // The length is passed so that the string takes exactly these bytes, whatever their values.
  Script({Answer(200, std::string("\xA1\x61\x61\x01", 4))});
  auto outcome = client.MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetResult().GetPayload().GetDecoder()->PopNextMapStart().value(), 1u);

  // The status is 200, but the payload breaks off, so the client has to turn the success into a
  // parser error.
  Script({Answer(200, std::string("\xA2\x61", 2))});
  outcome = client.MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "Cbor Parser Error");
  EXPECT_EQ(outcome.GetError().GetMessage(), "Failed to parse CBOR response");

  Script({Answer(503, "")});
  outcome = client.MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_TRUE(m_log->HasLine("[ERROR]", "NVXRpcV2CborClient"));
}
#endif

TEST(OperationTiming, WithAStateTheDurationIsRecordedWhenTheOperationEnds) {
  auto store = std::make_shared<RecordingMeterProvider::Store>();
  RecordingMeterProvider provider(store);
  const auto meter = provider.GetMeter("svc", {});
  using Outcome = Utils::Outcome<int, NVXError<CoreErrors>>;
  UnitRequest request;
  auto span = std::make_shared<tracing::NoopTracerSpan>("op");
  auto run = [] { return Outcome(7); };
  // Without a state the duration is recorded as soon as the timed function returns.
  EXPECT_EQ(Client::AsyncOperationState::MakeCallWithTiming<Outcome>(request, span, run, "plain", meter, {}).GetResult(), 7);
  EXPECT_EQ(store->values.count("plain"), 1u);

  auto state = std::make_shared<Client::AsyncOperationState>(std::make_shared<Utils::Threading::SameThreadExecutor>());
  request.state = state;
  // With a state the result still comes back at once, but an asynchronous operation has only
  // started at this point. The measurement is therefore left with the state until the operation's
  // telemetry is ended.
  EXPECT_EQ(Client::AsyncOperationState::MakeCallWithTiming<Outcome>(request, span, run, "stated", meter, {}).GetResult(), 7);
  EXPECT_EQ(store->values.count("stated"), 0u);
  state->EndTelemetryBeforeConversion();
  EXPECT_EQ(store->values.count("stated"), 1u);
  request.state.reset();
}

// Puts a request checksum on every attempt, as the checksum interceptor does for streaming bodies.
class ChecksummingInterceptor : public anvilo::interceptor::Interceptor {
 public:
  ModifyRequestOutcome ModifyBeforeSigning(anvilo::interceptor::InterceptorContext& context) override {
    const auto& request = context.GetTransmitRequest();
    // On a retry the pipeline has already attached the saved checksum, and it must not be
    // replaced. Setting it unconditionally would hide whether the reuse works.
    if (!request->GetRequestHash().second) {
      request->SetRequestHash("crc32", std::make_shared<Utils::Crypto::PrecalculatedHash>(
                                           Utils::HashingUtils::Base64Encode(Utils::ByteBuffer(
                                               reinterpret_cast<const unsigned char*>("\x01\x02\x03\x04"), 4))));
    }
    return request;
  }
  ModifyResponseOutcome ModifyBeforeDeserialization(anvilo::interceptor::InterceptorContext& context) override {
    return context.GetTransmitResponse();
  }
};

class ChecksummingClient : public UnitClient {
 public:
  using UnitClient::UnitClient;
  // Goes to the front of the list, ahead of the interceptors that the client brought along.
  void AddChecksums() { m_interceptors.insert(m_interceptors.begin(), std::make_shared<ChecksummingInterceptor>()); }
};

// After the first attempt the body cannot be positioned or read again, so its checksum cannot be
// computed a second time. The value from the first attempt is kept in the request's retry context
// and attached to the second one.
TEST_F(PipelineTest, ARetryReusesTheChecksumOfABodyThatLostItsPosition) {
  m_http->drainBody = true;
  Script({{500, ""}, {200, "{}"}});
  ChecksummingClient client(Config(), std::make_shared<Client::NVXNullSigner>(), std::make_shared<NameMarshaller>());
  client.AddChecksums();
  UnitRequest request;
  request.body = std::make_shared<std::stringstream>("payload");
  ASSERT_TRUE(client.MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  ASSERT_EQ(m_http->sent.size(), 2u);
  ASSERT_TRUE(request.GetRetryContext().m_requestHash);
  EXPECT_EQ(request.GetRetryContext().m_requestHash->first, "crc32");
  const auto& reused = m_http->sent[1]->GetRequestHash();
  EXPECT_EQ(reused.first, "crc32");
  ASSERT_NE(dynamic_cast<Utils::Crypto::PrecalculatedHash*>(reused.second.get()), nullptr);
  // The retry gets a new hash object with the stored value, not the object of the first attempt.
  // The bytes 1, 2, 3 and 4 read back from it encode to "AQIDBA==".
  EXPECT_NE(reused.second, m_http->sent[0]->GetRequestHash().second);
  const auto digest = reused.second->GetHash();
  ASSERT_TRUE(digest.IsSuccess());
  EXPECT_EQ(Utils::HashingUtils::Base64Encode(digest.GetResult()), "AQIDBA==");
}

// ---- Interceptor context and the user-agent interceptor ----

TEST(InterceptorContextTest, TheFirstValueOfAnAttributeStaysAndTheAttemptObjectsStartEmpty) {
  UnitRequest modeled;
  anvilo::interceptor::InterceptorContext context(modeled);
  EXPECT_EQ(&context.GetModeledRequest(), &modeled);
  EXPECT_FALSE(context.GetTransmitRequest());
  EXPECT_FALSE(context.GetTransmitResponse());
  EXPECT_EQ(context.GetAttribute("signer_name"), nullptr);
  context.SetAttribute("signer_name", "SignatureV4");
  // Has no effect, as the attribute is already set: whoever sets a name first decides its value.
  context.SetAttribute("signer_name", "AsymmetricSignatureV4");
  context.SetAttribute("other", "");
  ASSERT_NE(context.GetAttribute("signer_name"), nullptr);
  EXPECT_EQ(*context.GetAttribute("signer_name"), "SignatureV4");
  // An attribute that holds an empty string still exists and gives a pointer, while an attribute
  // that was not set gives null.
  ASSERT_NE(context.GetAttribute("other"), nullptr);
  EXPECT_EQ(*context.GetAttribute("other"), "");
}

TEST(InterceptorContextTest, TheUserAgentInterceptorRewritesOneHeaderAndPassesTheAttemptObjectsOn) {
  Client::ClientConfiguration configuration;
  anvilo::client::UserAgentInterceptor interceptor(configuration, "standard", "Unit");
  // Built from the same three values as the interceptor, so the expected header is computed and
  // not written out, and the test does not depend on the platform.
  const Client::UserAgent expected(configuration, "standard", "Unit");
  UnitRequest modeled;
  anvilo::interceptor::InterceptorContext context(modeled);
  auto request = std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI("https://svc.example.test/"),
                                                                       Http::HttpMethod::HTTP_GET);
  request->SetResponseStreamFactory(Utils::Stream::DefaultResponseStreamFactoryMethod);
  // Written with capitals and read back in lower case. The loop below looks at the stored keys
  // themselves, so a second header under another spelling would not pass as the same one.
  request->SetHeaderValue("User-Agent", "caller/1.0");
  context.SetTransmitRequest(request);
  auto signing = interceptor.ModifyBeforeSigning(context);
  ASSERT_TRUE(signing.IsSuccess());
  EXPECT_EQ(signing.GetResult(), request);
  EXPECT_EQ(request->GetHeaderValue("user-agent"), expected.SerializeWithFeatures({}));
  std::size_t agents = 0;
  for (const auto& header : request->GetHeaders()) agents += header.first == "user-agent" ? 1 : 0;
  EXPECT_EQ(agents, 1u);

  modeled.AddUserAgentFeature(Client::UserAgentFeature::CHECKSUM_CRC32);
  // The same request goes through again with one more feature. The header is written afresh from
  // the request's current features and does not grow by a second user agent.
  ASSERT_TRUE(interceptor.ModifyBeforeSigning(context).IsSuccess());
  EXPECT_EQ(request->GetHeaderValue("user-agent"),
            expected.SerializeWithFeatures({Client::UserAgentFeature::CHECKSUM_CRC32}));
  // Makes sure that the feature changes the text at all; otherwise the comparison above would
  // prove nothing.
  EXPECT_NE(request->GetHeaderValue("user-agent"), expected.SerializeWithFeatures({}));

  // Before sending and before reading, the very objects the context holds come back.
  auto transmit = interceptor.ModifyBeforeTransmit(context);
  ASSERT_TRUE(transmit.IsSuccess());
  EXPECT_EQ(transmit.GetResult(), request);
  auto response = std::make_shared<Http::Standard::StandardHttpResponse>(request);
  context.SetTransmitResponse(response);
  auto reading = interceptor.ModifyBeforeDeserialization(context);
  ASSERT_TRUE(reading.IsSuccess());
  EXPECT_EQ(reading.GetResult(), response);
}

// Records one more feature on the request at every attempt, as interceptors before the user-agent
// interceptor may.
class FeatureRecordingInterceptor : public anvilo::interceptor::Interceptor {
 public:
  ModifyRequestOutcome ModifyBeforeSigning(anvilo::interceptor::InterceptorContext& context) override {
    // The first attempt adds CRC32 and later ones add SHA1. Features pile up on the request, so
    // the second attempt carries both.
    context.GetModeledRequest().AddUserAgentFeature(m_attempts++ == 0 ? Client::UserAgentFeature::CHECKSUM_CRC32
                                                                      : Client::UserAgentFeature::CHECKSUM_SHA1);
    return context.GetTransmitRequest();
  }
  ModifyResponseOutcome ModifyBeforeDeserialization(anvilo::interceptor::InterceptorContext& context) override {
    return context.GetTransmitResponse();
  }

 private:
  int m_attempts = 0;
};

class FeatureRecordingClient : public UnitClient {
 public:
  using UnitClient::UnitClient;
  // Must stand before the user-agent interceptor, which writes the header from the features
  // recorded so far. Behind it, a feature would show up one attempt late.
  void AddRecorder() { m_interceptors.insert(m_interceptors.begin(), std::make_shared<FeatureRecordingInterceptor>()); }
};

TEST_F(PipelineTest, EveryAttemptIsSentWithTheFeaturesRecordedUpToIt) {
  Script({{500, ""}, {200, "{}"}});
  FeatureRecordingClient client(Config(), std::make_shared<Client::NVXNullSigner>(), std::make_shared<NameMarshaller>());
  client.AddRecorder();
  std::vector<std::string> agents;
  // Copies the header at the moment of sending. Reading it from the sent list afterwards would
  // show changes made to the request since then.
  m_http->onSend = [this, &agents]() { agents.push_back(m_http->sent.back()->GetHeaderValue("user-agent")); };
  UnitRequest request;
  request.extraHeaders.emplace("user-agent", "caller/1.0");
  ASSERT_TRUE(client.MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  ASSERT_EQ(agents.size(), 2u);
  // Cuts out the list after " m/" up to the next space and puts commas around it: " m/E,U,X lang"
  // becomes ",E,U,X,", so ",U," matches a whole code and not part of a longer one. If no space
  // follows, the unsigned count becomes huge and substr stops at the end of the text.
  auto codes = [](const std::string& agent) {
    const std::size_t metrics = agent.find(" m/");
    return metrics == std::string::npos ? std::string()
                                        : "," + agent.substr(metrics + 3, agent.find(' ', metrics + 3) - metrics - 3) + ",";
  };
  // U has to be there from the first attempt on, as the recorder adds CRC32 then. X belongs to
  // SHA1 and may appear in the second attempt alone.
  EXPECT_NE(codes(agents[0]).find(",U,"), std::string::npos) << agents[0];
  EXPECT_EQ(codes(agents[0]).find(",X,"), std::string::npos) << agents[0];
  EXPECT_NE(codes(agents[1]).find(",U,"), std::string::npos) << agents[1];
  EXPECT_NE(codes(agents[1]).find(",X,"), std::string::npos) << agents[1];
  for (const auto& agent : agents) EXPECT_EQ(agent.find("caller/1.0"), std::string::npos) << agent;
}

// Writes one letter per event: Started, Succeeded, Failed, Retry, finisH.
class LetterMonitor : public Monitoring::MonitoringInterface {
 public:
  explicit LetterMonitor(std::shared_ptr<std::string> events) : m_events(std::move(events)) {}
  // The returned string is the context of this call. The client passes it to the later events, and
  // OnFinish deletes it, so each start needs exactly one finish.
  void* OnRequestStarted(const std::string&, const std::string& requestName,
                         const std::shared_ptr<const Http::HttpRequest>&) const override {
    Put('S');
    return new std::string(requestName);
  }
  void OnRequestSucceeded(const std::string&, const std::string&, const std::shared_ptr<const Http::HttpRequest>&,
                          const Client::HttpResponseOutcome&, const Monitoring::CoreMetricsCollection&,
                          void*) const override {
    Put('s');
  }
  void OnRequestFailed(const std::string&, const std::string&, const std::shared_ptr<const Http::HttpRequest>&,
                       const Client::HttpResponseOutcome&, const Monitoring::CoreMetricsCollection&,
                       void*) const override {
    Put('f');
  }
  void OnRequestRetry(const std::string&, const std::string&, const std::shared_ptr<const Http::HttpRequest>&,
                      void*) const override {
    Put('r');
  }
  void OnFinish(const std::string&, const std::string&, const std::shared_ptr<const Http::HttpRequest>&,
                void* context) const override {
    Put('h');
    delete static_cast<std::string*>(context);
  }

 private:
  void Put(char c) const {
    // Static, because several monitors can append to the same string and a mutex in each of them
    // would not keep them apart.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    m_events->push_back(c);
  }
  std::shared_ptr<std::string> m_events;
};

class LetterMonitorFactory : public Monitoring::MonitoringFactory {
 public:
  explicit LetterMonitorFactory(std::shared_ptr<std::string> events) : m_events(std::move(events)) {}
  // Hands the same string to each monitor it creates, so the events end up in one sequence.
  std::unique_ptr<Monitoring::MonitoringInterface> CreateMonitoringInstance() const override {
    return std::make_unique<LetterMonitor>(m_events);
  }

 private:
  std::shared_ptr<std::string> m_events;
};

TEST_F(PipelineTest, MonitorsSeeEveryAttemptAndOneFinish) {
  auto events = std::make_shared<std::string>();
  Monitoring::InitMonitoring({[events] { return std::make_unique<LetterMonitorFactory>(events); }});
  auto client = Client(Config());
  UnitRequest request;
  Script({{503, ""}, {200, "{}"}});
  EXPECT_TRUE(client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER).IsSuccess());
  // The 503 gives a failure and a retry, the 200 a success. Start and finish frame the whole call
  // and not each attempt.
  EXPECT_EQ(*events, "Sfrsh");
  events->clear();
  EXPECT_FALSE(client->MakeRequest(Http::URI("https://a_b.c/"), request, Http::HttpMethod::HTTP_POST,
                                   Auth::NULL_SIGNER).IsSuccess());
  // An invalid host is turned down before the call is opened for the monitors, so there is no
  // start that would need a finish.
  EXPECT_EQ(*events, "");
  // The asynchronous path that the HTTP client refuses still opens and closes the call.
  client->AttemptExhaustivelyAsync(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER,
                                   [](Client::HttpResponseOutcome&&) {},
                                   std::make_shared<Utils::Threading::SameThreadExecutor>());
  // No attempt was answered, so there is neither a success nor a failure between the two. The
  // finish is still required, as it frees the context made at the start.
  EXPECT_EQ(*events, "Sh");
  EXPECT_EQ(Last("anvilo.client.attempts"), 1.0);
  // Monitoring is global, and monitors left behind would also see the calls of later tests. The
  // checks above are EXPECTs, which continue after a failure, so this line is reached either way.
  Monitoring::CleanupMonitoring();
}

TEST_F(PipelineTest, AClientWithoutAnHttpClientFailsEveryCallCleanly) {
  // Replaces the factory that SetUp installed. There is no need to undo it, since TearDown
  // restores the one from before the test.
  Http::SetHttpClientFactory(std::make_shared<ScriptedFactory>(nullptr));
  auto client = Client(Config());
  // Switching request processing has to cope with the missing HTTP client as well; these two calls
  // just must not crash.
  client->DisableRequestProcessing();
  client->EnableRequestProcessing();
  UnitRequest request;
  const auto outcome = client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::NOT_INITIALIZED);
  // The installed factory can still make requests, as that does not involve its null client.
  auto httpRequest = Http::CreateHttpRequest(m_uri, Http::HttpMethod::HTTP_GET,
                                             Utils::Stream::DefaultResponseStreamFactoryMethod);
  const auto single = client->AttemptOneRequest(httpRequest, Auth::NULL_SIGNER, "Raw");
  ASSERT_FALSE(single.IsSuccess());
  EXPECT_EQ(single.GetError().GetErrorType(), CoreErrors::NOT_INITIALIZED);
  int calls = 0;
  client->AttemptExhaustivelyAsync(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER,
                                   [&](Client::HttpResponseOutcome&& o) { calls += o.IsSuccess() ? 100 : 1; },
                                   std::make_shared<Utils::Threading::SameThreadExecutor>());
  EXPECT_EQ(calls, 1);
}

TEST_F(PipelineTest, ARetryGoesToTheEndpointTheErrorNames) {
  class MovingMarshaller : public NameMarshaller {
   public:
    // Names a host and port without scheme or path. The retry takes over just these two and keeps
    // "https", the path and the query of the original address.
    std::string ExtractEndpoint(const NVXError<CoreErrors>&) const override { return "other.example.test:8443"; }
  };
  UnitClient client(Config(), std::make_shared<Client::NVXNullSigner>(), std::make_shared<MovingMarshaller>());
  Script({{503, ""}, {200, "{}"}});
  UnitRequest request;
  ASSERT_TRUE(client.MakeRequest(Http::URI("https://svc.example.test/path?q=1"), request, Http::HttpMethod::HTTP_POST,
                                 Auth::NULL_SIGNER).IsSuccess());
  ASSERT_EQ(m_http->sent.size(), 2u);
  EXPECT_EQ(m_http->sent[0]->GetUri().GetURIString(true), "https://svc.example.test/path?q=1");
  EXPECT_EQ(m_http->sent[1]->GetUri().GetURIString(true), "https://other.example.test:8443/path?q=1");
}

TEST_F(PipelineTest, AssemblyFramesTheBodyByWhatTheRequestAndClientAllow) {
  // The flags are what the HTTP client and the request allow, and the remaining fields are the
  // headers expected from that. Each row is assembled and checked without being sent.
  struct Case {
    const char* name;
    bool clientChunks;
    bool streaming;
    bool chunked;
    bool eventStream;
    const char* presetLength;
    const char* length;          // expected "content-length", or null for none
    const char* transfer;        // expected "transfer-encoding", or null for none
    bool expect;                 // "expect: 100-continue"
  };
  // Chunked transfer needs a client that can do it, a request that asks for it and no length set
  // beforehand; failing that, the length is stated, 4 for "body". An event stream has no known
  // end, so it gets neither a length nor a checksum. In these rows the expect header goes with
  // streaming bodies.
  const Case cases[] = {
      {"plain", true, false, false, false, nullptr, "4", nullptr, false},
      {"streaming chunked", true, true, true, false, nullptr, nullptr, "chunked", true},
      {"client cannot chunk", false, true, true, false, nullptr, "4", nullptr, true},
      {"preset length", true, true, true, false, "4", "4", nullptr, true},
      {"event stream", true, false, false, true, nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the client is built, and a new client is made for each row, so no row depends on
    // the one before it.
    m_http->chunked = c.clientChunks;
    auto client = Client(Config());
    UnitRequest request;
    request.body = std::make_shared<std::stringstream>("body");
    request.streaming = c.streaming;
    request.chunkedBody = c.chunked;
    request.eventStream = c.eventStream;
    request.md5 = true;
    if (c.presetLength != nullptr) request.extraHeaders["content-length"] = c.presetLength;
    auto httpRequest = Http::CreateHttpRequest(m_uri, Http::HttpMethod::HTTP_POST,
                                               Utils::Stream::DefaultResponseStreamFactoryMethod);
    client->BuildHttpRequest(request, httpRequest);
    EXPECT_EQ(httpRequest->GetContentBody(), request.body);
    EXPECT_EQ(httpRequest->HasHeader("content-length"), c.length != nullptr);
    if (c.length != nullptr) {
      EXPECT_EQ(httpRequest->GetHeaderValue("content-length"), c.length);
    }
    EXPECT_EQ(httpRequest->HasHeader("transfer-encoding"), c.transfer != nullptr);
    EXPECT_EQ(httpRequest->HasHeader("expect"), c.expect);
    // The body's MD5 goes with every body but an event stream's.
    EXPECT_EQ(httpRequest->HasHeader("content-md5"), !c.eventStream);
    if (!c.eventStream) {
      EXPECT_EQ(httpRequest->GetHeaderValue("content-md5"), "hBotaJrYa9FhFEdFPCLG/A==");
    }
    // Measuring the length and computing the MD5 both move through the stream. It has to be back
    // at the start, or the transfer would send nothing.
    EXPECT_EQ(request.body->tellg(), 0);
  }
  // Comes from the row whose client cannot chunk. The log is kept for the whole loop, so it can be
  // checked here.
  EXPECT_TRUE(m_log->HasLine("[WARN]", "This http client doesn't support transfer-encoding:chunked."));
}

TEST_F(PipelineTest, LosingTheSendTokenReplacesAnEarlierFailure) {
  class TokensRunOut : public Client::StandardRetryStrategy {
   public:
    // The count starts at 1: the first question finds 1 > 0 and allows the attempt, the second
    // finds 0 and refuses the retry.
    bool HasSendToken() override { return m_tokens-- > 0; }

   private:
    int m_tokens = 1;
  };
  auto config = Config();
  config.retryStrategy = std::make_shared<TokensRunOut>();
  auto client = Client(config);
  Script({{503, ""}, {200, "{}"}});
  UnitRequest request;
  const auto outcome = client->MakeRequest(m_uri, request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  // The 503 was a real answer, but the caller sees SLOW_DOWN, because the missing token is what
  // ended the call. The scripted 200 is not requested.
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::SLOW_DOWN);
  EXPECT_EQ(m_http->sent.size(), 1u);
}

}  // namespace

}  // namespace service_client_unit_test
