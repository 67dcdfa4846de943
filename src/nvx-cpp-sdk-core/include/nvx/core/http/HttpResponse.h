/*
 * Represents the answer to one request: the base class holds the status code, the link to the
 * request and any client-side error, while a subclass holds headers and body stream. The content
 * type has no field of its own and goes through the header methods. A failure on the client side
 * is kept apart from the HTTP status, so callers need to look at both.
 */
#pragma once

#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <memory>
#include <string>
#include <utility>

namespace Nvx {
namespace Http {

// What came back for one request; keeps the request alive.
class HttpResponse {
 public:
  explicit HttpResponse(const std::shared_ptr<const HttpRequest>& originatingRequest)
      : m_httpRequest(originatingRequest) {}
  virtual ~HttpResponse() = default;

  // Dereferences the stored pointer, so it must not be null; GetOriginatingRequestPtr allows a
  // check first.
  virtual const HttpRequest& GetOriginatingRequest() const { return *m_httpRequest; }
  virtual void SetOriginatingRequest(const std::shared_ptr<const HttpRequest>& request) { m_httpRequest = request; }
  virtual HeaderValueCollection GetHeaders() const = 0;
  virtual bool HasHeader(const char* headerName) const = 0;
  virtual const std::string& GetHeader(const std::string& headerName) const = 0;
  virtual HttpResponseCode GetResponseCode() const { return m_responseCode; }
  virtual void SetResponseCode(HttpResponseCode code) { m_responseCode = code; }
  virtual const std::string& GetContentType() const { return GetHeader(CONTENT_TYPE_HEADER); }
  virtual Nvx::IOStream& GetResponseBody() const = 0;
  virtual Utils::Stream::ResponseStream&& SwapResponseStreamOwnership() = 0;
  virtual void AddHeader(const std::string& headerName, const std::string& headerValue) = 0;
  // Falls back to the copying overload, so a subclass need only implement that one; override this
  // to move the value instead. The cast spells out the const overload, so the method does not call
  // itself.
  virtual void AddHeader(const std::string& headerName, std::string&& headerValue) {
    AddHeader(headerName, static_cast<const std::string&>(headerValue));
  }
  virtual void SetContentType(const std::string& contentType) { AddHeader(CONTENT_TYPE_HEADER, contentType); }

  const std::shared_ptr<const HttpRequest>& GetOriginatingRequestPtr() const { return m_httpRequest; }
  bool HasClientError() const { return m_hasClientError; }
  // Also marks the response as failed on the client side.
  void SetClientErrorType(int32_t errorType) {
    // No method clears this flag again, so a marked response stays marked.
    m_hasClientError = true;
    m_clientErrorType = errorType;
  }
  int32_t GetClientErrorType() const { return m_clientErrorType; }
  void SetClientErrorMessage(const std::string& message) { m_clientErrorMessage = message; }
  const std::string& GetClientErrorMessage() const { return m_clientErrorMessage; }

 private:
  std::shared_ptr<const HttpRequest> m_httpRequest;
  HttpResponseCode m_responseCode = HttpResponseCode::REQUEST_NOT_MADE;
  bool m_hasClientError = false;
  // Holds -1 until a type is set; HasClientError is the test for failure, as SetClientErrorType
  // accepts any number, -1 included.
  int32_t m_clientErrorType = -1;
  std::string m_clientErrorMessage;
};

}  // namespace Http
}  // namespace Nvx
