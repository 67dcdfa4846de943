#include <nvx/core/http/HttpRequest.h>

#if defined(NVX_CRT_HAS_IO)

#include <nvx/core/http/HttpTypes.h>
#include <nvx/crt/http/HttpConnection.h>

#include <sstream>

namespace Nvx {
namespace Http {

// The runtime signer works on its own message: method, encoded path with the stored query, every
// header and the body (an empty stream when there is none). This request is only read.
std::shared_ptr<Nvx::Crt::Http::HttpRequest> HttpRequest::ToCrtHttpRequest() {
  auto request = std::make_shared<Nvx::Crt::Http::HttpRequest>(Nvx::Crt::ApiAllocator());
  std::shared_ptr<std::istream> body = GetContentBody();
  if (!body) body = std::make_shared<std::stringstream>();
  request->SetBody(body);
  for (const auto& [name, value] : GetHeaders()) {
    Nvx::Crt::Http::HttpHeader header{};
    header.name = Nvx::Crt::ByteCursorFromCString(name.c_str());
    header.value = Nvx::Crt::ByteCursorFromCString(value.c_str());
    request->AddHeader(header);
  }
  const std::string path = GetUri().GetURLEncodedPath() + GetUri().GetQueryString();
  request->SetPath(Nvx::Crt::ByteCursorFromCString(path.c_str()));
  request->SetMethod(Nvx::Crt::ByteCursorFromCString(HttpMethodMapper::GetNameForHttpMethod(GetMethod())));
  return request;
}

}  // namespace Http
}  // namespace Nvx

#endif
