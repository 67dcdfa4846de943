/*
 * Adds the object-store settings to the general client configuration and fills them from
 * environment variables or the profile. The constructors all finish with the same load step, which
 * must come after the base and member initialisers because it uses the profile name and looks at
 * values already set. A regional endpoint option chosen in code is kept, while the on/off switches
 * can be turned on by the load but not off.
 */
#include <nvx/zib/ZibClientConfiguration.h>

#include <nvx/zib/ZibExpressIdentity.h>

namespace Nvx {
namespace Zib {

ZibClientConfiguration::ZibClientConfiguration(const Client::ClientConfigurationInitValues& values)
    : Client::ClientConfiguration(values) {
  LoadZibSpecificConfig(profileName);
}

ZibClientConfiguration::ZibClientConfiguration(const char* profile, bool shouldDisableIMDS)
    : Client::ClientConfiguration(profile, shouldDisableIMDS) {
  // A null profile falls back to the name the base class settled on; building a std::string from
  // null would be undefined behaviour.
  LoadZibSpecificConfig(profile != nullptr ? std::string(profile) : profileName);
}

ZibClientConfiguration::ZibClientConfiguration(bool useSmartDefaults, const char* defaultMode, bool shouldDisableIMDS)
    : Client::ClientConfiguration(useSmartDefaults, defaultMode, shouldDisableIMDS) {
  LoadZibSpecificConfig(profileName);
}

// A regionalEndpoint of NOT_SET leaves the choice to the load step. The addressing and payload
// signing arguments are not touched by it.
ZibClientConfiguration::ZibClientConfiguration(const Client::ClientConfiguration& config,
                                               Client::NVXAuthV4Signer::PayloadSigningPolicy signPayloads,
                                               bool useVirtualAddressing,
                                               ORVANE_REGIONAL_ENDPOINT_OPTION regionalEndpoint)
    : Client::ClientConfiguration(config),
      virtualAddressing(useVirtualAddressing),
      regionalEndpointOption(regionalEndpoint),
      payloadSigningPolicy(signPayloads) {
  LoadZibSpecificConfig(profileName);
}

ZibClientConfiguration::IdentityProviderSupplier ZibClientConfiguration::DefaultIdentityProviderSupplier() {
  // The client calls this from its own constructor, before its signers and endpoint provider are
  // set, so a supplier may store the reference but must not send requests through it yet.
  return [](const ZibClient& client) -> std::shared_ptr<ZibExpressIdentityProvider> {
    return std::make_shared<DefaultZibExpressIdentityProvider>(client);
  };
}

void ZibClientConfiguration::LoadZibSpecificConfig(const std::string& profile) {
  const std::vector<std::string> booleans{"true", "false"};
  if (regionalEndpointOption == ORVANE_REGIONAL_ENDPOINT_OPTION::NOT_SET) {
    const std::string option = LoadConfigFromEnvOrProfile("NVX_ZIB_ORVANE_REGIONAL_ENDPOINT", profile,
                                                          "zib_orvane_regional_endpoint", {"legacy", "regional"},
                                                          "regional");
    // Without a setting the option is "regional", so NOT_SET does not survive the load.
    regionalEndpointOption =
        option == "legacy" ? ORVANE_REGIONAL_ENDPOINT_OPTION::LEGACY : ORVANE_REGIONAL_ENDPOINT_OPTION::REGIONAL;
  }
  // Acts on "true" alone: a configured "false" leaves a switch that is already on as it was. The
  // two switches below follow the same rule.
  if (LoadConfigFromEnvOrProfile("NVX_ZIB_DISABLE_MULTIREGION_ACCESS_POINTS", profile,
                                 "zib_disable_multiregion_access_points", booleans, "false") == "true") {
    disableMultiRegionAccessPoints = true;
  }
  if (LoadConfigFromEnvOrProfile("NVX_ZIB_DISABLE_ZIB_EXPRESS_AUTH", profile, "zib_disable_zib_express_auth",
                                 booleans, "false") == "true") {
    disableZibExpressAuth = true;
  }
  if (LoadConfigFromEnvOrProfile("NVX_ZIB_USE_URX_REGION", profile, "zib_use_urx_region", booleans, "false") ==
      "true") {
    useUrxRegion = true;
  }
}

}  // namespace Zib
}  // namespace Nvx
