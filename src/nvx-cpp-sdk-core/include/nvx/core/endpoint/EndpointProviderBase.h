#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/GenericClientConfiguration.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/endpoint/EndpointParameter.h>
#include <nvx/core/endpoint/EndpointParameters.h>
#include <nvx/core/endpoint/NVXEndpoint.h>
#include <nvx/core/utils/Outcome.h>

#include <string>

namespace Nvx {
namespace Endpoint {

using ResolveEndpointOutcome = Utils::Outcome<NVXEndpoint, Client::NVXError<Client::CoreErrors>>;

// What a service client asks for the endpoint of each request. Configured while the client is built,
// then only resolved with, from any thread.
template <typename ClientConfigurationT = Client::GenericClientConfiguration,
          typename BuiltInParametersT = BuiltInParameters,
          typename ClientContextParametersT = ClientContextParameters>
class EndpointProviderBase {
 public:
  using ClientConfigurationType = ClientConfigurationT;
  using BuiltInParametersType = BuiltInParametersT;
  using ClientContextParametersType = ClientContextParametersT;

  virtual ~EndpointProviderBase() = default;
  virtual void InitBuiltInParameters(const ClientConfigurationT& config) = 0;
  virtual void InitBuiltInParameters(const ClientConfigurationT& config, const std::string& serviceName) {
    (void)serviceName;
    InitBuiltInParameters(config);
  }
  virtual void OverrideEndpoint(const std::string& endpoint) = 0;
  virtual ClientContextParametersT& AccessClientContextParameters() = 0;
  virtual const ClientContextParametersT& GetClientContextParameters() const = 0;
  virtual ResolveEndpointOutcome ResolveEndpoint(const EndpointParameters& endpointParameters) const = 0;
};

}  // namespace Endpoint
}  // namespace Nvx
