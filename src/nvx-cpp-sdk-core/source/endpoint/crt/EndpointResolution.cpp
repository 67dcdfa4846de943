#include <nvx/core/endpoint/EndpointResolution.h>

#include <nvx/core/utils/logging/NVXLogging.h>

#include <sstream>
#include <unordered_map>

namespace Nvx {
namespace Internal {
namespace Endpoint {

const char CRT_ENDPOINT_RESOLVER_TAG[] = "Nvx::Endpoint::CRTEndpointResolver";

namespace {

using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;
using Nvx::Endpoint::EndpointParameter;
using Nvx::Endpoint::EndpointParameters;
using Nvx::Endpoint::NVXEndpoint;
using Nvx::Endpoint::ResolveEndpointOutcome;

Crt::ByteCursor Cursor(const std::string& text) {
  return Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(text.c_str()), text.size());
}

NVXError<CoreErrors> Failure(CoreErrors type, const std::string& message) {
  return NVXError<CoreErrors>(type, "", message, false);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hands one parameter to the context; false for a type the engine does not know.
bool AddParameter(Crt::Endpoints::RequestContext& context, const EndpointParameter& param) {
  const std::string& name = param.GetName();
  switch (param.GetStoredType()) {
    case EndpointParameter::ParameterType::BOOLEAN:
      NVX_LOGSTREAM_TRACE(CRT_ENDPOINT_RESOLVER_TAG, "Endpoint bool eval parameter: "
                                                         << name << " = " << (param.GetBoolValueNoCheck() ? 1 : 0));
      context.AddBoolean(Cursor(name), param.GetBoolValueNoCheck());
      return true;
    case EndpointParameter::ParameterType::STRING:
      NVX_LOGSTREAM_TRACE(CRT_ENDPOINT_RESOLVER_TAG,
                          "Endpoint str eval parameter: " << name << " = " << param.GetStrValueNoCheck());
      context.AddString(Cursor(name), Cursor(param.GetStrValueNoCheck()));
      return true;
    case EndpointParameter::ParameterType::STRING_ARRAY: {
      Crt::Vector<Crt::ByteCursor> values{Crt::StlAllocator<Crt::ByteCursor>(Crt::ApiAllocator())};
      for (const auto& value : param.GetStrArrayValueNoCheck()) values.push_back(Cursor(value));
      NVX_LOGSTREAM_TRACE(CRT_ENDPOINT_RESOLVER_TAG, "Endpoint str array eval parameter: " << name << " = " << [&] {
        std::string joined;
        for (const auto& value : param.GetStrArrayValueNoCheck()) joined += value + ",";
        return joined;
      }());
      context.AddStringArray(Cursor(name), values);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string PercentDecode(std::string text) {
  if (text.find('%') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  bool escapeOpen = false;
  int heldDigit = -1;
  char heldChar = 0;
  for (const char c : text) {
    if (c == '%') {
      if (escapeOpen) out.push_back('%');
      escapeOpen = true;
    } else if (escapeOpen && HexValue(c) >= 0) {
      if (heldDigit < 0) {
        heldDigit = HexValue(c);
        heldChar = c;
      } else {
        out.push_back(static_cast<char>(heldDigit * 16 + HexValue(c)));
        escapeOpen = false;
        heldDigit = -1;
      }
    } else if (escapeOpen) {
      out.push_back('%');
      if (heldDigit >= 0) out.push_back(heldChar);
      out.push_back(c);
      escapeOpen = false;
      heldDigit = -1;
    } else {
      out.push_back(c == '+' ? ' ' : c);
    }
  }
  return out;
}

template <typename EngineT>
ResolveEndpointOutcome ResolveEndpointImpl(const EngineT& engine, const EndpointParameters& builtInParameters,
                                           const EndpointParameters& clientContextParameters,
                                           const EndpointParameters& endpointParameters) {
  if (!engine) {
    NVX_LOGSTREAM_FATAL(CRT_ENDPOINT_RESOLVER_TAG, "Invalid CRT endpoint engine state");
    NVX_LOG_FLUSH();
    return Failure(CoreErrors::INTERNAL_FAILURE, "CRT endpoint engine is not initialized");
  }
  Crt::Endpoints::RequestContext context(Crt::ApiAllocator());
  for (const EndpointParameters* list : {&builtInParameters, &clientContextParameters, &endpointParameters}) {
    for (const auto& param : *list) {
      if (!AddParameter(context, param)) {
        return Failure(CoreErrors::INVALID_QUERY_PARAMETER,
                       "Invalid endpoint parameter type for parameter " + param.GetName());
      }
    }
  }

  auto outcome = engine.Resolve(context);
  if (!outcome) {
    const int code = Crt::LastError();
    NVX_LOGSTREAM_DEBUG(CRT_ENDPOINT_RESOLVER_TAG, "ERROR: Endpoint engine has failed to evaluate the endpoint: "
                                                       << code << " " << Crt::ErrorDebugString(code));
    return Failure(CoreErrors::INVALID_QUERY_PARAMETER,
                   "Failed to evaluate the endpoint: null output from NVX CRT endpoint engine");
  }
  if (outcome->IsError()) {
    const auto message = outcome->GetError();
    return Failure(CoreErrors::INVALID_PARAMETER_COMBINATION,
                   message ? std::string(*message) : "CRT endpoint engine resolution resulted in an unknown error");
  }
  const auto url = outcome->GetUrl();
  if (!outcome->IsEndpoint() || !url) {
    return Failure(CoreErrors::INVALID_QUERY_PARAMETER, "Invalid NVX CRT endpoint engine state");
  }

  NVXEndpoint endpoint;
  const std::string urlText(*url);
  NVX_LOGSTREAM_DEBUG(CRT_ENDPOINT_RESOLVER_TAG, "Endpoint engine evaluated the endpoint: " << urlText);
  endpoint.SetURL(PercentDecode(urlText));

  const auto properties = outcome->GetProperties();
  if (properties && properties->size() > 2) {
    const std::string propertiesText(*properties);
    NVX_LOGSTREAM_TRACE(CRT_ENDPOINT_RESOLVER_TAG, "Endpoint engine evaluated props: " << propertiesText);
    endpoint.SetAttributes(EndpointAttributes::BuildEndpointAttributesFromJson(propertiesText));
  }
  if (const auto headers = outcome->GetHeaders()) {
    NVXEndpoint::HeadersMap joined;
    for (const auto& [name, values] : *headers) {
      std::string value;
      for (const auto& part : values) {
        if (!value.empty()) value.push_back(';');
        value.append(part);
      }
      joined.emplace(std::string(name), std::move(value));
    }
    endpoint.SetHeaders(std::move(joined));
  }
  return endpoint;
}

template Nvx::Endpoint::ResolveEndpointOutcome ResolveEndpointImpl<Crt::Endpoints::RuleEngine>(
    const Crt::Endpoints::RuleEngine&, const EndpointParameters&, const EndpointParameters&, const EndpointParameters&);
template Nvx::Endpoint::ResolveEndpointOutcome ResolveEndpointImpl<Crt::Endpoints::BddEngine>(
    const Crt::Endpoints::BddEngine&, const EndpointParameters&, const EndpointParameters&, const EndpointParameters&);

}  // namespace Endpoint
}  // namespace Internal

namespace Endpoint {

ResolveEndpointOutcome ResolveEndpointBddImpl(const Crt::Endpoints::BddEngine& engine,
                                              const EndpointParameters& builtInParameters,
                                              const EndpointParameters& clientContextParameters,
                                              const EndpointParameters& endpointParameters) {
  return Internal::Endpoint::ResolveEndpointImpl(engine, builtInParameters, clientContextParameters,
                                                 endpointParameters);
}

ResolveEndpointOutcome ResolveEndpointDefaultImpl(const Crt::Endpoints::RuleEngine& engine,
                                                  const EndpointParameters& builtInParameters,
                                                  const EndpointParameters& clientContextParameters,
                                                  const EndpointParameters& endpointParameters) {
  return Internal::Endpoint::ResolveEndpointImpl(engine, builtInParameters, clientContextParameters,
                                                 endpointParameters);
}

}  // namespace Endpoint
}  // namespace Nvx
