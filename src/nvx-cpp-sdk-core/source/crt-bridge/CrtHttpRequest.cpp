#include <nvx/core/http/HttpRequest.h>

#if defined(NVX_CRT_HAS_IO)

#include <nvx/core/http/HttpTypes.h>
#include <nvx/crt/http/HttpConnection.h>

#include <sstream>

namespace Nvx {
namespace Http {

// The runtime signer works on its own message: method, encoded path with the stored query, every
// header and the body (an empty stream when there is none). This request is only read. A message
// the runtime could not complete (a header, the path or the body it had no memory for) is none:
// it would be signed without that part; the runtime's last error says why.
std::shared_ptr<Nvx::Crt::Http::HttpRequest> HttpRequest::ToCrtHttpRequest() {
  auto request = std::make_shared<Nvx::Crt::Http::HttpRequest>(Nvx::Crt::ApiAllocator());
  if (!*request) return nullptr;
  std::shared_ptr<std::istream> body = GetContentBody();
  if (!body) body = std::make_shared<std::stringstream>();
  if (!request->SetBody(body)) return nullptr;
  for (const auto& [name, value] : GetHeaders()) {
    Nvx::Crt::Http::HttpHeader header{};
    header.name = Nvx::Crt::ByteCursorFromCString(name.c_str());
    header.value = Nvx::Crt::ByteCursorFromCString(value.c_str());
    if (!request->AddHeader(header)) return nullptr;
  }
  const std::string path = GetUri().GetURLEncodedPath() + GetUri().GetQueryString();
  if (!request->SetPath(Nvx::Crt::ByteCursorFromCString(path.c_str())) ||
      !request->SetMethod(Nvx::Crt::ByteCursorFromCString(HttpMethodMapper::GetNameForHttpMethod(GetMethod())))) {
    return nullptr;
  }
  return request;
}

}  // namespace Http
}  // namespace Nvx

#endif
