#pragma once

#include <nvx/core/client/ClientConfiguration.h>

#include <string>

namespace Nvx {
namespace Config {
namespace Defaults {

// Resolves the defaults mode (the given one, else NVX_DEFAULTS_MODE, else the default profile's
// "defaults_mode") and applies its preset. metadataClientObtained and metadataRegion tell whether
// the record's construction already asked the instance-metadata service, and what it answered.
void SetSmartDefaultsConfigurationParameters(Client::ClientConfiguration& clientConfig, const std::string& defaultMode,
                                             bool metadataClientObtained, const std::string& metadataRegion);

// One of "legacy", "standard", "in-region", "cross-region", "mobile".
std::string ResolveDefaultModeName(const Client::ClientConfiguration& clientConfig, std::string defaultMode,
                                   const std::string& defaultModeFromProfile, bool metadataClientObtained,
                                   std::string metadataRegion);
// "in-region" when the region the program runs in equals the record's, "cross-region" when it
// differs, "standard" when either is unknown.
std::string ResolveAutoClientConfiguration(const Client::ClientConfiguration& clientConfig,
                                           const std::string& metadataRegion);

// The presets; they differ only in connectTimeoutMs.
void SetLegacyClientConfiguration(Client::ClientConfiguration& clientConfig);
void SetStandardClientConfiguration(Client::ClientConfiguration& clientConfig);
void SetInRegionClientConfiguration(Client::ClientConfiguration& clientConfig);
void SetCrossRegionClientConfiguration(Client::ClientConfiguration& clientConfig);
void SetMobileClientConfiguration(Client::ClientConfiguration& clientConfig);

// Nothing selects the mobile preset on its own.
bool isMobile();

}  // namespace Defaults
}  // namespace Config
}  // namespace Nvx
