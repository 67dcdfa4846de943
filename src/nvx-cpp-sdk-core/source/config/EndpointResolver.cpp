#include <nvx/core/config/EndpointResolver.h>

#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Config {

namespace {

constexpr char kEndpointResolverTag[] = "EndpointResolver";
constexpr char kGlobalVariable[] = "NVX_ENDPOINT_URL";

bool IsTrue(const std::string& value) { return !value.empty() && Utils::StringUtils::ConvertToBool(value.c_str()); }

}  // namespace

std::string EndpointResolver::ToEnvSuffix(const std::string& serviceId) {
  std::string suffix = Utils::StringUtils::ToUpper(serviceId.c_str());
  for (char& c : suffix) {
    if (c == ' ' || c == '-') c = '_';
  }
  return suffix;
}

std::string EndpointResolver::EndpointSource(const std::string& serviceId, const std::string& profileName) {
  const std::string suffix = ToEnvSuffix(serviceId);
  if (IsTrue(Environment::GetEnv("NVX_IGNORE_CONFIGURED_ENDPOINT_URLS"))) {
    NVX_LOGSTREAM_DEBUG(kEndpointResolverTag, "Configured endpoints ignored due to NVX_IGNORE_CONFIGURED_ENDPOINT_URLS=true");
    return {};
  }
  const bool profileAvailable = !profileName.empty() && HasCachedConfigProfile(profileName);
  const Profile profile = profileAvailable ? GetCachedConfigProfile(profileName) : Profile();
  if (profileAvailable) {
    const auto& pairs = profile.GetAllKeyValPairs();
    const auto ignore = pairs.find("ignore_configured_endpoint_urls");
    if (ignore != pairs.end() && IsTrue(ignore->second)) {
      NVX_LOGSTREAM_DEBUG(kEndpointResolverTag, "Configured endpoints ignored due to ignore_configured_endpoint_urls=true in profile: "
                                    << profileName);
      return {};
    }
  }
  const std::string serviceVariable = std::string(kGlobalVariable) + "_" + suffix;
  std::string url = Environment::GetEnv(serviceVariable.c_str());
  if (!url.empty()) {
    NVX_LOGSTREAM_DEBUG(kEndpointResolverTag, "Resolved configured endpoint from service-specific environment variable "
                                  << serviceVariable << " with URL: " << url);
    return url;
  }
  url = Environment::GetEnv(kGlobalVariable);
  if (!url.empty()) {
    NVX_LOGSTREAM_DEBUG(kEndpointResolverTag, "Resolved configured endpoint from global environment variable " << kGlobalVariable
                                                                                             << " with URL: " << url);
    return url;
  }
  if (!profileAvailable) {
    NVX_LOGSTREAM_DEBUG(kEndpointResolverTag, "No configured endpoint found - no profile available or profile not cached");
    return {};
  }
  const auto& endpoints = profile.GetServices().GetEndpoints();
  const auto service = endpoints.find(suffix);
  if (service != endpoints.end() && !service->second.empty()) {
    NVX_LOGSTREAM_DEBUG(kEndpointResolverTag, "Resolved configured endpoint from service-specific profile setting for service "
                                  << suffix << " in profile " << profileName << " with URL: " << service->second);
    return service->second;
  }
  if (!profile.GetGlobalEndpointUrl().empty()) {
    NVX_LOGSTREAM_DEBUG(kEndpointResolverTag, "Resolved configured endpoint from global profile setting in profile "
                                  << profileName << " with URL: " << profile.GetGlobalEndpointUrl());
    return profile.GetGlobalEndpointUrl();
  }
  NVX_LOGSTREAM_DEBUG(kEndpointResolverTag, "No configured endpoint found for service: " << serviceId);
  return {};
}

}  // namespace Config
}  // namespace Nvx
