#pragma once

#include <nvx/core/http/HttpTypes.h>

#include <utility>

namespace Nvx {

// The successful answer of a call: its payload, the response headers and the HTTP status.
template <typename PAYLOAD_TYPE>
class NorvexWebServiceResult {
 public:
  NorvexWebServiceResult() : m_responseCode(Http::HttpResponseCode::REQUEST_NOT_MADE) {}
  // Built from payload and headers alone the status is 200.
  NorvexWebServiceResult(PAYLOAD_TYPE payload, Http::HeaderValueCollection headers)
      : m_payload(std::move(payload)), m_responseHeaders(std::move(headers)), m_responseCode(Http::HttpResponseCode::OK) {}
  NorvexWebServiceResult(PAYLOAD_TYPE payload, Http::HeaderValueCollection headers, Http::HttpResponseCode responseCode)
      : m_payload(std::move(payload)), m_responseHeaders(std::move(headers)), m_responseCode(responseCode) {}

  const PAYLOAD_TYPE& GetPayload() const { return m_payload; }
  PAYLOAD_TYPE& GetPayload() { return m_payload; }
  const Http::HeaderValueCollection& GetHeaderValueCollection() const { return m_responseHeaders; }
  Http::HttpResponseCode GetResponseCode() const { return m_responseCode; }

 private:
  PAYLOAD_TYPE m_payload;
  Http::HeaderValueCollection m_responseHeaders;
  Http::HttpResponseCode m_responseCode;
};

}  // namespace Nvx
