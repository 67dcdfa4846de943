// SQLGetInfo: each information type is answered from a fixed value, a
// connection setting, or the engine's information profile, in the C type of
// its class; the rest are refused.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <unordered_map>

#include "connection_settings.h"
#include "engine/engine_profile.h"
#include "logger.h"
#include "metadata_fetcher/info_values.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_api.h"
#include "query/syntax/sql_dialect.h"
#include "shared_constants.h"
#include "sql_exception.h"

#ifndef SQL_CONVERT_GUID
// ConvertSources needs this information type to route the GUID conversion question to SQL_GUID.
// Headers set to an ODBC level below 3.5 can leave it out, and the guard keeps the header's own
// definition where there is one.
#define SQL_CONVERT_GUID 173
#endif

namespace {

// The two ways PassDriverAndDataSourceInfoToUser refuses a type. HYC00 means the type is a valid
// one that the driver does not offer, HY096 that the number is no information type at all. Each
// message belongs with its own SQLSTATE, so change them in pairs.
constexpr const char* OPTIONAL_FEATURE_NOT_IMPLEMENTED_MESSAGE_ = "Optional feature not implemented";
constexpr const char* OPTIONAL_FEATURE_NOT_IMPLEMENTED_CODE_ = "HYC00";
constexpr const char* INVALID_INFORMATION_TYPE_MESSAGE_ = "Information type out of range";
constexpr const char* INVALID_INFORMATION_TYPE_CODE_ = "HY096";

using ombrel::query::syntax::ScalarFunctionCategory;

// String answers that depend on neither the connection nor the engine. Unlike the numeric tables,
// a missing key here is an error and not a default: a type added to SQL_GET_INFO_STRING needs an
// entry here or a case in PassDriverAndDataSourceStringInfoToUser.
const std::unordered_map<int, std::string>& FixedStringAnswers() {
  // Built on the first call and kept until the process ends, so the returned reference stays valid
  // for callers. The keys are plain integers, and a key listed twice would keep only one of its
  // values.
  static const std::unordered_map<int, std::string> answers = {
      {SQL_DRIVER_NAME, DRIVER_NAME},
      {SQL_DRIVER_VER, "4.0.0.0"},
      {SQL_ODBC_VER, ODBC_VERSION_WITH_RELEASE_SUPPORT},
      {SQL_ROW_UPDATES, SQL_INFO_NOT_SUPPORTED},
      {SQL_SERVER_NAME, SQL_INFO_DB_NAME},
      {SQL_SEARCH_PATTERN_ESCAPE, ESCAPE_SEARCH_CHAR},
      {SQL_DBMS_NAME, SQL_INFO_DB_NAME},
      {SQL_ACCESSIBLE_TABLES, SQL_INFO_SUPPORTED},
      {SQL_ACCESSIBLE_PROCEDURES, SQL_INFO_SUPPORTED},
      {SQL_PROCEDURES, SQL_INFO_NOT_SUPPORTED},
      // The driver never writes through the service: the data source is read-only to it.
      {SQL_DATA_SOURCE_READ_ONLY, SQL_INFO_SUPPORTED},
      {SQL_EXPRESSIONS_IN_ORDERBY, SQL_INFO_SUPPORTED},
      {SQL_MULT_RESULT_SETS, SQL_INFO_NOT_SUPPORTED},
      {SQL_MULTIPLE_ACTIVE_TXN, SQL_INFO_NOT_SUPPORTED},
      {SQL_OUTER_JOINS, SQL_INFO_SUPPORTED},
      {SQL_SCHEMA_TERM, SQL_INFO_SCHEMA},
      {SQL_PROCEDURE_TERM, ""},
      {SQL_CATALOG_NAME_SEPARATOR, CATALOG_SEPARATOR},
      {SQL_CATALOG_TERM, SQL_INFO_CATALOG},
      {SQL_TABLE_TERM, SQL_INFO_TABLE},
      {SQL_USER_NAME, ""},
      {SQL_INTEGRITY, SQL_INFO_NOT_SUPPORTED},
      {SQL_DRIVER_ODBC_VER, ODBC_VERSION_SUPPORT},
      {SQL_COLUMN_ALIAS, SQL_INFO_SUPPORTED},
      {SQL_ORDER_BY_COLUMNS_IN_SELECT, SQL_INFO_SUPPORTED},
      {SQL_MAX_ROW_SIZE_INCLUDES_LONG, SQL_INFO_NOT_SUPPORTED},
      {SQL_NEED_LONG_DATA_LEN, SQL_INFO_NOT_SUPPORTED},
      {SQL_LIKE_ESCAPE_CLAUSE, SQL_INFO_SUPPORTED},
      {SQL_XOPEN_CLI_YEAR, "1995"},
      {SQL_DESCRIBE_PARAMETER, SQL_INFO_NOT_SUPPORTED},
      {SQL_CATALOG_NAME, SQL_INFO_SUPPORTED},
      {SQL_COLLATION_SEQ, DEFAULT_CHARACTER_SET},
  };
  return answers;
}

// Members of the unsigned 16-bit class not listed here answer 0.
const std::unordered_map<int, unsigned short>& USmallintAnswers() {
  // Leaving a type out is itself an answer: for the length and count limits in this class, ODBC
  // reads 0 as no limit or an unknown one. List a limit here only when there is a definite figure
  // to report, as with 255 for identifiers.
  static const std::unordered_map<int, unsigned short> answers = {
      {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE},
      {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_CLOSE},
      {SQL_CATALOG_LOCATION, SQL_CL_START},
      {SQL_GROUP_BY, SQL_GB_GROUP_BY_CONTAINS_SELECT},
      {SQL_QUOTED_IDENTIFIER_CASE, SQL_IC_SENSITIVE},
      {SQL_IDENTIFIER_CASE, SQL_IC_MIXED},
      {SQL_NULL_COLLATION, SQL_NC_END},
      {SQL_MAX_IDENTIFIER_LEN, 255},
      {SQL_MAX_SCHEMA_NAME_LEN, 256},
  };
  return answers;
}

// Answers of the signed 32-bit class. A member of SQL_GET_INFO_INTEGER that is absent here is
// answered 0 by AnswerFromTable, so the explicit 0 for SQL_POSITIONED_STATEMENTS gives the same
// result as no entry.
const std::unordered_map<int, int>& IntAnswers() {
  static const std::unordered_map<int, int> answers = {
      {SQL_FETCH_DIRECTION, SQL_FD_FETCH_NEXT},
      {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY},
      {SQL_LOCK_TYPES, SQL_LCK_EXCLUSIVE},
      {SQL_POSITIONED_STATEMENTS, 0},
      {SQL_STATIC_SENSITIVITY, SQL_SS_ADDITIONS | SQL_SS_DELETIONS},
  };
  return answers;
}

// Members of the unsigned 32-bit class not listed here answer 0.
const std::unordered_map<int, unsigned int>& UIntAnswers() {
  // Most values here are bit masks, so 0 for an unlisted type tells the application that none of
  // the features is offered. SQL_UNION, for example, answers 1 | 2 = 3 for UNION and UNION ALL.
  // The default isolation level must also be one of the bits in SQL_TXN_ISOLATION_OPTION, so
  // change those two entries together.
  static const std::unordered_map<int, unsigned int> answers = {
      {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED},
      {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY},
      {SQL_TXN_ISOLATION_OPTION, SQL_TXN_READ_UNCOMMITTED},
      {SQL_CORRELATION_NAME, SQL_CN_ANY},
      // No SQL_GD_BLOCK: without SQLSetPos, SQLGetData reads only the first row of a rowset.
      {SQL_GETDATA_EXTENSIONS, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND},
      {SQL_ALTER_TABLE, SQL_AT_ADD_COLUMN_DEFAULT},
      {SQL_SCHEMA_USAGE, SQL_SU_DML_STATEMENTS | SQL_SU_TABLE_DEFINITION},
      {SQL_CATALOG_USAGE, SQL_CU_DML_STATEMENTS | SQL_CU_TABLE_DEFINITION},
      {SQL_SUBQUERIES,
       SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN | SQL_SQ_QUANTIFIED | SQL_SQ_CORRELATED_SUBQUERIES},
      {SQL_UNION, SQL_U_UNION | SQL_U_UNION_ALL},
      {SQL_MAX_BINARY_LITERAL_LEN, 32767},
      {SQL_OJ_CAPABILITIES, SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_FULL | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED |
                                SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS},
      {SQL_SQL_CONFORMANCE, SQL_SC_SQL92_ENTRY},
      {SQL_DATETIME_LITERALS, SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIMESTAMP},
      {SQL_CREATE_SCHEMA, SQL_CS_CREATE_SCHEMA},
      {SQL_CREATE_TABLE, SQL_CT_CREATE_TABLE},
      {SQL_DROP_SCHEMA, SQL_DS_DROP_SCHEMA | SQL_DS_RESTRICT | SQL_DS_CASCADE},
      {SQL_DROP_TABLE, SQL_DT_DROP_TABLE},
      {SQL_ODBC_INTERFACE_CONFORMANCE, SQL_OIC_CORE},
      // SQL_PARAM_ARRAY_ROW_COUNTS answers 0: parameter arrays are refused.
      {SQL_PARAM_ARRAY_SELECTS, SQL_PAS_NO_SELECT},
      {SQL_SQL92_DATETIME_FUNCTIONS, SQL_SDF_CURRENT_DATE | SQL_SDF_CURRENT_TIME | SQL_SDF_CURRENT_TIMESTAMP},
      {SQL_SQL92_GRANT, SQL_SG_WITH_GRANT_OPTION},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_CROSS_JOIN | SQL_SRJO_FULL_OUTER_JOIN | SQL_SRJO_INNER_JOIN |
                                                SQL_SRJO_LEFT_OUTER_JOIN | SQL_SRJO_RIGHT_OUTER_JOIN},
      {SQL_SQL92_REVOKE, SQL_SR_GRANT_OPTION_FOR},
      {SQL_SQL92_ROW_VALUE_CONSTRUCTOR,
       SQL_SRVC_VALUE_EXPRESSION | SQL_SRVC_NULL | SQL_SRVC_DEFAULT | SQL_SRVC_ROW_SUBQUERY},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_LOWER | SQL_SSF_UPPER},
      {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_CASE | SQL_SVE_CAST | SQL_SVE_COALESCE | SQL_SVE_NULLIF},
      {SQL_STANDARD_CLI_CONFORMANCE, SQL_SCC_ISO92_CLI},
      {SQL_AGGREGATE_FUNCTIONS,
       SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_MAX | SQL_AF_MIN | SQL_AF_SUM | SQL_AF_DISTINCT | SQL_AF_ALL},
      {SQL_INSERT_STATEMENT, SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED | SQL_IS_SELECT_INTO},
  };
  return answers;
}

// The source SQL type of each SQL_CONVERT_ information type. The wide forms
// answer what their narrow forms answer.
const std::unordered_map<int, std::int16_t>& ConvertSources() {
  // Wide types are folded here, before the engine profile sees them. SQL_CONVERT_WVARCHAR looks up
  // SQL_VARCHAR and so gets the same mask as SQL_CONVERT_VARCHAR; a profile's ConvertMask
  // therefore has to handle the narrow code for the wide question to be answered.
  static const std::unordered_map<int, std::int16_t> sources = {
      {SQL_CONVERT_BIGINT, SQL_BIGINT},
      {SQL_CONVERT_BINARY, SQL_BINARY},
      {SQL_CONVERT_BIT, SQL_BIT},
      {SQL_CONVERT_CHAR, SQL_CHAR},
      {SQL_CONVERT_WCHAR, SQL_CHAR},
      {SQL_CONVERT_DATE, SQL_TYPE_DATE},
      {SQL_CONVERT_DECIMAL, SQL_DECIMAL},
      {SQL_CONVERT_DOUBLE, SQL_DOUBLE},
      {SQL_CONVERT_FLOAT, SQL_FLOAT},
      {SQL_CONVERT_INTEGER, SQL_INTEGER},
      {SQL_CONVERT_LONGVARCHAR, SQL_LONGVARCHAR},
      {SQL_CONVERT_WLONGVARCHAR, SQL_LONGVARCHAR},
      {SQL_CONVERT_NUMERIC, SQL_NUMERIC},
      {SQL_CONVERT_REAL, SQL_REAL},
      {SQL_CONVERT_SMALLINT, SQL_SMALLINT},
      {SQL_CONVERT_TIME, SQL_TYPE_TIME},
      {SQL_CONVERT_TIMESTAMP, SQL_TYPE_TIMESTAMP},
      {SQL_CONVERT_TINYINT, SQL_TINYINT},
      {SQL_CONVERT_VARBINARY, SQL_VARBINARY},
      {SQL_CONVERT_VARCHAR, SQL_VARCHAR},
      {SQL_CONVERT_WVARCHAR, SQL_VARCHAR},
      {SQL_CONVERT_LONGVARBINARY, SQL_LONGVARBINARY},
      {SQL_CONVERT_INTERVAL_DAY_TIME, SQL_INTERVAL_DAY_TO_SECOND},
      {SQL_CONVERT_INTERVAL_YEAR_MONTH, SQL_INTERVAL_YEAR_TO_MONTH},
      {SQL_CONVERT_GUID, SQL_GUID},
  };
  return sources;
}

// Maps the information types that ask for a scalar function mask to the category by which the
// dialect's function table is filtered. A type missing here would fall through ServeProfileInfo
// and be refused.
const std::unordered_map<int, ScalarFunctionCategory>& FunctionCategories() {
  static const std::unordered_map<int, ScalarFunctionCategory> categories = {
      {SQL_NUMERIC_FUNCTIONS, ScalarFunctionCategory::Numeric},
      {SQL_STRING_FUNCTIONS, ScalarFunctionCategory::String},
      {SQL_TIMEDATE_FUNCTIONS, ScalarFunctionCategory::TimeDate},
      {SQL_SYSTEM_FUNCTIONS, ScalarFunctionCategory::System},
      {SQL_CONVERT_FUNCTIONS, ScalarFunctionCategory::Convert},
  };
  return categories;
}

// An answer from one of the fixed tables, or SQL_ERROR without a record for a
// type outside the table (the sets and the tables agree, so this is a fault
// of the driver, logged).
template <typename T, typename Map>
SQLRETURN AnswerFromTable(GetGeneralInfoRequest& request, const ConstantSet<int>& members, const Map& table,
                          const char* unknown) {
  // Membership is tested apart from the table lookup so that two cases stay distinct: a type of
  // this class without an entry gets 0 and succeeds, while a type of another class fails and
  // leaves request.value as it was.
  if (members.count(request.info_type) == 0) {
    OMBREL_LOG_ERROR(unknown, request.info_type);
    return SQL_ERROR;
  }
  const auto found = table.find(request.info_type);
  // The conditional expression widens an unsigned short or short to int, so the cast back to T is
  // what gives the stored value the C type of its class. The same field also takes strings and the
  // other integer widths, and T must therefore match the set passed in `members`.
  request.value = static_cast<T>(found == table.end() ? 0 : found->second);
  return SQL_SUCCESS;
}

}  // namespace

// Answers the character types in two steps: first the three that depend on the connection, then
// the fixed table. An entry added to the table for one of the three would never be read, because
// the switch returns first.
SQLRETURN PassDriverAndDataSourceStringInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings& settings) {
  switch (request.info_type) {
    case SQL_DATA_SOURCE_NAME:
      request.value = settings.GetParameter("DSN");
      return SQL_SUCCESS;
    case SQL_DATABASE_NAME:
      request.value = settings.GetParameter("Catalog");
      return SQL_SUCCESS;
    case SQL_IDENTIFIER_QUOTE_CHAR:
      // The dialect gives the quote as a single character, and this constructor makes a string of
      // length one from it. The engine profile must already carry a dialect, since the pointer is
      // used directly.
      request.value = std::string(1, settings.GetEngineProfile().dialect->identifier_quote());
      return SQL_SUCCESS;
    default:
      break;
  }
  const auto found = FixedStringAnswers().find(request.info_type);
  // Reached when SQL_GET_INFO_STRING lists a type that has neither a case above nor a table entry.
  // The caller gets SQL_ERROR with a log line only, and request.value is not changed.
  if (found == FixedStringAnswers().end()) {
    OMBREL_LOG_ERROR("Unknown string information type:", request.info_type);
    return SQL_ERROR;
  }
  request.value = found->second;
  return SQL_SUCCESS;
}

SQLRETURN PassDriverAndDataSourceUSmallintInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings&) {
  return AnswerFromTable<unsigned short>(request, SQL_GET_INFO_USMALLINT, USmallintAnswers(),
                                         "Unknown smallint information type:");
}

// Handles the signed 16-bit class, kept apart from the unsigned one so that the value is stored as
// a short. Its two answers live in a local table, and other members of SQL_GET_INFO_SMALLINT
// answer 0 as in the other numeric classes.
SQLRETURN PassDriverAndDataSourceSmallintInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings&) {
  OMBREL_LOG_TRACE("PassDriverAndDataSourceSmallintInfoToUser");
  static const std::unordered_map<int, short> answers = {{SQL_ODBC_API_CONFORMANCE, SQL_OAC_LEVEL2},
                                                         {SQL_ODBC_SQL_CONFORMANCE, SQL_OSC_CORE}};
  return AnswerFromTable<short>(request, SQL_GET_INFO_SMALLINT, answers, "Unknown smallint information type:");
}

SQLRETURN PassDriverAndDataSourceIntInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings&) {
  return AnswerFromTable<int>(request, SQL_GET_INFO_INTEGER, IntAnswers(), "Unknown integer information type:");
}

// The settings parameter is unused here, as in the other numeric helpers, and is there so that
// they share one signature with the string helper. Masks that vary by engine do not belong in this
// path; ServeProfileInfo answers those.
SQLRETURN PassDriverAndDataSourceUIntInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings&) {
  return AnswerFromTable<unsigned int>(request, SQL_GET_INFO_UINTEGER, UIntAnswers(),
                                       "Unknown integer information type:");
}

// Answers the types whose value depends on the engine's dialect. It returns true once
// request.value is set, and false with the request untouched when the type is not one of these,
// which lets the caller go on to choose a refusal.
bool ServeProfileInfo(GetGeneralInfoRequest& request, const ombrel::metadata::InfoValues& info) {
  using ombrel::metadata::TimestampIntervalFunction;
  switch (request.info_type) {
    case SQL_DBMS_VER:
      request.value = info.DbmsVersion();
      return true;
    case SQL_KEYWORDS:
      request.value = info.Keywords();
      return true;
    case SQL_SPECIAL_CHARACTERS:
      request.value = info.SpecialCharacters();
      return true;
    case SQL_TIMEDATE_ADD_INTERVALS:
      // ADD and DIFF are asked separately because an engine may support only one of the two
      // functions. The casts here and below store the mask as an unsigned int, the C type ODBC
      // expects for a 32-bit bitmask.
      request.value = static_cast<unsigned int>(info.TimestampIntervalsMask(TimestampIntervalFunction::TimestampAdd));
      return true;
    case SQL_TIMEDATE_DIFF_INTERVALS:
      request.value = static_cast<unsigned int>(info.TimestampIntervalsMask(TimestampIntervalFunction::TimestampDiff));
      return true;
    case SQL_SQL92_PREDICATES:
      request.value = static_cast<unsigned int>(info.Sql92PredicatesMask());
      return true;
    default:
      break;
  }
  // The map lookups come after the switch, but no type appears in more than one of the three
  // places, so their order does not change an answer.
  if (const auto category = FunctionCategories().find(request.info_type); category != FunctionCategories().end()) {
    request.value = static_cast<unsigned int>(info.FunctionsMask(category->second));
    return true;
  }
  // A mask of 0 still counts as served: it tells the application that the source type converts to
  // nothing. Returning false for it would turn a valid question into a refusal.
  if (const auto source = ConvertSources().find(request.info_type); source != ConvertSources().end()) {
    request.value = static_cast<unsigned int>(info.ConvertMask(source->second));
    return true;
  }
  return false;
}

// Entry point that sends a type to the helper for its C type, then to the engine profile, and
// refuses what is left. Failures take two forms: the helpers return SQL_ERROR, while the refusals
// at the end are raised through OMBREL_THROW with a SQLSTATE.
SQLRETURN PassDriverAndDataSourceInfoToUser(GetGeneralInfoRequest& request, const ConnectionSettings& settings) {
  const int type = request.info_type;
  OMBREL_LOG_DEBUG("Processing driver/data source info request for type:", type);
  // The five class sets decide the C type of the answer. A helper tests its set again, which
  // matters only when it is called directly, since a type arriving from here is already a member.
  if (SQL_GET_INFO_UINTEGER.count(type) != 0) return PassDriverAndDataSourceUIntInfoToUser(request, settings);
  if (SQL_GET_INFO_USMALLINT.count(type) != 0) return PassDriverAndDataSourceUSmallintInfoToUser(request, settings);
  if (SQL_GET_INFO_STRING.count(type) != 0) return PassDriverAndDataSourceStringInfoToUser(request, settings);
  if (SQL_GET_INFO_INTEGER.count(type) != 0) return PassDriverAndDataSourceIntInfoToUser(request, settings);
  if (SQL_GET_INFO_SMALLINT.count(type) != 0) return PassDriverAndDataSourceSmallintInfoToUser(request, settings);
  // The sets above are tested first, so a type that the profile answers must stay out of them.
  // SQL_SQL92_PREDICATES placed in the unsigned 32-bit set would silently answer 0, and
  // SQL_KEYWORDS in the string set would end in SQL_ERROR, as the fixed tables have no entry for
  // either.
  if (ServeProfileInfo(request, *settings.GetEngineProfile().info)) return SQL_SUCCESS;
  // Driver-specific information types (16384..32767) are a range the driver may
  // define: none is defined, so they are unsupported rather than invalid.
  if (SQL_GET_INFO_UNSUPPORTED.count(type) != 0 || (type >= 16384 && type <= 32767)) {
    // Both ends of the range are included: 16384 and 32767 get HYC00, as does any type in
    // SQL_GET_INFO_UNSUPPORTED. This has to stay after the profile lookup, or a type listed as
    // unsupported could not be served by an engine that knows it.
    OMBREL_THROW(OPTIONAL_FEATURE_NOT_IMPLEMENTED_MESSAGE_, OPTIONAL_FEATURE_NOT_IMPLEMENTED_CODE_, SQL_ERROR);
  }
  // Last resort for a number that no set, profile or range claims. No return follows, so the macro
  // must leave the function by throwing.
  OMBREL_THROW(INVALID_INFORMATION_TYPE_MESSAGE_, INVALID_INFORMATION_TYPE_CODE_, SQL_ERROR);
}
