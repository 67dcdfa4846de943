#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Client {

std::string ClientConfiguration::LoadConfigFromEnvOrProfileCaseSensitive(
    const std::string& envKey, const std::string& profile, const std::string& profileProperty,
    const std::vector<std::string>& allowedValues, const std::string& defaultValue,
    const std::function<std::string(const char*)>& transform) {
  std::string value = Environment::GetEnv(envKey.c_str());
  if (value.empty()) {
    value = Config::GetCachedConfigValue(profile, profileProperty);
  }
  if (transform) {
    value = transform(value.c_str());
  }
  if (value.empty()) {
    return defaultValue;
  }
  if (allowedValues.empty()) {
    return value;
  }
  for (const auto& allowed : allowedValues) {
    if (value == allowed) {
      return value;
    }
  }
  std::string expected = "[";
  for (const auto& allowed : allowedValues) {
    expected += allowed + ";";
  }
  expected += "]";
  NVX_LOGSTREAM_WARN("ClientConfiguration", "Unrecognised value for " << envKey << ": " << value
                                                << ". Using default instead: " << defaultValue
                                                << ". Expected empty or one of: " << expected);
  return defaultValue;
}

std::string ClientConfiguration::LoadConfigFromEnvOrProfile(const std::string& envKey, const std::string& profile,
                                                            const std::string& profileProperty,
                                                            const std::vector<std::string>& allowedValues,
                                                            const std::string& defaultValue) {
  return LoadConfigFromEnvOrProfileCaseSensitive(envKey, profile, profileProperty, allowedValues, defaultValue,
                                                 [](const char* text) { return Utils::StringUtils::ToLower(text); });
}

}  // namespace Client
}  // namespace Nvx
