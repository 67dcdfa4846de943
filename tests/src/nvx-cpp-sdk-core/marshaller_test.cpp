// Error marshallers over real error answers of the emulator (JSON, XML, CBOR), and the name rules.

#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/http/curl/CurlHttpClient.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/stream/ResponseStream.h>
#include <nvx/crt/cbor/Cbor.h>

#include "EmulatorRequests.h"
#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

// Test files are compiled several to a unit: this file's names stay its own.
namespace marshaller_test {

using namespace Nvx;
using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;
using Nvx::Client::RetryableType;
using Nvx::Http::HttpMethod;
using Nvx::Http::HttpResponseCode;

namespace {

std::string Base64(const Crt::ByteCursor& bytes) {
  return Utils::HashingUtils::Base64Encode(Utils::ByteBuffer(bytes.ptr, bytes.len));
}

// {"__type": type, "Message": message, "skip": [1, {"a": -2}]} as CBOR, definite or indefinite.
std::string CborErrorBody(bool indefinite, const std::string& type, const std::string& message) {
  Crt::Cbor::CborEncoder encoder;
  auto text = [&](const std::string& s) {
    encoder.WriteText(Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  if (indefinite) {
    encoder.WriteIndefMapStart();
  } else {
    encoder.WriteMapStart(3);
  }
  text("skip");
  encoder.WriteArrayStart(2);
  encoder.WriteUInt(1);
  encoder.WriteMapStart(1);
  text("a");
  encoder.WriteNegInt(1);
  text("__type");
  text(type);
  text("Message");
  text(message);
  if (indefinite) encoder.WriteBreak();
  return Base64(encoder.GetEncodedData());
}

class Marshallers : public NvxTest::EmulatorTest {
 protected:
  // The emulator answers one rule; the marshaller builds the error of that answer.
  NVXError<CoreErrors> ErrorOf(const Client::NVXErrorMarshaller& marshaller, const std::string& rule,
                               const std::function<void(Http::HttpResponse&)>& beforeBuild = nullptr) {
    Emu().Reset();
    Emu().AddRules(rule);
    Client::ClientConfiguration config;
    Http::CurlHttpClient client(config);
    auto request = Http::CreateHttpRequest(Base() + "/err", HttpMethod::HTTP_POST,
                                           Utils::Stream::DefaultResponseStreamFactoryMethod);
    auto response = client.MakeRequest(request);
    if (beforeBuild) beforeBuild(*response);
    return marshaller.BuildNVXError(response);
  }
};

TEST_F(Marshallers, JsonErrorsByNameHeaderAndStatus) {
  Client::JsonErrorMarshaller json;
  struct Case {
    const char* rule;
    CoreErrors type;
    RetryableType retryable;
    const char* exceptionName;
    const char* message;
  };
  const Case cases[] = {
      {R"({"path":"/err","status":400,"body":"{\"__type\":\"ns#ThrottlingException\",\"message\":\"m\"}"})",
       CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING, "ThrottlingException", "m"},
      {R"({"path":"/err","status":400,"body":"{\"__type\":\"ns#Foo\",\"message\":\"m\"}"})", CoreErrors::UNKNOWN,
       RetryableType::NOT_RETRYABLE, "ns#Foo", "Unable to parse ExceptionName: ns#Foo Message: m"},
      {R"({"path":"/err","status":400,"headers":{"x-nvzn-ErrorType":"ValidationException:http://detail"},
           "body":"{\"__type\":\"ThrottlingException\",\"Message\":\"A\",\"message\":\"b\"}"})",
       CoreErrors::VALIDATION, RetryableType::NOT_RETRYABLE, "ValidationException", "A"},
      {R"({"path":"/err","status":400,"body":"{\"__type\":\"x#ValidationException:y\",\"Message\":null,\"message\":\"b\"}"})",
       CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE, "x#ValidationException:y",
       "Unable to parse ExceptionName: x#ValidationException:y Message: b"},
      {R"({"path":"/err","status":404,"body":"{}"})", CoreErrors::RESOURCE_NOT_FOUND, RetryableType::NOT_RETRYABLE, "",
       ""},
      {R"({"path":"/err","status":503,"body":"<html>busy</html>"})", CoreErrors::UNKNOWN, RetryableType::RETRYABLE, "",
       "Failed to parse error payload: "},
      {R"({"path":"/err","status":400,"body":"<html>bad</html>"})", CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE,
       "", "Failed to parse error payload: "},
      {R"({"path":"/err","status":429,"body":"{\"__type\":\"Nope\"}"})", CoreErrors::UNKNOWN,
       RetryableType::RETRYABLE_THROTTLING, "Nope", "Unable to parse ExceptionName: Nope Message: "},
      {R"({"path":"/err","status":403})", CoreErrors::ACCESS_DENIED, RetryableType::NOT_RETRYABLE, "",
       "No response body."},
      {R"({"path":"/err","status":502})", CoreErrors::UNKNOWN, RetryableType::RETRYABLE, "", "No response body."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const auto error = ErrorOf(json, c.rule);
    EXPECT_EQ(error.GetErrorType(), c.type);
    EXPECT_EQ(error.GetRetryableType(), c.retryable);
    EXPECT_EQ(error.GetExceptionName(), c.exceptionName);
    EXPECT_EQ(error.GetMessage(), c.message);
    EXPECT_EQ(error.GetRemoteHostIpAddress(), "127.0.0.1");
    EXPECT_NE(error.GetResponseCode(), HttpResponseCode::REQUEST_NOT_MADE);
  }

  const auto withId = ErrorOf(json, R"({"path":"/err","status":400,"headers":{"x-nvzn-RequestId":"r-1"},
      "body":"{\"__type\":\"ns#ValidationException\",\"message\":\"bad\"}"})");
  EXPECT_EQ(withId.GetRequestId(), "r-1");
  EXPECT_EQ(withId.GetResponseCode(), HttpResponseCode::BAD_REQUEST);
  EXPECT_EQ(withId.GetErrorPayloadType(), Client::ErrorPayloadType::JSON);
  EXPECT_EQ(json.GetJsonPayloadFromError(withId).View().GetString("message"), "bad");
  EXPECT_EQ(withId.GetResponseHeaders().count("x-nvzn-requestid") + withId.GetResponseHeaders().count("x-nvzn-RequestId"),
            1u);
}

TEST_F(Marshallers, XmlErrorsAndTheirRequestIds) {
  Client::XmlErrorMarshaller xml;
  struct Case {
    const char* body;
    CoreErrors type;
    const char* exceptionName;
    const char* message;
    const char* requestId;
  };
  const Case cases[] = {
      {"<Errors><Error><Code> ThrottlingException </Code><Message> slow down </Message></Error>"
       "<RequestID>r-9</RequestID></Errors>",
       CoreErrors::THROTTLING, "ThrottlingException", "slow down", "r-9"},
      {"<Response><Error><Code>ValidationException</Code><RequestId>inner</RequestId></Error>"
       "<RequestId>outer</RequestId></Response>",
       CoreErrors::VALIDATION, "ValidationException", "", "outer"},
      {"<Error><Code>AccessDenied</Code><Message>no</Message><RequestID>e-1</RequestID></Error>",
       CoreErrors::ACCESS_DENIED, "AccessDenied", "no", "e-1"},
      {"<Response><Errors><Error><Code>Nope</Code></Error></Errors></Response>", CoreErrors::UNKNOWN, "Nope",
       "Unable to parse ExceptionName: Nope Message: ", ""},
      {"<Error><Message>no code</Message><RequestId>kept</RequestId></Error>", CoreErrors::ACCESS_DENIED, "", "", "kept"},
      {"not xml at all", CoreErrors::ACCESS_DENIED, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Utils::Json::JsonValue rule;
    rule.WithString("path", "/err").WithInteger("status", 403).WithString("body", c.body);
    const auto error = ErrorOf(xml, rule.View().WriteCompact());
    EXPECT_EQ(error.GetErrorType(), c.type);
    EXPECT_EQ(error.GetExceptionName(), c.exceptionName);
    EXPECT_EQ(error.GetMessage(), c.message);
    EXPECT_EQ(error.GetRequestId(), c.requestId);
    EXPECT_EQ(error.GetErrorPayloadType(), Client::ErrorPayloadType::XML);
  }

  // A body that was partly read before the error is built is still read from its first byte.
  const auto partly = ErrorOf(
      xml, R"({"path":"/err","status":400,"body":"<Error><Code>ThrottlingException</Code></Error>"})",
      [](Http::HttpResponse& response) {
        char skipped[7];
        response.GetResponseBody().read(skipped, sizeof(skipped));
      });
  EXPECT_EQ(partly.GetErrorType(), CoreErrors::THROTTLING);
  EXPECT_EQ(xml.GetXmlPayloadFromError(partly).GetRootElement().GetName(), "Error");
}

TEST_F(Marshallers, CborMapsDefiniteAndIndefinite) {
  Client::RpcV2ErrorMarshaller cbor;
  for (const bool indefinite : {false, true}) {
    SCOPED_TRACE(indefinite);
    Utils::Json::JsonValue rule;
    rule.WithString("path", "/err")
        .WithInteger("status", 400)
        .WithString("bodyBase64", CborErrorBody(indefinite, "ns#ValidationException", "bad"))
        .WithObject("headers", Utils::Json::JsonValue().WithString("x-nvzn-RequestId", "c-1"));
    const auto error = ErrorOf(cbor, rule.View().WriteCompact());
    EXPECT_EQ(error.GetErrorType(), CoreErrors::VALIDATION);
    EXPECT_EQ(error.GetExceptionName(), "ValidationException");
    EXPECT_EQ(error.GetMessage(), "bad");
    EXPECT_EQ(error.GetRequestId(), "c-1");
    EXPECT_EQ(error.GetErrorPayloadType(), Client::ErrorPayloadType::CBOR);
  }
  // Not a map: the status decides. A truncated map keeps what it found and still ends.
  Crt::Cbor::CborEncoder encoder;
  encoder.WriteUInt(7);
  const auto notMap = ErrorOf(cbor, R"({"path":"/err","status":404,"bodyBase64":")" + Base64(encoder.GetEncodedData()) + "\"}");
  EXPECT_EQ(notMap.GetErrorType(), CoreErrors::RESOURCE_NOT_FOUND);
  EXPECT_EQ(notMap.GetErrorPayloadType(), Client::ErrorPayloadType::CBOR);
  const std::string full = Utils::HashingUtils::Base64Encode(
      Utils::HashingUtils::Base64Decode(CborErrorBody(true, "ThrottlingException", "m")));
  const auto bytes = Utils::HashingUtils::Base64Decode(full);
  const std::string truncated =
      Utils::HashingUtils::Base64Encode(Utils::ByteBuffer(bytes.GetUnderlyingData(), bytes.GetLength() - 4));
  const auto cut = ErrorOf(cbor, R"({"path":"/err","status":500,"bodyBase64":")" + truncated + "\"}");
  EXPECT_EQ(cut.GetErrorType(), CoreErrors::THROTTLING);
}

TEST_F(Marshallers, QueryCompatibleNames) {
  Client::JsonErrorMarshallerQueryCompatible json;
  const auto fromHeader = ErrorOf(json, R"({"path":"/err","status":400,"headers":{"x-nvzn-query-error":"Legacy.Fault;Sender"},
      "body":"{\"__type\":\"ns#ValidationException\"}"})");
  EXPECT_EQ(fromHeader.GetExceptionName(), "Legacy.Fault");
  EXPECT_EQ(fromHeader.GetErrorType(), CoreErrors::VALIDATION);
  // Without the header the body is read a second time, from its start.
  const auto fromType = ErrorOf(json, R"({"path":"/err","status":400,"body":"{\"__type\":\"ns#CustomFault\"}"})");
  EXPECT_EQ(fromType.GetExceptionName(), "CustomFault");
  const auto unnamed = ErrorOf(json, R"({"path":"/err","status":400,"headers":{"x-nvzn-query-error":"X;Y"},"body":"{}"})");
  EXPECT_EQ(unnamed.GetExceptionName(), "");

  Client::RpcV2ErrorMarshallerQueryCompatible cbor;
  const auto cborType = ErrorOf(
      cbor, R"({"path":"/err","status":400,"bodyBase64":")" + CborErrorBody(false, "ns#CustomFault", "m") + "\"}");
  EXPECT_EQ(cborType.GetExceptionName(), "CustomFault");
}

TEST_F(Marshallers, TransportFailuresAndTheBase) {
  Client::JsonErrorMarshaller json;
  Client::ClientConfiguration config;
  config.connectTimeoutMs = 500;
  Http::CurlHttpClient client(config);
  auto request = Http::CreateHttpRequest(std::string("http://127.0.0.1:1/"), HttpMethod::HTTP_GET,
                                         Utils::Stream::DefaultResponseStreamFactoryMethod);
  const auto error = json.BuildNVXError(client.MakeRequest(request));
  EXPECT_EQ(error.GetErrorType(), CoreErrors::NETWORK_CONNECTION);
  EXPECT_TRUE(error.ShouldRetry());
  EXPECT_FALSE(error.GetMessage().empty());

  EXPECT_EQ(json.ExtractRegion(error), "");
  EXPECT_EQ(json.ExtractEndpoint(error), "");
  const auto named = json.Marshall("ThrottlingException", "m");
  EXPECT_EQ(named.GetErrorType(), CoreErrors::THROTTLING);
  const auto empty = json.Marshall("", "only a message");
  EXPECT_EQ(empty.GetErrorType(), CoreErrors::UNKNOWN);
  EXPECT_EQ(empty.GetMessage(), "only a message");
}

// Malformed bodies of every kind (random bytes, and valid CBOR, JSON and XML error bodies cut short or
// with a byte changed) still give an error, never a crash or a hang.
TEST(MarshallerRobustness, DamagedBodiesStillGiveAnError) {
  Client::CoreErrorsMapper::InitCoreErrorsMapper();
  std::mt19937 rng(14108);
  const std::string seeds[] = {
      Utils::HashingUtils::HexEncode(Utils::HashingUtils::Base64Decode(CborErrorBody(true, "ns#Throttling", "m"))),
      Utils::HashingUtils::HexEncode(Utils::HashingUtils::Base64Decode(CborErrorBody(false, "A", "b"))),
  };
  std::vector<std::string> bodies = {R"({"__type":"ns#ValidationException","message":"m"})",
                                     "<Errors><Error><Code>X</Code></Error></Errors>"};
  for (const auto& hex : seeds) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    bodies.push_back(bytes);
  }
  const Client::RpcV2ErrorMarshallerQueryCompatible cbor;
  const Client::JsonErrorMarshallerQueryCompatible json;
  const Client::XmlErrorMarshaller xml;
  const Client::NVXErrorMarshaller* marshallers[] = {&cbor, &json, &xml};
  auto request = std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI("https://h/"), HttpMethod::HTTP_POST);
  request->SetResponseStreamFactory(Utils::Stream::DefaultResponseStreamFactoryMethod);
  for (int round = 0; round < 3000; ++round) {
    std::string body = bodies[rng() % bodies.size()];
    switch (rng() % 3) {
      case 0:
        body.resize(rng() % (body.size() + 1));
        break;
      case 1:
        if (!body.empty()) body[rng() % body.size()] = static_cast<char>(rng());
        break;
      default:
        body.assign(rng() % 40, '\0');
        for (auto& c : body) c = static_cast<char>(rng());
    }
    auto response = std::make_shared<Http::Standard::StandardHttpResponse>(request);
    response->SetResponseCode(HttpResponseCode::BAD_REQUEST);
    response->GetResponseBody().write(body.data(), static_cast<std::streamsize>(body.size()));
    const auto error = marshallers[round % 3]->BuildNVXError(response);
    EXPECT_EQ(error.GetResponseCode(), HttpResponseCode::BAD_REQUEST);
  }
  Client::CoreErrorsMapper::CleanupCoreErrorsMapper();
}

}  // namespace

}  // namespace marshaller_test
