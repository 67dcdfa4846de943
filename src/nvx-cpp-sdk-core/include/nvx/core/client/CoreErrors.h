#pragma once

#include <nvx/core/client/NVXError.h>
#include <nvx/core/http/HttpTypes.h>

#include <cstdint>
#include <ostream>

namespace Nvx {
namespace Client {

// Core error kinds; service error enums number their own kinds from 129 upwards.
enum class CoreErrors : int32_t {
  INCOMPLETE_SIGNATURE = 0,
  INTERNAL_FAILURE = 1,
  INVALID_ACTION = 2,
  INVALID_CLIENT_TOKEN_ID = 3,
  INVALID_PARAMETER_COMBINATION = 4,
  INVALID_QUERY_PARAMETER = 5,
  INVALID_PARAMETER_VALUE = 6,
  MISSING_ACTION = 7,
  MISSING_AUTHENTICATION_TOKEN = 8,
  MISSING_PARAMETER = 9,
  OPT_IN_REQUIRED = 10,
  REQUEST_EXPIRED = 11,
  SERVICE_UNAVAILABLE = 12,
  THROTTLING = 13,
  VALIDATION = 14,
  ACCESS_DENIED = 15,
  RESOURCE_NOT_FOUND = 16,
  UNRECOGNIZED_CLIENT = 17,
  MALFORMED_QUERY_STRING = 18,
  SLOW_DOWN = 19,
  REQUEST_TIME_TOO_SKEWED = 20,
  INVALID_SIGNATURE = 21,
  SIGNATURE_DOES_NOT_MATCH = 22,
  INVALID_ACCESS_KEY_ID = 23,
  REQUEST_TIMEOUT = 24,
  NOT_INITIALIZED = 25,
  MEMORY_ALLOCATION = 26,
  NOT_IMPLEMENTED = 27,
  NETWORK_CONNECTION = 99,
  UNKNOWN = 100,
  CLIENT_SIGNING_FAILURE = 101,
  USER_CANCELLED = 102,
  ENDPOINT_RESOLUTION_FAILURE = 103,
  SERVICE_EXTENSION_START_RANGE = 128
};

// The message of a MEMORY_ALLOCATION error when memory ran out while a request was being signed.
inline constexpr char kSigningOutOfMemoryMessage[] = "Memory allocation failed while signing the request";

std::ostream& operator<<(std::ostream& os, CoreErrors error);

// True for 408, 419, 429, 440, 500, 502, 503, 504, 509, 598 and 599.
bool IsRetryableStatusCode(Http::HttpResponseCode responseCode);

namespace CoreErrorsMapper {
void InitCoreErrorsMapper();
void CleanupCoreErrorsMapper();
// The table's error for an exact (case-sensitive) exception name, else UNKNOWN, not retryable.
NVXError<CoreErrors> GetErrorForName(const char* errorName);
NVXError<CoreErrors> GetErrorForHttpResponseCode(Http::HttpResponseCode code);
}  // namespace CoreErrorsMapper

}  // namespace Client
}  // namespace Nvx
