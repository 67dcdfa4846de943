// The generic client's XML outcomes: documents from successes, errors passed through, and the bodies
// that must not turn into a success (text that is no XML, a stream that failed).
#include <anvilo/client/XmlOutcomeSerializer.h>
#include <anvilo/tracing/NoopTelemetryProvider.h>
#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

// Test files are compiled several to a unit: this file's names stay its own.
namespace anvilo_xml_outcome_test {

namespace {

using namespace Nvx;
using anvilo::client::XmlOutcome;
using anvilo::client::XmlOutcomeSerializer;
namespace tracing = anvilo::components::tracing;
using Client::CoreErrors;
using Client::NVXError;

// Records the histogram names and the attributes each value came with.
struct Recorded {
  // Guards both vectors. The recording classes lock it for each write, and the tests lock it
  // before reading.
  std::mutex mutex;
  std::vector<std::pair<std::string, tracing::Attributes>> values;
  std::vector<std::string> scopes;
};

// Stands at the head of a chain: the provider makes a Meter, which makes a Histogram, and all hold
// the same Recorded through a shared pointer. What they record can therefore still be read after
// the serializer has dropped its meters and histograms.
class RecordingMeters : public tracing::MeterProvider {
 public:
  explicit RecordingMeters(std::shared_ptr<Recorded> store) : m_store(std::move(store)) {}
  std::shared_ptr<tracing::Meter> GetMeter(const std::string& scope, const tracing::Attributes&) override {
    {
      std::lock_guard<std::mutex> lock(m_store->mutex);
      m_store->scopes.push_back(scope);
    }
    return std::make_shared<Meter>(m_store);
  }

 private:
  // The nested names hide those in the tracing namespace, so the bases are written out in full.
  class Histogram : public tracing::Histogram {
   public:
    Histogram(std::shared_ptr<Recorded> store, std::string name) : m_store(std::move(store)), m_name(std::move(name)) {}
    // The measured duration is dropped because it differs from run to run. The name and attributes
    // are fixed and can be compared exactly.
    void record(double, tracing::Attributes attributes) override {
      std::lock_guard<std::mutex> lock(m_store->mutex);
      m_store->values.emplace_back(m_name, std::move(attributes));
    }

   private:
    std::shared_ptr<Recorded> m_store;
    std::string m_name;
  };
  class Meter : public tracing::Meter {
   public:
    explicit Meter(std::shared_ptr<Recorded> store) : m_store(std::move(store)) {}
    std::unique_ptr<tracing::MonotonicCounter> CreateCounter(const std::string&, const std::string&,
                                                             const std::string&) override {
      // The serializer calls tested here need only histograms. Code that came to use a counter
      // would receive null from this meter.
      return nullptr;
    }
    std::unique_ptr<tracing::Histogram> CreateHistogram(const std::string& name, const std::string&,
                                                        const std::string&) override {
      return std::make_unique<Histogram>(m_store, name);
    }

   private:
    std::shared_ptr<Recorded> m_store;
  };
  std::shared_ptr<Recorded> m_store;
};

class XmlOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Debug);
    // The log system is installed for the whole process, so every test installs a new one here and
    // TearDown removes it. Lines from an earlier test therefore cannot change the counts of
    // ErrorLines.
    Utils::Logging::InitializeNVXLogging(m_log);
    m_recorded = std::make_shared<Recorded>();
    // Tracing does nothing here, while the meters write to m_recorded, which the fixture keeps so
    // that the tests can read it.
    m_telemetry = std::make_shared<tracing::TelemetryProvider>(std::make_unique<tracing::NoopTracerProvider>(std::make_shared<tracing::NoopTracer>()),
                                                               std::make_unique<RecordingMeters>(m_recorded),
                                                               [] {}, [] {});
  }
  void TearDown() override { Utils::Logging::ShutdownNVXLogging(); }

  // A null body writes nothing and leaves the stream empty, which is the input of the no-body
  // tests. The request id header is always added, so a test can check that headers reach the
  // result.
  static std::shared_ptr<Http::Standard::StandardHttpResponse> Response(Http::HttpResponseCode code, const char* body) {
    auto request = std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI("https://tkv.example.test/"),
                                                               Http::HttpMethod::HTTP_POST);
    // Set before the response is constructed from this request, since the response's body stream
    // comes from this factory.
    request->SetResponseStreamFactory(Utils::Stream::DefaultResponseStreamFactoryMethod);
    auto response = std::make_shared<Http::Standard::StandardHttpResponse>(request);
    response->SetResponseCode(code);
    response->AddHeader("x-nvzn-requestid", "r-1");
    if (body != nullptr) response->GetResponseBody() << body;
    return response;
  }

  XmlOutcome Run(Client::HttpResponseOutcome outcome) {
    return XmlOutcomeSerializer(m_telemetry).Deserialize(std::move(outcome), "TKV", "AssumeRole");
  }
  // The explicit conversion to a pointer to HttpResponse gives the outcome its result type; the
  // call then goes on to the overload above.
  XmlOutcome Run(const std::shared_ptr<Http::Standard::StandardHttpResponse>& response) {
    return Run(Client::HttpResponseOutcome(std::shared_ptr<Http::HttpResponse>(response)));
  }

  // A line counts only if it holds both the error tag and the given text. Returning a number lets
  // a test demand exactly one line, so a message logged twice fails too.
  size_t ErrorLines(const std::string& text) {
    size_t count = 0;
    for (const auto& line : m_log->Lines()) {
      if (line.find("[ERROR]") != std::string::npos && line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  std::shared_ptr<NvxTest::CapturingLogSystem> m_log;
  std::shared_ptr<Recorded> m_recorded;
  std::shared_ptr<tracing::TelemetryProvider> m_telemetry;
};

TEST_F(XmlOutcomeTest, AWellFormedBodyBecomesADocumentWithItsHeadersAndCode) {
  // 206 is used instead of 200 so that the check below proves the code was carried over from the
  // response and is not a default.
  const XmlOutcome outcome =
      Run(Response(Http::HttpResponseCode::PARTIAL_CONTENT, "<AssumeRoleResponse><A>1</A></AssumeRoleResponse>"));
  ASSERT_TRUE(outcome.IsSuccess());
  const auto& result = outcome.GetResult();
  EXPECT_EQ(result.GetResponseCode(), Http::HttpResponseCode::PARTIAL_CONTENT);
  EXPECT_EQ(result.GetHeaderValueCollection().at("x-nvzn-requestid"), "r-1");
  EXPECT_EQ(result.GetPayload().GetRootElement().GetName(), "AssumeRoleResponse");
  EXPECT_EQ(result.GetPayload().GetRootElement().FirstChild("A").GetText(), "1");
  std::lock_guard<std::mutex> lock(m_recorded->mutex);
  // Exactly one value: a single deserialization must not be timed twice.
  ASSERT_EQ(m_recorded->values.size(), 1u);
  EXPECT_EQ(m_recorded->values[0].first, "anvilo.client.deserialization_duration");
  // Compares the whole attribute set, so an extra attribute fails as well as a missing one. The
  // service and method are the names that Run passes in.
  EXPECT_EQ(m_recorded->values[0].second,
            (tracing::Attributes{{"rpc.method", "AssumeRole"}, {"rpc.service", "TKV"}}));
  EXPECT_EQ(m_recorded->scopes, std::vector<std::string>{"TKV"});
}

TEST_F(XmlOutcomeTest, NoBodyIsAnEmptyDocumentWithCode200) {
  const XmlOutcome outcome = Run(Response(Http::HttpResponseCode::NO_CONTENT, nullptr));
  ASSERT_TRUE(outcome.IsSuccess());
  // The response said 204, yet the result reports 200: the status of a response without a body is
  // not carried over, though its headers are.
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::OK);
  EXPECT_EQ(outcome.GetResult().GetHeaderValueCollection().at("x-nvzn-requestid"), "r-1");
  std::lock_guard<std::mutex> lock(m_recorded->mutex);
  // With an empty body nothing is parsed, so no duration is recorded.
  EXPECT_TRUE(m_recorded->values.empty());
}

TEST_F(XmlOutcomeTest, TextThatIsNoXmlAndAFailedBodyAreParseErrors) {
  {
    // The status is 200, so the failure comes from the body's text alone.
    const XmlOutcome outcome = Run(Response(Http::HttpResponseCode::OK, "not xml"));
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::UNKNOWN);
    // Checks the number besides the name, so that UNKNOWN cannot be renumbered unnoticed.
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 100);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "Xml Parse Error");
    EXPECT_FALSE(outcome.GetError().GetMessage().empty());
    // Not retryable, in contrast to the network error in the last test, which keeps its retry
    // flag.
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    // The expected text is built from the outcome's own message, so the log and the returned error
    // must agree, and the line must appear once.
    EXPECT_EQ(ErrorLines("Xml parsing for error failed with message " + outcome.GetError().GetMessage()), 1u);
  }
  {
    // A reply cut while it was read leaves the stream failed: never an empty success.
    auto response = Response(Http::HttpResponseCode::OK, "<AssumeRoleResponse>");
    // badbit marks a read or write failure on the stream, so the outcome must be an error whatever
    // text had already arrived.
    response->GetResponseBody().setstate(std::ios_base::badbit);
    const XmlOutcome outcome = Run(response);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::UNKNOWN);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "Xml Parse Error");
    auto empty = Response(Http::HttpResponseCode::OK, nullptr);
    // The body is empty and the stream has failed. Judged by emptiness alone it would look like
    // the no-body case above and become a success, so the stream's state has to count as well.
    empty->GetResponseBody().setstate(std::ios_base::failbit);
    EXPECT_FALSE(Run(empty).IsSuccess());
  }
}

TEST_F(XmlOutcomeTest, AFailedExchangeKeepsItsErrorUnchanged) {
  // Every field gets a value that differs from a parse error's, including retry set to true, so a
  // replaced or rebuilt error would show in the checks.
  NVXError<CoreErrors> error(CoreErrors::NETWORK_CONNECTION, "NetworkError", "connection refused", true);
  error.SetResponseCode(Http::HttpResponseCode::REQUEST_NOT_MADE);
  const XmlOutcome outcome = Run(Client::HttpResponseOutcome(error));
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::NETWORK_CONNECTION);
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "NetworkError");
  EXPECT_EQ(outcome.GetError().GetMessage(), "connection refused");
  EXPECT_TRUE(outcome.GetError().ShouldRetry());
  // No parse error may be logged, because the exchange failed before there was a body to parse.
  EXPECT_EQ(ErrorLines("Xml parsing"), 0u);
  std::lock_guard<std::mutex> lock(m_recorded->mutex);
  // A failed exchange still leaves one duration, unlike the successful response without a body.
  EXPECT_EQ(m_recorded->values.size(), 1u);
}

}  // namespace

}  // namespace anvilo_xml_outcome_test
