/*
 * Resolves an endpoint by passing three parameter lists to a rule engine and turning its answer
 * into an NVXEndpoint. One template does the work for both engine types, and the public functions
 * at the end only forward to it. The parameters go into a request context, the engine evaluates
 * it, and the URL, properties and headers are then copied out. A failure at any of the checked
 * steps ends the resolution with an error, and the runtime's last error separates lost memory from
 * other causes.
 */
#include <nvx/core/endpoint/EndpointResolution.h>

#include <nvx/core/utils/logging/NVXLogging.h>

#include <nvx/common/error.h>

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

// The cursor borrows the string's bytes, so the string must outlive it and stay unchanged. Passing
// the size keeps embedded null characters.
Crt::ByteCursor Cursor(const std::string& text) {
  return Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(text.c_str()), text.size());
}

NVXError<CoreErrors> Failure(CoreErrors type, const std::string& message) {
  return NVXError<CoreErrors>(type, "", message, false);
}

// Returns 0 to 15, or -1 for a character that is not a hex digit; PercentDecode relies on the
// negative value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char kOutOfMemoryMessage[] = "Memory allocation failed while resolving the endpoint";

// A failure of the runtime's, as its last error tells it: memory running out is its own kind, so
// that it is reported as such and never taken for a fault of the configuration.
NVXError<CoreErrors> RuntimeFailure(int runtimeError, CoreErrors otherwise, const std::string& message) {
  if (runtimeError == NVX_ERROR_OOM) return Failure(CoreErrors::MEMORY_ALLOCATION, kOutOfMemoryMessage);
  return Failure(otherwise, message);
}

// UnknownType means the context was never called, so the runtime's last error says nothing about
// it; Failed means that error is worth reading.
enum class Added { Yes, UnknownType, Failed };

// Hands one parameter to the context (whose Add calls answer true when they failed). A parameter
// the context could not take fails the
// resolution: without it the rules would resolve another endpoint (the default public host in
// place of a configured one).
Added AddParameter(Crt::Endpoints::RequestContext& context, const EndpointParameter& param) {
  const std::string& name = param.GetName();
  switch (param.GetStoredType()) {
    case EndpointParameter::ParameterType::BOOLEAN:
      NVX_LOGSTREAM_TRACE(CRT_ENDPOINT_RESOLVER_TAG, "Endpoint bool eval parameter: "
                                                         << name << " = " << (param.GetBoolValueNoCheck() ? 1 : 0));
      // True means failure here, so the result maps the opposite way from what it may seem.
      return context.AddBoolean(Cursor(name), param.GetBoolValueNoCheck()) ? Added::Failed : Added::Yes;
    case EndpointParameter::ParameterType::STRING:
      NVX_LOGSTREAM_TRACE(CRT_ENDPOINT_RESOLVER_TAG,
                          "Endpoint str eval parameter: " << name << " = " << param.GetStrValueNoCheck());
      return context.AddString(Cursor(name), Cursor(param.GetStrValueNoCheck())) ? Added::Failed : Added::Yes;
    case EndpointParameter::ParameterType::STRING_ARRAY: {
      Crt::Vector<Crt::ByteCursor> values{Crt::StlAllocator<Crt::ByteCursor>(Crt::ApiAllocator())};
      // The cursors point at the strings inside param, which stays alive through the
      // AddStringArray call below.
      for (const auto& value : param.GetStrArrayValueNoCheck()) values.push_back(Cursor(value));
      NVX_LOGSTREAM_TRACE(CRT_ENDPOINT_RESOLVER_TAG, "Endpoint str array eval parameter: " << name << " = " << [&] {
        std::string joined;
        for (const auto& value : param.GetStrArrayValueNoCheck()) joined += value + ",";
        return joined;
      }());
      return context.AddStringArray(Cursor(name), values) ? Added::Failed : Added::Yes;
    }
  }
  // Reached only when the stored type matches none of the cases; the caller reports it as an
  // invalid parameter type.
  return Added::UnknownType;
}

}  // namespace

// Text without '%' comes back as it is. Otherwise complete escapes become single bytes: "%2F"
// holds 2, then adds 15, giving 2 * 16 + 15 = 47, which is '/'.
std::string PercentDecode(std::string text) {
  if (text.find('%') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  bool escapeOpen = false;
  int heldDigit = -1;
  // The digit is also kept as a character, so that a broken escape can be written back in its
  // original case.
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
      // A non-hex character ends the escape, and what was read is copied through unchanged: "%4g"
      // stays "%4g".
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

ResolveEndpointOutcome EngineUnavailable(int runtimeError) {
  NVX_LOGSTREAM_FATAL(CRT_ENDPOINT_RESOLVER_TAG, "Invalid CRT endpoint engine state");
  // The fatal message is flushed before returning, so it is not left waiting in a log buffer if
  // the process ends soon after.
  NVX_LOG_FLUSH();
  return RuntimeFailure(runtimeError, CoreErrors::INTERNAL_FAILURE, "CRT endpoint engine is not initialized");
}

template <typename EngineT>
ResolveEndpointOutcome ResolveEndpointImpl(const EngineT& engine, const EndpointParameters& builtInParameters,
                                           const EndpointParameters& clientContextParameters,
                                           const EndpointParameters& endpointParameters) {
  // No runtime call has failed at this point, so a general code is passed and the result is
  // INTERNAL_FAILURE.
  if (!engine) return EngineUnavailable(NVX_ERROR_UNKNOWN);
  Crt::Endpoints::RequestContext context(Crt::ApiAllocator());
  if (context.GetNativeHandle() == nullptr) {
    return RuntimeFailure(Crt::LastError(), CoreErrors::INTERNAL_FAILURE, "The endpoint request context could not be made");
  }
  // All three lists feed the same context, in this order, and the first parameter that cannot be
  // added stops the resolution before the engine runs.
  for (const EndpointParameters* list : {&builtInParameters, &clientContextParameters, &endpointParameters}) {
    for (const auto& param : *list) {
      switch (AddParameter(context, param)) {
        case Added::Yes:
          break;
        case Added::UnknownType:
          return Failure(CoreErrors::INVALID_QUERY_PARAMETER,
                         "Invalid endpoint parameter type for parameter " + param.GetName());
        case Added::Failed:
          return RuntimeFailure(Crt::LastError(), CoreErrors::INTERNAL_FAILURE,
                                "The endpoint parameter " + param.GetName() + " could not be passed to the engine");
      }
    }
  }

  auto outcome = engine.Resolve(context);
  if (!outcome) {
    // The code is saved before anything is logged, so the log line and the returned error speak of
    // the same failure.
    const int code = Crt::LastError();
    NVX_LOGSTREAM_DEBUG(CRT_ENDPOINT_RESOLVER_TAG, "ERROR: Endpoint engine has failed to evaluate the endpoint: "
                                                       << code << " " << Crt::ErrorDebugString(code));
    return RuntimeFailure(code, CoreErrors::INVALID_QUERY_PARAMETER,
                          "Failed to evaluate the endpoint: null output from NVX CRT endpoint engine");
  }
  // The evaluation worked but ended in an error rule. Its text becomes the message, for example
  // "Invalid Configuration: Missing Region" from the service rules.
  if (outcome->IsError()) {
    const auto message = outcome->GetError();
    return Failure(CoreErrors::INVALID_PARAMETER_COMBINATION,
                   message ? std::string(*message) : "CRT endpoint engine resolution resulted in an unknown error");
  }
  const auto url = outcome->GetUrl();
  if (!outcome->IsEndpoint() || !url) {
    return Failure(CoreErrors::INVALID_QUERY_PARAMETER, "Invalid NVX CRT endpoint engine state");
  }

  // An owned string is made from the engine's view of the URL, for use in the log and the decoder.
  const std::string urlText(*url);
  // An engine that lost an allocation while expanding the URL can answer with none.
  if (urlText.empty()) {
    return RuntimeFailure(Crt::LastError(), CoreErrors::INVALID_QUERY_PARAMETER, "Invalid NVX CRT endpoint engine state");
  }
  NVXEndpoint endpoint;
  NVX_LOGSTREAM_DEBUG(CRT_ENDPOINT_RESOLVER_TAG, "Endpoint engine evaluated the endpoint: " << urlText);
  // The engine's URL may carry percent escapes, so it is decoded before the endpoint parses it.
  endpoint.SetURL(PercentDecode(urlText));

  const auto properties = outcome->GetProperties();
  // An empty JSON object, "{}", is two characters long, so only longer text can hold properties to
  // parse.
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
        // Several values of one header become one string: "a" and "b" give "a;b". No separator is
        // written while the string is still empty, so a leading empty value leaves no trace.
        if (!value.empty()) value.push_back(';');
        value.append(part);
      }
      joined.emplace(std::string(name), std::move(value));
    }
    endpoint.SetHeaders(std::move(joined));
  }
  return endpoint;
}

// The template's body is visible only in this source file, so each engine type used elsewhere
// needs an explicit instantiation here, or linking fails.
template Nvx::Endpoint::ResolveEndpointOutcome ResolveEndpointImpl<Crt::Endpoints::RuleEngine>(
    const Crt::Endpoints::RuleEngine&, const EndpointParameters&, const EndpointParameters&, const EndpointParameters&);
template Nvx::Endpoint::ResolveEndpointOutcome ResolveEndpointImpl<Crt::Endpoints::BddEngine>(
    const Crt::Endpoints::BddEngine&, const EndpointParameters&, const EndpointParameters&, const EndpointParameters&);

}  // namespace Endpoint
}  // namespace Internal

namespace Endpoint {

// Gives callers a plain function for the BddEngine, with the same parameter order and error
// results as the RuleEngine one below.
ResolveEndpointOutcome ResolveEndpointBddImpl(const Crt::Endpoints::BddEngine& engine,
                                              const EndpointParameters& builtInParameters,
                                              const EndpointParameters& clientContextParameters,
                                              const EndpointParameters& endpointParameters) {
  return Internal::Endpoint::ResolveEndpointImpl(engine, builtInParameters, clientContextParameters,
                                                 endpointParameters);
}

// The three lists must keep this order, since they share one type and the compiler would not
// notice a swap.
ResolveEndpointOutcome ResolveEndpointDefaultImpl(const Crt::Endpoints::RuleEngine& engine,
                                                  const EndpointParameters& builtInParameters,
                                                  const EndpointParameters& clientContextParameters,
                                                  const EndpointParameters& endpointParameters) {
  return Internal::Endpoint::ResolveEndpointImpl(engine, builtInParameters, clientContextParameters,
                                                 endpointParameters);
}

}  // namespace Endpoint
}  // namespace Nvx
