/*
 * Provides a suffix test and puts a host prefix on an endpoint's authority.
 */
#include <nvx/core/endpoint/NVXEndpoint.h>

#include <nvx/core/utils/UUID.h>

namespace Nvx {
namespace Endpoint {

bool StringEndsWith(const std::string& text, const std::string& suffix) {
  // The size check must come first, or the unsigned subtraction would wrap for a short text.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Crt::Optional<Client::NVXError<Client::CoreErrors>> NVXEndpoint::AddPrefixIfMissing(const std::string& prefix) {
  const std::string& host = m_uri.GetAuthority();
  if (prefix.empty() || host.rfind(prefix, 0) == 0) return {};
  const std::string prefixed = prefix + host;
  // The combined name is checked before the URI is touched, so a failure leaves it unchanged. An
  // empty result means success.
  if (!Utils::IsValidHost(prefixed)) {
    return Client::NVXError<Client::CoreErrors>(
        Client::CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "",
        "Failed to add host prefix, resulting uri is an invalid hostname: " + prefixed, false);
  }
  m_uri.SetAuthority(prefixed);
  return {};
}

}  // namespace Endpoint
}  // namespace Nvx
