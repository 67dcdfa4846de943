// The service-client pipeline against the local emulator: request assembly, the attempt loop with its
// retries, clock-skew and region correction, the protocol clients and unparsed answers. Signatures
// and bodies are rechecked with python3's hmac and hashlib.

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/auth/signer/NVXNullSigner.h>
#include <nvx/core/auth/signer-provider/NVXAuthSignerProvider.h>
#include <nvx/core/client/AsyncOperationState.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/client/NVXXMLClient.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/endpoint/NVXEndpoint.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/threading/Executor.h>

#include "EmulatorRequests.h"
#include "Nvx4SignerOracle.h"
#include "PythonOracle.h"
#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <unistd.h>

// Test files are compiled several to a unit: this file's names stay its own.
namespace service_client_test {

using namespace Nvx;
using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;
using NvxTest::Recorded;
using NvxTest::Requests;

namespace {

constexpr char kAccessKey[] = "NVXTESTS8AKID";
// The client signs with this secret and CountValidSignatures hands the same one to the verifier,
// so both sides must keep using this constant.
constexpr char kSecretKey[] = "S8-test-secret/0123+abc=";

// A request record the tests fill as each case needs.
class TestRequest : public NorvexWebServiceRequest {
 public:
  // Null stands for a request without a body. GetBody returns this same stream on each call, so a
  // second attempt finds it where the first left it unless the client rewinds it.
  std::shared_ptr<Nvx::IOStream> body;
  Http::HeaderValueCollection headers{{"content-type", "application/x-nvz-json-1.1"}};
  std::string name = "TestOperation";
  bool streaming = false;
  bool chunked = false;
  bool md5 = false;
  bool eventStream = false;
  bool longPolling = false;
  Client::CompressionAlgorithm compression = Client::CompressionAlgorithm::NONE;
  std::shared_ptr<Client::AsyncOperationState> state;

  std::shared_ptr<Nvx::IOStream> GetBody() const override { return body; }
  Http::HeaderValueCollection GetHeaders() const override { return headers; }
  const char* GetServiceRequestName() const override { return name.c_str(); }
  bool IsStreaming() const override { return streaming; }
  bool IsChunked() const override { return chunked; }
  bool ShouldComputeContentMd5() const override { return md5; }
  bool IsEventStreamRequest() const override { return eventStream; }
  bool IsLongPollingOperation() const override { return longPolling; }
  // Ignores the configuration it is given: the test's choice of algorithm is final, whatever the
  // size of the body.
  Client::CompressionAlgorithm GetSelectedCompressionAlgorithm(Client::RequestCompressionConfig) const override {
    return compression;
  }
  // A non-null state makes MakeRequest continue on the asynchronous path; the default null keeps a
  // request on the synchronous one.
  std::shared_ptr<Client::AsyncOperationState> GetAsyncOperationState() const override { return state; }

  // Writing moves the put position alone, so the stream is read from its first byte. Binary mode
  // and the explicit length keep zero bytes intact, which the 1 MiB upload test depends on.
  void SetBodyText(const std::string& text) {
    auto stream = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    body = stream;
  }
};

// The JSON marshaller, with the region an answer names taken from its "x-test-region" header.
class TestJsonMarshaller : public Client::JsonErrorMarshaller {
 public:
  // Returns an empty string when the header is absent, so answers in the other tests name no
  // region and cause no region correction.
  std::string ExtractRegion(const NVXError<CoreErrors>& error) const override {
    const auto& headers = error.GetResponseHeaders();
    const auto it = headers.find("x-test-region");
    return it == headers.end() ? std::string() : it->second;
  }
};

// The standard strategy with its random draw fixed at 0: the delay is the server's wish alone.
class FixedDrawStrategy : public Client::StandardRetryStrategy {
 public:
  FixedDrawStrategy(std::shared_ptr<Client::RetryQuotaContainer> quota, long maxAttempts)
      : StandardRetryStrategy(std::move(quota), maxAttempts) {}
  // A draw of 0 makes the computed backoff 0, so retries run without a pause unless the answer has
  // a retry-after header. A header of 20 then gives exactly 20 ms, which the throttling test looks
  // for in the log.
  long CalculateDelayBeforeNextRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const override {
    return Client::Internal::StandardRetryDelay(error, attemptedRetries, m_backoffScaleFactor, 0);
  }
};

// A quota whose capacity the test picks, so that it can be smaller than the price of one retry.
// The prices are those of ThrottleBasedRetryQuotaContainer: 5 for a throttle and 14 for other
// errors.
class SmallQuota : public Client::CappedRetryQuotaContainer {
 public:
  explicit SmallQuota(int quota) : CappedRetryQuotaContainer(quota) {}

 protected:
  int CostOf(const NVXError<CoreErrors>& error) const override { return error.ShouldThrottle() ? 5 : 14; }
};

// A body that can be read once, front to back, and cannot tell its size or go back: a pipe.
class OneWayBuf : public std::streambuf {
 public:
  // The get area points into m_data, so it is set after the string has been moved in, and m_data
  // must not change afterwards. There is no underflow override: once the area is used up, the base
  // class reports the end of the data.
  explicit OneWayBuf(std::string data) : m_data(std::move(data)) {
    setg(m_data.data(), m_data.data(), m_data.data() + m_data.size());
  }

 protected:
  // Both seek functions fail, so tellg gives -1 and seekg sets failbit. The client can neither
  // measure the body nor return to its start.
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }

 private:
  std::string m_data;
};

class OneWayStream : public std::iostream {
 public:
  // The base is constructed before m_buf exists, so it starts with a null buffer and a set badbit.
  // Calling rdbuf in the body attaches the finished buffer and clears that state; without it each
  // read would fail.
  explicit OneWayStream(std::string data) : std::iostream(nullptr), m_buf(std::move(data)) { rdbuf(&m_buf); }

 private:
  OneWayBuf m_buf;
};

std::shared_ptr<Auth::NVXCredentialsProvider> TestCredentials() {
  return std::make_shared<Auth::SimpleNVXCredentialsProvider>(Auth::NVXCredentials(kAccessKey, kSecretKey));
}

// The region and the service "ombrel" form the signing scope, which the tests look for as
// "/us-east-1/ombrel/nvx4_request" unless an endpoint or a region correction replaces it.
std::shared_ptr<Client::NVXAuthSigner> V4Signer(const std::string& region = "us-east-1") {
  return std::make_shared<Client::NVXAuthV4Signer>(TestCredentials(), "ombrel", region);
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Reads from the current position to the end, so a second call on the same stream returns an empty
// string.
std::string ReadAll(std::istream& stream) {
  std::ostringstream out;
  out << stream.rdbuf();
  return out.str();
}

// Runs python3 over the recorded requests: each signature recomputed by the test signer.
int CountValidSignatures(const std::vector<Recorded>& records) {
  // The array is joined by hand from one compact JSON object per record. Bodies travel as hex
  // because they can hold bytes that are not valid in a JSON string.
  std::string input = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    Utils::Json::JsonValue item;
    item.WithString("method", r.method).WithString("target", r.target);
    item.WithString("body_hex", NvxTest::ToHex(r.body)).WithString("secret_key", kSecretKey);
    // Headers go over as a list of name and value pairs, not as an object, so their order and
    // repeated names reach the verifier unchanged.
    Utils::Array<Utils::Json::JsonValue> headers(r.headers.size());
    for (std::size_t h = 0; h < r.headers.size(); ++h) {
      Utils::Array<Utils::Json::JsonValue> pair(2);
      pair[0].AsString(r.headers[h].first);
      pair[1].AsString(r.headers[h].second);
      headers[h].AsArray(pair);
    }
    item.WithArray("headers", headers);
    input += (i ? "," : "") + item.View().WriteCompact();
  }
  input += "]";
  const auto result = NvxTest::RunNvx4Signer("verify", input);
  int valid = 0;
  const auto list = result.View().AsArray();
  // Counts the entries that verified and does not fail by itself. Callers compare the result with
  // the number of records they expect, so one bad signature shows up as a lower count.
  for (std::size_t i = 0; i < list.GetLength(); ++i) valid += list[i].GetBool("ok") ? 1 : 0;
  return valid;
}

// The emulator and the crypto library live for the whole suite, while the log capture and the
// retry quota are new for each test. Quota expectations can therefore start from a full 500 units.
class ServiceClientTest : public NvxTest::EmulatorTest {
 protected:
  static void SetUpTestSuite() {
    // The base class goes first here and last in TearDownTestSuite, so crypto is released before
    // the emulator is taken down.
    NvxTest::EmulatorTest::SetUpTestSuite();
    Utils::Crypto::InitCrypto();
  }
  static void TearDownTestSuite() {
    Utils::Crypto::CleanupCrypto();
    NvxTest::EmulatorTest::TearDownTestSuite();
  }
  void SetUp() override {
    NvxTest::EmulatorTest::SetUp();
    // Captures from Warn upwards. The log lines that the tests look for are warnings, such as the
    // retry notice, and lines of a lower level would not be found.
    m_log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Warn);
    Utils::Logging::InitializeNVXLogging(m_log);
    m_quota = std::make_shared<Client::ThrottleBasedRetryQuotaContainer>();
  }
  void TearDown() override { Utils::Logging::ShutdownNVXLogging(); }

  // The quota is bound when this is called: a test that replaces m_quota has to do so before it
  // asks for a configuration. The 3 allows two retries, and the 3000 ms timeout also shows up in
  // the ttl that a retry announces.
  Client::ClientConfiguration Config(std::shared_ptr<Client::RetryQuotaContainer> quota = nullptr) const {
    Client::ClientConfiguration config;
    config.region = "us-east-1";
    config.retryStrategy = std::make_shared<FixedDrawStrategy>(quota ? quota : m_quota, 3);
    config.requestTimeoutMs = 3000;
    return config;
  }
  // The signer keeps its default region us-east-1 whatever config.region says. The global-region
  // test relies on that for the scope of its first attempt.
  std::unique_ptr<Client::NVXJsonClient> JsonClient(const Client::ClientConfiguration& config) const {
    return std::make_unique<Client::NVXJsonClient>(config, V4Signer(), std::make_shared<TestJsonMarshaller>());
  }
  static Http::URI Uri(const std::string& path = "/") { return Http::URI(Base() + path); }

  std::shared_ptr<NvxTest::CapturingLogSystem> m_log;
  std::shared_ptr<Client::ThrottleBasedRetryQuotaContainer> m_quota;
};

// ---- Retries keep the request's bytes ----

TEST_F(ServiceClientTest, RetryResendsTheSameSignedBodyWithAttemptHeaders) {
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    Emu().Reset();
    // Replaced before Config() binds it, so the second pass also starts at 500 and expects the
    // same quota numbers as the first.
    m_quota = std::make_shared<Client::ThrottleBasedRetryQuotaContainer>();
    Emu().AddRules(R"([{"path":"/","times":1,"status":500,"headers":{"content-type":"application/json"},"body":"{\"__type\":\"InternalFailure\"}"},
                       {"path":"/","status":200,"body":"{\"ok\":1}"}])");
    auto config = Config();
    // The emulator's certificate is accepted through this CA file; the plain HTTP pass has no use
    // for it.
    config.caFile = Emu().CaFile();
    auto client = JsonClient(config);
    TestRequest request;
    // The JSON around the padding takes 8 characters in front and 2 behind, so 1014 + 10 gives the
    // 1024 bytes expected below.
    request.SetBodyText("{\"pad\":\"" + Repeat('x', 1014) + "\"}");
    std::vector<int> quotas;
    // The handler runs after the retry has been paid for: it sees 500 - 14 = 486 once, for the
    // single retry. The success then gives the 14 back, which makes 500 again.
    request.SetRequestRetryHandler([&](const NorvexWebServiceRequest&) { quotas.push_back(m_quota->GetRetryQuota()); });
    const auto outcome = client->MakeRequest(Http::URI(Emu().BaseUrl(https) + "/"), request,
                                             Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(outcome.GetResult().GetPayload().View().GetInteger("ok"), 1);
    const auto records = Requests();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].body.size(), 1024u);
    EXPECT_EQ(records[0].body, records[1].body);
    EXPECT_EQ(records[0].Header("content-length"), std::optional<std::string>("1024"));
    EXPECT_EQ(records[0].Header("content-length"), records[1].Header("content-length"));
    // The invocation id names the whole call and stays the same across attempts, while
    // nvz-sdk-request changes with each one.
    EXPECT_EQ(records[0].Header("nvz-sdk-invocation-id"), records[1].Header("nvz-sdk-invocation-id"));
    EXPECT_EQ(records[0].Header("nvz-sdk-request"), std::optional<std::string>("attempt=1; max=3"));
    const std::string second = records[1].Header("nvz-sdk-request").value_or("");
    ASSERT_EQ(second.rfind("ttl=", 0), 0u) << second;
    // "ttl=" takes 4 characters and the basic ISO 8601 time 16 (eight digits, T, six digits, Z),
    // so the rest starts at 20.
    ASSERT_EQ(second.substr(20), "; attempt=2; max=3") << second;
    const Utils::DateTime ttl(second.substr(4, 16), Utils::DateFormat::ISO_8601_BASIC);
    // The ttl lies about one request timeout of 3000 ms after the attempt. It has whole seconds
    // only and is compared with the time of receipt, so the tolerance is wide.
    EXPECT_NEAR(static_cast<double>(ttl.Millis()), static_cast<double>(records[1].receivedMs + 3000), 3000.0);
    EXPECT_EQ(quotas, std::vector<int>{486});
    EXPECT_EQ(m_quota->GetRetryQuota(), 500);
    // Each attempt has a signature of its own, and both verify against the headers and the body
    // that arrived.
    EXPECT_EQ(CountValidSignatures(records), 2);
  }
}

TEST_F(ServiceClientTest, LegacyStrategySendsNoMaximumOnTheFirstAttempt) {
  Emu().AddRules(R"([{"path":"/","times":1,"status":503},{"path":"/","body":"{}"}])");
  auto config = Config();
  // A scale of 0 makes each delay 0, so the legacy backoff does not slow the test down. Ten
  // retries plus the first attempt give the max=11 on the second request; the first request
  // carries the attempt number alone.
  config.retryStrategy = std::make_shared<Client::DefaultRetryStrategy>(10, 0);
  auto client = JsonClient(config);
  TestRequest request;
  request.SetBodyText("{}");
  ASSERT_TRUE(client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  const auto records = Requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Header("nvz-sdk-request"), std::optional<std::string>("attempt=1"));
  const std::string second = records[1].Header("nvz-sdk-request").value_or("");
  // Searched for, not compared whole, because other text may stand in front of the attempt number.
  EXPECT_NE(second.find("attempt=2; max=11"), std::string::npos) << second;
}

// ---- Faults: throttling, quotas, timeouts, resets and cut answers ----

TEST_F(ServiceClientTest, ThrottlingWaitsWhatTheServerAsksAndDrawsTheQuota) {
  // The first rule answers two requests and is then used up, so the third attempt reaches the
  // second rule. The wait is 20 ms because the fixed draw adds no backoff of its own.
  Emu().AddRules(R"([{"path":"/","times":2,"throttle":true,"headers":{"x-nvz-retry-after":"20"}},{"path":"/","body":"{}"}])");
  auto client = JsonClient(Config());
  TestRequest request;
  request.SetBodyText("{}");
  const auto outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_TRUE(m_log->HasLine("[WARN]", "Request failed, now waiting 20 ms before attempting again."));
  // Two throttled retries cost 5 each, 500 - 10 = 490, and the success returns the price of the
  // last retry only: 495.
  EXPECT_EQ(m_quota->GetRetryQuota(), 495);
}

TEST_F(ServiceClientTest, ThrottlingThatNeverEndsGivesTheThrottlingError) {
  // A rule without "times" keeps answering, so the call ends when its three attempts are used up
  // and the last error is handed to the caller.
  Emu().AddRules(R"({"path":"/","throttle":true})");
  auto client = JsonClient(Config());
  TestRequest request;
  request.SetBodyText("{}");
  const auto outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::THROTTLING);
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "ThrottlingException");
  EXPECT_EQ(Requests().size(), 3u);
  // Two retries at 5 units were paid for and the failed call returned nothing.
  EXPECT_EQ(m_quota->GetRetryQuota(), 490);
  Emu().Reset();
  Emu().AddRules(R"({"path":"/","body":"{}"})");
  ASSERT_TRUE(client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  // The same client still has the same quota. A call that succeeds on its first attempt gives back
  // a single unit: 490 + 1.
  EXPECT_EQ(m_quota->GetRetryQuota(), 491);
}

TEST_F(ServiceClientTest, AnEmptyQuotaStopsRetries) {
  Emu().AddRules(R"([{"path":"/","times":1,"throttle":true},{"path":"/","body":"{}"}])");
  // Four units are one short of what a throttled retry costs. The second rule would have answered
  // with success, so the failure and the single request show that no retry was sent.
  auto client = JsonClient(Config(std::make_shared<SmallQuota>(4)));
  TestRequest request;
  request.SetBodyText("{}");
  EXPECT_FALSE(client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ServiceClientTest, UnknownErrorOn429IsRetriedAsThrottling) {
  // The name in the body is unknown to the client, so the 429 status is what makes the answer
  // count as a throttle. The success afterwards returns the price of the retry, which leaves the
  // quota at 500.
  Emu().AddRules(R"([{"path":"/","times":1,"status":429,"body":"{\"__type\":\"Nope\"}"},{"path":"/","body":"{}"}])");
  auto client = JsonClient(Config());
  TestRequest request;
  request.SetBodyText("{}");
  EXPECT_TRUE(client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  EXPECT_EQ(Requests().size(), 2u);
  EXPECT_EQ(m_quota->GetRetryQuota(), 500);
}

TEST_F(ServiceClientTest, ATimedOutAttemptIsRetried) {
  Emu().AddRules(R"([{"path":"/","times":1,"delayMs":3000,"body":"{}"},{"path":"/","body":"{\"second\":true}"}])");
  auto config = Config();
  // Shorter than the 3000 ms that the first answer is held back, so that attempt has to time out.
  // The second rule answers at once, and "second" in its body tells the two answers apart.
  config.requestTimeoutMs = 1000;
  auto client = JsonClient(config);
  // A GET: nothing uploaded, so the transfer is idle from the start and the low-speed limit trips.
  TestRequest request;
  const auto outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_GET, Auth::SIGV4_SIGNER);
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_TRUE(outcome.GetResult().GetPayload().View().GetBool("second"));
  EXPECT_EQ(Requests().size(), 2u);
  // 28 is libcurl's code for an operation that timed out.
  EXPECT_TRUE(m_log->Contains("curlCode: 28, "));
}

TEST_F(ServiceClientTest, AResetUploadIsSentAgainWhole) {
  // The bytes depend on their position, so a retry that started at the wrong offset or repeated a
  // piece would not compare equal. A uniform fill would hide both mistakes.
  std::string payload(1 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7919) >> 5);
  // Over HTTPS the emulator speaks h2 and resets the stream instead of the connection.
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    Emu().Reset();
    // The first upload is broken off after 65536 of its 1048576 bytes. By then the client has read
    // part of the body stream and has to rewind it before it sends again.
    Emu().AddRules(R"([{"path":"/up","times":1,"resetAfterBodyBytes":65536},{"path":"/up","body":"{}"}])");
    auto config = Config();
    config.caFile = Emu().CaFile();
    auto client = JsonClient(config);
    TestRequest request;
    request.SetBodyText(payload);
    request.headers = {{"content-type", "application/octet-stream"}};
    const auto outcome = client->MakeRequest(Http::URI(Emu().BaseUrl(https) + "/up"), request,
                                             Http::HttpMethod::HTTP_PUT, Auth::SIGV4_SIGNER);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    const auto records = Requests();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].hangUp);
    EXPECT_EQ(records[0].body.size(), 65536u);
    EXPECT_EQ(records[1].body, payload);
    // The first record holds only part of the upload, so the signature of the complete second one
    // is the one checked.
    EXPECT_EQ(CountValidSignatures({records[1]}), 1);
  }
}

TEST_F(ServiceClientTest, ACutAnswerLeavesOnlyTheRetriedBodyInTheStream) {
  // The first answer announces 1000 bytes and ends after 400. If those stayed in the response
  // stream, the caller would read 1400 bytes, or old bytes in front of the new ones.
  Emu().AddRules(R"([{"path":"/obj","times":1,"cutAfter":400,"bodySize":1000},
                     {"path":"/obj","body":")" + Repeat('B', 1000) + R"("}])");
  auto client = JsonClient(Config());
  auto outcome = client->MakeRequestWithUnparsedResponse(Uri("/obj"), Http::HttpMethod::HTTP_GET, Auth::SIGV4_SIGNER,
                                                         "GetObject");
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_EQ(ReadAll(outcome.GetResult().GetPayload().GetUnderlyingStream()), Repeat('B', 1000));
  EXPECT_EQ(Requests().size(), 2u);
}

// ---- Clock skew ----

TEST_F(ServiceClientTest, ASkewedClockIsCorrectedAndRetriedAtOnce) {
  // The server's clock runs 1200000 ms, or 20 minutes, ahead. The answer also asks for a wait of
  // 3000 ms, which a clock correction must ignore: the two requests have to arrive less than 1000
  // ms apart.
  Emu().AddRules(R"([{"path":"/","times":1,"status":403,"dateOffsetMs":1200000,
                      "headers":{"x-nvz-retry-after":"3000"},"body":"{\"__type\":\"RequestTimeTooSkewedException\"}"},
                     {"path":"/","body":"{}","dateOffsetMs":1200000}])");
  auto client = JsonClient(Config());
  TestRequest request;
  request.SetBodyText("{}");
  ASSERT_TRUE(client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  const auto records = Requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(m_log->HasLine("[WARN]", "Signature check likely failed due to clock skew; "));
  const Utils::DateTime signedAt(records[1].Header("x-nvz-date").value_or(""), Utils::DateFormat::ISO_8601_BASIC);
  // receivedMs is without the offset, so a corrected signing time lies 1200000 ms after it. The 5
  // seconds of tolerance cover whole-second dates and the time in transit.
  EXPECT_NEAR(static_cast<double>(signedAt.Millis()), static_cast<double>(records[1].receivedMs + 1200000), 5000.0);
  EXPECT_LT(records[1].receivedMs - records[0].receivedMs, 1000);
  EXPECT_EQ(CountValidSignatures(records), 2);

  // The measured skew stays with the client and with copies of it.
  Emu().Reset();
  Emu().AddRules(R"({"path":"/","body":"{}"})");
  // The copy starts as a new client without a measured skew and takes it over by assignment. Its
  // one request is already signed 20 minutes ahead, before any answer could have taught it the
  // offset.
  auto copy = JsonClient(Config());
  *copy = *client;
  ASSERT_TRUE(copy->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  const auto later = Requests();
  ASSERT_EQ(later.size(), 1u);
  const Utils::DateTime copySignedAt(later[0].Header("x-nvz-date").value_or(""), Utils::DateFormat::ISO_8601_BASIC);
  EXPECT_NEAR(static_cast<double>(copySignedAt.Millis()), static_cast<double>(later[0].receivedMs + 1200000), 5000.0);
}

// Correction must not become a loop: a new attempt makes sense only if the latest answer changed
// what the client knew about the server's clock.
TEST_F(ServiceClientTest, SkewCorrectionHappensOnlyWhenTheSkewChanged) {
  struct Case {
    const char* rules;
    std::size_t requests;
    CoreErrors error;
  };
  // With 20 minutes of skew the first answer causes a correction; the second shows the same skew
  // and ends the call, so there are two requests. Three minutes is too small a difference to act
  // on. An "age" header marks an answer from a cache, whose date says nothing about the current
  // time, so it causes no correction either.
  const Case cases[] = {
      {R"({"path":"/","status":403,"dateOffsetMs":1200000,"body":"{\"__type\":\"InvalidSignatureException\"}"})", 2,
       CoreErrors::INVALID_SIGNATURE},
      {R"({"path":"/","status":403,"dateOffsetMs":180000,"body":"{\"__type\":\"InvalidSignatureException\"}"})", 1,
       CoreErrors::INVALID_SIGNATURE},
      {R"({"path":"/","status":403,"dateOffsetMs":1200000,"headers":{"age":"5"},"body":"{\"__type\":\"InvalidSignatureException\"}"})",
       1, CoreErrors::INVALID_SIGNATURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    Emu().Reset();
    Emu().AddRules(c.rules);
    // A new client for each case, because a skew learned in the case before would change how many
    // requests follow.
    auto client = JsonClient(Config());
    TestRequest request;
    request.SetBodyText("{}");
    const auto outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), c.error);
    EXPECT_EQ(Requests().size(), c.requests);
  }
}

// ---- Errors ----

TEST_F(ServiceClientTest, ServiceErrorsCarryTheAnswersDetails) {
  // The type comes with a namespace, and the part up to the "#" is cut off before the name is
  // looked up and reported. The kind is not retryable, so one request is made although three are
  // allowed.
  Emu().AddRules(R"({"path":"/","status":400,"headers":{"x-nvzn-RequestId":"r-1"},
                     "body":"{\"__type\":\"ns#ValidationException\",\"message\":\"bad\"}"})");
  auto client = JsonClient(Config());
  TestRequest request;
  request.SetBodyText("{}");
  const auto outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  const auto& error = outcome.GetError();
  EXPECT_EQ(error.GetErrorType(), CoreErrors::VALIDATION);
  EXPECT_EQ(error.GetExceptionName(), "ValidationException");
  EXPECT_EQ(error.GetMessage(), "bad");
  EXPECT_EQ(error.GetRequestId(), "r-1");
  EXPECT_EQ(error.GetResponseCode(), Http::HttpResponseCode::BAD_REQUEST);
  EXPECT_EQ(error.GetRemoteHostIpAddress(), "127.0.0.1");
  // A failed outcome keeps a default result, so the status has to be read from the error.
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::REQUEST_NOT_MADE);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ServiceClientTest, AnswersThatDoNotParse) {
  auto client = JsonClient(Config());
  TestRequest request;
  request.SetBodyText("{}");

  // The body breaks off in the middle of an object under a status of 200. The service did accept
  // the request, so this counts as a final error and is not sent again.
  Emu().AddRules(R"({"path":"/","status":200,"body":"{\"a\":"})");
  auto outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::UNKNOWN);
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "Json Parser Error");
  EXPECT_EQ(outcome.GetError().GetMessage(), "Failed to parse JSON response");
  EXPECT_FALSE(outcome.GetError().ShouldRetry());
  EXPECT_EQ(Requests().size(), 1u);

  Emu().Reset();
  // With a 400 the unreadable body yields an error that says so and is not retried. The message is
  // compared by its start because the rest depends on the answer.
  Emu().AddRules(R"({"path":"/","status":400,"body":"<html>"})");
  outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetMessage().rfind("Failed to parse error payload: ", 0), 0u);
  EXPECT_EQ(Requests().size(), 1u);

  Emu().Reset();
  // Here the status decides: a 503 is retried even though its body gives no error name.
  Emu().AddRules(R"([{"path":"/","times":1,"status":503,"body":"<html>"},{"path":"/","body":"{}"}])");
  EXPECT_TRUE(client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  EXPECT_EQ(Requests().size(), 2u);

  // A 204 without a body is a success with an empty document and 200.
  Emu().Reset();
  Emu().AddRules(R"({"path":"/","status":204})");
  outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_TRUE(outcome.IsSuccess());
  // The result reports OK and not the 204 that the server sent, so callers cannot tell the two
  // apart by this code.
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::OK);
}

TEST_F(ServiceClientTest, RequestsThatCannotBeSentAreNotSent) {
  auto client = JsonClient(Config());
  TestRequest request;
  request.SetBodyText("{}");
  // The underscore makes "a_b" an invalid DNS label. The host is checked before anything is sent,
  // so the call ends in a validation error and not in a failed name lookup.
  auto outcome = client->MakeRequest(Http::URI("http://a_b.c/"), request, Http::HttpMethod::HTTP_POST,
                                     Auth::SIGV4_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::VALIDATION);
  EXPECT_EQ(outcome.GetError().GetMessage(), "Invalid DNS Label found in URI host");

  // An unknown signer name ends the call as a signing failure. The emulator has no rules in this
  // test, and the final count of 0 covers both calls.
  outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, "NoSuchSigner");
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
  EXPECT_EQ(outcome.GetError().GetMessage(), "SDK failed to sign the request");
  EXPECT_EQ(Requests().size(), 0u);
}

// ---- What goes on the wire ----

TEST_F(ServiceClientTest, ContentLengthFollowsTheMethodAndTheBody) {
  // The prefix "/" matches each path used here, so one rule answers both requests.
  Emu().AddRules(R"({"prefix":"/","body":"{}"})");
  auto client = JsonClient(Config());
  TestRequest post;
  ASSERT_TRUE(client->MakeRequest(Uri("/post"), post, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  TestRequest get;
  // A GET without a body must not announce a length, so the value set by the caller is dropped.
  // The POST above has no body either but sends an explicit 0.
  get.headers["content-length"] = "12";
  ASSERT_TRUE(client->MakeRequest(Uri("/get"), get, Http::HttpMethod::HTTP_GET, Auth::SIGV4_SIGNER).IsSuccess());
  const auto records = Requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Header("content-length"), std::optional<std::string>("0"));
  EXPECT_EQ(records[1].Header("content-length"), std::nullopt);
  // The verifier sees the headers as they arrived, so both signatures have to agree with what was
  // really sent.
  EXPECT_EQ(CountValidSignatures(records), 2);
}

TEST_F(ServiceClientTest, ContentMd5MatchesPython) {
  Emu().AddRules(R"({"path":"/","body":"{}"})");
  auto client = JsonClient(Config());
  TestRequest request;
  request.md5 = true;
  // The doubled backslash puts the six characters of a JSON escape into the body, not the accented
  // letter itself.
  request.SetBodyText("{\"md5\":\"check \\u00e9\"}");
  ASSERT_TRUE(client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  const auto records = Requests();
  ASSERT_EQ(records.size(), 1u);
  // Python hashes the bytes that the emulator received, passed as hex, so the header is checked
  // against the body on the wire. The empty end keeps a newline out of the comparison.
  NvxTest::PythonScript script(
      "import base64,hashlib,sys\n"
      "print(base64.b64encode(hashlib.md5(bytes.fromhex(sys.argv[1])).digest()).decode(), end='')\n");
  EXPECT_EQ(records[0].Header("content-md5").value_or(""), script.Run(NvxTest::ToHex(records[0].body)));
}

TEST_F(ServiceClientTest, StreamingChunkedBodiesAnnounceChunksAndContinue) {
  Emu().AddRules(R"({"path":"/","body":"{}"})");
  auto client = JsonClient(Config());
  TestRequest request;
  // Both flags are set: the body is then sent in chunks without a length, and the client asks for
  // a go-ahead with "expect" before it uploads. The recorded body is the plain 5000 bytes, without
  // chunk framing.
  request.streaming = true;
  request.chunked = true;
  request.SetBodyText(Repeat('s', 5000));
  ASSERT_TRUE(client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  const auto records = Requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Header("transfer-encoding"), std::optional<std::string>("chunked"));
  EXPECT_EQ(records[0].Header("expect"), std::optional<std::string>("100-continue"));
  EXPECT_EQ(records[0].Header("content-length"), std::nullopt);
  EXPECT_EQ(records[0].body, Repeat('s', 5000));
}

TEST_F(ServiceClientTest, CompressedBodiesAppendTheirEncoding) {
  Emu().AddRules(R"({"path":"/","body":"{}"})");
  auto client = JsonClient(Config());
  TestRequest request;
  request.compression = Client::CompressionAlgorithm::GZIP;
  // The value only labels the body as already encoded; the text itself is plain. Compression has
  // to add its own name behind it, because content codings are listed in the order in which they
  // were applied.
  request.headers["content-encoding"] = "br";
  std::string text;
  // The loop runs on the size of the text, not on i. The last number may go past 20000 characters,
  // and the resize below cuts it to the exact length.
  for (int i = 0; text.size() < 20000; ++i) text += std::to_string(i * 31) + ",";
  text.resize(20000);
  request.SetBodyText(text);
  ASSERT_TRUE(client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess());
  const auto records = Requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Header("content-encoding"), std::optional<std::string>("br,gzip"));
  NvxTest::PythonScript script(
      "import gzip,sys\nsys.stdout.write(gzip.decompress(bytes.fromhex(sys.argv[1])).decode())\n");
  // One gzip pass restores the text, so the body was compressed exactly once. The signature check
  // below runs on the compressed bytes, which are the ones that were sent.
  EXPECT_EQ(script.Run(NvxTest::ToHex(records[0].body)), text);
  // The client notes the feature on the request itself, so it can be read from there after the
  // call.
  EXPECT_EQ(request.GetUserAgentFeatures().count(Client::UserAgentFeature::GZIP_REQUEST_COMPRESSION), 1u);
  EXPECT_EQ(CountValidSignatures(records), 1);
}

TEST_F(ServiceClientTest, TraceHeaderIsEncodedAndSentOnTheFirstAttemptOnly) {
  setenv("NVX_SKARVEL_FUNCTION_NAME", "f", 1);
  // The value mixes a space, a tab and the two UTF-8 bytes of an accented letter. The space stays
  // as it is, the tab becomes %09 and the bytes become %C3%A9.
  setenv("_X_NVZN_TRACE_ID", "a b\tc\xC3\xA9", 1);
  Emu().AddRules(R"([{"path":"/","times":1,"status":500},{"path":"/","body":"{}"}])");
  auto client = JsonClient(Config());
  TestRequest request;
  request.SetBodyText("{}");
  // The result is kept and both variables are removed before the first assertion. A failed ASSERT
  // leaves the function at once and would otherwise leave them set for later tests in this
  // process.
  const bool ok = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER).IsSuccess();
  unsetenv("NVX_SKARVEL_FUNCTION_NAME");
  unsetenv("_X_NVZN_TRACE_ID");
  ASSERT_TRUE(ok);
  const auto records = Requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Header("x-nvzn-trace-id"), std::optional<std::string>("a b%09c%C3%A9"));
  EXPECT_EQ(records[1].Header("x-nvzn-trace-id"), std::nullopt);
}

TEST_F(ServiceClientTest, APipeBodyGoesChunkedAndIsNeverResentShort) {
  // The second rule would make a retry succeed. The failure with status 500 therefore shows that
  // the client did not send a body it could no longer read from the start.
  Emu().AddRules(R"([{"path":"/","times":1,"status":500},{"path":"/","body":"{}"}])");
  // Built here because JsonClient() uses the V4 signer. A signer that hashed the payload would use
  // up a one-pass body before it could be sent.
  auto client = std::make_unique<Client::NVXJsonClient>(Config(), std::make_shared<Client::NVXNullSigner>(),
                                                        std::make_shared<TestJsonMarshaller>());
  TestRequest request;
  const std::string payload = Repeat('p', 3000);
  request.body = std::make_shared<OneWayStream>(payload);
  const auto outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::NULL_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(static_cast<int>(outcome.GetError().GetResponseCode()), 500);
  const auto records = Requests();
  ASSERT_EQ(records.size(), 1u);
  // The request did not ask for chunks: a body whose size cannot be found out is sent that way
  // because no length can be announced.
  EXPECT_EQ(records[0].Header("transfer-encoding"), std::optional<std::string>("chunked"));
  EXPECT_EQ(records[0].Header("content-length"), std::nullopt);
  EXPECT_EQ(records[0].body, payload);
  EXPECT_TRUE(m_log->Contains("cannot be rewound"));
}

// ---- Unparsed answers ----

TEST_F(ServiceClientTest, UnparsedAnswersHandTheBodyOver) {
  Emu().AddRules(R"([{"path":"/range","status":206,"body":"partial"},{"path":"/missing","status":404,"body":"{\"__type\":\"ResourceNotFoundException\"}"}])");
  auto client = JsonClient(Config());
  TestRequest request;
  Client::StreamOutcome outcome =
      client->MakeRequestWithUnparsedResponse(Uri("/range"), request, Http::HttpMethod::HTTP_GET, Auth::SIGV4_SIGNER);
  ASSERT_TRUE(outcome.IsSuccess());
  // Any status that counts as success is passed on as it came, so a partial answer keeps its 206.
  EXPECT_EQ(static_cast<int>(outcome.GetResult().GetResponseCode()), 206);
  // Read before the variable is assigned again, because the next outcome replaces this one and its
  // stream.
  EXPECT_EQ(ReadAll(outcome.GetResult().GetPayload().GetUnderlyingStream()), "partial");

  outcome = client->MakeRequestWithUnparsedResponse(Uri("/missing"), request, Http::HttpMethod::HTTP_GET,
                                                    Auth::SIGV4_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(static_cast<int>(outcome.GetError().GetResponseCode()), 404);
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "ResourceNotFoundException");
  // The default result of a failed outcome has the code -1 and no stream. The body of the 404 went
  // into the error, where its type became the exception name.
  EXPECT_EQ(static_cast<int>(outcome.GetResult().GetResponseCode()), -1);
  EXPECT_FALSE(outcome.GetResult().GetPayload().HasStream());
}

// ---- The asynchronous path ----

TEST_F(ServiceClientTest, AsyncAttemptsEndAtOnceOnClientsWithoutAsyncTransfers) {
  auto client = JsonClient(Config());
  TestRequest request;
  request.SetBodyText("{}");
  // The callback must run exactly once. The same-thread executor does its work on this thread, so
  // the count can be read right after the call and the captured locals are still alive.
  int calls = 0;
  NVXError<CoreErrors> error;
  client->AttemptExhaustivelyAsync(
      Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER,
      [&](Client::HttpResponseOutcome&& outcome) {
        ++calls;
        error = outcome.GetError();
      },
      std::make_shared<Utils::Threading::SameThreadExecutor>());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error.GetErrorType(), CoreErrors::NOT_IMPLEMENTED);
  EXPECT_EQ(error.GetMessage(), "async requests are not supported on this http client");
  // The refusal comes before anything is sent, and there is no silent change to a synchronous
  // transfer.
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(ServiceClientTest, ARequestWithAStateContinuesOnTheAsyncPath) {
  using State = Client::OutcomeAsyncOperationState<Client::JsonOutcome, Client::JsonOutcome>;
  auto client = JsonClient(Config());
  int completions = 0;
  CoreErrors completedWith = CoreErrors::UNKNOWN;
  // The completion handler receives the real result of the call, while the value that MakeRequest
  // returns is only a placeholder.
  auto state = std::make_shared<State>(std::make_shared<Utils::Threading::SameThreadExecutor>(),
                                       [&](Client::JsonOutcome&& outcome) {
                                         ++completions;
                                         completedWith = outcome.GetError().GetErrorType();
                                       });
  auto request = std::make_shared<TestRequest>();
  request->SetBodyText("{}");
  request->state = state;
  // The state has to know its request before the call, because the asynchronous path goes on from
  // the state and not from the arguments of MakeRequest.
  state->BindRequest(request);
  const auto outcome = client->MakeRequest(Uri(), *request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  // This error says that the work has moved elsewhere, not that it failed. The real end,
  // NOT_IMPLEMENTED on this client, arrives once through the handler.
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INTERNAL_FAILURE);
  EXPECT_EQ(outcome.GetError().GetMessage(), "Request continues on the async request path");
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(completedWith, CoreErrors::NOT_IMPLEMENTED);
  // MakeRequest claimed the state when it handed the work over. A state can be claimed once, so a
  // repeated attempt to take it fails.
  EXPECT_TRUE(state->IsTaken());
  // The request and its state were tied to each other above; dropping the pointer here undoes the
  // request's side of that tie.
  request->state.reset();

  // A claimed state leaves the next call on the synchronous path.
  EXPECT_FALSE(state->TryTake());
}

// ---- Region correction and endpoints ----

TEST_F(ServiceClientTest, AGlobalClientMovesToTheNamedRegionOnce) {
  // The first answer names r2 and the second r3, and the third rule would succeed. Just two
  // requests may arrive: after one move the next region hint is not followed, which keeps servers
  // that point at each other from causing an endless chain.
  Emu().AddRules(R"([{"path":"/","times":1,"status":403,"headers":{"x-test-region":"r2"},"body":"{\"__type\":\"AccessDeniedException\"}"},
                     {"path":"/","times":1,"status":403,"headers":{"x-test-region":"r3"},"body":"{\"__type\":\"AccessDeniedException\"}"},
                     {"path":"/","body":"{}"}])");
  auto config = Config();
  config.region = Region::NVX_GLOBAL;
  auto client = JsonClient(config);
  TestRequest request;
  request.SetBodyText("{}");
  const auto outcome = client->MakeRequest(Uri(), request, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::ACCESS_DENIED);
  const auto records = Requests();
  ASSERT_EQ(records.size(), 2u);
  // The signer's default region signs the first attempt and the named region r2 the second. The
  // endpoint stays the same; the scope in the authorization header is what changes.
  EXPECT_NE(records[0].Header("authorization").value_or("").find("/us-east-1/ombrel/nvx4_request"), std::string::npos);
  EXPECT_NE(records[1].Header("authorization").value_or("").find("/r2/ombrel/nvx4_request"), std::string::npos);
  EXPECT_EQ(CountValidSignatures(records), 2);
}

// Sets both a signing region r1 and a region set r2. The tests expect r2 in the scope, so the
// region set wins over the single region.
Endpoint::NVXEndpoint SchemeEndpoint(const std::string& url, const std::string& schemeName) {
  Endpoint::NVXEndpoint endpoint;
  endpoint.SetURL(url);
  Internal::Endpoint::EndpointAttributes attributes;
  attributes.authScheme.SetName(schemeName);
  attributes.authScheme.SetSigningName("svc2");
  attributes.authScheme.SetSigningRegion("r1");
  attributes.authScheme.SetSigningRegionSet("r2");
  endpoint.SetAttributes(std::move(attributes));
  return endpoint;
}

TEST_F(ServiceClientTest, EndpointAuthSchemesChooseTheSignerAndItsScope) {
  Emu().AddRules(R"([{"path":"/json","body":"{}"},{"path":"/xml","body":"<a/>"},{"path":"/raw","body":"raw"}])");
  auto config = Config();
  auto json = JsonClient(config);
  // The XML client gets its signer through a provider, where the JSON client above takes the
  // signer itself.
  Client::NVXXMLClient xml(config, std::make_shared<Auth::DefaultAuthSignerProvider>(V4Signer()),
                           std::make_shared<Client::XmlErrorMarshaller>());
  TestRequest request;
  request.SetBodyText("{}");

  const auto jsonEndpoint = SchemeEndpoint(Base() + "/json", "SignatureV4");
  const char* signer = Auth::SIGV4_SIGNER;
  const char* region = nullptr;
  const char* service = nullptr;
  // Writes the endpoint's choices into the three pointers, which are then passed to MakeRequest by
  // hand. The XML client and the unparsed form below take the endpoint itself and do this on their
  // own.
  Client::NVXJsonClient::ExtractSignerInfo(jsonEndpoint, signer, region, service);
  ASSERT_TRUE(json->MakeRequest(jsonEndpoint.GetURI(), request, Http::HttpMethod::HTTP_POST, signer, region, service)
                  .IsSuccess());
  ASSERT_TRUE(xml.MakeRequest(request, SchemeEndpoint(Base() + "/xml", "SignatureV4"), Http::HttpMethod::HTTP_POST,
                              Auth::SIGV4_SIGNER)
                  .IsSuccess());
  auto raw = json->MakeRequestWithUnparsedResponse(request, SchemeEndpoint(Base() + "/raw", "SignatureV4"),
                                                   Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_TRUE(raw.IsSuccess());
  const auto records = Requests();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    // The default scope would be us-east-1 and ombrel, so finding r2 and svc2 shows that the
    // endpoint's attributes were used on each of the three paths.
    EXPECT_NE(r.Header("authorization").value_or("").find("/r2/svc2/nvx4_request"), std::string::npos) << r.target;
  }
  EXPECT_EQ(CountValidSignatures(records), 3);

  // An empty scheme name: the XML client takes it (no such signer), the JSON client keeps its own.
  const auto unnamed = SchemeEndpoint(Base() + "/json", "");
  const auto xmlOutcome = xml.MakeRequest(request, unnamed, Http::HttpMethod::HTTP_POST, Auth::SIGV4_SIGNER);
  ASSERT_FALSE(xmlOutcome.IsSuccess());
  EXPECT_EQ(xmlOutcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
  signer = Auth::SIGV4_SIGNER;
  // The earlier extraction left its values in these pointers, so they are cleared to keep the
  // second one from passing on old results.
  region = service = nullptr;
  Client::NVXJsonClient::ExtractSignerInfo(unnamed, signer, region, service);
  EXPECT_STREQ(signer, "SignatureV4");
  EXPECT_TRUE(json->MakeRequest(unnamed.GetURI(), request, Http::HttpMethod::HTTP_POST, signer, region, service)
                  .IsSuccess());
}

TEST_F(ServiceClientTest, ZibExpressEndpointsAddTheirFeatureOnce) {
  Emu().AddRules(R"({"path":"/xml","body":"<a/>"})");
  Client::NVXXMLClient xml(Config(), std::make_shared<Auth::DefaultAuthSignerProvider>(V4Signer()),
                           std::make_shared<Client::XmlErrorMarshaller>());
  TestRequest request;
  // Not const, because the backend is changed through the attributes after the helper has built
  // the endpoint.
  auto endpoint = SchemeEndpoint(Base() + "/xml", "SignatureV4");
  endpoint.AccessAttributes()->backend = "ZibExpress";
  ASSERT_TRUE(xml.MakeRequest(request, endpoint, Http::HttpMethod::HTTP_GET).IsSuccess());
  // The same request object goes out twice, so a feature noted again on the second call would show
  // in the count.
  ASSERT_TRUE(xml.MakeRequest(request, endpoint, Http::HttpMethod::HTTP_GET).IsSuccess());
  EXPECT_EQ(request.GetUserAgentFeatures().count(Client::UserAgentFeature::ZIB_EXPRESS_BUCKET), 1u);
}

TEST_F(ServiceClientTest, PresignedUrlsCarryTheirSignatureAndTheEndpointsScope) {
  auto client = JsonClient(Config());
  const std::string url = client->GeneratePresignedUrl(Uri("/obj"), Http::HttpMethod::HTTP_GET, 900);
  EXPECT_EQ(url.rfind(Base() + "/obj?", 0), 0u) << url;
  EXPECT_NE(url.find("X-Nvz-Signature="), std::string::npos) << url;
  // Slashes inside the credential are percent-encoded in the query, so the scope appears with %2F
  // between its parts.
  EXPECT_NE(url.find("%2Fus-east-1%2Fombrel%2Fnvx4_request"), std::string::npos) << url;
  // Headers given to the presigner are signed with the URL.
  const std::string withHeaders =
      client->GeneratePresignedUrl(Uri("/obj"), Http::HttpMethod::HTTP_GET, {{"x-custom", "v"}}, 900);
  EXPECT_NE(withHeaders.find("x-custom"), std::string::npos) << withHeaders;
  // Failure is reported as an empty string, without an error object: first for a signer name that
  // is not registered, then for the null signer, which cannot sign a URL.
  EXPECT_EQ(client->GeneratePresignedUrl(Uri("/obj"), Http::HttpMethod::HTTP_GET, "us-east-1", "ombrel", "Missing", 900),
            "");
  EXPECT_EQ(client->GeneratePresignedUrl(Uri("/obj"), Http::HttpMethod::HTTP_GET, "us-east-1", "ombrel",
                                         Auth::NULL_SIGNER, 900),
            "");
  const auto endpoint = SchemeEndpoint(Base() + "/obj", "SignatureV4");
  const std::string scoped =
      client->GeneratePresignedUrl(endpoint, Http::HttpMethod::HTTP_GET, {}, 900, Auth::SIGV4_SIGNER, nullptr, nullptr);
  // Region and service were passed as null, so the scope comes from the endpoint: the region set
  // r2 and the signing name svc2.
  EXPECT_NE(scoped.find("%2Fr2%2Fsvc2%2Fnvx4_request"), std::string::npos) << scoped;
  // The request forms add the extra parameters to the signed query.
  TestRequest request;
  const std::string extra = client->GeneratePresignedUrl(request, Uri("/obj"), Http::HttpMethod::HTTP_GET,
                                                         {{"part", "7"}}, 900);
  EXPECT_NE(extra.find("part=7"), std::string::npos) << extra;
}

}  // namespace

}  // namespace service_client_test
