#include <nvx/core/client/NVXErrorMarshaller.h>

#include <nvx/core/client/NVXClient.h>

#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#if defined(NVX_CRT_HAS_CBOR)
#include <nvx/common/error.h>
#include <nvx/core/utils/cbor/CborValue.h>
#endif

#include <iterator>
#include <sstream>

namespace Nvx {
namespace Client {

const char MESSAGE_LOWER_CASE[] = "message";
const char MESSAGE_CAMEL_CASE[] = "Message";
const char ERROR_TYPE_HEADER[] = "x-nvzn-ErrorType";
const char REQUEST_ID_HEADER[] = "x-nvzn-RequestId";
const char QUERY_ERROR_HEADER[] = "x-nvzn-query-error";
const char TYPE[] = "__type";
const char NVX_ERROR_MARSHALLER_LOG_TAG[] = "NVXErrorMarshaller";

namespace {

using Http::HttpResponse;

std::string RequestIdOf(const HttpResponse& response) {
  return response.HasHeader(REQUEST_ID_HEADER) ? response.GetHeader(REQUEST_ID_HEADER) : std::string();
}

// The rest of the body from its current position.
std::string ReadRest(const HttpResponse& response) {
  auto& body = response.GetResponseBody();
  return std::string(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
}

// A second reading starts from the first byte again, whatever the first reading left.
void Rewind(const HttpResponse& response) {
  auto& body = response.GetResponseBody();
  body.clear();
  body.seekg(0, std::ios_base::beg);
}

// The exception name of a query-error header: up to its first ";".
bool ApplyQueryErrorHeader(NVXError<CoreErrors>& error, const HttpResponse& response) {
  if (!response.HasHeader(QUERY_ERROR_HEADER)) return false;
  const std::string& value = response.GetHeader(QUERY_ERROR_HEADER);
  error.SetExceptionName(value.substr(0, value.find(';')));
  return true;
}

void ApplyNamespacedType(NVXError<CoreErrors>& error, const std::string& type) {
  const auto hash = type.find('#');
  if (hash != std::string::npos) error.SetExceptionName(type.substr(hash + 1));
}

// The client's guess for an answer without a body serves the marshallers as well.
CoreErrors BodylessErrorType(Http::HttpResponseCode code) { return NVXClient::GuessBodylessErrorType(code); }

}  // namespace

namespace Internal {
void ClassifyUnmodeledTooManyRequests(NVXError<CoreErrors>& error) {
  if (error.GetResponseCode() == Http::HttpResponseCode::TOO_MANY_REQUESTS &&
      error.GetErrorType() == CoreErrors::UNKNOWN) {
    error.SetRetryableType(RetryableType::RETRYABLE_THROTTLING);
  }
}
}  // namespace Internal

NVXError<CoreErrors> NVXErrorMarshaller::FindErrorByName(const char* exceptionName) const {
  return CoreErrorsMapper::GetErrorForName(exceptionName);
}

NVXError<CoreErrors> NVXErrorMarshaller::FindErrorByHttpResponseCode(Http::HttpResponseCode code) const {
  return CoreErrorsMapper::GetErrorForHttpResponseCode(code);
}

NVXError<CoreErrors> NVXErrorMarshaller::BuildNVXError(const std::shared_ptr<Http::HttpResponse>&) const {
  return NVXError<CoreErrors>(CoreErrors::UNKNOWN, "", "", false);
}

std::string NVXErrorMarshaller::ExtractRegion(const NVXError<CoreErrors>&) const { return {}; }

std::string NVXErrorMarshaller::ExtractEndpoint(const NVXError<CoreErrors>&) const { return {}; }

void NVXErrorMarshaller::MarshallError(NVXError<CoreErrors>&, const Http::HttpResponse&) const {}

NVXError<CoreErrors> NVXErrorMarshaller::Marshall(const std::string& exceptionName, const std::string& message) const {
  if (exceptionName.empty()) {
    return NVXError<CoreErrors>(CoreErrors::UNKNOWN, "", message, false);
  }
  std::string formalName = exceptionName;
  const auto hash = exceptionName.find('#');
  if (hash != std::string::npos) {
    formalName = exceptionName.substr(hash + 1);
  } else {
    const auto colon = exceptionName.find(':');
    if (colon != std::string::npos) formalName = exceptionName.substr(0, colon);
  }
  NVXError<CoreErrors> error = FindErrorByName(formalName.c_str());
  if (error.GetErrorType() == CoreErrors::UNKNOWN) {
    NVX_LOGSTREAM_WARN(NVX_ERROR_MARSHALLER_LOG_TAG,
                       "Encountered Unknown NVXError '" << exceptionName << "': " << message);
    return NVXError<CoreErrors>(CoreErrors::UNKNOWN, exceptionName,
                                "Unable to parse ExceptionName: " + exceptionName + " Message: " + message, false);
  }
  NVX_LOGSTREAM_WARN(NVX_ERROR_MARSHALLER_LOG_TAG, "Encountered NVXError '" << formalName << "': " << message);
  error.SetExceptionName(formalName);
  error.SetMessage(message);
  return error;
}

NVXError<CoreErrors> NVXErrorMarshaller::BuildFromResponse(const std::shared_ptr<Http::HttpResponse>& httpResponse,
                                                           bool rewindBody) const {
  const HttpResponse& response = *httpResponse;
  const Http::HttpResponseCode code = response.GetResponseCode();
  NVXError<CoreErrors> error;
  auto& body = response.GetResponseBody();
  if (response.HasClientError()) {
    const auto type = static_cast<CoreErrors>(response.GetClientErrorType());
    error = NVXError<CoreErrors>(type, "", response.GetClientErrorMessage(), type == CoreErrors::NETWORK_CONNECTION);
  } else if (body.fail() || body.tellp() < 1) {
    error = NVXError<CoreErrors>(BodylessErrorType(code), "", "No response body.", IsRetryableStatusCode(code));
  } else {
    if (rewindBody && body.good() && body.tellp() > 0 && body.tellg() > 0) Rewind(response);
    error = Marshall(response);
  }
  error.SetResponseHeaders(response.GetHeaders());
  error.SetResponseCode(code);
  Internal::ClassifyUnmodeledTooManyRequests(error);
  error.SetRemoteHostIpAddress(response.GetOriginatingRequest().GetResolvedRemoteHost());
  NVX_LOGSTREAM_ERROR(NVX_ERROR_MARSHALLER_LOG_TAG, error);
  return error;
}

// JSON.

Utils::Json::JsonValue JsonErrorMarshaller::GetJsonPayloadHttpResponse(const Http::HttpResponse& response) {
  return Utils::Json::JsonValue(ReadRest(response));
}

const Utils::Json::JsonValue& JsonErrorMarshaller::GetJsonPayloadFromError(const NVXError<CoreErrors>& error) const {
  return error.GetJsonPayload();
}

NVXError<CoreErrors> JsonErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
  Utils::Json::JsonValue payload = GetJsonPayloadHttpResponse(response);
  const Utils::Json::JsonView view = payload.View();
  NVXError<CoreErrors> error;
  if (payload.WasParseSuccessful()) {
    NVX_LOGSTREAM_TRACE(NVX_ERROR_MARSHALLER_LOG_TAG, "Error response is " << view.WriteReadable());
    std::string message;
    if (view.ValueExists(MESSAGE_CAMEL_CASE)) {
      message = view.GetString(MESSAGE_CAMEL_CASE);
    } else if (view.ValueExists(MESSAGE_LOWER_CASE)) {
      message = view.GetString(MESSAGE_LOWER_CASE);
    }
    if (response.HasHeader(ERROR_TYPE_HEADER)) {
      error = Marshall(response.GetHeader(ERROR_TYPE_HEADER), message);
    } else if (view.ValueExists(TYPE)) {
      error = Marshall(view.GetString(TYPE), message);
    } else {
      error = FindErrorByHttpResponseCode(response.GetResponseCode());
      error.SetMessage(message);
    }
  } else {
    const Http::HttpResponseCode code = response.GetResponseCode();
    const bool retryable = IsRetryableStatusCode(code);
    NVX_LOGSTREAM_ERROR(NVX_ERROR_MARSHALLER_LOG_TAG, "Failed to parse error payload: "
                                                          << static_cast<int>(code) << ": " << view.AsString());
    error = NVXError<CoreErrors>(CoreErrors::UNKNOWN, "", "Failed to parse error payload: " + view.AsString(), retryable);
  }
  MarshallError(error, response);
  error.SetRequestId(RequestIdOf(response));
  error.SetJsonPayload(std::move(payload));
  return error;
}

NVXError<CoreErrors> JsonErrorMarshaller::BuildNVXError(const std::shared_ptr<Http::HttpResponse>& httpResponse) const {
  return BuildFromResponse(httpResponse, false);
}

void JsonErrorMarshallerQueryCompatible::MarshallError(NVXError<CoreErrors>& error,
                                                       const Http::HttpResponse& response) const {
  if (error.GetExceptionName().empty()) return;
  if (ApplyQueryErrorHeader(error, response)) return;
  Rewind(response);
  const Utils::Json::JsonValue payload = GetJsonPayloadHttpResponse(response);
  const auto view = payload.View();
  if (payload.WasParseSuccessful() && view.ValueExists(TYPE)) ApplyNamespacedType(error, view.GetString(TYPE));
}

// XML.

const Utils::Xml::XmlDocument& XmlErrorMarshaller::GetXmlPayloadFromError(const NVXError<CoreErrors>& error) const {
  return error.GetXmlPayload();
}

NVXError<CoreErrors> XmlErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
  Utils::Xml::XmlDocument document = Utils::Xml::XmlDocument::CreateFromXmlStream(response.GetResponseBody());
  NVX_LOGSTREAM_TRACE(NVX_ERROR_MARSHALLER_LOG_TAG, "Error response is " << document.ConvertToString());
  bool found = false;
  std::string requestId;
  NVXError<CoreErrors> error;
  if (document.WasParseSuccessful() && !document.GetRootElement().IsNull()) {
    const auto root = document.GetRootElement();
    auto idNode = root.FirstChild("RequestId");
    if (idNode.IsNull()) idNode = root.FirstChild("RequestID");
    if (!idNode.IsNull()) requestId = idNode.GetText();

    Utils::Xml::XmlNode errorNode = root.GetName() == "Error" ? root : root.FirstChild("Error");
    if (errorNode.IsNull()) {
      const auto errors = root.FirstChild("Errors");
      if (!errors.IsNull()) errorNode = errors.FirstChild("Error");
    }
    if (!errorNode.IsNull()) {
      if (requestId.empty()) {
        auto inner = errorNode.FirstChild("RequestId");
        if (inner.IsNull()) inner = errorNode.FirstChild("RequestID");
        if (!inner.IsNull()) requestId = inner.GetText();
      }
      const auto codeNode = errorNode.FirstChild("Code");
      if (!codeNode.IsNull()) {
        const auto messageNode = errorNode.FirstChild("Message");
        error = Marshall(Utils::StringUtils::Trim(codeNode.GetText().c_str()),
                         messageNode.IsNull() ? std::string() : Utils::StringUtils::Trim(messageNode.GetText().c_str()));
        found = true;
      }
    }
  }
  if (!found) {
    NVX_LOGSTREAM_WARN(NVX_ERROR_MARSHALLER_LOG_TAG,
                       "Unable to generate a proper httpResponse from the response stream.   Response code: "
                           << static_cast<int>(response.GetResponseCode()));
    error = FindErrorByHttpResponseCode(response.GetResponseCode());
  }
  error.SetRequestId(requestId);
  error.SetXmlPayload(std::move(document));
  return error;
}

NVXError<CoreErrors> XmlErrorMarshaller::BuildNVXError(const std::shared_ptr<Http::HttpResponse>& httpResponse) const {
  return BuildFromResponse(httpResponse, true);
}

#if defined(NVX_CRT_HAS_CBOR)

namespace {

bool DecoderHealthy(const Crt::Cbor::CborDecoder& decoder) {
  return decoder.LastError() == 0 || decoder.LastError() == NVX_ERROR_UNKNOWN;
}

std::string Text(const Crt::ByteCursor& cursor) {
  return cursor.len == 0 ? std::string() : std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// Reads "__type" and, when asked, "message" / "Message" from the top-level map; every other value is
// skipped whole. A malformed map ends the walk with what was found so far.
void WalkTopLevelMap(Crt::Cbor::CborDecoder& decoder, std::string& type, std::string* message) {
  auto handleKey = [&](const std::string& key) {
    if (key == TYPE) {
      if (auto value = decoder.PopNextTextVal()) type = Text(*value);
    } else if (message != nullptr && (key == MESSAGE_LOWER_CASE || key == MESSAGE_CAMEL_CASE)) {
      if (auto value = decoder.PopNextTextVal()) *message = Text(*value);
    } else {
      decoder.ConsumeNextWholeDataItem();
    }
  };
  const auto first = decoder.PeekType();
  if (!first) return;
  if (*first == NVX_CBOR_TYPE_INDEF_MAP_START) {
    decoder.ConsumeNextSingleElement();
    while (DecoderHealthy(decoder)) {
      const auto next = decoder.PeekType();
      if (!next) break;
      if (*next == NVX_CBOR_TYPE_BREAK) {
        decoder.ConsumeNextSingleElement();
        break;
      }
      const auto key = decoder.PopNextTextVal();
      // A key that is no text leaves the decoder failed; stop rather than spin on it.
      if (!key) break;
      handleKey(Text(*key));
    }
  } else if (*first == NVX_CBOR_TYPE_MAP_START) {
    const auto count = decoder.PopNextMapStart();
    if (!count) return;
    for (uint64_t i = 0; i < *count && DecoderHealthy(decoder); ++i) {
      const auto key = decoder.PopNextTextVal();
      if (!key) break;
      handleKey(Text(*key));
    }
  }
}

}  // namespace

NVXError<CoreErrors> RpcV2ErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
  std::string body = ReadRest(response);
  const Utils::Cbor::CborValue value(body);
  const auto decoder = value.GetDecoder();
  NVXError<CoreErrors> error;
  const Http::HttpResponseCode code = response.GetResponseCode();
  if (!decoder || !DecoderHealthy(*decoder)) {
    NVX_LOGSTREAM_ERROR(NVX_ERROR_MARSHALLER_LOG_TAG, "Failed to parse CBOR error payload: " << static_cast<int>(code));
    error = NVXError<CoreErrors>(CoreErrors::UNKNOWN, "", "Failed to parse CBOR error payload",
                                 IsRetryableStatusCode(code));
  } else {
    NVX_LOGSTREAM_TRACE(NVX_ERROR_MARSHALLER_LOG_TAG, "CBOR error response received");
    std::string type;
    std::string message;
    WalkTopLevelMap(*decoder, type, &message);
    if (!type.empty()) {
      error = Marshall(type, message);
    } else {
      error = FindErrorByHttpResponseCode(code);
      error.SetMessage(message);
    }
    error.SetCborPayload(std::move(body));
  }
  MarshallError(error, response);
  error.SetRequestId(RequestIdOf(response));
  return error;
}

NVXError<CoreErrors> RpcV2ErrorMarshaller::BuildNVXError(const std::shared_ptr<Http::HttpResponse>& httpResponse) const {
  return BuildFromResponse(httpResponse, false);
}

void RpcV2ErrorMarshallerQueryCompatible::MarshallError(NVXError<CoreErrors>& error,
                                                        const Http::HttpResponse& response) const {
  if (error.GetExceptionName().empty()) return;
  if (ApplyQueryErrorHeader(error, response)) return;
  Rewind(response);
  const Utils::Cbor::CborValue value(ReadRest(response));
  const auto decoder = value.GetDecoder();
  if (!decoder) return;
  std::string type;
  WalkTopLevelMap(*decoder, type, nullptr);
  if (!type.empty()) ApplyNamespacedType(error, type);
}

#endif

}  // namespace Client
}  // namespace Nvx
