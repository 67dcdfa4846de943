/*
 * Translates ODBC names into the engine's spelling through three constant maps, each with a lookup
 * function that returns a copy of the value or throws. The maps are function-local statics, so
 * threads that race on the first call still build each one once, and later calls only read it.
 */
#include "query/syntax/escape_sequence_helper.h"

#include "logger.h"
#include "sql_exception.h"

namespace ombrel::query::syntax {

// The maps are built on first use, inside a call that reports a failed
// allocation, never while the driver loads.

const NameMap& SqlFuncToOmbrel() {
  // The values stand for the name alone and say nothing about arguments. COT gives the text 1/TAN,
  // and DAYNAME and MONTHNAME both give DATE_FORMAT, so the ODBC name is still needed to tell
  // those two apart.
  static const NameMap kMap = {
      {"ATAN2", "ATAN2"},
      {"COT", "1/TAN"},
      {"LOG", "LN"},
      {"MOD", "MOD"},
      {"POWER", "POWER"},
      {"RAND", "RANDOM"},
      {"CONCAT", "CONCAT"},
      {"TRUNCATE", "ROUND"},
      {"CURRENT_DATE", "CURRENT_DATE"},
      {"CURDATE", "CURRENT_DATE"},
      {"CURTIME", "CURRENT_TIME"},
      {"CURRENT_TIME", "CURRENT_TIME"},
      {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
      {"DAYNAME", "DATE_FORMAT"},
      {"DAYOFMONTH", "DAY_OF_MONTH"},
      {"DAYOFWEEK", "DAY_OF_WEEK"},
      {"DAYOFYEAR", "DAY_OF_YEAR"},
      {"MONTHNAME", "DATE_FORMAT"},
      {"TIMESTAMPADD", "DATE_ADD"},
      {"TIMESTAMPDIFF", "DATE_DIFF"},
      {"EXTRACT", "EXTRACT"},
      {"CONVERT", "CAST"},
      {"CHAR", "CHR"},
      {"CHAR_LENGTH", "LENGTH"},
      {"CHARACTER_LENGTH", "LENGTH"},
      {"LCASE", "LOWER"},
      {"LENGTH", "LENGTH"},
      {"UCASE", "UPPER"},
      {"LOCATE", "STRPOS"},
      {"SUBSTRING", "SUBSTR"},
  };
  return kMap;
}

const NameMap& SqlToOmbrelDate() {
  // The single quotes belong to the value, so it can go into a call as a string literal.
  static const NameMap kMap = {
      {"SQL_TSI_FRAC_SECOND", "'millisecond'"},
      {"SQL_TSI_SECOND", "'second'"},
      {"SQL_TSI_MINUTE", "'minute'"},
      {"SQL_TSI_HOUR", "'hour'"},
      {"SQL_TSI_DAY", "'day'"},
      {"SQL_TSI_WEEK", "'week'"},
      {"SQL_TSI_MONTH", "'month'"},
      {"SQL_TSI_QUARTER", "'quarter'"},
      {"SQL_TSI_YEAR", "'year'"},
  };
  return kMap;
}

const NameMap& SqlTypeToOmbrel() {
  // Both the older and the newer ODBC names are keys, such as SQL_DATE and SQL_TYPE_DATE.
  // SQL_FLOAT becomes double because ODBC defines it as double precision; SQL_REAL is the
  // single-precision type. No length or precision is attached.
  static const NameMap kMap = {
      {"SQL_BIT", "boolean"},
      {"SQL_SMALLINT", "smallint"},
      {"SQL_TINYINT", "tinyint"},
      {"SQL_INTEGER", "integer"},
      {"SQL_BIGINT", "bigint"},
      {"SQL_FLOAT", "double"},
      {"SQL_DOUBLE", "double"},
      {"SQL_REAL", "real"},
      {"SQL_DECIMAL", "decimal"},
      {"SQL_NUMERIC", "decimal"},
      {"SQL_TYPE_DATE", "date"},
      {"SQL_DATE", "date"},
      {"SQL_TYPE_TIMESTAMP", "timestamp"},
      {"SQL_TIMESTAMP", "timestamp"},
      {"SQL_TIME", "time"},
      {"SQL_CHAR", "char"},
      {"SQL_WCHAR", "char"},
      {"SQL_VARCHAR", "varchar"},
      {"SQL_WVARCHAR", "varchar"},
      {"SQL_LONGVARCHAR", "varchar"},
      {"SQL_WLONGVARCHAR", "varchar"},
      {"SQL_BINARY", "varbinary"},
      {"SQL_VARBINARY", "varbinary"},
      {"SQL_LONGVARBINARY", "varbinary"},
  };
  return kMap;
}

std::string OdbcToOmbrelFunc(const std::string& name) {
  const auto it = SqlFuncToOmbrel().find(name);
  // The end check must come before the dereference below. The message keeps the caller's spelling
  // of the name.
  if (it == SqlFuncToOmbrel().end()) OMBREL_THROW("Couldn't find function for: " + name, "HY000", SQL_ERROR, 0);
  return it->second;
}

std::string OdbcToOmbrelDate(const std::string& interval) {
  const auto it = SqlToOmbrelDate().find(interval);
  if (it == SqlToOmbrelDate().end()) OMBREL_THROW("Couldn't find date for: " + interval, "HY000", SQL_ERROR, 0);
  return it->second;
}

std::string OdbcToOmbrelType(const std::string& type_name) {
  const auto it = SqlTypeToOmbrel().find(type_name);
  if (it == SqlTypeToOmbrel().end()) {
    // The exception text is fixed and does not name the type, so this trace line is where the
    // rejected name is recorded.
    OMBREL_LOG_TRACE("Unknown ODBC type:", type_name);
    OMBREL_THROW(ODBC_INVALID_SQL_TYPE_MESSAGE_, ODBC_INVALID_SQL_TYPE_, SQL_ERROR);
  }
  return it->second;
}

}  // namespace ombrel::query::syntax
