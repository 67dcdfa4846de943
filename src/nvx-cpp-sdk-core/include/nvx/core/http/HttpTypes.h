#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace Nvx {
namespace Http {

enum class HttpMethod : int32_t {
  HTTP_GET = 0,
  HTTP_POST = 1,
  HTTP_DELETE = 2,
  HTTP_PUT = 3,
  HTTP_HEAD = 4,
  HTTP_PATCH = 5,
  HTTP_CONNECT = 6,
  HTTP_OPTIONS = 7,
  HTTP_TRACE = 8
};

namespace HttpMethodMapper {
// "GET" ... "TRACE"; any value outside the table gives "GET".
const char* GetNameForHttpMethod(HttpMethod httpMethod);
}  // namespace HttpMethodMapper

enum class Scheme : int32_t { HTTP = 0, HTTPS = 1 };

namespace SchemeMapper {
// "https" for HTTPS, "http" for any other value.
const char* ToString(Scheme scheme);
// Trimmed and lower-cased: exactly "http" gives HTTP, anything else HTTPS.
Scheme FromString(const char* name);
}  // namespace SchemeMapper

// HTTP version preference; the libcurl client maps it to libcurl's version constants.
enum class Version : int32_t {
  HTTP_VERSION_NONE = 0,
  HTTP_VERSION_1_0 = 1,
  HTTP_VERSION_1_1 = 2,
  HTTP_VERSION_2_0 = 3,
  HTTP_VERSION_2TLS = 4,
  HTTP_VERSION_2_PRIOR_KNOWLEDGE = 5,
  HTTP_VERSION_3 = 6,
  HTTP_VERSION_3ONLY = 7
};

// The numeric value is the HTTP status; REQUEST_NOT_MADE means no status arrived.
enum class HttpResponseCode : int32_t {
  REQUEST_NOT_MADE = -1,
  CONTINUE = 100,
  OK = 200,
  NO_CONTENT = 204,
  PARTIAL_CONTENT = 206,
  MOVED_PERMANENTLY = 301,
  FOUND = 302,
  NOT_MODIFIED = 304,
  TEMPORARY_REDIRECT = 307,
  BAD_REQUEST = 400,
  UNAUTHORIZED = 401,
  FORBIDDEN = 403,
  NOT_FOUND = 404,
  REQUEST_TIMEOUT = 408,
  TOO_MANY_REQUESTS = 429,
  INTERNAL_SERVER_ERROR = 500,
  NOT_IMPLEMENTED = 501,
  BAD_GATEWAY = 502,
  SERVICE_UNAVAILABLE = 503,
  GATEWAY_TIMEOUT = 504,
  BANDWIDTH_LIMIT_EXCEEDED = 509
};

std::ostream& operator<<(std::ostream& os, HttpResponseCode code);

using HeaderValueCollection = std::map<std::string, std::string>;

extern const char DATE_HEADER[];
extern const char NVX_DATE_HEADER[];
extern const char NVX_SECURITY_TOKEN[];
extern const char ACCEPT_HEADER[];
extern const char ACCEPT_CHAR_SET_HEADER[];
extern const char ACCEPT_ENCODING_HEADER[];
extern const char AUTHORIZATION_HEADER[];
extern const char NVX_AUTHORIZATION_HEADER[];
extern const char COOKIE_HEADER[];
extern const char DECODED_CONTENT_LENGTH_HEADER[];
extern const char CONTENT_LENGTH_HEADER[];
extern const char CONTENT_TYPE_HEADER[];
extern const char CONTENT_ENCODING_HEADER[];
extern const char TRANSFER_ENCODING_HEADER[];
extern const char USER_AGENT_HEADER[];
extern const char VIA_HEADER[];
extern const char HOST_HEADER[];
extern const char NVZ_TARGET_HEADER[];
extern const char X_NVZ_EXPIRES_HEADER[];
extern const char CONTENT_MD5_HEADER[];
extern const char API_VERSION_HEADER[];
extern const char NVX_TRAILER_HEADER[];
extern const char SDK_INVOCATION_ID_HEADER[];
extern const char SDK_REQUEST_HEADER[];
extern const char ANVILO_PROTOCOL_HEADER[];
extern const char CHUNKED_VALUE[];
extern const char NVX_CHUNKED_VALUE[];
extern const char X_NVZN_TRACE_ID_HEADER[];
extern const char EXPECT_HEADER[];
extern const char EXPECT_100_CONTINUE_VALUE[];
extern const char X_NVZN_ERROR_TYPE[];
extern const char X_NVZN_QUERY_MODE[];

}  // namespace Http
}  // namespace Nvx
