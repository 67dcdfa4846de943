#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/utils/event/EventStreamHandler.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "PythonOracle.h"
#include "TestLogSystem.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace service_request_event_test {

using namespace Nvx;
using Utils::Event::EventHeaderValue;
using HeaderType = Utils::Event::EventHeaderValue::EventHeaderType;

namespace {

class TextRequest : public NorvexSerializableWebServiceRequest {
 public:
  explicit TextRequest(std::string payload) : m_payload(std::move(payload)) {}
  std::string SerializePayload() const override { return m_payload; }
  Http::HeaderValueCollection GetHeaders() const override { return {}; }
  const char* GetServiceRequestName() const override { return "TextRequest"; }
  const char* BaseName() const { return NorvexWebServiceRequest::GetServiceRequestName(); }

  // Records the order in which the presign steps run.
  mutable std::vector<std::string> steps;
  void AddQueryStringParameters(Http::URI&) const override { steps.push_back("query"); }
  void DumpBodyToUrl(Http::URI&) const override { steps.push_back("body"); }

 private:
  std::string m_payload;
};

class UploadRequest : public NorvexStreamingWebServiceRequest {
 public:
  const char* GetServiceRequestName() const override { return "Upload"; }
  Http::HeaderValueCollection own;

 protected:
  Http::HeaderValueCollection GetRequestSpecificHeaders() const override { return own; }
};

class RecordingHandler : public Utils::Event::EventStreamHandler {
 public:
  void OnEvent() override { ++events; }
  int events = 0;
};

std::string ReadAll(Nvx::IOStream& stream) {
  std::ostringstream out;
  out << stream.rdbuf();
  return out.str();
}

}  // namespace

TEST(ServiceRequest, CustomHeadersAreLowerCasedTrimmedAndReplaced) {
  TextRequest request("");
  request.SetAdditionalCustomHeaderValue("X-T", " v ");
  EXPECT_EQ((Http::HeaderValueCollection{{"x-t", "v"}}), request.GetAdditionalCustomHeaders());
  request.SetAdditionalCustomHeaderValue("x-T", "w");
  EXPECT_EQ((Http::HeaderValueCollection{{"x-t", "w"}}), request.GetAdditionalCustomHeaders());
}

TEST(ServiceRequest, SerializedBodiesAndTheirAbsence) {
  EXPECT_EQ(nullptr, TextRequest("").GetBody());
  auto body = TextRequest("{}").GetBody();
  ASSERT_NE(nullptr, body);
  EXPECT_EQ("{}", ReadAll(*body));

  TextRequest request("x");
  Http::URI uri("https://example.com/");
  request.PutToPresignedUrl(uri);
  EXPECT_EQ((std::vector<std::string>{"body", "query"}), request.steps);

  NvxTest::ScopedCapture log;
  EXPECT_STREQ("NorvexWebServiceRequest", request.BaseName());
  EXPECT_TRUE(log->Contains("GetServiceRequestName has been called on a base abstract request class!"));

  // Defaults of the yes/no questions.
  EXPECT_FALSE(request.IsStreaming());
  EXPECT_TRUE(request.SignBody());
  EXPECT_EQ(Client::CompressionAlgorithm::NONE, request.GetSelectedCompressionAlgorithm({}));
  EXPECT_EQ(nullptr, request.GetAsyncOperationState());
  EXPECT_TRUE(request.GetEndpointContextParams().empty());
  EXPECT_TRUE(request.GetResponseStreamFactory());
}

TEST(ServiceRequest, StreamingRequestsAddTheirContentTypeUnlessSet) {
  UploadRequest upload;
  EXPECT_TRUE(upload.IsStreaming());
  EXPECT_EQ((Http::HeaderValueCollection{{"content-type", ""}}), upload.GetHeaders());
  upload.SetContentType("text/csv");
  upload.own = {{"content-type", "application/json"}, {"x-a", "1"}};
  EXPECT_EQ((Http::HeaderValueCollection{{"content-type", "application/json"}, {"x-a", "1"}}), upload.GetHeaders());
  auto stream = std::make_shared<std::stringstream>("data");
  upload.SetBody(stream);
  EXPECT_EQ(stream, upload.GetBody());
}

TEST(ServiceRequest, CopiesShareParametersAndRetryContextButOwnTheirHandlers) {
  TextRequest original("x");
  const TextRequest& asConst = original;
  asConst.AddUserAgentFeature(Client::UserAgentFeature::GZIP_REQUEST_COMPRESSION);
  asConst.AddUserAgentFeature(Client::UserAgentFeature::GZIP_REQUEST_COMPRESSION);
  EXPECT_EQ(1u, original.GetUserAgentFeatures().size());
  auto parameters = std::make_shared<Http::ServiceSpecificParameters>();
  asConst.SetServiceSpecificParameters(parameters);
  RetryContext context;
  context.m_requestHash = std::make_shared<std::pair<std::string, std::shared_ptr<Utils::Crypto::Hash>>>("crc32", nullptr);
  asConst.SetRetryContext(context);
  int calls = 0;
  original.SetRequestRetryHandler([&calls](const NorvexWebServiceRequest&) { ++calls; });
  original.SetAdditionalCustomHeaderValue("a", "1");

  TextRequest copy(original);
  EXPECT_EQ(parameters, copy.GetServiceSpecificParameters());
  EXPECT_EQ(context.m_requestHash, copy.GetRetryContext().m_requestHash);
  copy.GetRequestRetryHandler()(copy);
  EXPECT_EQ(1, calls);
  copy.SetAdditionalCustomHeaderValue("b", "2");
  copy.SetRequestRetryHandler({});
  EXPECT_EQ(1u, original.GetAdditionalCustomHeaders().size());
  EXPECT_TRUE(static_cast<bool>(original.GetRequestRetryHandler()));
  EXPECT_EQ(1u, copy.GetUserAgentFeatures().size());
}

TEST(EventStreamHandler, CompletionFollowsTheCountersNotTheTotal) {
  RecordingHandler empty;
  empty.SetMessageMetadata(16, 0, 0);
  EXPECT_TRUE(empty.IsMessageCompleted());

  NvxTest::ScopedCapture log;
  RecordingHandler handler;
  const uint64_t headersLength = 20, payloadLength = 5;
  handler.SetMessageMetadata(headersLength + payloadLength + 15, headersLength, payloadLength);
  int mismatches = 0;
  for (const auto& line : log->Lines()) mismatches += line.find("Message total length mismatch.") != std::string::npos;
  EXPECT_EQ(1, mismatches);
  EXPECT_FALSE(handler.IsMessageCompleted());

  handler.InsertMessageEventHeader(":event-type", 12, EventHeaderValue(std::string("Records")));
  handler.InsertMessageEventHeader(":event-type", 8, EventHeaderValue(std::string("Stats")));
  EXPECT_EQ("Records", handler.GetEventHeaders().at(":event-type").GetEventHeaderValueAsString());
  EXPECT_FALSE(handler.IsMessageCompleted());
  const unsigned char payload[] = {'h', 'e', 'l', 'l', 'o'};
  handler.WriteMessageEventPayload(payload, 2);
  handler.WriteMessageEventPayload(payload + 2, 3);
  EXPECT_TRUE(handler.IsMessageCompleted());
  EXPECT_EQ("hello", handler.GetEventPayloadAsString());
  EXPECT_EQ(5u, handler.GetEventPayloadWithOwnership().size());

  handler.SetFailure();
  handler.SetInternalError(4099);
  handler.Reset();
  EXPECT_FALSE(handler.IsFailure());
  EXPECT_EQ(0, handler.GetInternalError());
  EXPECT_TRUE(handler.GetEventHeaders().empty());
  EXPECT_EQ("", handler.GetEventPayloadAsString());
  EXPECT_TRUE(handler.IsMessageCompleted());
}

TEST(EventHeaderValue, TypedGettersAndTheirFallbacks) {
  NvxTest::ScopedCapture log;
  const EventHeaderValue text(std::string("abc"));
  EXPECT_EQ(0, text.GetEventHeaderValueAsInt32());
  EXPECT_TRUE(log->Contains("Expected event header type is INT32, but encountered STRING"));
  EXPECT_FALSE(text.GetEventHeaderValueAsBoolean());
  EXPECT_TRUE(log->Contains("Expected event header type is TRUE or FALSE, but encountered STRING"));
  EXPECT_EQ(0, text.GetEventHeaderValueAsTimestamp());
  EXPECT_EQ(0u, text.GetEventHeaderValueAsBytebuf().GetLength());

  EXPECT_FALSE(EventHeaderValue(HeaderType::BOOL_FALSE, 0).GetEventHeaderValueAsBoolean());
  EXPECT_TRUE(EventHeaderValue(HeaderType::BOOL_TRUE, 1).GetEventHeaderValueAsBoolean());
  EXPECT_EQ(65, EventHeaderValue(HeaderType::BYTE, 65).GetEventHeaderValueAsByte());
  EXPECT_EQ(-2, EventHeaderValue(HeaderType::INT16, -2).GetEventHeaderValueAsInt16());
  EXPECT_EQ(int64_t{1} << 40, EventHeaderValue(HeaderType::INT64, int64_t{1} << 40).GetEventHeaderValueAsInt64());
  EXPECT_EQ("", EventHeaderValue(HeaderType::INT64, 1).GetEventHeaderValueAsString());

  const unsigned char uuidBytes[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const EventHeaderValue uuid(HeaderType::UUID, uuidBytes, 16);
  EXPECT_EQ("12345678-9ABC-DEF0-0123-456789ABCDEF", uuid.GetEventHeaderValueAsUuid().ToString());
  // A short UUID value is padded, never read past its end.
  EXPECT_EQ("12340000-0000-0000-0000-000000000000",
            EventHeaderValue(HeaderType::UUID, uuidBytes, 2).GetEventHeaderValueAsUuid().ToString());
}

TEST(EventHeaderValue, TextFormsAndTypeNames) {
  NvxTest::PythonScript oracle(
      "import email.utils\n"
      "for ms in (0, 1700000000123, -86400000):\n"
      "    print(email.utils.formatdate(ms / 1000, usegmt=True))\n");
  std::istringstream dates(oracle.Run());
  std::string line;
  for (int64_t ms : {int64_t{0}, int64_t{1700000000123}, int64_t{-86400000}}) {
    ASSERT_TRUE(std::getline(dates, line));
    EXPECT_EQ(line, EventHeaderValue(HeaderType::TIMESTAMP, ms).ToString()) << ms;
  }

  const unsigned char bytes[] = {'r', 'a', 'w'};
  struct Case {
    EventHeaderValue value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {EventHeaderValue(HeaderType::BOOL_TRUE, 1), "1"},
      {EventHeaderValue(HeaderType::BOOL_FALSE, 0), "0"},
      {EventHeaderValue(HeaderType::BYTE, 65), "A"},
      {EventHeaderValue(HeaderType::INT16, -300), "-300"},
      {EventHeaderValue(HeaderType::INT32, 2147483647), "2147483647"},
      {EventHeaderValue(HeaderType::INT64, -5), "-5"},
      {EventHeaderValue(HeaderType::BYTE_BUF, bytes, 3), "raw"},
      {EventHeaderValue(std::string("text")), "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.value.ToString());

  NvxTest::ScopedCapture log;
  EXPECT_EQ("", EventHeaderValue().ToString());
  EXPECT_TRUE(log->Contains("Cannot transform EventHeader value to string: type is unknown"));

  RecordingHandler handler;
  handler.InsertMessageEventHeader("n", 4, EventHeaderValue(HeaderType::INT64, -5));
  EXPECT_EQ((Http::HeaderValueCollection{{"n", "-5"}}), handler.GetEventHeadersAsHttpHeaders());

  EXPECT_EQ("BYTE_BUF", EventHeaderValue::GetNameForEventHeaderType(HeaderType::BYTE_BUF));
  EXPECT_EQ("UNKNOWN", EventHeaderValue::GetNameForEventHeaderType(static_cast<HeaderType>(42)));
  EXPECT_EQ(HeaderType::BYTE_BUF, EventHeaderValue::GetEventHeaderTypeForName("BYTE_BUFFER"));
  EXPECT_EQ(HeaderType::UNKNOWN, EventHeaderValue::GetEventHeaderTypeForName("BYTE_BUF"));
  EXPECT_EQ(HeaderType::TIMESTAMP, EventHeaderValue::GetEventHeaderTypeForName("TIMESTAMP"));
  EXPECT_EQ(HeaderType::UNKNOWN, EventHeaderValue::GetEventHeaderTypeForName("timestamp"));
}

}  // namespace service_request_event_test
