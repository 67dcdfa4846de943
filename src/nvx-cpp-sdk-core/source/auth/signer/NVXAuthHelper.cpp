#include <nvx/core/auth/signer/NVXAuthHelper.h>

#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <cctype>
#include <cstring>

namespace Nvx {
namespace Auth {

const char SIGNATURE[] = "Signature";

const char NVXAuthHelper::NVX_HMAC_SHA256[] = "NVX4-HMAC-SHA256";
const char NVXAuthHelper::NVX4_REQUEST[] = "nvx4_request";
const char NVXAuthHelper::SIGNING_KEY[] = "NVX4";
const char NVXAuthHelper::CREDENTIAL[] = "Credential";
const char NVXAuthHelper::SIGNED_HEADERS[] = "SignedHeaders";
const char NVXAuthHelper::EQ[] = "=";
const char NVXAuthHelper::NEWLINE[] = "\n";
const char NVXAuthHelper::SIMPLE_DATE_FORMAT_STR[] = "%Y%m%d";
const char NVXAuthHelper::X_NVZ_CONTENT_SHA256[] = "x-nvz-content-sha256";
const char NVXAuthHelper::X_NVZN_TRACE_ID[] = "x-nvzn-trace-id";
const char NVXAuthHelper::EMPTY_STRING_SHA256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

namespace {

std::string CollapseSpaces(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

Utils::ByteBuffer NVXAuthHelper::Bytes(const std::string& text) {
  return Utils::ByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

Http::HeaderValueCollection NVXAuthHelper::CanonicalizeHeaders(Http::HeaderValueCollection&& headers) {
  Http::HeaderValueCollection canonical;
  for (const auto& [name, rawValue] : headers) {
    std::string key = Utils::StringUtils::Trim(name.c_str());
    const auto lines = Utils::StringUtils::SplitOnLine(Utils::StringUtils::Trim(rawValue.c_str()));
    std::string value;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 0) {
        value = lines[i];
      } else {
        value.push_back(' ');
        value += Utils::StringUtils::Trim(lines[i].c_str());
      }
    }
    canonical[std::move(key)] = CollapseSpaces(value);
  }
  return canonical;
}

std::string NVXAuthHelper::CanonicalizeRequestSigningString(Http::HttpRequest& request, bool urlEscapePath) {
  std::string out = Http::HttpMethodMapper::GetNameForHttpMethod(request.GetMethod());
  out += NEWLINE;

  Http::URI uriCopy = request.GetUri();
  if (urlEscapePath) {
    // Encoded twice: the percent signs of the first encoding become %25.
    uriCopy.SetPath(uriCopy.GetURLEncodedPathRFC3986());
  }
  out += uriCopy.GetURLEncodedPath();
  out += NEWLINE;

  request.GetUri().CanonicalizeQueryString();
  const std::string& query = request.GetUri().GetQueryString();
  if (query.find('=') != std::string::npos) {
    out += query.substr(1);
  } else if (query.size() > 1) {
    out += query.substr(1);
    out += "=";
  }
  out += NEWLINE;
  return out;
}

NVXAuthHelper::CanonicalHeaders NVXAuthHelper::BuildCanonicalHeaders(
    const Http::HttpRequest& request, const std::function<bool(const std::string&)>& shouldSign) {
  CanonicalHeaders result;
  for (const auto& [name, value] : CanonicalizeHeaders(request.GetHeaders())) {
    if (!shouldSign(name)) continue;
    result.text += name;
    result.text += ":";
    result.text += value;
    result.text += NEWLINE;
    result.signedHeaders += name;
    result.signedHeaders += ";";
  }
  if (!result.signedHeaders.empty()) result.signedHeaders.pop_back();
  return result;
}

NVXAuthHelper::CanonicalHeaders NVXAuthHelper::LogCanonicalHeaders(CanonicalHeaders headers, const char* logTag) {
  NVX_LOGSTREAM_DEBUG(logTag, "Canonical Header String: " << MaskSecrets(headers.text));
  NVX_LOGSTREAM_DEBUG(logTag, "Signed Headers value:" << headers.signedHeaders);
  return headers;
}

std::string NVXAuthHelper::CanonicalRequest(Http::HttpRequest& request, bool urlEscapePath,
                                            const CanonicalHeaders& headers, const std::string& payload) {
  std::string canonical = CanonicalizeRequestSigningString(request, urlEscapePath);
  canonical += headers.text;
  canonical += NEWLINE;
  canonical += headers.signedHeaders;
  canonical += NEWLINE;
  canonical += payload;
  return canonical;
}

std::string NVXAuthHelper::HashCanonicalRequest(const std::string& canonicalRequest, const char* logTag) {
  NVX_LOGSTREAM_DEBUG(logTag, "Canonical Request String: " << MaskSecrets(canonicalRequest));
  const Utils::ByteBuffer hash = Utils::HashingUtils::CalculateSHA256(canonicalRequest);
  if (hash.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(logTag, "Failed to hash (sha256) request string");
    NVX_LOGSTREAM_DEBUG(logTag, "The request string is: \"" << MaskSecrets(canonicalRequest) << "\"");
    return {};
  }
  return Utils::HashingUtils::HexEncode(hash);
}

std::string NVXAuthHelper::StringToSign(const std::string& dateValue, const std::string& scopeDate,
                                        const std::string& hashHex, const std::string& region,
                                        const std::string& service) {
  std::string out = NVX_HMAC_SHA256;
  out += NEWLINE;
  out += dateValue;
  out += NEWLINE;
  out += scopeDate + "/" + region + "/" + service + "/" + NVX4_REQUEST;
  out += NEWLINE;
  out += hashHex;
  return out;
}

Utils::ByteBuffer NVXAuthHelper::DeriveSigningKey(const std::string& secretKey, const std::string& scopeDate,
                                                  const std::string& region, const std::string& service,
                                                  const char* logTag) {
  const Utils::ByteBuffer kDate = Utils::HashingUtils::CalculateSHA256HMAC(Bytes(scopeDate), Bytes(SIGNING_KEY + secretKey));
  if (kDate.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(logTag, "Failed to HMAC (SHA256) date string \"" << scopeDate << "\"");
    return {};
  }
  const Utils::ByteBuffer kRegion = Utils::HashingUtils::CalculateSHA256HMAC(Bytes(region), kDate);
  if (kRegion.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(logTag, "Failed to HMAC (SHA256) region string \"" << region << "\"");
    return {};
  }
  const Utils::ByteBuffer kService = Utils::HashingUtils::CalculateSHA256HMAC(Bytes(service), kRegion);
  if (kService.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(logTag, "Failed to HMAC (SHA256) service string \"" << service << "\"");
    return {};
  }
  Utils::ByteBuffer kSigning = Utils::HashingUtils::CalculateSHA256HMAC(Bytes(NVX4_REQUEST), kService);
  if (kSigning.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(logTag, "Unable to HMAC (SHA256) request string");
    NVX_LOGSTREAM_DEBUG(logTag, "The request string is: \"" << NVX4_REQUEST << "\"");
    return {};
  }
  return kSigning;
}

std::string NVXAuthHelper::AuthorizationValue(const std::string& accessKeyId, const std::string& scopeDate,
                                              const std::string& region, const std::string& service,
                                              const std::string& signedHeaders, const std::string& signatureHex) {
  std::string out = NVX_HMAC_SHA256;
  out += " ";
  out += CREDENTIAL;
  out += EQ;
  out += accessKeyId + "/" + scopeDate + "/" + region + "/" + service + "/" + NVX4_REQUEST;
  out += ", ";
  out += SIGNED_HEADERS;
  out += EQ;
  out += signedHeaders;
  out += ", ";
  out += SIGNATURE;
  out += EQ;
  out += signatureHex;
  return out;
}

std::string NVXAuthHelper::MaskSecrets(const std::string& canonicalText) {
  // The session tokens (as header lines and as presigning parameters) and a customer-supplied
  // encryption key never reach a log.
  static const char* const kMarkers[] = {"x-nvz-security-token:", "X-Nvz-Security-Token=",
                                         "x-nvz-zibsession-token:", "X-Nvz-Zibsession-Token=",
                                         "x-nvz-server-side-encryption-customer-key:"};
  std::string out = canonicalText;
  for (const char* marker : kMarkers) {
    const std::size_t markerLength = std::strlen(marker);
    std::size_t pos = 0;
    while ((pos = out.find(marker, pos)) != std::string::npos) {
      const std::size_t valueStart = pos + markerLength;
      std::size_t valueEnd = out.find_first_of("\n&", valueStart);
      if (valueEnd == std::string::npos) valueEnd = out.size();
      out.replace(valueStart, valueEnd - valueStart, "*****");
      pos = valueStart + 5;
    }
  }
  return out;
}

bool NVXAuthHelper::IsSignedHeaderName(const char* name, std::size_t length,
                                       const std::set<std::string>& unsignedHeaders) noexcept {
  for (const std::string& header : unsignedHeaders) {
    if (header.size() != length) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < length; ++i) {
      same = header[i] == static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    if (same) return false;
  }
  return true;
}

}  // namespace Auth
}  // namespace Nvx
