#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/utils/StringUtils.h>

#include <atomic>
#include <cstring>

namespace Nvx {
namespace Client {

std::ostream& operator<<(std::ostream& os, CoreErrors error) { return os << static_cast<int32_t>(error); }

bool IsRetryableStatusCode(Http::HttpResponseCode responseCode) {
  switch (static_cast<int32_t>(responseCode)) {
    case 408: case 419: case 429: case 440: case 500: case 502:
    case 503: case 504: case 509: case 598: case 599:
      return true;
    default:
      return false;
  }
}

namespace CoreErrorsMapper {
namespace {

// The table is constant: nothing is built for it, so neither start-up nor a lookup can run out of
// memory. It answers between start-up and shut-down.
std::atomic<bool> s_started{false};

constexpr auto N = RetryableType::NOT_RETRYABLE;
constexpr auto R = RetryableType::RETRYABLE;
constexpr auto T = RetryableType::RETRYABLE_THROTTLING;

struct Row {
  CoreErrors type;
  RetryableType retryable;
  const char* names[8];
};

constexpr Row kRows[] = {
  {CoreErrors::INCOMPLETE_SIGNATURE, N, {"IncompleteSignature", "IncompleteSignatureException"}},
  {CoreErrors::INVALID_SIGNATURE, N, {"InvalidSignatureException", "InvalidSignature"}},
  {CoreErrors::INTERNAL_FAILURE, R, {"InternalFailureException", "InternalFailure", "InternalServerError", "InternalError"}},
  {CoreErrors::INVALID_ACTION, N, {"InvalidActionException", "InvalidAction"}},
  {CoreErrors::INVALID_CLIENT_TOKEN_ID, N, {"InvalidClientTokenIdException", "InvalidClientTokenId"}},
  {CoreErrors::INVALID_PARAMETER_COMBINATION, N, {"InvalidParameterCombinationException", "InvalidParameterCombination"}},
  {CoreErrors::INVALID_PARAMETER_VALUE, N, {"InvalidParameterValueException", "InvalidParameterValue"}},
  {CoreErrors::INVALID_QUERY_PARAMETER, N, {"InvalidQueryParameterException", "InvalidQueryParameter"}},
  {CoreErrors::MALFORMED_QUERY_STRING, N, {"MalformedQueryStringException", "MalformedQueryString"}},
  {CoreErrors::MISSING_ACTION, N, {"MissingActionException", "MissingAction"}},
  {CoreErrors::MISSING_AUTHENTICATION_TOKEN, N, {"MissingAuthenticationTokenException", "MissingAuthenticationToken"}},
  {CoreErrors::MISSING_PARAMETER, N, {"MissingParameterException", "MissingParameter"}},
  {CoreErrors::OPT_IN_REQUIRED, N, {"OptInRequired"}},
  {CoreErrors::REQUEST_EXPIRED, R, {"RequestExpiredException", "RequestExpired"}},
  {CoreErrors::SERVICE_UNAVAILABLE, R, {"ServiceUnavailableException", "ServiceUnavailableError", "ServiceUnavailable"}},
  {CoreErrors::THROTTLING, T, {"RequestThrottledException", "RequestThrottled", "ThrottlingException", "ThrottledException", "Throttling"}},
  {CoreErrors::VALIDATION, N, {"ValidationErrorException", "ValidationException", "ValidationError"}},
  {CoreErrors::ACCESS_DENIED, N, {"AccessDeniedException", "AccessDenied"}},
  {CoreErrors::RESOURCE_NOT_FOUND, N, {"ResourceNotFoundException", "ResourceNotFound"}},
  {CoreErrors::UNRECOGNIZED_CLIENT, N, {"UnrecognizedClientException", "UnrecognizedClient"}},
  {CoreErrors::SLOW_DOWN, T, {"SlowDownException", "SlowDown"}},
  {CoreErrors::SIGNATURE_DOES_NOT_MATCH, N, {"SignatureDoesNotMatchException", "SignatureDoesNotMatch"}},
  {CoreErrors::INVALID_ACCESS_KEY_ID, N, {"InvalidAccessKeyIdException", "InvalidAccessKeyId"}},
  {CoreErrors::REQUEST_TIME_TOO_SKEWED, R, {"RequestTimeTooSkewedException", "RequestTimeTooSkewed"}},
  {CoreErrors::REQUEST_TIMEOUT, R, {"RequestTimeoutException", "RequestTimeout"}},
  {CoreErrors::THROTTLING, T,
   {"TooManyRequestsException", "ProvisionedThroughputExceededException", "TransactionInProgressException",
    "RequestLimitExceeded", "BandwidthLimitExceeded", "LimitExceededException", "PriorRequestNotComplete",
    "Cx9ThrottledException"}},
  {CoreErrors::NETWORK_CONNECTION, R, {"IDPCommunicationError"}},
};

}  // namespace

void InitCoreErrorsMapper() { s_started = true; }

void CleanupCoreErrorsMapper() { s_started = false; }

NVXError<CoreErrors> GetErrorForName(const char* errorName) {
  if (s_started && errorName != nullptr) {
    for (const Row& row : kRows) {
      for (const char* name : row.names) {
        if (name != nullptr && std::strcmp(name, errorName) == 0) {
          return NVXError<CoreErrors>(row.type, row.retryable, "", "");
        }
      }
    }
  }
  return NVXError<CoreErrors>(CoreErrors::UNKNOWN, false);
}

NVXError<CoreErrors> GetErrorForHttpResponseCode(Http::HttpResponseCode code) {
  const bool retryable = IsRetryableStatusCode(code);
  const int32_t status = static_cast<int32_t>(code);
  CoreErrors type = CoreErrors::UNKNOWN;
  RetryableType kind = retryable ? RetryableType::RETRYABLE : RetryableType::NOT_RETRYABLE;
  switch (status) {
    case 401: case 403: type = CoreErrors::ACCESS_DENIED; break;
    case 404: type = CoreErrors::RESOURCE_NOT_FOUND; break;
    case 408: case 419: case 440: case 504: case 598: case 599: type = CoreErrors::REQUEST_TIMEOUT; break;
    case 429:
      type = CoreErrors::SLOW_DOWN;
      kind = RetryableType::RETRYABLE_THROTTLING;
      break;
    case 500: type = CoreErrors::INTERNAL_FAILURE; break;
    case 503: type = CoreErrors::SERVICE_UNAVAILABLE; break;
    case 509: type = CoreErrors::THROTTLING; break;
    default:
      kind = (status >= 500 && status <= 599) ? RetryableType::RETRYABLE : RetryableType::NOT_RETRYABLE;
      break;
  }
  NVXError<CoreErrors> error(type, kind, "", "");
  error.SetResponseCode(code);
  return error;
}

}  // namespace CoreErrorsMapper
}  // namespace Client
}  // namespace Nvx
