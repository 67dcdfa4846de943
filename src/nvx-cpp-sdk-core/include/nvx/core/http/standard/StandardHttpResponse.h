#pragma once

#include <nvx/core/http/HttpResponse.h>

namespace Nvx {
namespace Http {
namespace Standard {

// The SDK's response; its body stream is made by the request's stream factory at construction.
class StandardHttpResponse : public HttpResponse {
 public:
  explicit StandardHttpResponse(const std::shared_ptr<const HttpRequest>& originatingRequest);

  HeaderValueCollection GetHeaders() const override { return m_headerMap; }
  bool HasHeader(const char* headerName) const override;
  const std::string& GetHeader(const std::string& headerName) const override;
  Nvx::IOStream& GetResponseBody() const override { return m_bodyStream.GetUnderlyingStream(); }
  Utils::Stream::ResponseStream&& SwapResponseStreamOwnership() override { return std::move(m_bodyStream); }
  // Replaces an existing value.
  void AddHeader(const std::string& headerName, const std::string& headerValue) override;
  // Keeps an existing value.
  void AddHeader(const std::string& headerName, std::string&& headerValue) override;

 private:
  HeaderValueCollection m_headerMap;
  Utils::Stream::ResponseStream m_bodyStream;
};

}  // namespace Standard
}  // namespace Http
}  // namespace Nvx
