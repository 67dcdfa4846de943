/*
 * Turns ODBC scalar-function calls into DuckDB SQL text, driven by a static table of rows. The
 * rewriting entry point takes a row and a vector whose slot 0 is the function name and whose later
 * slots are the arguments. It first reorders the arguments as the row says, then either calls the
 * row's own rewrite or writes the name and arguments generically. Rewrites append to the output
 * and may edit the vector; they see the reordered positions, not the ones the application wrote.
 * The table and both token maps are built once, on first use.
 */
#include "query/syntax/duckdb_scalar_functions.h"

#include <map>

#include "logger.h"
#include "sql_exception.h"

namespace ombrel::query::syntax {
namespace {

using Args = std::vector<std::string>;
using Category = ScalarFunctionCategory;

// Must stay spelled like its key in the time token map: both timestamp rewrites compare a token
// with it after the map has accepted that token.
constexpr std::string_view kFracSecond = "SQL_TSI_FRAC_SECOND";

// A timestamp argument as DuckDB reads it: a TIME is placed on the current
// date, anything else is cast to TIMESTAMP.
constexpr std::string_view kTimestampOperand =
    "CASE WHEN TYPEOF(__odbc_arg) = 'TIME' THEN CURRENT_DATE + CAST(__odbc_arg AS TIME) "
    "ELSE CAST(__odbc_arg AS TIMESTAMP) END";

using TokenMap = std::map<std::string, std::string, CaseInsensitiveComp>;

const TokenMap& DuckDbTimeTokenMap() {
  static const TokenMap kMap = {
      {"SQL_TSI_FRAC_SECOND", "MICROSECOND"}, {"SQL_TSI_SECOND", "SECOND"}, {"SQL_TSI_MINUTE", "MINUTE"},
      {"SQL_TSI_HOUR", "HOUR"},               {"SQL_TSI_DAY", "DAY"},       {"SQL_TSI_WEEK", "WEEK"},
      {"SQL_TSI_MONTH", "MONTH"},             {"SQL_TSI_QUARTER", "QUARTER"}, {"SQL_TSI_YEAR", "YEAR"},
  };
  return kMap;
}

// Keys are bare type names without parameters, and several share a target: SQL_CHAR and
// SQL_WVARCHAR both become string. A type missing here is refused by CONVERT.
const TokenMap& DuckDbSqlTypeMap() {
  static const TokenMap kMap = {
      {"SQL_BIT", "boolean"},        {"SQL_TINYINT", "tinyint"},
      {"SQL_SMALLINT", "smallint"},  {"SQL_INTEGER", "int"},
      {"SQL_BIGINT", "bigint"},      {"SQL_FLOAT", "double"},
      {"SQL_REAL", "float"},         {"SQL_DOUBLE", "double"},
      {"SQL_DECIMAL", "decimal"},    {"SQL_TYPE_DATE", "date"},
      {"SQL_DATE", "date"},          {"SQL_TYPE_TIMESTAMP", "timestamp"},
      {"SQL_TIMESTAMP", "timestamp"}, {"SQL_TYPE_TIME", "time"},
      {"SQL_TIME", "time"},          {"SQL_CHAR", "string"},
      {"SQL_WCHAR", "string"},       {"SQL_VARCHAR", "string"},
      {"SQL_WVARCHAR", "string"},    {"SQL_VARBINARY", "binary"},
  };
  return kMap;
}

// Slot 0 is the name, so a vector of three entries holds two arguments. The empty vector is tested
// before the subtraction, which would otherwise wrap around. For a row with an argument order the
// count is taken after reordering, so the limits passed in are those of the new list.
void CheckArgumentCount(const Args& args, std::uint64_t min_args, std::uint64_t max_args) {
  const std::uint64_t got = args.empty() ? 0 : args.size() - 1;
  if (args.empty() || got < min_args || got > max_args) {
    DumpArgsOnThrow(args);
    ThrowArgumentCountMismatch(args.empty() ? std::string_view() : std::string_view(args[0]),
                               {min_args, max_args}, got);
  }
}

// Evaluates `expression` over one value named __odbc_arg, so the value text (and
// any parameter marker in it) appears once however often the expression uses it.
std::string RenderSingleValueExpression(std::string_view value, std::string_view expression) {
  // The value becomes a one-element list, the lambda maps that element, and [1] takes it out again
  // because DuckDB lists count from 1. Value x with expression E gives LIST_TRANSFORM([x], LAMBDA
  // __odbc_arg: E)[1].
  std::string out = "LIST_TRANSFORM([";
  out.append(value);
  out.append("], LAMBDA __odbc_arg: ");
  out.append(expression);
  out.append(")[1]");
  return out;
}

// Strips white space from the caller's token in place, and the callers rely on that when they
// compare the same token with kFracSecond afterwards. The lookup ignores case, so `sql_tsi_day`
// gives DAY.
std::string TimeTokenUnitOrThrow(const std::string& name, std::string& token) {
  RemoveClassicSpace(token);
  const TokenMap& map = DuckDbTimeTokenMap();
  const auto it = map.find(token);
  if (it == map.end()) {
    OMBREL_THROW("Unsupported ODBC time token '" + token + "' in `{fn " + name + "(...)}`.", "HY000", SQL_ERROR, 0);
  }
  return it->second;
}

// The row's order {2, 1} has already swapped the arguments: ATAN2(x, y) arrives as (y, x) and is
// written in that order. Swapping here too would undo it.
void RewriteAtan2AsOrdinateFirst(std::string& out, Args& args) {
  CheckArgumentCount(args, 2, 2);
  out += "ATAN2(" + args[1] + ", " + args[2] + ")";
}

// DuckDB has no OVERLAY function: INSERT(s, start, length, x) is spelled with
// SUBSTRING and || over the arguments in the order s, start, x, s, start,
// length. || (unlike CONCAT, which skips NULLs) gives NULL when any argument
// is NULL, as INSERT must.
void RewriteInsertAsSubstrings(std::string& out, Args& args) {
  CheckArgumentCount(args, 6, 6);
  // INSERT('abcdef', 2, 3, 'X') joins the first 2 - 1 characters, 'a', with 'X' and the text from
  // position 2 + 3 = 5, 'ef', giving 'aXef'. The inner parentheses keep an argument that is itself
  // an expression from binding to the operators around it.
  out += "(SUBSTRING(" + args[1] + ", 1, (" + args[2] + ") - 1) || (" + args[3] + ") || SUBSTRING(" + args[4] +
         ", (" + args[5] + ") + (" + args[6] + ")))";
}

// ODBC's LENGTH does not count trailing blanks, hence the RTRIM.
void RewriteLength(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += "LENGTH(RTRIM(" + args[1] + "))";
}

// LOCATE(search, text) arrives as (text, search) through the row's order {2, 1}, since STRPOS
// takes the searched text first.
void RewriteLocateAsStrpos(std::string& out, Args& args) {
  CheckArgumentCount(args, 2, 2);
  out += "STRPOS(" + args[1] + ", " + args[2] + ")";
}

// Text is encoded to bytes first, so a character of two UTF-8 bytes counts as 2; other types go
// through a BLOB cast. The expression names its operand three times, so the argument is bound once
// through the lambda.
void RewriteOctetLength(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += RenderSingleValueExpression(
      args[1],
      "OCTET_LENGTH(CASE WHEN TYPEOF(__odbc_arg) = 'VARCHAR' THEN ENCODE(CAST(__odbc_arg AS VARCHAR)) "
      "ELSE CAST(__odbc_arg AS BLOB) END)");
}

void RewriteSpaceAsRepeat(std::string& out, Args& args) {
  out += "REPEAT(' ', " + (args.size() > 1 ? args[1] : std::string()) + ")";
}

void RewriteAsCurrentDate(std::string& out, Args&) { out += "CURRENT_DATE"; }

// An argument, if present, passes the count check but is not written out. The cast gives a plain
// TIME without a zone.
void RewriteAsCurrentTime(std::string& out, Args& args) {
  CheckArgumentCount(args, 0, 1);
  out += "CURRENT_TIME::TIME";
}

void RewriteAsCurrentTimestamp(std::string& out, Args& args) {
  CheckArgumentCount(args, 0, 1);
  // Slot 0 holds the called name, which lets NOW share this rewrite. The cast turns DuckDB's zoned
  // timestamp into a plain one.
  out += args[0] == "NOW" ? "NOW()::TIMESTAMP" : "CURRENT_TIMESTAMP::TIMESTAMP";
}

// DuckDB numbers the days from Sunday 0 to Saturday 6, ODBC from Sunday 1 to Saturday 7, so a
// Wednesday goes from 3 to 4.
void RewriteDayOfWeekAsOdbcSundayOne(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += "(DAYOFWEEK(" + args[1] + ") + 1)";
}

// The whole `YEAR FROM d` phrase is a single argument, as it has no comma at its top level, and is
// passed through as it stands.
void RewriteExtract(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += "EXTRACT(" + args[1] + ")";
}

// TIMESTAMPADD(interval, count, timestamp) arrives reordered as (timestamp,
// interval, count).
void RewriteTimestampAddAsDateAdd(std::string& out, Args& args) {
  CheckArgumentCount(args, 3, 3);
  const std::string unit = TimeTokenUnitOrThrow(args[0], args[2]);
  const std::string t = RenderSingleValueExpression(args[1], kTimestampOperand);
  // SQL_TSI_FRAC_SECOND counts billionths of a second; DuckDB's finest unit is
  // the microsecond.
  if (AsciiIEquals(args[2], kFracSecond)) {
    // Integer division drops what lies below a microsecond: a count of 2500 adds 2 microseconds, a
    // count of 999 adds none.
    out += "DATE_ADD(" + t + ", INTERVAL ((" + args[3] + ")//1000) MICROSECOND)";
  } else {
    out += "DATE_ADD(" + t + ", INTERVAL (" + args[3] + ") " + unit + ")";
  }
}

// Needs no reordering: the arguments arrive as (interval, start, end), the order DATE_DIFF takes,
// so a later second timestamp gives a positive result.
void RewriteTimestampDiffAsDateDiff(std::string& out, Args& args) {
  CheckArgumentCount(args, 3, 3);
  const std::string unit = TimeTokenUnitOrThrow(args[0], args[1]);
  const std::string t1 = RenderSingleValueExpression(args[2], kTimestampOperand);
  const std::string t2 = RenderSingleValueExpression(args[3], kTimestampOperand);
  if (AsciiIEquals(args[1], kFracSecond)) {
    // Scales microseconds back to billionths of a second: 3 microseconds apart gives 3000.
    out += "(DATE_DIFF('microsecond', " + t1 + ", " + t2 + ") * 1000)";
  } else {
    out += "DATE_DIFF('" + ToLowerCopy(unit) + "', " + t1 + ", " + t2 + ")";
  }
}

void RewriteConvertAsCast(std::string& out, Args& args) {
  CheckArgumentCount(args, 2, 2);
  std::string& type = args[2];
  // Stripping comes first so that `SQL_DECIMAL (10, 2)` becomes `SQL_DECIMAL(10,2)`, whose text
  // before the parenthesis is then an exact map key.
  RemoveClassicSpace(type);
  const std::size_t paren = type.find('(');
  const std::string key = paren == std::string::npos ? type : type.substr(0, paren);
  const TokenMap& map = DuckDbSqlTypeMap();
  const auto it = map.find(key);
  if (it == map.end()) {
    OMBREL_LOG_TRACE("Unknown ODBC type in CONVERT:", key);
    OMBREL_THROW("Unsupported ODBC SQL type '" + key + "' in `{fn CONVERT(...)}`.", "HY000", SQL_ERROR, 0);
  }
  std::string target = it->second;
  // Only decimal keeps its parameters: SQL_DECIMAL(10,2) gives decimal(10,2), while
  // SQL_VARCHAR(20) gives plain string.
  if (AsciiIEquals(target, "decimal") && paren != std::string::npos) target += type.substr(paren);
  out += "CAST(" + args[1] + " AS " + target + ")";
}

// The defaults fit a function that DuckDB knows by its ODBC name with the same argument order.
// `order` lists positions counted from 1, may repeat them, and is empty when nothing moves.
ScalarFunctionEntry Row(std::string_view name, Category category, std::uint64_t min_args, std::uint64_t max_args,
                        std::string_view engine_name = {}, ScalarFunctionRewrite rewrite = nullptr,
                        std::vector<std::uint64_t> order = {}) {
  return ScalarFunctionEntry{name, category, {min_args, max_args}, true, engine_name, rewrite, std::move(order), {}};
}

ScalarFunctionEntry Refused(std::string_view name, Category category) {
  ScalarFunctionEntry entry = Row(name, category, 0, 0);
  entry.supported = false;
  return entry;
}

// The limits are those of the call as the application writes it, before reordering, so INSERT has
// 4 here although its rewrite checks for 6.
std::vector<ScalarFunctionEntry> BuildTable() {
  const Category N = Category::Numeric;
  const Category S = Category::String;
  const Category T = Category::TimeDate;
  const Category Y = Category::System;
  std::vector<ScalarFunctionEntry> rows = {
      Row("ABS", N, 1, 1),
      Row("ACOS", N, 1, 1),
      Row("ASIN", N, 1, 1),
      Row("ATAN", N, 1, 1),
      Row("ATAN2", N, 2, 2, {}, RewriteAtan2AsOrdinateFirst, {2, 1}),
      Row("CEILING", N, 1, 1),
      Row("COS", N, 1, 1),
      Row("COT", N, 1, 1),
      Row("DEGREES", N, 1, 1),
      Row("EXP", N, 1, 1),
      Row("FLOOR", N, 1, 1),
      Row("LOG", N, 1, 1, "LN"),
      Row("LOG10", N, 1, 1),
      Row("MOD", N, 2, 2),
      Row("PI", N, 0, 0),
      Row("POWER", N, 2, 2),
      Row("RADIANS", N, 1, 1),
      Row("RAND", N, 0, 0, "RANDOM"),
      Row("ROUND", N, 1, 2),
      Row("SIGN", N, 1, 1),
      Row("SIN", N, 1, 1),
      Row("SQRT", N, 1, 1),
      Row("TAN", N, 1, 1),
      Row("TRUNCATE", N, 1, 2, "TRUNC"),
      Row("ASCII", S, 1, 1),
      Row("BIT_LENGTH", S, 1, 1),
      Row("CHAR", S, 1, 1, "CHR"),
      Row("CHAR_LENGTH", S, 1, 1),
      Row("CHARACTER_LENGTH", S, 1, 1),
      Row("CONCAT", S, 2, 2),
      Refused("DIFFERENCE", S),
      Row("INSERT", S, 4, 4, {}, RewriteInsertAsSubstrings, {1, 2, 4, 1, 2, 3}),
      Row("LCASE", S, 1, 1),
      Row("LEFT", S, 2, 2),
      Row("LENGTH", S, 1, 1, {}, RewriteLength),
      Row("LOCATE", S, 2, 2, {}, RewriteLocateAsStrpos, {2, 1}),
      Row("LOWER", S, 1, 1),
      Row("LTRIM", S, 1, 1),
      Row("OCTET_LENGTH", S, 1, 1, {}, RewriteOctetLength),
      Row("POSITION", S, 1, 1),
      Row("REPEAT", S, 2, 2),
      Row("REPLACE", S, 3, 3),
      Row("RIGHT", S, 2, 2),
      Row("RTRIM", S, 1, 1),
      Refused("SOUNDEX", S),
      Row("SPACE", S, 1, 1, {}, RewriteSpaceAsRepeat),
      Row("SUBSTRING", S, 3, 3),
      Row("UCASE", S, 1, 1),
      Row("UPPER", S, 1, 1),
      Row("CURDATE", T, 0, 0, {}, RewriteAsCurrentDate),
      Row("CURRENT_DATE", T, 0, 0, {}, RewriteAsCurrentDate),
      Row("CURRENT_TIME", T, 0, 0, {}, RewriteAsCurrentTime),
      Row("CURRENT_TIMESTAMP", T, 0, 0, {}, RewriteAsCurrentTimestamp),
      Row("CURTIME", T, 0, 0, {}, RewriteAsCurrentTime),
      Row("DAY", T, 1, 1),
      Row("DAYNAME", T, 1, 1),
      Row("DAYOFMONTH", T, 1, 1),
      Row("DAYOFWEEK", T, 1, 1, {}, RewriteDayOfWeekAsOdbcSundayOne),
      Row("DAYOFYEAR", T, 1, 1),
      Row("EXTRACT", T, 1, 1, {}, RewriteExtract),
      Row("HOUR", T, 1, 1),
      Row("MINUTE", T, 1, 1),
      Row("MONTH", T, 1, 1),
      Row("MONTHNAME", T, 1, 1),
      Row("NOW", T, 0, 0, {}, RewriteAsCurrentTimestamp),
      Row("QUARTER", T, 1, 1),
      Row("SECOND", T, 1, 1),
      Row("TIMESTAMPADD", T, 3, 3, {}, RewriteTimestampAddAsDateAdd, {3, 1, 2}),
      Row("TIMESTAMPDIFF", T, 3, 3, {}, RewriteTimestampDiffAsDateDiff),
      Row("WEEK", T, 1, 1, "WEEKOFYEAR"),
      Row("YEAR", T, 1, 1),
      Refused("CALL", Y),
      Row("GUID", Y, 0, 0, "UUID"),
      Row("IFNULL", Y, 2, 2),
      Row("CONVERT", Category::Convert, 2, 2, "CAST", RewriteConvertAsCast),
  };
  for (ScalarFunctionEntry& row : rows) {
    if (row.odbc_name == "RAND") row.extra_argument_message = "The \"seed\" argument to the RAND function is not supported";
  }
  return rows;
}

struct DuckDbTable {
  // Must stay ahead of `index`: members are initialised in declaration order, and the index is
  // built from the finished rows.
  std::vector<ScalarFunctionEntry> rows = BuildTable();
  ScalarFunctionIndex index = IndexScalarFunctions(rows);
};

const DuckDbTable& Table() {
  static const DuckDbTable kTable;
  return kTable;
}

// The views point into the map's own keys, so the map must outlive the result; both callers pass a
// function-local static. The keys come out in the map's case-insensitive order.
std::vector<std::string_view> KeysOf(const TokenMap& map) {
  std::vector<std::string_view> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.emplace_back(key);
  return keys;
}

}  // namespace

const std::vector<ScalarFunctionEntry>& DuckDbScalarFunctions() { return Table().rows; }

const ScalarFunctionEntry* FindDuckDbScalarFunction(std::string_view name) {
  return FindScalarFunction(Table().index, name);
}

void RewriteDuckDbScalarFunction(const ScalarFunctionEntry& entry, std::string& output, Args& arguments) {
  // Makes sure slot 0 exists, because the reordering, the generic form and some rewrites read the
  // name from it.
  if (arguments.empty()) arguments.emplace_back(entry.odbc_name);
  if (!entry.argument_order.empty() && !arguments.empty()) {
    Args ordered;
    ordered.reserve(entry.argument_order.size() + 1);
    ordered.push_back(std::move(arguments[0]));
    // The name stays in slot 0, so positions start at 1: with {2, 1}, [LOCATE, 'b', s] becomes
    // [LOCATE, s, 'b']. A position past the end yields empty text, so the new list always has the
    // full length.
    for (const std::uint64_t p : entry.argument_order) {
      // Copied, not moved: a position may be listed more than once.
      ordered.push_back(p < arguments.size() ? arguments[p] : std::string());
    }
    arguments = std::move(ordered);
  }
  if (entry.rewrite != nullptr) {
    entry.rewrite(output, arguments);
    return;
  }
  // Without an engine name the call keeps the name in slot 0: MOD with a and b gives MOD(a,b), LOG
  // of x gives LN(x), and GUID without arguments gives UUID().
  output += entry.engine_name.empty() ? std::string_view(arguments[0]) : entry.engine_name;
  output += '(';
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) output += ',';
    output += arguments[i];
  }
  output += ')';
}

const std::vector<std::string_view>& DuckDbTimestampIntervalTokens() {
  static const std::vector<std::string_view> kTokens = KeysOf(DuckDbTimeTokenMap());
  return kTokens;
}

const std::vector<std::string_view>& DuckDbConvertTargetOdbcTypes() {
  static const std::vector<std::string_view> kTargets = KeysOf(DuckDbSqlTypeMap());
  return kTargets;
}

}  // namespace ombrel::query::syntax
