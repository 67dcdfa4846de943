#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/endpoint/internal/EndpointAttributes.h>
#include <nvx/core/http/URI.h>
#include <nvx/crt/Optional.h>

#include <string>
#include <unordered_map>

namespace Nvx {
namespace Endpoint {

// A resolved endpoint: where a request goes, the headers it adds, and how it is signed.
class NVXEndpoint {
 public:
  using HeadersMap = std::unordered_map<std::string, std::string>;

  NVXEndpoint() = default;
  virtual ~NVXEndpoint() = default;

  std::string GetURL() const { return m_uri.GetURIString(true); }
  void SetURL(const std::string& url) { m_uri = url; }
  const Http::URI& GetURI() const { return m_uri; }
  void SetURI(const Http::URI& uri) { m_uri = uri; }
  void SetQueryString(const std::string& queryString) { m_uri.SetQueryString(queryString); }
  // Puts the prefix before the host unless it is already there; an error when the result is no
  // valid host name (the URI then stays as it was).
  Crt::Optional<Client::NVXError<Client::CoreErrors>> AddPrefixIfMissing(const std::string& prefix);

  Crt::Optional<Internal::Endpoint::EndpointAttributes>& AccessAttributes() { return m_attributes; }
  const Crt::Optional<Internal::Endpoint::EndpointAttributes>& GetAttributes() const { return m_attributes; }
  void SetAttributes(Internal::Endpoint::EndpointAttributes&& attributes) { m_attributes = std::move(attributes); }

  const HeadersMap& GetHeaders() const { return m_headers; }
  void SetHeaders(HeadersMap headers) { m_headers = std::move(headers); }

 private:
  Http::URI m_uri;
  Crt::Optional<Internal::Endpoint::EndpointAttributes> m_attributes;
  HeadersMap m_headers;
};

// Whether the text ends with the suffix, byte for byte; an empty suffix always matches.
bool StringEndsWith(const std::string& text, const std::string& suffix);

}  // namespace Endpoint
}  // namespace Nvx
