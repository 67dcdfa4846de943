#pragma once

#include <nvx/core/endpoint/EndpointParameter.h>
#include <nvx/core/endpoint/EndpointProviderBase.h>
#include <nvx/core/endpoint/NVXEndpoint.h>
#include <nvx/core/endpoint/NVXPartitions.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/crt/endpoints/RuleEngine.h>

#include <nvx/common/error.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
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

// An endpoint provider over one runtime engine built from a service's rules and the partitions. The
// rules must outlive the provider (every service keeps its rule set for the life of the process):
// an engine that could not be built (memory ran out parsing them) is built again by the next
// resolution instead of failing every later one.
template <typename EngineT,
          ResolveEndpointOutcome (*ResolveFn)(const EngineT&, const EndpointParameters&, const EndpointParameters&,
                                              const EndpointParameters&),
          typename ClientConfigurationT = Client::GenericClientConfiguration,
          typename BuiltInParametersT = BuiltInParameters, typename ClientContextParametersT = ClientContextParameters>
class CrtEndpointProvider
    : public EndpointProviderBase<ClientConfigurationT, BuiltInParametersT, ClientContextParametersT> {
 public:
  CrtEndpointProvider(const char* rulesData, size_t rulesLength)
      : m_rules(Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(rulesData), rulesLength)) {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    BuildEngine();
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
    const EngineT* engine = m_readyEngine.load(std::memory_order_acquire);
    if (engine == nullptr) {
      std::lock_guard<std::mutex> lock(m_engineMutex);
      engine = m_readyEngine.load(std::memory_order_relaxed);
      if (engine == nullptr) engine = BuildEngine();
      if (engine == nullptr) return Internal::Endpoint::EngineUnavailable(m_engineError);
    }
    return ResolveFn(*engine, m_builtInParameters.GetAllParameters(), m_clientContextParameters.GetAllParameters(),
                     endpointParameters);
  }

 private:
  // Under the engine mutex: the engine, or null with the runtime's error kept.
  const EngineT* BuildEngine() const {
    // The partitions without their final NUL: the runtime's JSON reader refuses any byte after the
    // document, so a NUL passed along would leave every engine without a handle.
    std::unique_ptr<EngineT> engine;
    try {
      engine = std::make_unique<EngineT>(
          m_rules,
          Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(NVXPartitions::GetPartitionsBlob()),
                                   NVXPartitions::PartitionsBlobStrLen),
          Crt::ApiAllocator());
    } catch (const std::bad_alloc&) {
      m_engineError = NVX_ERROR_OOM;
      return nullptr;
    }
    if (!*engine) {
      m_engineError = Crt::LastError();
      NVX_LOGSTREAM_FATAL("CrtEndpointProvider", "Invalid CRT endpoint engine state");
      NVX_LOG_FLUSH();
      return nullptr;
    }
    m_crtEngine = std::move(engine);
    m_readyEngine.store(m_crtEngine.get(), std::memory_order_release);
    return m_crtEngine.get();
  }

  Crt::ByteCursor m_rules;
  mutable std::mutex m_engineMutex;
  mutable std::unique_ptr<EngineT> m_crtEngine;
  // Set once the engine is built; read without the mutex.
  mutable std::atomic<const EngineT*> m_readyEngine{nullptr};
  // The runtime's error when the engine could not be built.
  mutable int m_engineError = 0;
  ClientContextParametersT m_clientContextParameters;
  BuiltInParametersT m_builtInParameters;
};

// The rule-engine provider of a generic client.
using DefaultEndpointProvider =
    CrtEndpointProvider<Crt::Endpoints::RuleEngine, ResolveEndpointDefaultImpl, Client::GenericClientConfiguration,
                        BuiltInParameters, ClientContextParameters>;

}  // namespace Endpoint
}  // namespace Nvx
