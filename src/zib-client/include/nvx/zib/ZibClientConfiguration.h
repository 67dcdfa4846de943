#pragma once

#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/client/ClientConfiguration.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace Nvx {
namespace Zib {

class ZibClient;
class ZibExpressIdentityProvider;

enum class ORVANE_REGIONAL_ENDPOINT_OPTION : int32_t { NOT_SET = 0, LEGACY = 1, REGIONAL = 2 };

// The object store's client settings: the generic ones plus addressing, payload signing, the
// default region's endpoint, access points, directory-bucket sessions and the factory of each
// client's session identity provider. The object-store settings not given to a constructor come
// from the environment, then the profile.
class ZibClientConfiguration : public Client::ClientConfiguration {
 public:
  using IdentityProviderSupplier = std::function<std::shared_ptr<ZibExpressIdentityProvider>(const ZibClient&)>;

  explicit ZibClientConfiguration(const Client::ClientConfigurationInitValues& values = {});
  ZibClientConfiguration(const char* profileName, bool shouldDisableIMDS);
  ZibClientConfiguration(bool useSmartDefaults, const char* defaultMode, bool shouldDisableIMDS);
  ZibClientConfiguration(const Client::ClientConfiguration& config,
                         Client::NVXAuthV4Signer::PayloadSigningPolicy signPayloads, bool useVirtualAddressing,
                         ORVANE_REGIONAL_ENDPOINT_OPTION regionalEndpoint = ORVANE_REGIONAL_ENDPOINT_OPTION::NOT_SET);
  ZibClientConfiguration(const ZibClientConfiguration&) = default;
  ZibClientConfiguration& operator=(const ZibClientConfiguration&) = default;
  ~ZibClientConfiguration() override = default;

  bool virtualAddressing = true;
  ORVANE_REGIONAL_ENDPOINT_OPTION regionalEndpointOption = ORVANE_REGIONAL_ENDPOINT_OPTION::NOT_SET;
  bool disableMultiRegionAccessPoints = false;
  bool useUrxRegion = false;
  Client::NVXAuthV4Signer::PayloadSigningPolicy payloadSigningPolicy =
      Client::NVXAuthV4Signer::PayloadSigningPolicy::RequestDependent;
  bool disableZibExpressAuth = false;
  IdentityProviderSupplier identityProviderSupplier = DefaultIdentityProviderSupplier();

  // A new on-demand provider with its own cache of 100 identities, bound to the client.
  static IdentityProviderSupplier DefaultIdentityProviderSupplier();

 private:
  void LoadZibSpecificConfig(const std::string& profileName);
};

}  // namespace Zib
}  // namespace Nvx
