#pragma once
// The typed error of a failed query-service call: its kind, the service's
// exception name and its message. This is the part of the SDK's service error
// the driver reads; the SDK's request pipeline supplies the full type.

#include <string>
#include <utility>

namespace Nvx::Client {

template <typename ERROR_TYPE>
class NVXError {
 public:
  NVXError() = default;
  NVXError(ERROR_TYPE error_type, std::string exception_name, std::string message)
      : error_type_(error_type), exception_name_(std::move(exception_name)), message_(std::move(message)) {}

  ERROR_TYPE GetErrorType() const { return error_type_; }
  const std::string& GetExceptionName() const { return exception_name_; }
  void SetExceptionName(const std::string& name) { exception_name_ = name; }
  const std::string& GetMessage() const { return message_; }
  void SetMessage(const std::string& message) { message_ = message; }

 private:
  ERROR_TYPE error_type_{};
  std::string exception_name_;
  std::string message_;
};

}  // namespace Nvx::Client

namespace Nvx::Ombrel {

// The core kinds shared by every service, then the query service's own.
enum class OmbrelErrors : int {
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
  NETWORK_CONNECTION = 99,
  UNKNOWN = 100,
  INTERNAL_SERVER = 129,
  INVALID_REQUEST = 130,
  METADATA = 131,
  SESSION_ALREADY_EXISTS = 132,
  TOO_MANY_REQUESTS = 133,
};

using OmbrelError = Nvx::Client::NVXError<OmbrelErrors>;

}  // namespace Nvx::Ombrel
