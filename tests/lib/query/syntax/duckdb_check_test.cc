// Runs every DuckDB-dialect scalar-function rewrite in a real DuckDB (the npm
// package @duckdb/node-api, installed from duckdb_check/package-lock.json) and
// compares each value with the one the ODBC function means.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "query/syntax/duckdb_scalar_functions.h"
#include "query/syntax/sql_dialect.h"
#include "TempFolder.h"

namespace ombrel::query::syntax {
namespace {

// One row becomes one JSON case: the dialect rewrites the call, and check.js gets the resulting
// SQL together with mode and expected. A function may have several rows to cover its edges, as
// INSERT does with length 0 at position 1, with position 4 just past the end of 'abc', and with
// NULL arguments.
struct Sample {
  const char* call;      // the ODBC escape
  const char* mode;      // "text", "number" or "pred" (see check.js)
  // Text in every mode, numbers included. In a "pred" row it is a SQL condition where v stands for
  // the value of the rewritten call. That suits results that change from run to run, such as
  // RAND() or NOW(), and rows that also pin the type, as typeof(v) does for CONVERT.
  const char* expected;  // the value the ODBC function means, or a predicate over v
};

// ODBC meanings: ATAN2(x, y) is the angle of the point (x, y); LENGTH leaves out
// trailing blanks; DAYOFWEEK counts Sunday as 1; SQL_TSI_FRAC_SECOND counts
// billionths of a second.
const Sample kSamples[] = {
    {"{fn ABS(-2.5)}", "number", "2.5"},
    {"{fn ACOS(1)}", "number", "0"},
    {"{fn ASIN(1)}", "number", "1.5707963267948966"},
    {"{fn ATAN(1)}", "number", "0.7853981633974483"},
    {"{fn ATAN2(1, 2)}", "number", "1.1071487177940904"},
    {"{fn ATAN2(-1, 0)}", "number", "3.141592653589793"},
    {"{fn CEILING(1.2)}", "number", "2"},
    {"{fn COS(0)}", "number", "1"},
    {"{fn COT(1)}", "number", "0.6420926159343306"},
    {"{fn DEGREES({fn PI()})}", "number", "180"},
    {"{fn EXP(1)}", "number", "2.718281828459045"},
    {"{fn FLOOR(-1.5)}", "number", "-2"},
    {"{fn LOG(1)}", "number", "0"},
    {"{fn LOG({fn EXP(2)})}", "number", "2"},
    {"{fn LOG10(1000)}", "number", "3"},
    {"{fn MOD(7, 3)}", "number", "1"},
    {"{fn PI()}", "number", "3.141592653589793"},
    {"{fn POWER(2, 10)}", "number", "1024"},
    {"{fn RADIANS(180)}", "number", "3.141592653589793"},
    {"{fn RAND()}", "pred", "v >= 0 AND v < 1 AND typeof(v) = 'DOUBLE'"},
    {"{fn ROUND(1.256, 2)}", "number", "1.26"},
    {"{fn ROUND(2.5)}", "number", "3"},
    {"{fn SIGN(-3)}", "number", "-1"},
    {"{fn SIN(0)}", "number", "0"},
    {"{fn SQRT(16)}", "number", "4"},
    {"{fn TAN(0)}", "number", "0"},
    {"{fn TRUNCATE(1.256, 2)}", "number", "1.25"},
    {"{fn TRUNCATE(-1.256, 1)}", "number", "-1.2"},
    {"{fn ASCII('A')}", "number", "65"},
    {"{fn BIT_LENGTH('abc')}", "number", "24"},
    {"{fn CHAR(65)}", "text", "A"},
    {"{fn CHAR_LENGTH('abc')}", "number", "3"},
    {"{fn CHARACTER_LENGTH('abcd')}", "number", "4"},
    {"{fn CONCAT('ab', 'cd')}", "text", "abcd"},
    {"{fn INSERT('abcdef', 2, 3, 'XY')}", "text", "aXYef"},
    {"{fn INSERT('abc', 1, 0, 'X')}", "text", "Xabc"},
    {"{fn INSERT('abc', 4, 0, 'Z')}", "text", "abcZ"},
    {"{fn INSERT('abcdef', 1+1, 2+1, 'XY')}", "text", "aXYef"},
    {"{fn INSERT(NULL, 2, 3, 'XY')}", "pred", "v IS NULL"},
    {"{fn INSERT('abcdef', 2, 3, NULL)}", "pred", "v IS NULL"},
    {"{fn INSERT('abcdef', NULL, 3, 'XY')}", "pred", "v IS NULL"},
    {"{fn LCASE('AbC')}", "text", "abc"},
    {"{fn LEFT('abcdef', 3)}", "text", "abc"},
    {"{fn LENGTH('ab  ')}", "number", "2"},
    {"{fn LOCATE('b', 'abc')}", "number", "2"},
    {"{fn LOCATE('z', 'abc')}", "number", "0"},
    {"{fn LOWER('AB')}", "text", "ab"},
    {"{fn LTRIM('  ab')}", "text", "ab"},
    {"{fn OCTET_LENGTH('abc')}", "number", "3"},
    {"{fn OCTET_LENGTH('\xC3\xA9')}", "number", "2"},
    {"{fn OCTET_LENGTH(BLOB '\\x00\\x01\\x02')}", "number", "3"},
    {"{fn POSITION('b' IN 'abc')}", "number", "2"},
    {"{fn REPEAT('ab', 3)}", "text", "ababab"},
    {"{fn REPLACE('abcabc', 'b', 'X')}", "text", "aXcaXc"},
    {"{fn RIGHT('abcdef', 2)}", "text", "ef"},
    {"{fn RTRIM('ab  ')}", "text", "ab"},
    {"{fn SPACE(3)}", "text", "   "},
    {"{fn SUBSTRING('abcdef', 2, 3)}", "text", "bcd"},
    {"{fn UCASE('ab')}", "text", "AB"},
    {"{fn UPPER('ab')}", "text", "AB"},
    {"{fn CURDATE()}", "pred", "v = CURRENT_DATE AND typeof(v) = 'DATE'"},
    {"{fn CURRENT_DATE()}", "pred", "v = CURRENT_DATE AND typeof(v) = 'DATE'"},
    {"{fn CURRENT_TIME()}", "pred", "typeof(v) = 'TIME'"},
    {"{fn CURTIME()}", "pred", "typeof(v) = 'TIME'"},
    {"{fn CURRENT_TIMESTAMP()}", "pred",
     "typeof(v) = 'TIMESTAMP' AND abs(epoch(v) - epoch(CURRENT_TIMESTAMP::TIMESTAMP)) < 60"},
    {"{fn NOW()}", "pred", "typeof(v) = 'TIMESTAMP' AND abs(epoch(v) - epoch(NOW()::TIMESTAMP)) < 60"},
    {"{fn DAY(DATE '2024-01-31')}", "number", "31"},
    {"{fn DAYNAME(DATE '2024-01-31')}", "text", "Wednesday"},
    {"{fn DAYOFMONTH(DATE '2024-01-31')}", "number", "31"},
    {"{fn DAYOFWEEK(DATE '2024-01-28')}", "number", "1"},
    {"{fn DAYOFWEEK(DATE '2024-02-03')}", "number", "7"},
    {"{fn DAYOFYEAR(DATE '2024-02-01')}", "number", "32"},
    {"{fn EXTRACT(YEAR FROM DATE '2024-01-31')}", "number", "2024"},
    {"{fn HOUR(TIMESTAMP '2024-01-31 10:11:12')}", "number", "10"},
    {"{fn MINUTE(TIMESTAMP '2024-01-31 10:11:12')}", "number", "11"},
    {"{fn SECOND(TIMESTAMP '2024-01-31 10:11:12')}", "number", "12"},
    {"{fn MONTH(DATE '2024-03-05')}", "number", "3"},
    {"{fn MONTHNAME(DATE '2024-03-05')}", "text", "March"},
    {"{fn QUARTER(DATE '2024-05-01')}", "number", "2"},
    {"{fn WEEK(DATE '2024-01-31')}", "number", "5"},
    {"{fn YEAR(DATE '2024-01-31')}", "number", "2024"},
    {"{fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 1500000, TIMESTAMP '2024-01-31 10:00:00')}", "text",
     "2024-01-31 10:00:00.0015"},
    {"{fn TIMESTAMPADD(SQL_TSI_SECOND, 90, TIMESTAMP '2024-01-31 10:00:00')}", "text", "2024-01-31 10:01:30"},
    {"{fn TIMESTAMPADD(SQL_TSI_MINUTE, -30, TIMESTAMP '2024-01-31 10:00:00')}", "text", "2024-01-31 09:30:00"},
    {"{fn TIMESTAMPADD(SQL_TSI_HOUR, 2, TIMESTAMP '2024-01-31 23:00:00')}", "text", "2024-02-01 01:00:00"},
    {"{fn TIMESTAMPADD(SQL_TSI_DAY, 3, TIMESTAMP '2024-01-31 10:00:00')}", "text", "2024-02-03 10:00:00"},
    {"{fn TIMESTAMPADD(SQL_TSI_WEEK, 1, DATE '2024-01-31')}", "text", "2024-02-07 00:00:00"},
    {"{fn TIMESTAMPADD(SQL_TSI_MONTH, 1, DATE '2024-01-31')}", "text", "2024-02-29 00:00:00"},
    {"{fn TIMESTAMPADD(SQL_TSI_QUARTER, 1, '2024-01-15 08:00:00')}", "text", "2024-04-15 08:00:00"},
    {"{fn TIMESTAMPADD(SQL_TSI_YEAR, 1, TIMESTAMP '2024-02-29 00:00:00')}", "text", "2025-02-28 00:00:00"},
    {"{fn TIMESTAMPADD(SQL_TSI_HOUR, 2, TIME '10:00:00')}", "pred", "v = CURRENT_DATE + TIME '12:00:00'"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, TIMESTAMP '2024-01-31 10:00:00', "
     "TIMESTAMP '2024-01-31 10:00:00.0015')}",
     "number", "1500000"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_SECOND, TIMESTAMP '2024-01-31 10:00:00', TIMESTAMP '2024-01-31 10:01:30')}",
     "number", "90"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_MINUTE, TIMESTAMP '2024-01-31 10:00:00', TIMESTAMP '2024-01-31 09:30:00')}",
     "number", "-30"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_HOUR, TIMESTAMP '2024-01-31 10:00:00', TIMESTAMP '2024-01-31 13:00:00')}",
     "number", "3"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, DATE '2024-01-01', DATE '2024-03-01')}", "number", "60"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_WEEK, DATE '2024-01-01', DATE '2024-01-15')}", "number", "2"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_MONTH, DATE '2024-01-15', DATE '2024-04-15')}", "number", "3"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_QUARTER, DATE '2024-01-01', DATE '2024-07-01')}", "number", "2"},
    {"{fn TIMESTAMPDIFF(SQL_TSI_YEAR, '2020-06-01 00:00:00', '2024-06-01 00:00:00')}", "number", "4"},
    {"{fn GUID()}", "pred", "typeof(v) = 'UUID'"},
    {"{fn IFNULL(NULL, 2)}", "number", "2"},
    {"{fn IFNULL(1, 2)}", "number", "1"},
    {"{fn CONVERT('12', SQL_INTEGER)}", "pred", "v = 12 AND typeof(v) = 'INTEGER'"},
    {"{fn CONVERT('7', SQL_TINYINT)}", "pred", "v = 7 AND typeof(v) = 'TINYINT'"},
    {"{fn CONVERT('7', SQL_SMALLINT)}", "pred", "v = 7 AND typeof(v) = 'SMALLINT'"},
    {"{fn CONVERT('9007199254740993', SQL_BIGINT)}", "pred",
     "v = 9007199254740993 AND typeof(v) = 'BIGINT'"},
    {"{fn CONVERT('1.5', SQL_DOUBLE)}", "pred", "v = 1.5 AND typeof(v) = 'DOUBLE'"},
    {"{fn CONVERT('1.5', SQL_REAL)}", "pred", "v = 1.5 AND typeof(v) = 'FLOAT'"},
    // SQL_FLOAT is double precision: 16777217 needs more than a 4-byte float's
    // 24 bits of mantissa.
    {"{fn CONVERT('16777217', SQL_FLOAT)}", "pred", "v = 16777217 AND typeof(v) = 'DOUBLE'"},
    {"{fn CONVERT('0.1', SQL_FLOAT)}", "pred", "v = 0.1::DOUBLE"},
    {"{fn CONVERT('3.14159', SQL_DECIMAL(10, 2))}", "pred", "v = 3.14 AND typeof(v) = 'DECIMAL(10,2)'"},
    {"{fn CONVERT(12, SQL_VARCHAR)}", "pred", "v = '12' AND typeof(v) = 'VARCHAR'"},
    {"{fn CONVERT(12, SQL_WVARCHAR(5))}", "pred", "v = '12' AND typeof(v) = 'VARCHAR'"},
    {"{fn CONVERT('x', SQL_CHAR)}", "pred", "v = 'x' AND typeof(v) = 'VARCHAR'"},
    {"{fn CONVERT('x', SQL_WCHAR)}", "pred", "v = 'x' AND typeof(v) = 'VARCHAR'"},
    {"{fn CONVERT(1, SQL_BIT)}", "pred", "v = true AND typeof(v) = 'BOOLEAN'"},
    {"{fn CONVERT('2024-01-31', SQL_TYPE_DATE)}", "pred", "v = DATE '2024-01-31' AND typeof(v) = 'DATE'"},
    {"{fn CONVERT('2024-01-31', SQL_DATE)}", "pred", "v = DATE '2024-01-31' AND typeof(v) = 'DATE'"},
    {"{fn CONVERT('2024-01-31 10:00:00', SQL_TYPE_TIMESTAMP)}", "pred",
     "v = TIMESTAMP '2024-01-31 10:00:00' AND typeof(v) = 'TIMESTAMP'"},
    {"{fn CONVERT('2024-01-31 10:00:00', SQL_TIMESTAMP)}", "pred", "typeof(v) = 'TIMESTAMP'"},
    {"{fn CONVERT('10:00:00', SQL_TYPE_TIME)}", "pred", "v = TIME '10:00:00' AND typeof(v) = 'TIME'"},
    {"{fn CONVERT('10:00:00', SQL_TIME)}", "pred", "typeof(v) = 'TIME'"},
    {"{fn CONVERT('ab', SQL_VARBINARY)}", "pred", "v = BLOB 'ab' AND typeof(v) = 'BLOB'"},
};

// Bytes from 0x20 up pass through unchanged apart from the quote and the backslash, so UTF-8 text
// such as the two bytes C3 A9 in an OCTET_LENGTH sample stays UTF-8 in the JSON.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Between single quotes the shell takes every character literally except the quote itself, so a
// quote is written by closing the string, adding an escaped quote and opening it again: it's
// becomes 'it'\''s'. An empty string becomes '', which is still one argument.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Ties kSamples to the dialect's own table: a function marked as supported there but without a
// sample fails here, so the value comparison in the next test cannot silently leave it out. This
// test only compares names and needs neither node nor DuckDB.
TEST(DuckDbOutsideCheck, EverySupportedFunctionHasASample) {
  std::set<std::string> sampled;
  for (const Sample& s : kSamples) {
    std::string call = s.call;
    // Takes the name between the first "{fn " (four characters, hence the + 4) and the next
    // parenthesis, so every call must have that form. Only the outer function counts: {fn LOG({fn
    // EXP(2)})} yields LOG, and EXP needs a row of its own.
    const std::size_t begin = call.find("{fn ") + 4;
    const std::size_t end = call.find('(', begin);
    sampled.insert(call.substr(begin, end - begin));
  }
  for (const ScalarFunctionEntry& row : DuckDbScalarFunctions()) {
    if (row.supported) {
      // The lookup is case-sensitive, so a sample has to spell the name exactly as odbc_name does;
      // {fn abs(1)} would not cover a row named ABS.
      EXPECT_TRUE(sampled.count(std::string(row.odbc_name))) << row.odbc_name << " has no sample";
    }
  }
}

// Rewrites all samples first and then starts node once for the whole batch. The values are judged
// in check.js, so a wrong one shows up here as a nonzero exit status, with the details in the
// script's output.
TEST(DuckDbOutsideCheck, RewritesGiveTheOdbcValuesInDuckDb) {
  // When set, the variable wins over the path compiled into the test, which helps where that path
  // does not exist on the machine running it. A variable that is set but empty still counts, and
  // gives a path relative to the working directory.
  const char* source_dir = std::getenv("OMBREL_SOURCE_DIR");
  const std::filesystem::path check_dir =
      source_dir != nullptr
          ? std::filesystem::path(source_dir) / "tests" / "lib" / "query" / "syntax" / "duckdb_check"
          : std::filesystem::path(OMBREL_DUCKDB_CHECK_DIR);
  ASSERT_TRUE(std::filesystem::exists(check_dir / "check.js")) << check_dir;
  ASSERT_TRUE(std::filesystem::exists(check_dir / "node_modules" / "@duckdb" / "node-api"))
      << "@duckdb/node-api is not installed: run \"npm ci\" in " << check_dir << " (scripts/install-deps.sh does)";

  const DuckDbDialect dialect;
  std::string json = "[\n";
  bool first = true;
  for (const Sample& s : kSamples) {
    std::string sql;
    // A rewrite that throws is recorded as a failure and its case left out, but the loop goes on,
    // so one bad function does not hide the results of the others.
    try {
      sql = dialect.ProcessEscapeSequences(s.call, true).text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << s.call << ": " << e.what();
      continue;
    }
    // Every field is escaped, since calls may hold backslashes: BLOB '\x00\x01\x02' copied as it
    // stands would not be valid JSON.
    json += std::string(first ? "" : ",\n") + "{\"call\": " + JsonString(s.call) + ", \"sql\": " + JsonString(sql) +
            ", \"mode\": " + JsonString(s.mode) + ", \"expected\": " + JsonString(s.expected) + "}";
    // Cleared only once a case has been written. If the first sample throws, the next one still
    // counts as first and the array does not start with a comma.
    first = false;
  }
  json += "\n]\n";

  // The cases file lies inside this folder, so the folder has to stay in scope until node has
  // finished with it.
  const OmbrelTest::TempFolder folder("ombrel_duckdb_check_");
  const std::filesystem::path cases = folder / "cases.json";
  {
    // The inner block ends the stream's life, which flushes and closes the file before node opens
    // it.
    std::ofstream out(cases);
    out << json;
    ASSERT_TRUE(out.good()) << "cannot write " << cases;
  }
  // popen passes the line to a shell, so each path is quoted separately. The redirection stays
  // outside the quotes: the pipe carries only standard output, and error messages from node or the
  // shell would otherwise be missing from the failure text.
  const std::string command =
      "node " + ShellQuote((check_dir / "check.js").string()) + " " + ShellQuote(cases.string()) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << "cannot start node";
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // Comes after the read loop has emptied the pipe, because pclose waits for the command to end
  // and nothing can be read afterwards.
  const int status = ::pclose(pipe);
  // The exit code is meaningful only after a normal exit, so a command killed by a signal stops
  // the test here and shows what it printed.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  // 127 is the shell's status for a command it cannot find. A missing node appears here and not as
  // a null pipe, since the shell itself did start.
  EXPECT_NE(WEXITSTATUS(status), 127) << "node is not installed (it must be on PATH)\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

}  // namespace
}  // namespace ombrel::query::syntax
