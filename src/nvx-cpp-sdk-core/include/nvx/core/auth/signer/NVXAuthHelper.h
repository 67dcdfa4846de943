#pragma once

#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/utils/Array.h>

#include <cstddef>
#include <functional>
#include <set>
#include <string>

namespace Nvx {
namespace Http {
class HttpRequest;
}  // namespace Http

namespace Auth {

extern const char SIGNATURE[];

// The literals and canonical forms of version-4 signing, shared by every version-4 signer.
class NVXAuthHelper {
 public:
  static const char NVX_HMAC_SHA256[];
  static const char NVX4_REQUEST[];
  static const char SIGNING_KEY[];
  static const char CREDENTIAL[];
  static const char SIGNED_HEADERS[];
  static const char EQ[];
  static const char NEWLINE[];
  static const char SIMPLE_DATE_FORMAT_STR[];
  static const char X_NVZ_CONTENT_SHA256[];
  static const char X_NVZN_TRACE_ID[];
  // SHA-256 of nothing, lower-case hex.
  static const char EMPTY_STRING_SHA256[];

  // The bytes of a text, as the hash and HMAC routines take them.
  static Utils::ByteBuffer Bytes(const std::string& text);
  // Trimmed names; values trimmed, their lines joined by one space and runs of spaces collapsed.
  static Http::HeaderValueCollection CanonicalizeHeaders(Http::HeaderValueCollection&& headers);
  // Method, canonical path and canonical query, each ended by a line feed. Rewrites the request's
  // query string into canonical order.
  static std::string CanonicalizeRequestSigningString(Http::HttpRequest& request, bool urlEscapePath);

  // The canonical header block ("name:value\n" per signed header) and the signed-header list
  // ("a;b;c") of the request's current headers.
  struct CanonicalHeaders {
    std::string text;
    std::string signedHeaders;
  };
  static CanonicalHeaders BuildCanonicalHeaders(const Http::HttpRequest& request,
                                                const std::function<bool(const std::string&)>& shouldSign);
  // The same, logged at debug under the tag as header signing logs them.
  static CanonicalHeaders LogCanonicalHeaders(CanonicalHeaders headers, const char* logTag);
  // Method, path and query lines, then the header block, the signed-header list and the payload value.
  static std::string CanonicalRequest(Http::HttpRequest& request, bool urlEscapePath, const CanonicalHeaders& headers,
                                      const std::string& payload);
  // Lower-case hex SHA-256 of a canonical request (logged at debug under the tag first); empty, after
  // the error lines, when hashing fails.
  static std::string HashCanonicalRequest(const std::string& canonicalRequest, const char* logTag);
  // "NVX4-HMAC-SHA256\n" date "\n" scope "\n" hash.
  static std::string StringToSign(const std::string& dateValue, const std::string& scopeDate,
                                  const std::string& hashHex, const std::string& region, const std::string& service);
  // The signing key of a secret for one day, region and service; empty (after an ERROR line under
  // the tag) when an HMAC step fails.
  static Utils::ByteBuffer DeriveSigningKey(const std::string& secretKey, const std::string& scopeDate,
                                            const std::string& region, const std::string& service,
                                            const char* logTag);
  // The "authorization" header value.
  static std::string AuthorizationValue(const std::string& accessKeyId, const std::string& scopeDate,
                                        const std::string& region, const std::string& service,
                                        const std::string& signedHeaders, const std::string& signatureHex);
  // Whether a header of this name is signed: none of the unsigned ones (held in lower case), compared
  // in place without regard to case. The runtime's signer calls it from C code: it allocates nothing,
  // so it has nothing to throw.
  static bool IsSignedHeaderName(const char* name, std::size_t length,
                                 const std::set<std::string>& unsignedHeaders) noexcept;
  // A copy of a canonical text for the log: every security-token value replaced by "*****".
  static std::string MaskSecrets(const std::string& canonicalText);
};

}  // namespace Auth
}  // namespace Nvx
