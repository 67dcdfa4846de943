// The scalar-function frame and both dialects' rewrites, through the escape
// processing that applications reach them by.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "query/syntax/duckdb_scalar_functions.h"
#include "query/syntax/escape_sequence_helper.h"
#include "query/syntax/scalar_function_table.h"
#include "query/syntax/sql_dialect.h"
#include "query/syntax/trino_scalar_functions.h"
#include "test_support.h"

namespace ombrel::query::syntax {
namespace scalar_functions_test {

using testing::ExpectSqlError;

const TrinoDialect kTrino;
const DuckDbDialect kDuckDb;

// Pairs ODBC escape text with the exact SQL expected after processing. It holds bare pointers, so
// strings built at run time must outlive the case.
struct RewriteCase {
  const char* call;
  const char* text;
};

// The braces hold the minimum and maximum count. Equal bounds give the short wording, with the
// singular only for 1; different bounds give the "at least ... at most" form.
TEST(ScalarFunctionFrame, CountMessages) {
  ExpectSqlError([] { ThrowArgumentCountMismatch("MOD", {2, 2}, 3); },
                 "Expected 2 arguments for the MOD function, got 3", "HY000");
  ExpectSqlError([] { ThrowArgumentCountMismatch("ABS", {1, 1}, 0); },
                 "Expected 1 argument for the ABS function, got 0", "HY000");
  ExpectSqlError([] { ThrowArgumentCountMismatch("PI", {0, 0}, 1); },
                 "Expected 0 arguments for the PI function, got 1", "HY000");
  ExpectSqlError([] { ThrowArgumentCountMismatch("ROUND", {1, 2}, 3); },
                 "Expected at least 1 and at most 2 arguments for the ROUND function, got 3", "HY000");
}

TEST(ScalarFunctionFrame, IndexFindsFirstRowIgnoringCaseAndRejectsBadOrders) {
  // The index hands out pointers to the elements of this vector, so the table must stay alive and
  // must not reallocate while an index is in use.
  std::vector<ScalarFunctionEntry> table(3);
  table[0].odbc_name = "Abc";
  table[0].shape = {1, 1};
  // Differs from row 0 only in case, so both share one key. The lookup below must return row 0,
  // the first one.
  table[1].odbc_name = "ABC";
  table[1].shape = {2, 2};
  table[2].odbc_name = "XY";
  table[2].shape = {2, 2};
  // Positions are 1-based and may repeat, so an order can be longer than the argument count.
  table[2].argument_order = {2, 1, 2};
  const ScalarFunctionIndex index = IndexScalarFunctions(table);
  EXPECT_EQ(FindScalarFunction(index, "abc"), &table[0]);
  EXPECT_EQ(FindScalarFunction(index, "xy"), &table[2]);
  EXPECT_EQ(FindScalarFunction(index, "ab"), nullptr);
  // The shape of XY allows two arguments, so position 3 must already be refused while the index is
  // built, before a call can use it.
  table[2].argument_order = {3};
  try {
    IndexScalarFunctions(table);
    ADD_FAILURE() << "expected logic_error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Argument order for the XY function references position 3 outside its 1-based argument range");
  }
}

TEST(ScalarFunctionFrame, PrepareArguments) {
  const ScalarFunctionEntry* now = FindTrinoScalarFunction("now");
  ASSERT_NE(now, nullptr);
  // Element 0 is the function name and arguments start at 1. An empty pair of parentheses arrives
  // as one empty argument, which must count as zero arguments for NOW.
  std::vector<std::string> args{"now", ""};
  PrepareScalarFunctionArguments(*now, args, LexerRules{});
  EXPECT_EQ(args, (std::vector<std::string>{"NOW", ""}));
  // With the argument slot absent altogether, preparation adds an empty one, so a rewrite meets
  // the same layout either way. The name also takes the spelling of the table.
  args = {"Now"};
  PrepareScalarFunctionArguments(*now, args, LexerRules{});
  EXPECT_EQ(args, (std::vector<std::string>{"NOW", ""}));
  // An argument of only blanks and comments counts as none as well, but its text is kept.
  args = {"now", " -- c\n"};
  PrepareScalarFunctionArguments(*now, args, LexerRules{});
  EXPECT_EQ(args[1], " -- c\n");
  const ScalarFunctionEntry* rand = FindTrinoScalarFunction("RAND");
  // Exactly one surplus argument brings the special message of the RAND row; two surplus
  // arguments, below, fall back to the general count message.
  args = {"rand", "5"};
  ExpectSqlError([&] { PrepareScalarFunctionArguments(*rand, args, LexerRules{}); },
                 "The \"seed\" argument to the RAND function is not supported", "HY000");
  args = {"rand", "5", "6"};
  ExpectSqlError([&] { PrepareScalarFunctionArguments(*rand, args, LexerRules{}); },
                 "Expected 0 arguments for the RAND function, got 2", "HY000");
  const ScalarFunctionEntry* mod = FindTrinoScalarFunction("MOD");
  args = {"mod", "1"};
  ExpectSqlError([&] { PrepareScalarFunctionArguments(*mod, args, LexerRules{}); },
                 "Expected 2 arguments for the MOD function, got 1", "HY000");
}

TEST(NameMaps, LookupsIgnoreCaseAndFailClearly) {
  // The exact sizes make an added or dropped map entry fail here, even if the lookups below still
  // pass.
  EXPECT_EQ(SqlFuncToOmbrel().size(), 30u);
  EXPECT_EQ(SqlToOmbrelDate().size(), 9u);
  EXPECT_EQ(SqlTypeToOmbrel().size(), 24u);
  EXPECT_EQ(OdbcToOmbrelFunc("locate"), "STRPOS");
  // The mapped date unit carries its own quotes, so a rewrite can paste it straight into a call
  // such as DATE_ADD('day', 1, ts).
  EXPECT_EQ(OdbcToOmbrelDate("sql_tsi_day"), "'day'");
  EXPECT_EQ(OdbcToOmbrelType("Sql_WVarchar"), "varchar");
  ExpectSqlError([] { OdbcToOmbrelFunc("ABS"); }, "Couldn't find function for: ABS", "HY000");
  ExpectSqlError([] { OdbcToOmbrelDate("SQL_TSI_MILLISECOND"); }, "Couldn't find date for: SQL_TSI_MILLISECOND",
                 "HY000");
  // An unknown type reports HY004, unlike the other two maps, which report HY000.
  ExpectSqlError([] { OdbcToOmbrelType("SQL_GUID"); }, "Invalid SQL data type", "HY004");
}

TEST(TrinoFunctions, TableShape) {
  const auto& table = TrinoScalarFunctions();
  ASSERT_EQ(table.size(), 68u);
  EXPECT_EQ(table.front().odbc_name, "ABS");
  EXPECT_EQ(table.back().odbc_name, "CONVERT");
  for (const ScalarFunctionEntry& row : table) {
    EXPECT_TRUE(row.supported) << row.odbc_name;
    EXPECT_NE(row.rewrite, nullptr) << row.odbc_name;
    // Both sides are booleans: the message must be empty for each row but RAND, and must be
    // present for RAND.
    EXPECT_EQ(row.extra_argument_message.empty(), row.odbc_name != "RAND") << row.odbc_name;
  }
  EXPECT_EQ(TrinoTimestampIntervalTokens(),
            (std::vector<std::string_view>{"SQL_TSI_DAY", "SQL_TSI_FRAC_SECOND", "SQL_TSI_HOUR", "SQL_TSI_MINUTE",
                                           "SQL_TSI_MONTH", "SQL_TSI_QUARTER", "SQL_TSI_SECOND", "SQL_TSI_WEEK",
                                           "SQL_TSI_YEAR"}));
}

// INSERT uses its arguments in the order 1, 2, 4, 1, 2, 3, so s and 2 appear twice. LOCATE with a
// start searches a substring and shifts the hit back: for x at position 7 and start 5, STRPOS
// finds 3, and 3 + 5 - 1 = 7. A result of 0 stays 0, because it means not found. The one-element
// array with a lambda lets the position be used twice while the search is written once.
TEST(TrinoFunctions, Rewrites) {
  // Trino numbers Monday 1 and Sunday 7, while ODBC starts with Sunday as 1, hence the CASE in
  // DAYOFWEEK. ODBC counts SQL_TSI_FRAC_SECOND in nanoseconds and Trino works in milliseconds
  // here, so a difference is multiplied by 1000000 and an added amount divided by it.
  // EXTRACT(SECOND FROM ?) binds the marker to a lambda variable, since writing it twice would ask
  // for two parameters. CONVERT fills in 65535 for varchar and 1 for char when no length is given,
  // and drops the length of an integer.
  const RewriteCase cases[] = {
      {"{fn INSERT(s,2,3,x)}", "CONCAT(SUBSTR(s,1 , 2 - 1), x, SUBSTR(s, 2 + 3))"},
      {"{fn ATAN2(1,2)}", "ATAN2(2,1)"},
      {"{fn LOCATE(x,s,5)}",
       "TRANSFORM(ARRAY[STRPOS(SUBSTR(s, 5), x)], __odbc_pos -> IF(__odbc_pos = 0, 0, __odbc_pos + 5 - 1))[1]"},
      {"{fn LOCATE(x,s)}", "STRPOS(s, x)"},
      {"{fn DAYOFWEEK(d)}", " CASE DAY_OF_WEEK(d) WHEN 7 THEN 1 ELSE DAY_OF_WEEK(d) + 1 END"},
      {"{fn EXTRACT(SECOND FROM ts)}", "EXTRACT(SECOND FROM ts) + CAST(DATE_FORMAT( ts, '%f') AS DOUBLE) / 1000000.0"},
      {"{fn EXTRACT(second FROM ts)}", "EXTRACT(second FROM ts)"},
      {"{fn EXTRACT(MINUTE FROM ts)}", "EXTRACT(MINUTE FROM ts)"},
      {"{fn EXTRACT(SECOND FROM ?)}",
       "TRANSFORM(ARRAY[ ?], __odbc_ts -> EXTRACT(SECOND FROM __odbc_ts) + CAST(DATE_FORMAT(__odbc_ts, '%f') AS "
       "DOUBLE) / 1000000.0)[1]"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY,1,ts)}", "DATE_ADD('day', 1, ts)"},
      {"{fn TIMESTAMPADD( SQL_TSI_DAY ,1,ts)}", "DATE_ADD('day', 1, ts)"},
      {"{fn timestampadd(sql_tsi_day,1,ts)}", "DATE_ADD('day', 1, ts)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_HOUR,a,b)}", "DATE_DIFF('hour', a, b)"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND,a,b)}", "(DATE_DIFF('millisecond', a, b) * 1000000)"},
      {"{fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND,n,ts)}", "DATE_ADD('millisecond', (n) / 1000000, ts)"},
      {"{fn CONVERT(x,SQL_VARCHAR)}", "CAST(x AS varchar(65535))"},
      {"{fn CONVERT(x,SQL_WVARCHAR)}", "CAST(x AS varchar(65535))"},
      {"{fn CONVERT(x,SQL_VARCHAR (20))}", "CAST(x AS varchar(20))"},
      {"{fn CONVERT(x,SQL_CHAR)}", "CAST(x AS char(1))"},
      {"{fn CONVERT(x,SQL_DECIMAL(10,2))}", "CAST(x AS decimal(10,2))"},
      {"{fn CONVERT(x,SQL_DECIMAL)}", "CAST(x AS decimal)"},
      {"{fn CONVERT(x,SQL_INTEGER(5))}", "CAST(x AS integer)"},
      {"{fn RAND()}", "RANDOM()"},
      {"{fn RANDOM()}", "RANDOM()"},
      {"{fn TRUNCATE(x,2)}", "ROUND(x,2)"},
      {"{fn COT(x)}", "1/TAN(x)"},
      {"{fn curdate()}", "CURRENT_DATE"},
      {"{fn ROUND(x)}", "ROUND(x)"},
      {"{fn ROUND(x,2)}", "ROUND(x, 2)"},
      {"{fn MOD(a,b)}", "MOD(a,b)"},
      {"{fn NOW()}", "NOW()"},
      {"{fn CURRENT_TIMESTAMP()}", "CURRENT_TIMESTAMP"},
      {"{fn CURTIME()}", "CURRENT_TIME"},
      {"{fn DAYNAME(d)}", "DATE_FORMAT(CAST(d AS DATE), '%a')"},
      {"{fn MONTHNAME(d)}", "DATE_FORMAT(CAST(d AS DATE), '%M')"},
      {"{fn DAYOFMONTH(d)}", "DAY_OF_MONTH(CAST(d AS DATE))"},
      {"{fn MONTH(d)}", "MONTH(d)"},
      {"{fn LEFT(s,3)}", "SUBSTR(s, 1, + 3)"},
      {"{fn RIGHT(s,3)}", "SUBSTR(s, -( + 3))"},
      {"{fn SPACE(4)}", "RPAD('', 4, ' ')"},
      {"{fn REPEAT(s,3)}", "array_join(repeat(s, 3), '', '')"},
      {"{fn abs(x)}", "ABS(x)"},
      {"{fn LENGTH(s)}", "LENGTH(RTRIM(s))"},
      {"{fn OCTET_LENGTH(s)}", "LENGTH(CAST(s AS VARBINARY))"},
      {"{fn IFNULL(a,b)}", "COALESCE(a,b)"},
      {"{fn CHAR(65)}", "CHR(65)"},
      {"{fn SUBSTRING(s,1,2)}", "SUBSTR(s, 1, 2)"},
      {"{fn REPLACE(s,'a','b')}", "REPLACE(s, 'a', 'b')"},
      {"{fn UCASE({fn LCASE(s)})}", "UPPER(LOWER(s))"},
      {"{fn PI()}", "PI()"},
  };
  for (const RewriteCase& c : cases) {
    // The comparison is exact, so odd spacing in the expected text, such as the leading blank
    // before CASE, is part of the check.
    EXPECT_EQ(kTrino.ProcessEscapeSequences(c.call, true).text, c.text) << c.call;
  }
}

TEST(TrinoFunctions, Errors) {
  struct Case {
    const char* call;
    const char* message;
    const char* state;
  };
  // Count errors name the function as the table spells it, so "abs" is reported as ABS. The
  // position for FOO counts from zero: the brace is at 0 and the name starts at 4.
  const Case cases[] = {
      {"{fn PI(1)}", "Expected 0 arguments for the PI function, got 1", "HY000"},
      {"{fn RAND(1)}", "The \"seed\" argument to the RAND function is not supported", "HY000"},
      {"{fn RAND(1, 2)}", "Expected 0 arguments for the RAND function, got 2", "HY000"},
      {"{fn abs(1, 2)}", "Expected 1 argument for the ABS function, got 2", "HY000"},
      {"{fn LOCATE(x)}", "Expected at least 2 and at most 3 arguments for the LOCATE function, got 1", "HY000"},
      {"{fn TIMESTAMPADD(SQL_TSI_MILLISECOND, 1, ts)}", "Couldn't find date for: SQL_TSI_MILLISECOND", "HY000"},
      {"{fn CONVERT(x, SQL_GUID)}", "Invalid SQL data type", "HY004"},
      {"{fn CONVERT(x, SQL_INTERVAL_DAY)}", "Invalid SQL data type", "HY004"},
      {"{fn FOO()}", "The function \"FOO\" is not supported at position 4", "HY000"},
  };
  for (const Case& c : cases) {
    ExpectSqlError([&] { kTrino.ProcessEscapeSequences(c.call, true); }, c.message, c.state);
  }
}

TEST(TrinoFunctions, HandlerRefusesUnknownNamesCalledDirectly) {
  // Calling the handler directly skips the support check of the escape processing, so the handler
  // must refuse the name itself. Its message has no position.
  std::vector<std::string> args{"FOO", "1"};
  std::string out;
  ExpectSqlError([&] { TrinoEscapeHandlersInstance().ProcessFunction(out, args); }, "Unsupported function: FOO",
                 "HY000");
}

TEST(TrinoFunctions, RewritesCheckTheirOwnCounts) {
  // A rewrite reached without the preparation must fail, not read past the vector.
  for (const ScalarFunctionEntry& row : TrinoScalarFunctions()) {
    // With only the name present, even functions without arguments must throw, because their
    // rewrites expect the empty argument that preparation puts at index 1.
    std::vector<std::string> args{std::string(row.odbc_name)};
    std::string out;
    EXPECT_THROW(row.rewrite(out, args), SqlException) << row.odbc_name;
    std::vector<std::string> many(7, "x");
    many[0] = std::string(row.odbc_name);
    // LOCATE is exempt from the surplus check only; the name-only check above still covers it.
    if (row.odbc_name != "LOCATE") {
      EXPECT_THROW(row.rewrite(out, many), SqlException) << row.odbc_name;
    }
  }
}

TEST(DuckDbFunctions, TableShape) {
  const auto& table = DuckDbScalarFunctions();
  ASSERT_EQ(table.size(), 75u);
  std::set<std::string_view> refused;
  for (const ScalarFunctionEntry& row : table) {
    // Refused functions keep a row in the table, so presence in it does not mean support; the flag
    // has to be read.
    if (!row.supported) refused.insert(row.odbc_name);
    EXPECT_EQ(row.extra_argument_message.empty(), row.odbc_name != "RAND") << row.odbc_name;
  }
  EXPECT_EQ(refused, (std::set<std::string_view>{"DIFFERENCE", "SOUNDEX", "CALL"}));
  EXPECT_EQ(DuckDbTimestampIntervalTokens().size(), 9u);
  EXPECT_EQ(DuckDbTimestampIntervalTokens().front(), "SQL_TSI_DAY");
  // SQL_NUMERIC is not in this list, which agrees with the CONVERT error expected for it further
  // down.
  EXPECT_EQ(DuckDbConvertTargetOdbcTypes(),
            (std::vector<std::string_view>{"SQL_BIGINT", "SQL_BIT", "SQL_CHAR", "SQL_DATE", "SQL_DECIMAL",
                                           "SQL_DOUBLE", "SQL_FLOAT", "SQL_INTEGER", "SQL_REAL", "SQL_SMALLINT",
                                           "SQL_TIME", "SQL_TIMESTAMP", "SQL_TINYINT", "SQL_TYPE_DATE",
                                           "SQL_TYPE_TIME", "SQL_TYPE_TIMESTAMP", "SQL_VARBINARY", "SQL_VARCHAR",
                                           "SQL_WCHAR", "SQL_WVARCHAR"}));
}

// Builds the text that the DuckDB rewrites put around a timestamp argument. The one-element list
// binds the value to a lambda variable, so the argument is written once although the CASE uses it
// several times. A TIME value is placed on the current date, and other types are cast to
// TIMESTAMP. The final [1] takes the only element out again.
std::string Wrap(const std::string& value) {
  return "LIST_TRANSFORM([" + value +
         "], LAMBDA __odbc_arg: CASE WHEN TYPEOF(__odbc_arg) = 'TIME' THEN CURRENT_DATE + CAST(__odbc_arg AS TIME) "
         "ELSE CAST(__odbc_arg AS TIMESTAMP) END)[1]";
}

TEST(DuckDbFunctions, Rewrites) {
  // These strings must be declared before the table and live as long as it, because the cases keep
  // only their c_str() pointers.
  const std::string add_day = "DATE_ADD(" + Wrap("ts") + ", INTERVAL (3) DAY)";
  // Nanoseconds become microseconds by integer division, so 1500 adds 1 microsecond and the
  // remaining 500 nanoseconds are dropped.
  const std::string add_frac = "DATE_ADD(" + Wrap("ts") + ", INTERVAL ((1500)//1000) MICROSECOND)";
  const std::string diff_hour = "DATE_DIFF('hour', " + Wrap("a") + ", " + Wrap("b") + ")";
  // The reverse of the division above: a difference of 2 microseconds is reported as 2000
  // nanoseconds.
  const std::string diff_frac = "(DATE_DIFF('microsecond', " + Wrap("a") + ", " + Wrap("b") + ") * 1000)";
  // DuckDB numbers Sunday 0, so adding 1 gives the ODBC numbering. SQL_FLOAT becomes double and
  // SQL_REAL becomes float, since FLOAT is the double precision type in ODBC. A varchar length is
  // dropped, while decimal keeps precision and scale. OCTET_LENGTH encodes text to bytes first,
  // because it counts bytes and not characters. The last three cases show that a struct or map
  // literal passes unchanged, that an escape inside one is still rewritten, and that one may stand
  // inside a function argument.
  const RewriteCase cases[] = {
      {"{fn ATAN2(1,2)}", "ATAN2(2, 1)"},
      {"{fn LOCATE('b','abc')}", "STRPOS('abc', 'b')"},
      {"{fn INSERT('abcdef',2,3,'XY')}", "(SUBSTRING('abcdef', 1, (2) - 1) || ('XY') || SUBSTRING('abcdef', (2) + (3)))"},
      {"{fn CONVERT(x, SQL_FLOAT)}", "CAST(x AS double)"},
      {"{fn CONVERT(x, SQL_REAL)}", "CAST(x AS float)"},
      {"{fn LENGTH('ab  ')}", "LENGTH(RTRIM('ab  '))"},
      {"{fn CHAR_LENGTH(x)}", "CHAR_LENGTH(x)"},
      {"{fn DAYOFWEEK(d)}", "(DAYOFWEEK(d) + 1)"},
      {"{fn NOW()}", "NOW()::TIMESTAMP"},
      {"{fn CURRENT_TIMESTAMP()}", "CURRENT_TIMESTAMP::TIMESTAMP"},
      {"{fn CURTIME()}", "CURRENT_TIME::TIME"},
      {"{fn CURDATE()}", "CURRENT_DATE"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY,3,ts)}", add_day.c_str()},
      {"{fn TIMESTAMPADD(sql_tsi_frac_second,1500,ts)}", add_frac.c_str()},
      {"{fn TIMESTAMPDIFF(SQL_TSI_HOUR,a,b)}", diff_hour.c_str()},
      {"{fn TIMESTAMPDIFF( SQL_TSI_FRAC_SECOND ,a,b)}", diff_frac.c_str()},
      {"{fn CONVERT(x, SQL_DECIMAL(10, 2))}", "CAST(x AS decimal(10,2))"},
      {"{fn CONVERT(x, sql_varchar(20))}", "CAST(x AS string)"},
      {"{fn PI()}", "PI()"},
      {"{fn LOG(x)}", "LN(x)"},
      {"{fn TRUNCATE(x,2)}", "TRUNC(x,2)"},
      {"{fn RAND()}", "RANDOM()"},
      {"{fn GUID()}", "UUID()"},
      {"{fn WEEK(d)}", "WEEKOFYEAR(d)"},
      {"{fn SPACE(3)}", "REPEAT(' ', 3)"},
      {"{fn EXTRACT(YEAR FROM d)}", "EXTRACT(YEAR FROM d)"},
      {"{fn OCTET_LENGTH('ab')}",
       "LIST_TRANSFORM(['ab'], LAMBDA __odbc_arg: OCTET_LENGTH(CASE WHEN TYPEOF(__odbc_arg) = 'VARCHAR' THEN "
       "ENCODE(CAST(__odbc_arg AS VARCHAR)) ELSE CAST(__odbc_arg AS BLOB) END))[1]"},
      {"{fn mod(7, 3)}", "MOD(7, 3)"},
      {"SELECT {'a': 1}", "SELECT {'a': 1}"},
      {"SELECT MAP {'k': {fn UCASE('v')}}", "SELECT MAP {'k': UCASE('v')}"},
      {"SELECT {fn LCASE({'a': 'X'}.a)}", "SELECT LCASE({'a': 'X'}.a)"},
  };
  for (const RewriteCase& c : cases) {
    EXPECT_EQ(kDuckDb.ProcessEscapeSequences(c.call, true).text, c.text) << c.call;
  }
}

TEST(DuckDbFunctions, Errors) {
  struct Case {
    const char* call;
    const char* message;
    const char* state;
  };
  // Blanks are removed from a time token before the lookup, so "SQL TSI" is reported as 'SQLTSI'.
  // LOCATE takes exactly two arguments here, where Trino also allows a start position. CALL has a
  // row but is marked unsupported, and it fails just like the unknown FOO, with HYC00.
  const Case cases[] = {
      {"{fn RAND(5)}", "The \"seed\" argument to the RAND function is not supported", "HY000"},
      {"{fn TIMESTAMPADD(SQL_TSI_MILLISECOND,1,ts)}",
       "Unsupported ODBC time token 'SQL_TSI_MILLISECOND' in `{fn TIMESTAMPADD(...)}`.", "HY000"},
      {"{fn TIMESTAMPDIFF(SQL TSI, a, b)}", "Unsupported ODBC time token 'SQLTSI' in `{fn TIMESTAMPDIFF(...)}`.",
       "HY000"},
      {"{fn CONVERT(x, SQL_NUMERIC)}", "Unsupported ODBC SQL type 'SQL_NUMERIC' in `{fn CONVERT(...)}`.", "HY000"},
      {"{fn LOCATE(a, b, 1)}", "Expected 2 arguments for the LOCATE function, got 3", "HY000"},
      {"{fn FOO(1)}", "The function \"FOO\" is not supported at position 4", "HYC00"},
      {"{fn CALL()}", "The function \"CALL\" is not supported at position 4", "HYC00"},
  };
  for (const Case& c : cases) {
    ExpectSqlError([&] { kDuckDb.ProcessEscapeSequences(c.call, true); }, c.message, c.state);
  }
  // Under the Trino rules a struct literal is read as an escape and fails.
  ExpectSqlError([] { kTrino.ProcessEscapeSequences("SELECT {'a': 1}", true); },
                 "Expected escape sequence type, found \"'\" at position 8", "HY000");
}

TEST(DuckDbFunctions, HandlerRefusesEmptyAndUnknownNamesCalledDirectly) {
  const EscapeSequenceHandlers& handlers = DuckDbEscapeHandlersInstance();
  std::string out;
  std::vector<std::string> args{""};
  ExpectSqlError([&] { handlers.ProcessFunction(out, args); }, "Empty function name in `{fn ...}` escape.", "HY000");
  // An empty vector has no element 0, so the handler must test the size before it reads the name.
  args.clear();
  ExpectSqlError([&] { handlers.ProcessFunction(out, args); }, "Empty function name in `{fn ...}` escape.", "HY000");
  // The name is repeated as the caller wrote it, not in the spelling of the table.
  args = {"soundex", "x"};
  ExpectSqlError([&] { handlers.ProcessFunction(out, args); }, "The function \"soundex\" is not supported", "HYC00");
}

TEST(DuckDbFunctions, RewritesCheckTheirOwnCounts) {
  for (const ScalarFunctionEntry& row : DuckDbScalarFunctions()) {
    // A row may have no rewrite, and calling a null one would crash the test.
    if (row.rewrite == nullptr) continue;
    // The name plus seven arguments, more than a checking rewrite may accept.
    std::vector<std::string> many(8, "x");
    many[0] = std::string(row.odbc_name);
    std::string out;
    const bool accepts_any = row.odbc_name == "SPACE" || row.odbc_name == "CURDATE" ||
                             row.odbc_name == "CURRENT_DATE";
    // Skips the name-only check below as well, so the three functions named above are not tested
    // here at all.
    if (accepts_any) continue;
    EXPECT_THROW(row.rewrite(out, many), SqlException) << row.odbc_name;
    std::vector<std::string> name_only{std::string(row.odbc_name)};
    // Unlike the Trino loop, this leaves out functions that may take no arguments, so nothing is
    // asserted about how their rewrites treat a missing empty argument.
    if (row.shape.min_args > 0) {
      EXPECT_THROW(row.rewrite(out, name_only), SqlException) << row.odbc_name;
    }
  }
}

}  // namespace
}  // namespace ombrel::query::syntax
