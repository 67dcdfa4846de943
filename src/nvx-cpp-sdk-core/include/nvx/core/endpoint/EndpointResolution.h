#pragma once

#include <nvx/core/endpoint/EndpointParameter.h>
#include <nvx/core/endpoint/EndpointProviderBase.h>
#include <nvx/core/endpoint/NVXEndpoint.h>
#include <nvx/core/endpoint/NVXPartitions.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/crt/endpoints/RuleEngine.h>

#include <string>

namespace Nvx {
namespace Internal {
namespace Endpoint {
extern const char CRT_ENDPOINT_RESOLVER_TAG[];

// "%XY" escapes decoded, "+" read as a blank when the text holds a "%"; malformed escapes kept.
std::string PercentDecode(std::string text);

// Built-in, client-context and request parameters, in that order (a later name wins), resolved by
// the engine into a URL, headers and signing attributes.
template <typename EngineT>
Nvx::Endpoint::ResolveEndpointOutcome ResolveEndpointImpl(const EngineT& engine,
                                                          const Nvx::Endpoint::EndpointParameters& builtInParameters,
                                                          const Nvx::Endpoint::EndpointParameters& clientContextParameters,
                                                          const Nvx::Endpoint::EndpointParameters& endpointParameters);
// The failure of a resolution without an engine: the memory error when the runtime ran out of
// memory building it (`runtimeError` is its last error then), else an internal failure.
Nvx::Endpoint::ResolveEndpointOutcome EngineUnavailable(int runtimeError);
}  // namespace Endpoint
}  // namespace Internal

namespace Endpoint {

ResolveEndpointOutcome ResolveEndpointBddImpl(const Crt::Endpoints::BddEngine& engine,
                                              const EndpointParameters& builtInParameters,
                                              const EndpointParameters& clientContextParameters,
                                              const EndpointParameters& endpointParameters);
ResolveEndpointOutcome ResolveEndpointDefaultImpl(const Crt::Endpoints::RuleEngine& engine,
                                                  const EndpointParameters& builtInParameters,
                                                  const EndpointParameters& clientContextParameters,
                                                  const EndpointParameters& endpointParameters);

// An endpoint provider over one runtime engine built from a service's rules and the partitions.
template <typename EngineT,
          ResolveEndpointOutcome (*ResolveFn)(const EngineT&, const EndpointParameters&, const EndpointParameters&,
                                              const EndpointParameters&),
          typename ClientConfigurationT = Client::GenericClientConfiguration,
          typename BuiltInParametersT = BuiltInParameters, typename ClientContextParametersT = ClientContextParameters>
class CrtEndpointProvider
    : public EndpointProviderBase<ClientConfigurationT, BuiltInParametersT, ClientContextParametersT> {
 public:
  CrtEndpointProvider(const char* rulesData, size_t rulesLength)
      : m_crtEngine(Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(rulesData), rulesLength),
                    // The text without its final NUL: the runtime's JSON reader refuses any byte after
                    // the document, so a NUL passed along would leave every engine without a handle.
                    Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(NVXPartitions::GetPartitionsBlob()),
                                             NVXPartitions::PartitionsBlobStrLen),
                    Crt::ApiAllocator()) {
    if (!m_crtEngine) {
      m_engineError = Crt::LastError();
      NVX_LOGSTREAM_FATAL("CrtEndpointProvider", "Invalid CRT endpoint engine state");
      NVX_LOG_FLUSH();
    }
  }

  void InitBuiltInParameters(const ClientConfigurationT& config) override {
    m_builtInParameters.SetFromClientConfiguration(config);
  }
  void InitBuiltInParameters(const ClientConfigurationT& config, const std::string& serviceName) override {
    m_builtInParameters.SetFromClientConfiguration(config, serviceName);
  }
  void OverrideEndpoint(const std::string& endpoint) override {
    m_builtInParameters.OverrideEndpoint(endpoint, Http::Scheme::HTTPS);
  }
  ClientContextParametersT& AccessClientContextParameters() override { return m_clientContextParameters; }
  const ClientContextParametersT& GetClientContextParameters() const override { return m_clientContextParameters; }
  const BuiltInParametersT& GetBuiltInParameters() const { return m_builtInParameters; }
  ResolveEndpointOutcome ResolveEndpoint(const EndpointParameters& endpointParameters) const override {
    if (!m_crtEngine) return Internal::Endpoint::EngineUnavailable(m_engineError);
    return ResolveFn(m_crtEngine, m_builtInParameters.GetAllParameters(), m_clientContextParameters.GetAllParameters(),
                     endpointParameters);
  }

 private:
  EngineT m_crtEngine;
  // The runtime's error when the engine could not be built.
  int m_engineError = 0;
  ClientContextParametersT m_clientContextParameters;
  BuiltInParametersT m_builtInParameters;
};

// The rule-engine provider of a generic client.
using DefaultEndpointProvider =
    CrtEndpointProvider<Crt::Endpoints::RuleEngine, ResolveEndpointDefaultImpl, Client::GenericClientConfiguration,
                        BuiltInParameters, ClientContextParameters>;

}  // namespace Endpoint
}  // namespace Nvx
