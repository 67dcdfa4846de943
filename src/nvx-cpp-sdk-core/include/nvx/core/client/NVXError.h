#pragma once

#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace Nvx {
namespace Client {

enum class CoreErrors : int32_t;

enum class RetryableType : int32_t { NOT_RETRYABLE = 0, RETRYABLE = 1, RETRYABLE_THROTTLING = 2 };

enum class ErrorPayloadType : int32_t { NOT_SET = 0, XML = 1, JSON = 2, CBOR = 3 };

// A failed step of the request pipeline or an error answer of a service. Every instance has the same
// fields, so an error of one kind converts to another by copying them (the type as its number).
template <typename ERROR_TYPE>
class NVXError {
 public:
  NVXError() : m_errorType(static_cast<ERROR_TYPE>(0)) {}
  NVXError(ERROR_TYPE errorType, std::string exceptionName, std::string message, bool isRetryable)
      : m_errorType(errorType),
        m_exceptionName(std::move(exceptionName)),
        m_message(std::move(message)),
        m_retryableType(isRetryable ? RetryableType::RETRYABLE : RetryableType::NOT_RETRYABLE) {}
  NVXError(ERROR_TYPE errorType, RetryableType retryableType, std::string exceptionName, std::string message)
      : m_errorType(errorType),
        m_exceptionName(std::move(exceptionName)),
        m_message(std::move(message)),
        m_retryableType(retryableType) {}
  NVXError(ERROR_TYPE errorType, bool isRetryable)
      : m_errorType(errorType), m_retryableType(isRetryable ? RetryableType::RETRYABLE : RetryableType::NOT_RETRYABLE) {}

  NVXError(const NVXError&) = default;
  NVXError(NVXError&&) noexcept = default;
  NVXError& operator=(const NVXError&) = default;
  NVXError& operator=(NVXError&&) noexcept = default;

  template <typename OTHER, typename = std::enable_if_t<!std::is_same_v<OTHER, ERROR_TYPE>>>
  NVXError(const NVXError<OTHER>& other)
      : m_errorType(static_cast<ERROR_TYPE>(static_cast<int32_t>(other.GetErrorType()))),
        m_exceptionName(other.GetExceptionName()),
        m_message(other.GetMessage()),
        m_remoteHostIpAddress(other.GetRemoteHostIpAddress()),
        m_requestId(other.GetRequestId()),
        m_responseHeaders(other.GetResponseHeaders()),
        m_responseCode(other.GetResponseCode()),
        m_errorPayloadType(other.GetErrorPayloadType()),
        m_xmlPayload(other.GetXmlPayload()),
        m_jsonPayload(other.GetJsonPayload()),
        m_cborPayload(other.GetCborPayload()),
        m_retryableType(other.GetRetryableType()) {}

  ERROR_TYPE GetErrorType() const { return m_errorType; }
  const std::string& GetExceptionName() const { return m_exceptionName; }
  void SetExceptionName(const std::string& v) { m_exceptionName = v; }
  const std::string& GetMessage() const { return m_message; }
  void SetMessage(const std::string& v) { m_message = v; }
  const std::string& GetRemoteHostIpAddress() const { return m_remoteHostIpAddress; }
  void SetRemoteHostIpAddress(const std::string& v) { m_remoteHostIpAddress = v; }
  const std::string& GetRequestId() const { return m_requestId; }
  void SetRequestId(const std::string& v) { m_requestId = v; }
  const Http::HeaderValueCollection& GetResponseHeaders() const { return m_responseHeaders; }
  void SetResponseHeaders(const Http::HeaderValueCollection& v) { m_responseHeaders = v; }
  bool ResponseHeaderExists(const std::string& name) const { return m_responseHeaders.count(name) != 0; }
  Http::HttpResponseCode GetResponseCode() const { return m_responseCode; }
  void SetResponseCode(Http::HttpResponseCode v) { m_responseCode = v; }
  RetryableType GetRetryableType() const { return m_retryableType; }
  void SetRetryableType(RetryableType v) { m_retryableType = v; }
  bool ShouldRetry() const { return m_retryableType != RetryableType::NOT_RETRYABLE; }
  bool ShouldThrottle() const { return m_retryableType == RetryableType::RETRYABLE_THROTTLING; }

  ErrorPayloadType GetErrorPayloadType() const { return m_errorPayloadType; }
  const Utils::Xml::XmlDocument& GetXmlPayload() const { return m_xmlPayload; }
  const Utils::Json::JsonValue& GetJsonPayload() const { return m_jsonPayload; }
  const std::string& GetCborPayload() const { return m_cborPayload; }
  // Written by the error marshallers.
  void SetXmlPayload(Utils::Xml::XmlDocument&& v) {
    m_xmlPayload = std::move(v);
    m_errorPayloadType = ErrorPayloadType::XML;
  }
  void SetJsonPayload(Utils::Json::JsonValue&& v) {
    m_jsonPayload = std::move(v);
    m_errorPayloadType = ErrorPayloadType::JSON;
  }
  void SetCborPayload(std::string&& v) {
    m_cborPayload = std::move(v);
    m_errorPayloadType = ErrorPayloadType::CBOR;
  }

 private:
  ERROR_TYPE m_errorType;
  std::string m_exceptionName;
  std::string m_message;
  std::string m_remoteHostIpAddress;
  std::string m_requestId;
  Http::HeaderValueCollection m_responseHeaders;
  Http::HttpResponseCode m_responseCode = Http::HttpResponseCode::REQUEST_NOT_MADE;
  ErrorPayloadType m_errorPayloadType = ErrorPayloadType::NOT_SET;
  Utils::Xml::XmlDocument m_xmlPayload;
  Utils::Json::JsonValue m_jsonPayload;
  std::string m_cborPayload;
  RetryableType m_retryableType = RetryableType::NOT_RETRYABLE;
};

template <typename T>
std::ostream& operator<<(std::ostream& s, const NVXError<T>& e) {
  s << "HTTP response code: " << static_cast<int32_t>(e.GetResponseCode()) << "\n"
    << "Resolved remote host IP address: " << e.GetRemoteHostIpAddress() << "\n"
    << "Request ID: " << e.GetRequestId() << "\n"
    << "Exception name: " << e.GetExceptionName() << "\n"
    << "Error message: " << e.GetMessage() << "\n"
    << e.GetResponseHeaders().size() << " response headers:";
  for (const auto& [name, value] : e.GetResponseHeaders()) {
    s << "\n" << name << " : " << value;
  }
  return s;
}

}  // namespace Client
}  // namespace Nvx
