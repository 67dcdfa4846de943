/*
 * Chooses a named set of client defaults and applies it to a configuration. The mode name comes
 * from the caller, then the environment, then the cached config profile, and "auto" is turned into
 * a concrete name by comparing regions. SetSmartDefaultsConfigurationParameters then finds that
 * name in kPresets and calls its function. The profile value is read through the config cache, so
 * the cache has to be set up beforehand for it to count.
 */
#include <nvx/core/config/defaults/ClientConfigurationDefaults.h>

#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/internal/Cx9MetadataClient.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Config {
namespace Defaults {

namespace {

constexpr char kTag[] = "ClientConfigurationDefaults";

using Preset = void (*)(Client::ClientConfiguration&);

struct NamedPreset {
  const char* name;
  Preset apply;
};

// Serves both to validate a mode name and to find its function, so a new preset needs one row
// here. Names have to be lower case, because the requested mode is lowered before the comparison.
// "auto" has no row, since it is resolved to one of these names first.
const NamedPreset kPresets[] = {{"legacy", SetLegacyClientConfiguration},
                                {"standard", SetStandardClientConfiguration},
                                {"in-region", SetInRegionClientConfiguration},
                                {"cross-region", SetCrossRegionClientConfiguration},
                                {"mobile", SetMobileClientConfiguration}};

std::string Lower(const std::string& text) { return Utils::StringUtils::ToLower(text.c_str()); }

}  // namespace

void SetSmartDefaultsConfigurationParameters(Client::ClientConfiguration& clientConfig, const std::string& defaultMode,
                                             bool metadataClientObtained, const std::string& metadataRegion) {
  const std::string profileMode = GetCachedConfigValue("defaults_mode");
  const std::string mode =
      ResolveDefaultModeName(clientConfig, defaultMode, profileMode, metadataClientObtained, metadataRegion);
  for (const auto& preset : kPresets) {
    if (mode == preset.name) {
      preset.apply(clientConfig);
      return;
    }
  }
}

std::string ResolveDefaultModeName(const Client::ClientConfiguration& clientConfig, std::string defaultMode,
                                   const std::string& defaultModeFromProfile, bool metadataClientObtained,
                                   std::string metadataRegion) {
  // The first non-empty source wins: argument, environment, profile. The parameter is taken by
  // value so that it can be overwritten along the way.
  if (defaultMode.empty()) defaultMode = Environment::GetEnv("NVX_DEFAULTS_MODE");
  if (defaultMode.empty()) defaultMode = defaultModeFromProfile;
  if (Lower(defaultMode) == "auto") {
    // Asks the metadata client for a region unless the caller has already done so or the
    // environment disables it. In those cases the region passed in is used as it is.
    if (!metadataClientObtained && Lower(Environment::GetEnv("NVX_CX9_METADATA_DISABLED")) != "true") {
      if (auto client = Internal::GetCx9MetadataClient()) metadataRegion = client->GetCurrentRegion();
    }
    return ResolveAutoClientConfiguration(clientConfig, metadataRegion);
  }
  // Having no mode set is normal and gives the legacy preset without the warning below.
  if (defaultMode.empty()) return "legacy";
  const std::string lowered = Lower(defaultMode);
  for (const auto& preset : kPresets) {
    if (lowered == preset.name) return lowered;
  }
  NVX_LOGSTREAM_WARN(kTag, "User specified client configuration: [" << lowered
                                                                    << "] is not found, will use the SDK default legacy one.");
  return "legacy";
}

// With NVX_EXECUTION_ENV set and NVX_REGION at "r1", a client for "r1" gets "in-region" and one
// for "r2" gets "cross-region". If either region is unknown the answer is "standard".
std::string ResolveAutoClientConfiguration(const Client::ClientConfiguration& clientConfig,
                                           const std::string& metadataRegion) {
  std::string currentRegion;
  // The region variables count only inside a declared execution environment; otherwise the
  // metadata region alone decides.
  if (!Environment::GetEnv("NVX_EXECUTION_ENV").empty()) {
    currentRegion = Environment::GetEnv("NVX_REGION");
    if (currentRegion.empty()) currentRegion = Environment::GetEnv("NVX_DEFAULT_REGION");
  }
  if (currentRegion.empty()) currentRegion = metadataRegion;
  if (!currentRegion.empty() && !clientConfig.region.empty()) {
    return currentRegion == clientConfig.region ? "in-region" : "cross-region";
  }
  return "standard";
}

// Leaves the configuration as the caller built it, so falling back to legacy changes nothing.
void SetLegacyClientConfiguration(Client::ClientConfiguration& clientConfig) { (void)clientConfig; }

void SetStandardClientConfiguration(Client::ClientConfiguration& clientConfig) { clientConfig.connectTimeoutMs = 3100; }

void SetInRegionClientConfiguration(Client::ClientConfiguration& clientConfig) { clientConfig.connectTimeoutMs = 1100; }

void SetCrossRegionClientConfiguration(Client::ClientConfiguration& clientConfig) {
  clientConfig.connectTimeoutMs = 3100;
}

// Reached only when the mode is named explicitly, as the automatic resolution does not return
// "mobile".
void SetMobileClientConfiguration(Client::ClientConfiguration& clientConfig) { clientConfig.connectTimeoutMs = 30000; }

bool isMobile() { return false; }

}  // namespace Defaults
}  // namespace Config
}  // namespace Nvx
