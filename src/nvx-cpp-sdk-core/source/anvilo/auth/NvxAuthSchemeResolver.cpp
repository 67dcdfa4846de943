#include <anvilo/auth/NvxAuthSchemeResolver.h>

#include <nvx/core/utils/StringUtils.h>

#include <cstring>

namespace anvilo {

const char SIGV4_PREFERENCE[] = "sigv4";
const char SIGV4A_PREFERENCE[] = "sigv4a";
const char BEARER_PREFERENCE[] = "bearer";
const char NO_AUTH_PREFERENCE[] = "noauth";

const std::pair<const char*, const char*> AUTH_SCHEME_NAME_TO_ID[4] = {
    {SIGV4_PREFERENCE, "nvx.auth#sigv4"},
    {SIGV4A_PREFERENCE, "nvx.auth#sigv4a"},
    {BEARER_PREFERENCE, "anvilo.api#HTTPBearerAuth"},
    {NO_AUTH_PREFERENCE, "anvilo.api#noAuth"},
};

std::vector<AuthSchemeOption> FilterAuthSchemeOptionsByPreferences(const std::vector<AuthSchemeOption>& options,
                                                                   const std::vector<std::string>& preferences) {
  if (preferences.empty()) return options;
  std::vector<AuthSchemeOption> result;
  for (const auto& preference : preferences) {
    const std::string name = Nvx::Utils::StringUtils::ToLower(preference.c_str());
    const char* schemeId = nullptr;
    for (const auto& [preferenceName, id] : AUTH_SCHEME_NAME_TO_ID) {
      if (name == preferenceName) {
        schemeId = id;
        break;
      }
    }
    if (schemeId == nullptr) continue;
    for (const auto& option : options) {
      if (option.schemeId() != nullptr && std::strcmp(option.schemeId(), schemeId) == 0) {
        result.push_back(option);
        break;
      }
    }
  }
  return result.empty() ? options : result;
}

}  // namespace anvilo
