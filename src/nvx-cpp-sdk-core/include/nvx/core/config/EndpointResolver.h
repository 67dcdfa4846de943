#pragma once

#include <string>

namespace Nvx {
namespace Config {

// The endpoint URL a user configured for a service outside the program, through the environment
// or the shared config file.
class EndpointResolver {
 public:
  // The configured URL for the service, or empty when none is configured or configured endpoints are
  // switched off. Precedence: NVX_IGNORE_CONFIGURED_ENDPOINT_URLS, the profile's
  // "ignore_configured_endpoint_urls", NVX_ENDPOINT_URL_<SUFFIX>, NVX_ENDPOINT_URL, the profile's
  // services section, the profile's "endpoint_url".
  static std::string EndpointSource(const std::string& serviceId, const std::string& profileName);
  // The service id upper-cased, blanks and hyphens made underscores.
  static std::string ToEnvSuffix(const std::string& serviceId);
};

}  // namespace Config
}  // namespace Nvx
