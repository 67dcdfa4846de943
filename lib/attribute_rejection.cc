#include "attribute_rejection.h"

#include <algorithm>
#include <utility>

#include "logger.h"
#include "sql_exception.h"

namespace {

struct AttributeName {
  int id;
  const char* name;
};

constexpr AttributeName ATTRIBUTE_NAMES[] = {
    {6, "SQL_ATTR_CURSOR_TYPE"},
    {9, "SQL_ROWSET_SIZE"},
    {10014, "SQL_ATTR_METADATA_ID"},
    {12, "SQL_ATTR_USE_BOOKMARKS"},
    {14, "SQL_ATTR_ROW_NUMBER"},
    {11, "SQL_ATTR_RETRIEVE_DATA"},
    {0, "SQL_ATTR_QUERY_TIMEOUT"},
    {2, "SQL_ATTR_NOSCAN"},
    {1, "SQL_ATTR_MAX_ROWS"},
    {3, "SQL_ATTR_MAX_LENGTH"},
    {103, "SQL_ATTR_LOGIN_TIMEOUT"},
    {112, "SQL_ATTR_PACKET_SIZE"},
    {115, "SQL_ATTR_ANSI_APP"},
    {101, "SQL_ATTR_ACCESS_MODE"},
    {108, "SQL_ATTR_TXN_ISOLATION"},
    {102, "SQL_ATTR_AUTOCOMMIT"},
    {4, "SQL_ATTR_ASYNC_ENABLE"},
    {110, "SQL_ATTR_ODBC_CURSORS"},
    {10001, "SQL_ATTR_AUTO_IPD"},
    {111, "SQL_ATTR_QUIET_MODE"},
    {5, "SQL_ATTR_ROW_BIND_TYPE"},
    {8, "SQL_ATTR_KEYSET_SIZE"},
    {10, "SQL_ATTR_SIMULATE_CURSOR"},
    {16, "SQL_ATTR_FETCH_BOOKMARK_PTR"},
    {29, "SQL_ATTR_ASYNC_STMT_EVENT"},
    {104, "SQL_ATTR_TRACE"},
    {105, "SQL_ATTR_TRACEFILE"},
    {106, "SQL_ATTR_TRANSLATE_LIB"},
    {107, "SQL_ATTR_TRANSLATE_OPTION"},
    {114, "SQL_ATTR_DISCONNECT_BEHAVIOR"},
    {116, "SQL_ATTR_RESET_CONNECTION"},
    {117, "SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE"},
    {118, "SQL_ATTR_DBC_INFO_TOKEN"},
    {119, "SQL_ATTR_ASYNC_DBC_EVENT"},
    {1207, "SQL_ATTR_ENLIST_IN_DTC"},
    {1208, "SQL_ATTR_ENLIST_IN_XA"},
    {1209, "SQL_ATTR_CONNECTION_DEAD"},
    {13, "SQL_GET_BOOKMARK"},
    {17, "SQL_ATTR_PARAM_BIND_OFFSET_PTR"},
    {18, "SQL_ATTR_PARAM_BIND_TYPE"},
    {19, "SQL_ATTR_PARAM_OPERATION_PTR"},
    {20, "SQL_ATTR_PARAM_STATUS_PTR"},
    {21, "SQL_ATTR_PARAMS_PROCESSED_PTR"},
    {22, "SQL_ATTR_PARAMSET_SIZE"},
    {23, "SQL_ATTR_ROW_BIND_OFFSET_PTR"},
    {24, "SQL_ATTR_ROW_OPERATION_PTR"},
    {25, "SQL_ATTR_ROW_STATUS_PTR"},
    {26, "SQL_ATTR_ROWS_FETCHED_PTR"},
    {27, "SQL_ATTR_ROW_ARRAY_SIZE"},
    {30, "SQL_ATTR_ASYNC_STMT_PCALLBACK"},
    {31, "SQL_ATTR_ASYNC_STMT_PCONTEXT"},
    {120, "SQL_ATTR_ASYNC_DBC_PCALLBACK"},
    {121, "SQL_ATTR_ASYNC_DBC_PCONTEXT"},
    {10010, "SQL_ATTR_APP_ROW_DESC"},
    {10011, "SQL_ATTR_APP_PARAM_DESC"},
    {10012, "SQL_ATTR_IMP_ROW_DESC"},
    {10013, "SQL_ATTR_IMP_PARAM_DESC"},
    {1099, "SQL_DESC_ALLOC_TYPE"},
    {1001, "SQL_DESC_COUNT"},
    {7, "SQL_ATTR_CONCURRENCY"},
    {1010, "SQL_DESC_DATA_PTR"},
    {1011, "SQL_DESC_NAME"},
    {1009, "SQL_DESC_INDICATOR_PTR"},
    {28, "SQL_DESC_LITERAL_SUFFIX"},
    {1003, "SQL_DESC_LENGTH"},
    {1013, "SQL_DESC_OCTET_LENGTH"},
    {32, "SQL_DESC_NUM_PREC_RADIX"},
    {1002, "SQL_DESC_TYPE"},
    {1006, "SQL_DESC_SCALE"},
    {1005, "SQL_DESC_PRECISION"},
    {1012, "SQL_DESC_UNNAMED"},
    {1008, "SQL_DESC_NULLABLE"},
    {33, "SQL_DESC_PARAMETER_TYPE"},
    {1004, "SQL_DESC_OCTET_LENGTH_PTR"},
    {1007, "SQL_DESC_DATETIME_INTERVAL_CODE"},
    {15, "SQL_ATTR_ENABLE_AUTO_IPD"},
    {-2, "SQL_ATTR_CURSOR_SENSITIVITY"},
    {-1, "SQL_ATTR_CURSOR_SCROLLABLE"},
    {109, "SQL_ATTR_CURRENT_CATALOG"},
    {113, "SQL_ATTR_CONNECTION_TIMEOUT"},
    {34, "SQL_DESC_ROWS_PROCESSED_PTR"},
};

static_assert(std::size(ATTRIBUTE_NAMES) == 81);

}  // namespace

std::string AttributeNameToString(int attribute) {
  for (const AttributeName& entry : ATTRIBUTE_NAMES) {
    if (entry.id == attribute) return entry.name;
  }
  return "UNKNOWN";
}

void ThrowAttributeRejection(const char* message, const char* sql_state, int attribute, SQLRETURN return_code) {
  std::string full = std::string(message) + ": " + AttributeNameToString(attribute) + " (" +
                     std::to_string(attribute) + ")";
  OMBREL_THROW(full, sql_state, return_code, 0);
}

void ThrowOptionValueChanged(int attribute) {
  ThrowAttributeRejection("Option value changed", "01S02", attribute, SQL_SUCCESS_WITH_INFO);
}

void ThrowOptionalFeatureNotImplemented(int attribute) {
  ThrowAttributeRejection("Optional feature not implemented", "HYC00", attribute, SQL_ERROR);
}

void ThrowAsyncNotificationNotSupported(int attribute) {
  ThrowAttributeRejection("Driver does not support asynchronous notification", "S1118", attribute, SQL_ERROR);
}

void ThrowUnknownAttributeIdentifier(int attribute) {
  if (attribute >= 16384 && attribute <= 32767) ThrowOptionalFeatureNotImplemented(attribute);
  ThrowAttributeRejection("Invalid attribute/option identifier", "HY092", attribute, SQL_ERROR);
}

bool IsOneOf(std::uint64_t value, std::initializer_list<std::uint64_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

void ValidateAttributeValueIsOneOf(int attribute, std::uint64_t value, std::initializer_list<std::uint64_t> allowed) {
  if (!IsOneOf(value, allowed)) ThrowAttributeRejection("Invalid attribute value", "HY024", attribute, SQL_ERROR);
}
