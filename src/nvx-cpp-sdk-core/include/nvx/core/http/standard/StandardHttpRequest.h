#pragma once

#include <nvx/core/http/HttpRequest.h>

namespace Nvx {
namespace Http {
namespace Standard {

// The SDK's request: header names kept lower-cased, values trimmed, one value per name.
class StandardHttpRequest : public HttpRequest {
 public:
  StandardHttpRequest(const URI& uri, HttpMethod method);

  HeaderValueCollection GetHeaders() const override { return m_headerMap; }
  const std::string& GetHeaderValue(const char* headerName) const override;
  void SetHeaderValue(const char* headerName, const std::string& headerValue) override;
  void SetHeaderValue(const std::string& headerName, const std::string& headerValue) override;
  void DeleteHeader(const char* headerName) override;
  void AddContentBody(const std::shared_ptr<Nvx::IOStream>& strContext) override { m_bodyStream = strContext; }
  const std::shared_ptr<Nvx::IOStream>& GetContentBody() const override { return m_bodyStream; }
  bool HasHeader(const char* name) const override;
  int64_t GetSize() const override;
  const Nvx::IOStreamFactory& GetResponseStreamFactory() const override { return m_responseStreamFactory; }
  void SetResponseStreamFactory(const Nvx::IOStreamFactory& factory) override { m_responseStreamFactory = factory; }

 private:
  HeaderValueCollection m_headerMap;
  std::shared_ptr<Nvx::IOStream> m_bodyStream;
  Nvx::IOStreamFactory m_responseStreamFactory;
};

}  // namespace Standard
}  // namespace Http
}  // namespace Nvx
