/*
 * Turns ODBC scalar-function calls into SQL text for the Trino engine. Each table row ties a
 * function name to its argument bounds and to a rewrite that appends the new text to `out`. A
 * rewrite finds the name in args[0] and the argument texts after it, checks how many there are,
 * then joins strings. The name it writes is the caller's own, one looked up with OdbcToOmbrelFunc,
 * or a literal. Table() builds the rows and their lookup index together on first use, and the row
 * and lookup functions at the end read from that one shared object.
 */
#include "query/syntax/trino_scalar_functions.h"

#include "query/syntax/escape_sequence_helper.h"
#include "sql_exception.h"

namespace ombrel::query::syntax {
namespace {

using Args = std::vector<std::string>;
using Category = ScalarFunctionCategory;

// Each rewrite re-checks the vector it is given, so that a call that skipped
// the preparation fails cleanly instead of reading past the arguments.
void CheckArgumentCount(const Args& args, std::uint64_t min_args, std::uint64_t max_args) {
  // args[0] is the function name, so the count is one less than the size. An empty vector lacks
  // even the name and is refused whatever the bounds are.
  const std::uint64_t got = args.empty() ? 0 : args.size() - 1;
  if (args.empty() || got < min_args || got > max_args) {
    DumpArgsOnThrow(args);
    // Zero-argument functions receive one (empty) element, so their bound is 1.
    ThrowArgumentCountMismatch(args.empty() ? std::string_view() : std::string_view(args[0]),
                               {min_args, max_args}, got);
  }
}

// Keeps the name exactly as the caller wrote it. RANDOM and NOW also come here: their single
// element is empty, so the result is NOW().
void ProcessFunc2Args(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += args[0] + "(" + args[1] + ")";
}

// Only the name changes, and it comes from OdbcToOmbrelFunc. A rewrite is not handed its table
// row, so editing engine_name there does not by itself alter this text.
void ProcessFunc2ArgsWithMap(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += OdbcToOmbrelFunc(args[0]) + "(" + args[1] + ")";
}

void RewriteMappedBinaryCall(std::string& out, Args& args) {
  CheckArgumentCount(args, 2, 2);
  out += OdbcToOmbrelFunc(args[0]) + "(" + args[1] + "," + args[2] + ")";
}

// ODBC's ATAN2(x, y) is the angle of the point (x, y); the engine's atan2 takes
// the ordinate first.
void RewriteAtan2OrdinateFirst(std::string& out, Args& args) {
  // ATAN2(1, 2) comes out as ATAN2(2,1). The table row records the swap as {2, 1}, and the two
  // have to agree.
  CheckArgumentCount(args, 2, 2);
  out += "ATAN2(" + args[2] + "," + args[1] + ")";
}

void HandlePiFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += "PI(" + args[1] + ")";
}

void HandleRoundFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 2);
  // The second argument is optional. Size 2 means one argument, because args[0] holds the name.
  if (args.size() == 2) {
    out += args[0] + "(" + args[1] + ")";
  } else {
    out += args[0] + "(" + args[1] + ", " + args[2] + ")";
  }
}

// Cuts the string around the replaced stretch and puts the new text in between. INSERT('abcdef',
// 2, 3, 'XY') takes 2 - 1 = 1 character ('a'), then 'XY', then everything from position 2 + 3 = 5
// ('ef'), giving 'aXYef'. The string and the start are written twice, hence the row's order {1, 2,
// 4, 1, 2, 3}.
void HandleInsertFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 4, 4);
  out += "CONCAT(SUBSTR(" + args[1] + ",1 , " + args[2] + " - 1), " + args[4] + ", " + "SUBSTR(" + args[1] + ", " +
         args[2] + " + " + args[3] + "))";
}

void HandleLeftFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 2, 2);
  out += "SUBSTR(" + args[1] + ", 1, + " + args[2] + ")";
}

// ODBC's LENGTH leaves trailing blanks out of the count while the engine's includes them, so they
// are trimmed first: 'ab' followed by two blanks gives 2.
void RewriteLengthWithoutTrailingBlanks(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += "LENGTH(RTRIM(" + args[1] + "))";
}

void HandleLocateFunction(std::string& out, Args& args) {
  if (args.size() < 3) ThrowArgumentCountMismatch(args.empty() ? "" : args[0], {2, 3}, args.empty() ? 0 : args.size() - 1);
  // ODBC puts the sought text first and STRPOS puts it second: LOCATE('b', 'abc') becomes
  // STRPOS('abc', 'b').
  if (args.size() == 3) {
    out += "STRPOS(" + args[2] + ", " + args[1] + ")";
    return;
  }
  // With a start position the search runs on the tail and the hit is shifted back. LOCATE('b',
  // 'abcb', 3) searches 'cb', finds 2 and returns 2 + 3 - 1 = 4. A miss must stay 0; shifted, it
  // would read as position 2. The one-element array and the lambda give the STRPOS result a name,
  // so it is written once but used twice, and [1] unwraps the answer.
  out += "TRANSFORM(ARRAY[STRPOS(SUBSTR(" + args[2] + ", " + args[3] + "), " + args[1] +
         ")], __odbc_pos -> IF(__odbc_pos = 0, 0, __odbc_pos + " + args[3] + " - 1))[1]";
}

// LENGTH counts characters in a string but bytes in a VARBINARY, so the cast is what makes this an
// octet count.
void RewriteOctetLengthAsVarbinaryLength(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += "LENGTH(CAST(" + args[1] + " AS VARBINARY))";
}

// The engine's repeat returns an array of copies, not a string, so array_join has to put them
// together. Its third argument is the text used for null elements.
void HandleRepeatFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 2, 2);
  out += "array_join(repeat(" + args[1] + ", " + args[2] + "), '', '')";
}

void HandleReplaceFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 3, 3);
  out += "REPLACE(" + args[1] + ", " + args[2] + ", " + args[3] + ")";
}

// A negative start counts from the end, so RIGHT('abcd', 2) yields 'cd'. The parentheses make the
// minus cover the whole count: 1 + 1 must give -2, not 0.
void HandleRightFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 2, 2);
  out += "SUBSTR(" + args[1] + ", -( + " + args[2] + "))";
}

void HandleSpaceFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += "RPAD('', " + args[1] + ", ' ')";
}

void HandleSubstringFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 3, 3);
  out += "SUBSTR(" + args[1] + ", " + args[2] + ", " + args[3] + ")";
}

// Writes the bare name, since Trino takes CURRENT_DATE and CURRENT_TIME without an argument list.
// args[1] is left unused, though the count check still expects it.
void ProcessFuncTimeWithMap(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += OdbcToOmbrelFunc(args[0]);
}

void HandleCurTimeFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += args[0];
}

void HandleDayMonthNameFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  // DAYNAME and MONTHNAME share this rewrite. A leading 'M' selects the full month name, and
  // anything else gets %a, the abbreviated weekday.
  const char* pattern = (!args[0].empty() && args[0][0] == 'M') ? "'%M'" : "'%a'";
  out += "DATE_FORMAT(CAST(" + args[1] + " AS DATE), " + pattern + ")";
}

// The cast lets a date given as text through, because the engine's day functions want a date or
// timestamp value.
void HandleDayOfYearAndMonthFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  out += OdbcToOmbrelFunc(args[0]) + "(CAST(" + args[1] + " AS DATE))";
}

// The engine numbers Monday 1 to Sunday 7, ODBC Sunday 1 to Saturday 7. So 7 becomes 1 and the
// others move up by one: Monday goes from 1 to 2, Saturday from 6 to 7. The argument appears twice
// in the text, which the row records as {1, 1}.
void HandleDayWeekFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  const std::string w = "DAY_OF_WEEK(" + args[1] + ")";
  out += " CASE " + w + " WHEN 7 THEN 1 ELSE " + w + " + 1 END";
}

// Decides by the lexer's token types instead of scanning the characters, and stops at the first
// marker.
bool HoldsParameterMarker(std::string_view text) {
  for (const RawToken& tok : LexSql(text, LexerRules{})) {
    if (tok.type == LexicalType::kParameterMarker) return true;
  }
  return false;
}

// The argument arrives whole, as in SECOND FROM ts. Trino's SECOND field holds whole seconds, so
// the microseconds printed by %f are added: for 5.25 seconds, 5 + 250000 / 1000000.0 = 5.25. Other
// fields, such as YEAR, take the plain call.
void HandleExtractFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 1, 1);
  const std::string& a1 = args[1];
  std::string_view rest;
  bool fraction = false;
  if (a1.find("SECOND") != std::string::npos) {
    const std::size_t from = a1.find("FROM");
    if (from != std::string::npos) {
      // The source expression starts after the four letters of FROM. `rest` is a view into
      // args[1], so args[1] must stay unchanged until the text is written.
      rest = std::string_view(a1).substr(from + 4);
      fraction = true;
    }
  }
  if (fraction && HoldsParameterMarker(rest)) {
    // The fraction term repeats the source; a parameter marker in it would then
    // appear twice in the text but be bound once. Name the source once instead.
    out += "TRANSFORM(ARRAY[" + std::string(rest) +
           "], __odbc_ts -> EXTRACT(SECOND FROM __odbc_ts) + CAST(DATE_FORMAT(__odbc_ts, '%f') AS DOUBLE) / "
           "1000000.0)[1]";
    return;
  }
  out += args[0] + "(" + a1 + ")";
  if (fraction) out += " + CAST(DATE_FORMAT(" + std::string(rest) + ", '%f') AS DOUBLE) / 1000000.0";
}

void HandleTimeAddDiffFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 3, 3);
  // Index 9 is the first letter after TIMESTAMP: 'A' in TIMESTAMPADD, 'D' in TIMESTAMPDIFF. The
  // size test comes first so that a short name is not read past its end.
  const bool add = args[0].size() >= 10 && AsciiToUpper(args[0][9]) == 'A';
  // Changes args[1] in place, so it has to precede both the unit lookup and the keyword comparison
  // below.
  RemoveClassicSpace(args[1]);
  const std::string unit = OdbcToOmbrelDate(args[1]);
  // ODBC counts SQL_TSI_FRAC_SECOND in billionths of a second; the engine's
  // finest unit here is the millisecond.
  if (AsciiIEquals(args[1], "SQL_TSI_FRAC_SECOND")) {
    // Adding 5000000 billionths becomes (5000000) / 1000000 = 5 milliseconds, and the parentheses
    // hold a sum in the count together. A difference goes the other way: 3 milliseconds are
    // reported as 3000000.
    if (add) {
      out += "DATE_ADD(" + unit + ", (" + args[2] + ") / 1000000, " + args[3] + ")";
    } else {
      out += "(DATE_DIFF(" + unit + ", " + args[2] + ", " + args[3] + ") * 1000000)";
    }
    return;
  }
  out += std::string(add ? "DATE_ADD(" : "DATE_DIFF(") + unit + ", " + args[2] + ", " + args[3] + ")";
}

void RewriteIfnullAsCoalesce(std::string& out, Args& args) {
  CheckArgumentCount(args, 2, 2);
  out += "COALESCE(" + args[1] + "," + args[2] + ")";
}

void HandleConvertFunction(std::string& out, Args& args) {
  CheckArgumentCount(args, 2, 2);
  std::string& target = args[2];
  RemoveClassicSpace(target);
  // Only the part before the parenthesis goes through the type map. The parameters are put back
  // for char, varchar and decimal, and dropped for other types.
  const std::size_t paren = target.find('(');
  std::string type = OdbcToOmbrelType(paren == std::string::npos ? target : target.substr(0, paren));
  RemoveClassicSpace(type);
  if (AsciiIEquals(type, "char") || AsciiIEquals(type, "varchar")) {
    if (paren == std::string::npos) {
      // A bare char gets length 1. A bare varchar gets 65535, the same size the type vocabulary
      // gives varchar. With parameters, a target that maps to varchar and ends in (10) becomes
      // varchar(10).
      type += AsciiToLower(type[0]) == 'c' ? "(1)" : "(65535)";
    } else {
      type += target.substr(paren);
    }
  } else if (AsciiIEquals(type, "decimal") && paren != std::string::npos) {
    type += target.substr(paren);
  }
  out += "CAST(" + args[1] + " AS " + type + ")";
}

// `order` lists argument numbers in the sequence in which the rewrite writes them, repeats
// included; change it together with the rewrite.
ScalarFunctionEntry Row(std::string_view name, Category category, std::uint64_t min_args, std::uint64_t max_args,
                        std::string_view engine_name, ScalarFunctionRewrite rewrite,
                        std::vector<std::uint64_t> order = {}, std::string_view extra_message = {}) {
  return ScalarFunctionEntry{name, category, {min_args, max_args}, true, engine_name, rewrite, std::move(order),
                             extra_message};
}

// Functions without arguments have bounds 0, 0 here while their rewrites check for 1, because the
// rewrite also counts the empty element. LOCATE's order {2, 3, 1, 3} follows its three-argument
// form; without the 3s it is {2, 1}, the two-argument form.
std::vector<ScalarFunctionEntry> BuildTable() {
  const Category N = Category::Numeric;
  const Category S = Category::String;
  const Category T = Category::TimeDate;
  return {
      Row("ABS", N, 1, 1, "", ProcessFunc2Args),
      Row("ACOS", N, 1, 1, "", ProcessFunc2Args),
      Row("ASIN", N, 1, 1, "", ProcessFunc2Args),
      Row("ATAN", N, 1, 1, "", ProcessFunc2Args),
      Row("ATAN2", N, 2, 2, "ATAN2", RewriteAtan2OrdinateFirst, {2, 1}),
      Row("CEILING", N, 1, 1, "", ProcessFunc2Args),
      Row("COS", N, 1, 1, "", ProcessFunc2Args),
      Row("COT", N, 1, 1, "1/TAN", ProcessFunc2ArgsWithMap),
      Row("DEGREES", N, 1, 1, "", ProcessFunc2Args),
      Row("EXP", N, 1, 1, "", ProcessFunc2Args),
      Row("FLOOR", N, 1, 1, "", ProcessFunc2Args),
      Row("LOG", N, 1, 1, "LN", ProcessFunc2ArgsWithMap),
      Row("LOG10", N, 1, 1, "", ProcessFunc2Args),
      Row("MOD", N, 2, 2, "MOD", RewriteMappedBinaryCall),
      Row("PI", N, 0, 0, "", HandlePiFunction),
      Row("POWER", N, 2, 2, "POWER", RewriteMappedBinaryCall),
      Row("RADIANS", N, 1, 1, "", ProcessFunc2Args),
      Row("RAND", N, 0, 0, "RANDOM", ProcessFunc2ArgsWithMap, {},
          "The \"seed\" argument to the RAND function is not supported"),
      Row("RANDOM", N, 0, 0, "", ProcessFunc2Args),
      Row("ROUND", N, 1, 2, "", HandleRoundFunction),
      Row("SIGN", N, 1, 1, "", ProcessFunc2Args),
      Row("SIN", N, 1, 1, "", ProcessFunc2Args),
      Row("SQRT", N, 1, 1, "", ProcessFunc2Args),
      Row("TAN", N, 1, 1, "", ProcessFunc2Args),
      Row("TRUNCATE", N, 2, 2, "ROUND", RewriteMappedBinaryCall),
      Row("CHAR", S, 1, 1, "CHR", ProcessFunc2ArgsWithMap),
      Row("CHAR_LENGTH", S, 1, 1, "LENGTH", ProcessFunc2ArgsWithMap),
      Row("CHARACTER_LENGTH", S, 1, 1, "LENGTH", ProcessFunc2ArgsWithMap),
      Row("CONCAT", S, 2, 2, "CONCAT", RewriteMappedBinaryCall),
      Row("INSERT", S, 4, 4, "", HandleInsertFunction, {1, 2, 4, 1, 2, 3}),
      Row("LCASE", S, 1, 1, "LOWER", ProcessFunc2ArgsWithMap),
      Row("LEFT", S, 2, 2, "", HandleLeftFunction),
      Row("LENGTH", S, 1, 1, "LENGTH", RewriteLengthWithoutTrailingBlanks),
      Row("LOCATE", S, 2, 3, "STRPOS", HandleLocateFunction, {2, 3, 1, 3}),
      Row("LTRIM", S, 1, 1, "", ProcessFunc2Args),
      Row("OCTET_LENGTH", S, 1, 1, "", RewriteOctetLengthAsVarbinaryLength),
      Row("POSITION", S, 1, 1, "", ProcessFunc2Args),
      Row("REPEAT", S, 2, 2, "", HandleRepeatFunction),
      Row("REPLACE", S, 3, 3, "", HandleReplaceFunction),
      Row("RIGHT", S, 2, 2, "", HandleRightFunction),
      Row("RTRIM", S, 1, 1, "", ProcessFunc2Args),
      Row("SOUNDEX", S, 1, 1, "", ProcessFunc2Args),
      Row("SPACE", S, 1, 1, "", HandleSpaceFunction),
      Row("SUBSTRING", S, 3, 3, "SUBSTR", HandleSubstringFunction),
      Row("UCASE", S, 1, 1, "UPPER", ProcessFunc2ArgsWithMap),
      Row("CURDATE", T, 0, 0, "CURRENT_DATE", ProcessFuncTimeWithMap),
      Row("CURRENT_DATE", T, 0, 0, "CURRENT_DATE", ProcessFuncTimeWithMap),
      Row("CURRENT_TIME", T, 0, 0, "CURRENT_TIME", HandleCurTimeFunction),
      Row("CURRENT_TIMESTAMP", T, 0, 0, "CURRENT_TIMESTAMP", HandleCurTimeFunction),
      Row("CURTIME", T, 0, 0, "CURRENT_TIME", ProcessFuncTimeWithMap),
      Row("DAYNAME", T, 1, 1, "DATE_FORMAT", HandleDayMonthNameFunction),
      Row("DAYOFMONTH", T, 1, 1, "DAY_OF_MONTH", HandleDayOfYearAndMonthFunction),
      Row("DAYOFWEEK", T, 1, 1, "DAY_OF_WEEK", HandleDayWeekFunction, {1, 1}),
      Row("DAYOFYEAR", T, 1, 1, "DAY_OF_YEAR", HandleDayOfYearAndMonthFunction),
      Row("EXTRACT", T, 1, 1, "EXTRACT", HandleExtractFunction),
      Row("HOUR", T, 1, 1, "", ProcessFunc2Args),
      Row("MINUTE", T, 1, 1, "", ProcessFunc2Args),
      Row("MONTH", T, 1, 1, "", ProcessFunc2Args),
      Row("MONTHNAME", T, 1, 1, "DATE_FORMAT", HandleDayMonthNameFunction),
      Row("NOW", T, 0, 0, "", ProcessFunc2Args),
      Row("QUARTER", T, 1, 1, "", ProcessFunc2Args),
      Row("SECOND", T, 1, 1, "", ProcessFunc2Args),
      Row("TIMESTAMPADD", T, 3, 3, "DATE_ADD", HandleTimeAddDiffFunction),
      Row("TIMESTAMPDIFF", T, 3, 3, "DATE_DIFF", HandleTimeAddDiffFunction),
      Row("WEEK", T, 1, 1, "", ProcessFunc2Args),
      Row("YEAR", T, 1, 1, "", ProcessFunc2Args),
      Row("IFNULL", Category::System, 2, 2, "COALESCE", RewriteIfnullAsCoalesce),
      Row("CONVERT", Category::Convert, 2, 2, "CAST", HandleConvertFunction),
  };
}

// Members are initialised in declaration order, so `rows` must stay ahead of `index`, which is
// built from it.
struct TrinoTable {
  std::vector<ScalarFunctionEntry> rows = BuildTable();
  ScalarFunctionIndex index = IndexScalarFunctions(rows);
};

// The local static is initialised once, even with several threads calling, and lives until the
// program ends, so references and pointers to its rows stay usable.
const TrinoTable& Table() {
  static const TrinoTable kTable;
  return kTable;
}

}  // namespace

const std::vector<ScalarFunctionEntry>& TrinoScalarFunctions() { return Table().rows; }

const ScalarFunctionEntry* FindTrinoScalarFunction(std::string_view name) {
  return FindScalarFunction(Table().index, name);
}

const std::vector<std::string_view>& TrinoTimestampIntervalTokens() {
  static const std::vector<std::string_view> kTokens = [] {
    std::vector<std::string_view> tokens;
    // The tokens are views of the map's keys, not copies, so the map behind SqlToOmbrelDate() must
    // keep them in place. Their order is the map's iteration order.
    for (const auto& [key, unit] : SqlToOmbrelDate()) tokens.emplace_back(key);
    return tokens;
  }();
  return kTokens;
}

}  // namespace ombrel::query::syntax
