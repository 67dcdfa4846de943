/*
 * Defines the HTTP header names and values shared across the SDK, and converts methods, schemes
 * and response codes to text, and scheme names back to values.
 */
#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/utils/StringUtils.h>

namespace Nvx {
namespace Http {

// The spellings below mix lower and upper case. HTTP header names ignore case, so code that
// compares them has to do the same.
const char DATE_HEADER[] = "date";
const char NVX_DATE_HEADER[] = "X-Nvz-Date";
const char NVX_SECURITY_TOKEN[] = "X-Nvz-Security-Token";
const char ACCEPT_HEADER[] = "accept";
const char ACCEPT_CHAR_SET_HEADER[] = "accept-charset";
const char ACCEPT_ENCODING_HEADER[] = "accept-encoding";
const char AUTHORIZATION_HEADER[] = "authorization";
const char NVX_AUTHORIZATION_HEADER[] = "authorization";
const char COOKIE_HEADER[] = "cookie";
const char DECODED_CONTENT_LENGTH_HEADER[] = "x-nvz-decoded-content-length";
const char CONTENT_LENGTH_HEADER[] = "content-length";
const char CONTENT_TYPE_HEADER[] = "content-type";
const char CONTENT_ENCODING_HEADER[] = "content-encoding";
const char TRANSFER_ENCODING_HEADER[] = "transfer-encoding";
const char USER_AGENT_HEADER[] = "user-agent";
const char VIA_HEADER[] = "via";
const char HOST_HEADER[] = "host";
const char NVZ_TARGET_HEADER[] = "x-nvz-target";
const char X_NVZ_EXPIRES_HEADER[] = "X-Nvz-Expires";
const char CONTENT_MD5_HEADER[] = "content-md5";
const char API_VERSION_HEADER[] = "x-nvz-api-version";
const char NVX_TRAILER_HEADER[] = "x-nvz-trailer";
const char SDK_INVOCATION_ID_HEADER[] = "nvz-sdk-invocation-id";
const char SDK_REQUEST_HEADER[] = "nvz-sdk-request";
const char ANVILO_PROTOCOL_HEADER[] = "anvilo-protocol";
const char CHUNKED_VALUE[] = "chunked";
const char NVX_CHUNKED_VALUE[] = "nvx-chunked";
const char X_NVZN_TRACE_ID_HEADER[] = "X-Nvzn-Trace-Id";
const char EXPECT_HEADER[] = "expect";
const char EXPECT_100_CONTINUE_VALUE[] = "100-continue";
const char X_NVZN_ERROR_TYPE[] = "x-nvzn-errortype";
const char X_NVZN_QUERY_MODE[] = "x-nvzn-query-mode";

namespace HttpMethodMapper {
const char* GetNameForHttpMethod(HttpMethod httpMethod) {
  // Indexed by the numeric value of HttpMethod, so the order must follow the enum; 3 gives "PUT".
  static const char* const kNames[] = {"GET", "POST", "DELETE", "PUT", "HEAD", "PATCH", "CONNECT", "OPTIONS", "TRACE"};
  const auto value = static_cast<int32_t>(httpMethod);
  // Value 0 and any value outside the table both end up as "GET".
  return (value >= 1 && value <= 8) ? kNames[value] : "GET";
}
}  // namespace HttpMethodMapper

namespace SchemeMapper {
const char* ToString(Scheme scheme) { return scheme == Scheme::HTTPS ? "https" : "http"; }

Scheme FromString(const char* name) {
  const std::string trimmed = Utils::StringUtils::Trim(name == nullptr ? "" : name);
  // Case and surrounding blanks are ignored, so " HTTP " gives HTTP. An unrecognised scheme such
  // as ftp becomes HTTPS.
  return Utils::StringUtils::ToLower(trimmed.c_str()) == "http" ? Scheme::HTTP : Scheme::HTTPS;
}
}  // namespace SchemeMapper

// The cast selects the integer overload; streaming the code itself would call this operator again
// without end.
std::ostream& operator<<(std::ostream& os, HttpResponseCode code) { return os << static_cast<int32_t>(code); }

}  // namespace Http
}  // namespace Nvx
