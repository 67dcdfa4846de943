#pragma once

#include <nvx/core/endpoint/EndpointParameter.h>
#include <nvx/core/http/HttpTypes.h>

#include <string>
#include <vector>

namespace Nvx {
namespace Client {
class ClientConfiguration;
class GenericClientConfiguration;
}  // namespace Client

namespace Endpoint {

extern const char ENDPOINT_BUILTIN_LOG_TAG[];

// A list of named rule inputs holding each name once, in the order the names were last set.
class EndpointParameterList {
 public:
  explicit EndpointParameterList(EndpointParameter::ParameterOrigin origin) : m_origin(origin) {}

  // Replaces a parameter of the same name by moving it, with its new value, to the end.
  void SetParameter(EndpointParameter param);
  void SetStringParameter(const std::string& name, const std::string& value);
  void SetBooleanParameter(const std::string& name, bool value);
  void SetStringArrayParameter(const std::string& name, const std::vector<std::string>& value);
  // The parameter of that name, else a shared "PARAMETER_NOT_SET" parameter (boolean, false).
  const EndpointParameter& GetParameter(const std::string& name) const;
  const EndpointParameters& GetAllParameters() const { return m_params; }

 protected:
  virtual const EndpointParameter& NotFoundParameter() const = 0;
  ~EndpointParameterList() = default;

 private:
  EndpointParameter::ParameterOrigin m_origin;
  EndpointParameters m_params;
};

// The rule inputs a client's configuration gives: region, FIPS, dual stack and endpoint override.
class BuiltInParameters : public EndpointParameterList {
 public:
  BuiltInParameters() : EndpointParameterList(EndpointParameter::ParameterOrigin::BUILT_IN) {}
  virtual ~BuiltInParameters() = default;

  virtual void SetFromClientConfiguration(const Client::ClientConfiguration& config);
  virtual void SetFromClientConfiguration(const Client::GenericClientConfiguration& config);
  virtual void SetFromClientConfiguration(const Client::ClientConfiguration& config, const std::string& serviceName);
  virtual void SetFromClientConfiguration(const Client::GenericClientConfiguration& config,
                                          const std::string& serviceName);
  // "Endpoint": the text when it starts with "http://" or "https://", else the scheme's name, "://"
  // and the text.
  virtual void OverrideEndpoint(const std::string& endpoint, const Http::Scheme& scheme = Http::Scheme::HTTPS);

 protected:
  void SetFromClientConfigurationImpl(const Client::ClientConfiguration& config, const std::string& serviceName);
  const EndpointParameter& NotFoundParameter() const override;
};

// The rule inputs a service client sets for itself.
class ClientContextParameters : public EndpointParameterList {
 public:
  ClientContextParameters() : EndpointParameterList(EndpointParameter::ParameterOrigin::CLIENT_CONTEXT) {}
  virtual ~ClientContextParameters() = default;

 protected:
  const EndpointParameter& NotFoundParameter() const override;
};

}  // namespace Endpoint
}  // namespace Nvx
