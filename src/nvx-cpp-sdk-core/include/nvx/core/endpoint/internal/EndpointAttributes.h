#pragma once

#include <nvx/crt/Optional.h>

#include <string>

namespace Nvx {
namespace Internal {
namespace Endpoint {

// How a request to a resolved endpoint is signed: the SDK signer's name and the signing overrides.
class EndpointAuthScheme {
 public:
  virtual ~EndpointAuthScheme() = default;

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }
  const Crt::Optional<std::string>& GetSigningName() const { return m_signingName; }
  void SetSigningName(const std::string& value) { m_signingName = value; }
  const Crt::Optional<std::string>& GetSigningRegion() const { return m_signingRegion; }
  void SetSigningRegion(const std::string& value) { m_signingRegion = value; }
  const Crt::Optional<std::string>& GetSigningRegionSet() const { return m_signingRegionSet; }
  void SetSigningRegionSet(const std::string& value) { m_signingRegionSet = value; }
  const Crt::Optional<bool>& GetDisableDoubleEncoding() const { return m_disableDoubleEncoding; }
  void SetDisableDoubleEncoding(bool value) { m_disableDoubleEncoding = value; }

 private:
  std::string m_name;
  Crt::Optional<std::string> m_signingName;
  Crt::Optional<std::string> m_signingRegion;
  Crt::Optional<std::string> m_signingRegionSet;
  Crt::Optional<bool> m_disableDoubleEncoding;
};

// What the rules said about an endpoint beyond its URL and headers.
class EndpointAttributes {
 public:
  // Malformed properties give empty attributes (logged); unknown members are logged and skipped.
  static EndpointAttributes BuildEndpointAttributesFromJson(const std::string& json);

  EndpointAuthScheme authScheme;
  std::string backend;
  bool useZibExpressSessionAuth = false;
};

}  // namespace Endpoint
}  // namespace Internal
}  // namespace Nvx
