/*
 * Turns the JSON properties of a resolved endpoint into an EndpointAttributes value. The top level
 * is walked key by key; every entry of authSchemes is built into its own scheme, ranked by its SDK
 * signer name, and the highest rank is kept. Unknown keys and a failed parse are logged, not
 * returned as errors.
 */
#include <nvx/core/endpoint/internal/EndpointAttributes.h>

#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Internal {
namespace Endpoint {

namespace {

const char ENDPOINT_AUTH_SCHEME_TAG[] = "EndpointAuthScheme::BuildEndpointAuthSchemeFromJson";

// Names outside this table become NullSigner after a warning, so a scheme this code does not know
// ranks 0 and is passed over.
std::string CrtToSdkSignerName(const std::string& crtSignerName) {
  if (crtSignerName == "sigv4") return "SignatureV4";
  if (crtSignerName == "sigv4a") return "AsymmetricSignatureV4";
  if (crtSignerName == "none") return "NullSigner";
  if (crtSignerName == "bearer") return "Bearer";
  if (crtSignerName == "sigv4-zibexpress") return "ZibExpressSigner";
  NVX_LOGSTREAM_WARN(ENDPOINT_AUTH_SCHEME_TAG, "Unknown Endpoint authSchemes signer: " << crtSignerName);
  return "NullSigner";
}

// Expects the SDK name, not the JSON one: "sigv4" itself would get 0, while "SignatureV4" gets 1.
size_t GetAuthSchemePriority(const std::string& authSchemeName) {
  if (authSchemeName == "ZibExpressSigner") return 3;
  if (authSchemeName == "AsymmetricSignatureV4" || authSchemeName == "Bearer") return 2;
  if (authSchemeName == "SignatureV4") return 1;
  return 0;
}

EndpointAuthScheme BuildAuthScheme(const Utils::Json::JsonView& element) {
  EndpointAuthScheme scheme;
  for (const auto& [key, value] : element.GetAllObjects()) {
    if (key == "name") {
      scheme.SetName(CrtToSdkSignerName(value.AsString()));
    } else if (key == "signingName") {
      scheme.SetSigningName(value.AsString());
    } else if (key == "signingRegion") {
      scheme.SetSigningRegion(value.AsString());
    } else if (key == "signingRegionSet") {
      const auto regions = value.AsArray();
      if (regions.GetLength() != 1) {
        NVX_LOGSTREAM_WARN(ENDPOINT_AUTH_SCHEME_TAG, "Signing region set size is not equal to 1");
      }
      // Two regions log the warning and keep the first; an empty set must not be indexed, so the
      // field is then left as it was.
      if (regions.GetLength() >= 1) scheme.SetSigningRegionSet(regions[0].AsString());
    } else if (key == "disableDoubleEncoding") {
      scheme.SetDisableDoubleEncoding(value.AsBool());
    } else {
      NVX_LOGSTREAM_WARN(ENDPOINT_AUTH_SCHEME_TAG, "Unknown Endpoint authSchemes attribute property: " << key);
    }
  }
  return scheme;
}

}  // namespace

EndpointAttributes EndpointAttributes::BuildEndpointAttributesFromJson(const std::string& json) {
  EndpointAttributes attributes;
  const Utils::Json::JsonValue document(json);
  if (!document.WasParseSuccessful()) {
    NVX_LOGSTREAM_ERROR(ENDPOINT_AUTH_SCHEME_TAG, "Json Parse failed with message: " << document.GetErrorMessage());
    // The caller gets default attributes and can tell a failed parse from empty properties only by
    // the log.
    return attributes;
  }
  for (const auto& [key, value] : document.View().GetAllObjects()) {
    if (key == "authSchemes" && value.IsListType()) {
      size_t chosenPriority = 0;
      const auto schemes = value.AsArray();
      for (size_t i = 0; i < schemes.GetLength(); ++i) {
        EndpointAuthScheme scheme = BuildAuthScheme(schemes[i]);
        const size_t priority = GetAuthSchemePriority(scheme.GetName());
        // The comparison is strict, so rank 0 is never chosen and a tie keeps the earlier entry:
        // sigv4, sigv4a, bearer rank 1, 2, 2, and sigv4a wins.
        if (priority > chosenPriority) {
          chosenPriority = priority;
          attributes.authScheme = std::move(scheme);
        }
      }
    } else if (key == "backend" && value.IsString()) {
      attributes.backend = value.AsString();
    } else if (key == "useZibExpressSessionAuth" && value.IsBool()) {
      attributes.useZibExpressSessionAuth = value.AsBool();
    } else {
      NVX_LOGSTREAM_WARN(ENDPOINT_AUTH_SCHEME_TAG, "Unknown Endpoint Attribute: " << key);
    }
  }
  return attributes;
}

}  // namespace Endpoint
}  // namespace Internal
}  // namespace Nvx
