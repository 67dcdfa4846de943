/*
 * Keeps named endpoint parameters in lists and fills the built-in list from a client
 * configuration. The typed setters go through SetParameter, which replaces an entry of the same
 * name, and a lookup that misses returns a placeholder instead of failing. The
 * SetFromClientConfiguration overloads all end in SetFromClientConfigurationImpl, which derives
 * Region, the two flags and, where one is configured, Endpoint.
 */
#include <nvx/core/endpoint/EndpointParameters.h>

#include <nvx/core/client/GenericClientConfiguration.h>
#include <nvx/core/config/EndpointResolver.h>
#include <nvx/core/endpoint/NVXEndpoint.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <algorithm>

namespace Nvx {
namespace Endpoint {

const char ENDPOINT_BUILTIN_LOG_TAG[] = "EndpointBuiltInParameters";

namespace {
const char FIPS_PREFIX[] = "fips-";
const char FIPS_SUFFIX[] = "-fips";

EndpointParameter MakeNotFound() {
  return EndpointParameter("PARAMETER_NOT_SET", false, EndpointParameter::ParameterOrigin::CLIENT_CONTEXT);
}
}  // namespace

void EndpointParameterList::SetParameter(EndpointParameter param) {
  const auto found = std::find_if(m_params.begin(), m_params.end(),
                                  [&](const EndpointParameter& p) { return p.GetName() == param.GetName(); });
  // Erasing comes before the append, which could invalidate the iterator. A replaced parameter
  // therefore moves to the end of the list.
  if (found != m_params.end()) m_params.erase(found);
  m_params.push_back(std::move(param));
}

void EndpointParameterList::SetStringParameter(const std::string& name, const std::string& value) {
  SetParameter(EndpointParameter(name, value, m_origin));
}

void EndpointParameterList::SetBooleanParameter(const std::string& name, bool value) {
  SetParameter(EndpointParameter(name, value, m_origin));
}

void EndpointParameterList::SetStringArrayParameter(const std::string& name, const std::vector<std::string>& value) {
  SetParameter(EndpointParameter(name, value, m_origin));
}

// A hit refers into m_params, so do not hold the reference across a later Set call, which erases
// or appends entries.
const EndpointParameter& EndpointParameterList::GetParameter(const std::string& name) const {
  for (const auto& param : m_params) {
    if (param.GetName() == name) return param;
  }
  return NotFoundParameter();
}

const EndpointParameter& BuiltInParameters::NotFoundParameter() const {
  // A function-local static is built once, on first use, so the returned reference outlives the
  // list it was asked from.
  static const EndpointParameter BUILTIN_NOT_FOUND_PARAMETER = MakeNotFound();
  return BUILTIN_NOT_FOUND_PARAMETER;
}

const EndpointParameter& ClientContextParameters::NotFoundParameter() const {
  static const EndpointParameter CTX_NOT_FOUND_PARAMETER = MakeNotFound();
  return CTX_NOT_FOUND_PARAMETER;
}

// The empty service name turns off the lookup of a configured endpoint; only
// config.endpointOverride can then set one.
void BuiltInParameters::SetFromClientConfiguration(const Client::ClientConfiguration& config) {
  SetFromClientConfiguration(config, std::string());
}

void BuiltInParameters::SetFromClientConfiguration(const Client::GenericClientConfiguration& config) {
  SetFromClientConfiguration(static_cast<const Client::ClientConfiguration&>(config), std::string());
}

void BuiltInParameters::SetFromClientConfiguration(const Client::ClientConfiguration& config,
                                                   const std::string& serviceName) {
  SetFromClientConfigurationImpl(config, serviceName);
}

void BuiltInParameters::SetFromClientConfiguration(const Client::GenericClientConfiguration& config,
                                                   const std::string& serviceName) {
  // The cast selects the ClientConfiguration overload; without it this function would call itself
  // forever.
  SetFromClientConfiguration(static_cast<const Client::ClientConfiguration&>(config), serviceName);
}

void BuiltInParameters::OverrideEndpoint(const std::string& endpoint, const Http::Scheme& scheme) {
  // A scheme already in the text wins over the argument. Otherwise "localhost:8000" gets the given
  // scheme and "://" put in front. The match is case-sensitive.
  if (endpoint.rfind("http://", 0) == 0 || endpoint.rfind("https://", 0) == 0) {
    SetStringParameter("Endpoint", endpoint);
  } else {
    SetStringParameter("Endpoint", std::string(Http::SchemeMapper::ToString(scheme)) + "://" + endpoint);
  }
}

void BuiltInParameters::SetFromClientConfigurationImpl(const Client::ClientConfiguration& config,
                                                       const std::string& serviceName) {
  bool fipsMarker = false;
  const std::string& region = config.region;
  if (!region.empty()) {
    if (!Utils::IsValidDnsLabel(region)) {
      // An invalid region is only logged: Region is not set here, and the remaining parameters are
      // still filled in.
      NVX_LOGSTREAM_ERROR(ENDPOINT_BUILTIN_LOG_TAG, "Invalid region name: " << region);
    } else if (region.rfind(FIPS_PREFIX, 0) == 0) {
      // The marker moves from the name to the flag: "fips-us-east-1" gives Region "us-east-1" and
      // UseFIPS true. Five is the length of both markers, and "us-east-1-fips" gives the same
      // result by keeping the first 9 of its 14 characters.
      SetStringParameter("Region", region.substr(5));
      fipsMarker = true;
    } else if (region.size() >= 5 && StringEndsWith(region, FIPS_SUFFIX)) {
      SetStringParameter("Region", region.substr(0, region.size() - 5));
      fipsMarker = true;
    } else {
      SetStringParameter("Region", region);
    }
  }
  SetBooleanParameter("UseFIPS", fipsMarker || config.useFips);
  SetBooleanParameter("UseDualStack", config.useDualStack);

  // An explicit override takes precedence; the service and profile lookup is tried only when there
  // is none.
  if (config.endpointOverride.empty()) {
    if (serviceName.empty()) return;
    const std::string configured = Config::EndpointResolver::EndpointSource(serviceName, config.profileName);
    if (!configured.empty()) OverrideEndpoint(configured, config.scheme);
    return;
  }
  OverrideEndpoint(config.endpointOverride, config.scheme);
  if (!region.empty()) return;
  NVX_LOGSTREAM_WARN(ENDPOINT_BUILTIN_LOG_TAG,
                     "Endpoint is overridden but region is not set. Region is required by many endpoint rule sets to "
                     "resolve the endpoint. And it is required to compute an nvx signature.");
  // The placeholder makes Region count as set, so rules that test for it can still attach an auth
  // scheme to the overridden endpoint.
  SetStringParameter("Region", "region-not-set");
}

}  // namespace Endpoint
}  // namespace Nvx
