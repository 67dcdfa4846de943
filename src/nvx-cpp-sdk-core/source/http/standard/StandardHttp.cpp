#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <string>

namespace Nvx {
namespace Http {

#if !defined(NVX_CRT_HAS_IO)
// Without the runtime's HTTP layer there is no runtime request to build (see crt-bridge/CrtHttpRequest.cpp).
std::shared_ptr<Nvx::Crt::Http::HttpRequest> HttpRequest::ToCrtHttpRequest() { return nullptr; }
#endif

namespace Standard {
namespace {

std::string Lower(const std::string& name) { return Utils::StringUtils::ToLower(name.c_str()); }

// Looked up when a caller asks for a header that is not there; never modified.
const std::string& MissingHeader(const char* tag, const std::string& name) {
  NVX_LOGSTREAM(Utils::Logging::LogLevel::Error, tag, "Requested a header value for a missing header key: " << name);
  static const std::string empty;
  return empty;
}

}  // namespace

StandardHttpRequest::StandardHttpRequest(const URI& uri, HttpMethod method) : HttpRequest(uri, method) {
  const URI& stored = GetUri();
  const uint16_t port = stored.GetPort();
  const Scheme scheme = stored.GetScheme();
  if ((port == 80 && scheme == Scheme::HTTP) || (port == 443 && scheme == Scheme::HTTPS)) {
    SetHeaderValue(HOST_HEADER, stored.GetAuthority());
  } else {
    SetHeaderValue(HOST_HEADER, stored.GetAuthority() + ":" + std::to_string(port));
  }
}

const std::string& StandardHttpRequest::GetHeaderValue(const char* headerName) const {
  const std::string name = headerName == nullptr ? std::string() : std::string(headerName);
  auto it = m_headerMap.find(Lower(name));
  if (it == m_headerMap.end()) return MissingHeader("StandardHttpRequest", name);
  return it->second;
}

void StandardHttpRequest::SetHeaderValue(const char* headerName, const std::string& headerValue) {
  SetHeaderValue(std::string(headerName == nullptr ? "" : headerName), headerValue);
}

void StandardHttpRequest::SetHeaderValue(const std::string& headerName, const std::string& headerValue) {
  m_headerMap[Lower(headerName)] = Utils::StringUtils::Trim(headerValue.c_str());
}

void StandardHttpRequest::DeleteHeader(const char* headerName) {
  m_headerMap.erase(Lower(headerName == nullptr ? "" : headerName));
}

bool StandardHttpRequest::HasHeader(const char* name) const {
  return m_headerMap.count(Lower(name == nullptr ? "" : name)) != 0;
}

int64_t StandardHttpRequest::GetSize() const {
  int64_t size = 0;
  for (const auto& [name, value] : m_headerMap) {
    size += static_cast<int64_t>(name.size() + value.size());
  }
  return size;
}

StandardHttpResponse::StandardHttpResponse(const std::shared_ptr<const HttpRequest>& originatingRequest)
    : HttpResponse(originatingRequest), m_bodyStream(originatingRequest->GetResponseStreamFactory()) {}

bool StandardHttpResponse::HasHeader(const char* headerName) const {
  return m_headerMap.count(Lower(headerName == nullptr ? "" : headerName)) != 0;
}

const std::string& StandardHttpResponse::GetHeader(const std::string& headerName) const {
  auto it = m_headerMap.find(Lower(headerName));
  if (it == m_headerMap.end()) return MissingHeader("StandardHttpResponse", headerName);
  return it->second;
}

void StandardHttpResponse::AddHeader(const std::string& headerName, const std::string& headerValue) {
  m_headerMap[Lower(headerName)] = headerValue;
}

void StandardHttpResponse::AddHeader(const std::string& headerName, std::string&& headerValue) {
  m_headerMap.emplace(Lower(headerName), std::move(headerValue));
}

}  // namespace Standard
}  // namespace Http
}  // namespace Nvx
