/*
 * Computes the SQLGetInfo answers that differ between the two engines, mostly as ODBC bit masks.
 * Function masks come from walking a dialect's scalar function table and translating each
 * supported entry into its bit, and interval masks come from the dialect's tokens in the same way.
 * The Trino class keeps no state and returns fixed conversion masks. The DuckDB class works out
 * one mask of convertible targets in its constructor, from the types its vocabulary advertises,
 * and ConvertMask later narrows that mask by source type. Names without a known bit add nothing to
 * a mask, so a new function or type stays unadvertised until the tables here know it.
 */
#include "metadata_fetcher/info_values.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <map>

#include "metadata_fetcher/metadata_utils.h"
#include "query/syntax/duckdb_scalar_functions.h"
#include "query/syntax/statement_parser.h"
#include "query/syntax/trino_scalar_functions.h"
#include "query/syntax/type_vocabulary.h"

#ifndef SQL_CVT_GUID
// TrinoInfoValues::ConvertMask sets this bit for a GUID source, so it must exist even with headers
// that define it only for ODBC 3.5 and later.
#define SQL_CVT_GUID 0x01000000L
#endif

namespace ombrel::metadata {

namespace {

using ombrel::query::syntax::ScalarFunctionCategory;
using ombrel::query::syntax::ScalarFunctionEntry;
// Names compare byte for byte: "abs" is not "ABS".
using BitByName = std::map<std::string_view, std::uint32_t>;

// Keys are views and do not own their text, which is why they have to be string literals or other
// storage that lasts as long as the table. The same holds for the other tables of this type.
const BitByName& NumericFunctionBitByName() {
  static const BitByName table = {
      {"ABS", SQL_FN_NUM_ABS},     {"ACOS", SQL_FN_NUM_ACOS},       {"ASIN", SQL_FN_NUM_ASIN},
      {"ATAN", SQL_FN_NUM_ATAN},   {"ATAN2", SQL_FN_NUM_ATAN2},     {"CEILING", SQL_FN_NUM_CEILING},
      {"COS", SQL_FN_NUM_COS},     {"COT", SQL_FN_NUM_COT},         {"DEGREES", SQL_FN_NUM_DEGREES},
      {"EXP", SQL_FN_NUM_EXP},     {"FLOOR", SQL_FN_NUM_FLOOR},     {"LOG", SQL_FN_NUM_LOG},
      {"LOG10", SQL_FN_NUM_LOG10}, {"MOD", SQL_FN_NUM_MOD},         {"PI", SQL_FN_NUM_PI},
      {"POWER", SQL_FN_NUM_POWER}, {"RADIANS", SQL_FN_NUM_RADIANS}, {"RAND", SQL_FN_NUM_RAND},
      {"ROUND", SQL_FN_NUM_ROUND}, {"SIGN", SQL_FN_NUM_SIGN},       {"SIN", SQL_FN_NUM_SIN},
      {"SQRT", SQL_FN_NUM_SQRT},   {"TAN", SQL_FN_NUM_TAN},         {"TRUNCATE", SQL_FN_NUM_TRUNCATE},
  };
  return table;
}

// LOCATE is left out on purpose of this one-name, one-bit table: ODBC gives it two bits, and
// StringFunctionBits chooses between them by argument count.
const BitByName& StringFunctionBitByName() {
  static const BitByName table = {
      {"ASCII", SQL_FN_STR_ASCII},
      {"BIT_LENGTH", SQL_FN_STR_BIT_LENGTH},
      {"CHAR", SQL_FN_STR_CHAR},
      {"CHAR_LENGTH", SQL_FN_STR_CHAR_LENGTH},
      {"CHARACTER_LENGTH", SQL_FN_STR_CHARACTER_LENGTH},
      {"CONCAT", SQL_FN_STR_CONCAT},
      {"DIFFERENCE", SQL_FN_STR_DIFFERENCE},
      {"INSERT", SQL_FN_STR_INSERT},
      {"LCASE", SQL_FN_STR_LCASE},
      {"LEFT", SQL_FN_STR_LEFT},
      {"LENGTH", SQL_FN_STR_LENGTH},
      {"LTRIM", SQL_FN_STR_LTRIM},
      {"OCTET_LENGTH", SQL_FN_STR_OCTET_LENGTH},
      {"POSITION", SQL_FN_STR_POSITION},
      {"REPEAT", SQL_FN_STR_REPEAT},
      {"REPLACE", SQL_FN_STR_REPLACE},
      {"RIGHT", SQL_FN_STR_RIGHT},
      {"RTRIM", SQL_FN_STR_RTRIM},
      {"SOUNDEX", SQL_FN_STR_SOUNDEX},
      {"SPACE", SQL_FN_STR_SPACE},
      {"SUBSTRING", SQL_FN_STR_SUBSTRING},
      {"UCASE", SQL_FN_STR_UCASE},
  };
  return table;
}

// The TIMESTAMPADD and TIMESTAMPDIFF bits only say that the functions exist. Which interval units
// they take is reported separately, through TimestampIntervalsMask.
const BitByName& TimeDateFunctionBitByName() {
  static const BitByName table = {
      {"CURDATE", SQL_FN_TD_CURDATE},
      {"CURRENT_DATE", SQL_FN_TD_CURRENT_DATE},
      {"CURRENT_TIME", SQL_FN_TD_CURRENT_TIME},
      {"CURRENT_TIMESTAMP", SQL_FN_TD_CURRENT_TIMESTAMP},
      {"CURTIME", SQL_FN_TD_CURTIME},
      {"DAYNAME", SQL_FN_TD_DAYNAME},
      {"DAYOFMONTH", SQL_FN_TD_DAYOFMONTH},
      {"DAYOFWEEK", SQL_FN_TD_DAYOFWEEK},
      {"DAYOFYEAR", SQL_FN_TD_DAYOFYEAR},
      {"EXTRACT", SQL_FN_TD_EXTRACT},
      {"HOUR", SQL_FN_TD_HOUR},
      {"MINUTE", SQL_FN_TD_MINUTE},
      {"MONTH", SQL_FN_TD_MONTH},
      {"MONTHNAME", SQL_FN_TD_MONTHNAME},
      {"NOW", SQL_FN_TD_NOW},
      {"QUARTER", SQL_FN_TD_QUARTER},
      {"SECOND", SQL_FN_TD_SECOND},
      {"TIMESTAMPADD", SQL_FN_TD_TIMESTAMPADD},
      {"TIMESTAMPDIFF", SQL_FN_TD_TIMESTAMPDIFF},
      {"WEEK", SQL_FN_TD_WEEK},
      {"YEAR", SQL_FN_TD_YEAR},
  };
  return table;
}

const BitByName& SystemFunctionBitByName() {
  static const BitByName table = {{"IFNULL", SQL_FN_SYS_IFNULL}};
  return table;
}

const BitByName& TimestampIntervalBitByToken() {
  static const BitByName table = {
      {"SQL_TSI_FRAC_SECOND", SQL_FN_TSI_FRAC_SECOND},
      {"SQL_TSI_SECOND", SQL_FN_TSI_SECOND},
      {"SQL_TSI_MINUTE", SQL_FN_TSI_MINUTE},
      {"SQL_TSI_HOUR", SQL_FN_TSI_HOUR},
      {"SQL_TSI_DAY", SQL_FN_TSI_DAY},
      {"SQL_TSI_WEEK", SQL_FN_TSI_WEEK},
      {"SQL_TSI_MONTH", SQL_FN_TSI_MONTH},
      {"SQL_TSI_QUARTER", SQL_FN_TSI_QUARTER},
      {"SQL_TSI_YEAR", SQL_FN_TSI_YEAR},
  };
  return table;
}

// Returns 0 for a name not in the table. As callers OR the results together, an unknown name
// leaves the mask unchanged and is not an error.
std::uint32_t Lookup(const BitByName& table, std::string_view name) {
  const auto found = table.find(name);
  return found == table.end() ? 0 : found->second;
}

std::uint32_t NumericFunctionBits(const ScalarFunctionEntry& entry) {
  return Lookup(NumericFunctionBitByName(), entry.odbc_name);
}

std::uint32_t StringFunctionBits(const ScalarFunctionEntry& entry) {
  // ODBC has one bit for the three-argument form and another for the two-argument form. An entry
  // taking 2 to 3 arguments sets both, one with exactly 2 sets only SQL_FN_STR_LOCATE_2, and one
  // with exactly 3 sets only SQL_FN_STR_LOCATE.
  if (entry.odbc_name == "LOCATE") {
    std::uint32_t bits = 0;
    if (entry.shape.max_args >= 3) bits |= SQL_FN_STR_LOCATE;
    if (entry.shape.min_args < 3) bits |= SQL_FN_STR_LOCATE_2;
    return bits;
  }
  return Lookup(StringFunctionBitByName(), entry.odbc_name);
}

std::uint32_t TimeDateFunctionBits(const ScalarFunctionEntry& entry) {
  return Lookup(TimeDateFunctionBitByName(), entry.odbc_name);
}

std::uint32_t SystemFunctionBits(const ScalarFunctionEntry& entry) {
  return Lookup(SystemFunctionBitByName(), entry.odbc_name);
}

// Any supported entry of the Convert category sets the CONVERT bit. The CAST bit depends on
// engine_name and not on odbc_name, because it tells whether the engine's own function is CAST:
// such an entry gives 1 | 2 = 3.
std::uint32_t ConvertFunctionBits(const ScalarFunctionEntry& entry) {
  return SQL_FN_CVT_CONVERT | (entry.engine_name == "CAST" ? SQL_FN_CVT_CAST : 0u);
}

using BitRule = std::uint32_t (*)(const ScalarFunctionEntry&);

// Picks the translation rule for a category. The result is never null, as System and any value
// outside the enumerators reach the final return, so FunctionMaskFromTable can call it without a
// check.
BitRule FunctionBitsForCategory(ScalarFunctionCategory category) {
  switch (category) {
    case ScalarFunctionCategory::Numeric:
      return &NumericFunctionBits;
    case ScalarFunctionCategory::String:
      return &StringFunctionBits;
    case ScalarFunctionCategory::TimeDate:
      return &TimeDateFunctionBits;
    case ScalarFunctionCategory::Convert:
      return &ConvertFunctionBits;
    case ScalarFunctionCategory::System:
      break;
  }
  return &SystemFunctionBits;
}

// The complete set, as reported for Trino. DuckDB's answer is derived from it by removing UNIQUE,
// so a predicate added here is advertised for both engines.
constexpr std::uint32_t kPredicatesWithUnique = SQL_SP_EXISTS | SQL_SP_ISNOTNULL | SQL_SP_ISNULL | SQL_SP_UNIQUE |
                                                SQL_SP_LIKE | SQL_SP_IN | SQL_SP_BETWEEN | SQL_SP_COMPARISON |
                                                SQL_SP_QUANTIFIED_COMPARISON;

// Pairs the type code that must be advertised with the bit to set when it is. The two need not
// name the same type, as the SQL_FLOAT entry shows.
struct ConvertTargetOdbcType {
  std::int16_t sql_type;
  std::uint32_t bit;
};

// Spellings can share a bit while testing different codes: SQL_TYPE_DATE and SQL_DATE both set
// SQL_CVT_DATE, so one advertised code of the two is enough. The SQL_FLOAT target is advertised
// only if SQL_REAL is.
const std::map<std::string_view, ConvertTargetOdbcType>& ConvertTargetBySpelling() {
  static const std::map<std::string_view, ConvertTargetOdbcType> table = {
      {"SQL_BIT", {SQL_BIT, SQL_CVT_BIT}},
      {"SQL_TINYINT", {SQL_TINYINT, SQL_CVT_TINYINT}},
      {"SQL_SMALLINT", {SQL_SMALLINT, SQL_CVT_SMALLINT}},
      {"SQL_INTEGER", {SQL_INTEGER, SQL_CVT_INTEGER}},
      {"SQL_BIGINT", {SQL_BIGINT, SQL_CVT_BIGINT}},
      // The engine's FLOAT is single precision: a real.
      {"SQL_FLOAT", {SQL_REAL, SQL_CVT_FLOAT}},
      {"SQL_REAL", {SQL_REAL, SQL_CVT_REAL}},
      {"SQL_DOUBLE", {SQL_DOUBLE, SQL_CVT_DOUBLE}},
      {"SQL_DECIMAL", {SQL_DECIMAL, SQL_CVT_DECIMAL}},
      {"SQL_TYPE_DATE", {SQL_TYPE_DATE, SQL_CVT_DATE}},
      {"SQL_DATE", {SQL_DATE, SQL_CVT_DATE}},
      {"SQL_TYPE_TIMESTAMP", {SQL_TYPE_TIMESTAMP, SQL_CVT_TIMESTAMP}},
      {"SQL_TIMESTAMP", {SQL_TIMESTAMP, SQL_CVT_TIMESTAMP}},
      {"SQL_TYPE_TIME", {SQL_TYPE_TIME, SQL_CVT_TIME}},
      {"SQL_TIME", {SQL_TYPE_TIME, SQL_CVT_TIME}},
      {"SQL_CHAR", {SQL_CHAR, SQL_CVT_CHAR}},
      {"SQL_WCHAR", {SQL_WCHAR, SQL_CVT_WCHAR}},
      {"SQL_VARCHAR", {SQL_VARCHAR, SQL_CVT_VARCHAR}},
      {"SQL_WVARCHAR", {SQL_WVARCHAR, SQL_CVT_WVARCHAR}},
      {"SQL_VARBINARY", {SQL_VARBINARY, SQL_CVT_VARBINARY}},
  };
  return table;
}

}  // namespace

std::uint32_t FunctionMaskFromTable(const std::vector<ScalarFunctionEntry>& table, ScalarFunctionCategory category) {
  const BitRule rule = FunctionBitsForCategory(category);
  std::uint32_t mask = 0;
  for (const ScalarFunctionEntry& entry : table) {
    // Both tests are needed: the rule would translate an entry of another category with the wrong
    // table, and an unsupported entry would advertise a function the engine lacks. Repeated names
    // do no harm under OR.
    if (entry.category == category && entry.supported) mask |= rule(entry);
  }
  return mask;
}

// Combines one bit per token, in any order. The tokens SQL_TSI_DAY and SQL_TSI_YEAR, for example,
// give 0x10 | 0x100 = 0x110, and an empty list gives 0.
std::uint32_t TimestampIntervalMaskFromTokens(const std::vector<std::string_view>& tokens) {
  std::uint32_t mask = 0;
  for (std::string_view token : tokens) mask |= Lookup(TimestampIntervalBitByToken(), token);
  return mask;
}

// ---- Engine version 3 ----

std::uint32_t TrinoInfoValues::FunctionsMask(ScalarFunctionCategory category) const {
  return FunctionMaskFromTable(ombrel::query::syntax::TrinoScalarFunctions(), category);
}

// The parameter is ignored, so TIMESTAMPADD and TIMESTAMPDIFF report the same units. Unlike the
// DuckDB version, this does not look up whether the function itself is supported.
std::uint32_t TrinoInfoValues::TimestampIntervalsMask(TimestampIntervalFunction) const {
  return TimestampIntervalMaskFromTokens(ombrel::query::syntax::TrinoTimestampIntervalTokens());
}

std::uint32_t TrinoInfoValues::Sql92PredicatesMask() const { return kPredicatesWithUnique; }

// A fixed table by source type, independent of any type vocabulary. Sources arrive as narrow codes
// from SQLGetInfo, and one without a case, such as SQL_TYPE_TIME, answers 0 for no conversions.
std::uint32_t TrinoInfoValues::ConvertMask(std::int16_t source) const {
  switch (source) {
    case SQL_CHAR:
      return SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_WCHAR | SQL_CVT_WVARCHAR;
    case SQL_VARCHAR:
      return SQL_CVT_CHAR | SQL_CVT_DECIMAL | SQL_CVT_INTEGER | SQL_CVT_SMALLINT | SQL_CVT_DOUBLE | SQL_CVT_VARCHAR |
             SQL_CVT_VARBINARY | SQL_CVT_BIT | SQL_CVT_TINYINT | SQL_CVT_BIGINT | SQL_CVT_DATE | SQL_CVT_TIMESTAMP |
             SQL_CVT_WCHAR | SQL_CVT_WVARCHAR;
    // These sources share one mask, so a change to it affects all seven. It holds no date or
    // timestamp target, which only the character source SQL_VARCHAR and the datetime sources
    // offer.
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_DECIMAL:
    case SQL_DOUBLE:
      return SQL_CVT_DECIMAL | SQL_CVT_INTEGER | SQL_CVT_SMALLINT | SQL_CVT_DOUBLE | SQL_CVT_VARCHAR | SQL_CVT_BIT |
             SQL_CVT_TINYINT | SQL_CVT_BIGINT | SQL_CVT_WVARCHAR;
    case SQL_TYPE_DATE:
      return SQL_CVT_VARCHAR | SQL_CVT_DATE | SQL_CVT_WVARCHAR;
    case SQL_TYPE_TIMESTAMP:
      return SQL_CVT_VARCHAR | SQL_CVT_DATE | SQL_CVT_TIMESTAMP | SQL_CVT_WVARCHAR;
    case SQL_GUID:
      return SQL_CVT_CHAR | SQL_CVT_VARCHAR | SQL_CVT_LONGVARCHAR | SQL_CVT_BINARY | SQL_CVT_VARBINARY | SQL_CVT_WCHAR |
             SQL_CVT_WLONGVARCHAR | SQL_CVT_WVARCHAR | SQL_CVT_GUID;
    case SQL_VARBINARY:
      return SQL_CVT_VARBINARY;
    default:
      return 0;
  }
}

// ---- Engine version 4 ----

DuckDbInfoValues::DuckDbInfoValues(const ombrel::query::syntax::ReservedWords& words,
                                   const ombrel::query::syntax::TypeVocabulary& vocabulary)
    : words_(words), advertised_types_(vocabulary.AdvertisedSqlTypeIds()) {
  // Runs after the initializer list, so advertised_types_ is already filled when IsAdvertised
  // reads it, and the mask starts from its default of 0. The vocabulary is used only during
  // construction, whereas words_ remains a reference.
  for (std::string_view spelling : ombrel::query::syntax::DuckDbConvertTargetOdbcTypes()) {
    const auto found = ConvertTargetBySpelling().find(spelling);
    // A target counts only if its spelling is known here and the vocabulary advertises its type.
    // Otherwise SQLGetInfo would offer a conversion to a type the application cannot find among
    // the advertised ones.
    if (found != ConvertTargetBySpelling().end() && IsAdvertised(found->second.sql_type)) {
      convert_targets_mask_ |= found->second.bit;
    }
  }
}

// Compares exact codes, so SQL_DATE does not match SQL_TYPE_DATE and a wide character type does
// not match its narrow form.
bool DuckDbInfoValues::IsAdvertised(std::int16_t sql_type) const {
  return std::find(advertised_types_.begin(), advertised_types_.end(), sql_type) != advertised_types_.end();
}

std::string DuckDbInfoValues::Keywords() const {
  std::string joined;
  for (const std::string& word : words_.Words()) {
    // Skipping comes before the separator is added, so a filtered word leaves no empty item. With
    // the words X, SELECT and Y, where SELECT is reserved by ODBC, the result is "X,Y"; if every
    // word is filtered, it is an empty string.
    if (ombrel::query::syntax::IsOdbcReservedKeyword(word)) continue;
    if (!joined.empty()) joined.push_back(',');
    joined += word;
  }
  return joined;
}

std::uint32_t DuckDbInfoValues::FunctionsMask(ScalarFunctionCategory category) const {
  return FunctionMaskFromTable(ombrel::query::syntax::DuckDbScalarFunctions(), category);
}

std::uint32_t DuckDbInfoValues::TimestampIntervalsMask(TimestampIntervalFunction function) const {
  std::string_view name;
  switch (function) {
    case TimestampIntervalFunction::TimestampAdd:
      name = "TIMESTAMPADD";
      break;
    case TimestampIntervalFunction::TimestampDiff:
      name = "TIMESTAMPDIFF";
      break;
    default:
      // A value outside the enumerators has no function to look up, so it reports no units.
      return 0;
  }
  const ScalarFunctionEntry* entry = ombrel::query::syntax::FindDuckDbScalarFunction(name);
  // The units are reported only for a function the dialect table lists as supported. Otherwise the
  // application would be told of intervals for a function it cannot call.
  if (entry == nullptr || !entry->supported) return 0;
  return TimestampIntervalMaskFromTokens(ombrel::query::syntax::DuckDbTimestampIntervalTokens());
}

std::uint32_t DuckDbInfoValues::Sql92PredicatesMask() const { return kPredicatesWithUnique & ~SQL_SP_UNIQUE; }

// Starts from the target mask built in the constructor and depends on the source in only two ways:
// a source the vocabulary does not advertise gets 0, and one that is neither character nor numeric
// loses the FLOAT target.
std::uint32_t DuckDbInfoValues::ConvertMask(std::int16_t source) const {
  if (!IsAdvertised(source)) return 0;
  // Must come before the switch: character types have no case there and would fall to the default,
  // losing FLOAT.
  if (IsCharacterSqlType(source)) return convert_targets_mask_;
  switch (source) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return convert_targets_mask_;
    // Only that one bit is cleared. If the targets were INTEGER, FLOAT and DOUBLE, 0x08 | 0x20 |
    // 0x80 = 0xA8, a date source would report 0x88.
    default:
      // Dates, timestamps and binary values do not convert to FLOAT.
      return convert_targets_mask_ & ~static_cast<std::uint32_t>(SQL_CVT_FLOAT);
  }
}

}  // namespace ombrel::metadata
