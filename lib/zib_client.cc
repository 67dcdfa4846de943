#include "zib_client.h"

ZibObjectReadError::ZibObjectReadError(const ZibContext& context, const std::string& operation,
                                       const std::string& detail, std::int32_t http_status, std::int32_t error_kind,
                                       bool retryable)
    : ZibObjectReadError(context, " (" + operation + ", HTTP " + std::to_string(http_status) + "): " + detail,
                         SqlState("HY000"), error_kind, http_status, retryable) {}

ZibObjectReadError::ZibObjectReadError(const ZibContext& context, const std::string& detail, SqlState sql_state,
                                       std::int32_t error_kind, std::int32_t http_status, bool retryable)
    : SqlException("Cannot read the result object zib://" + context.bucket + "/" + context.key + detail,
                   sql_state.code, SQL_ERROR, 0),
      detail_(detail),
      error_kind_(error_kind),
      http_status_(http_status),
      retryable_(retryable) {}

ZibObjectReadError::ZibObjectReadError(const ZibContext& context, const std::string& text)
    : ZibObjectReadError(context, ": " + text, SqlState("08S01"), kZibNotClassified, 0, false) {}
