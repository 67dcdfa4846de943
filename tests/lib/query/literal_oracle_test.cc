// Parameter literals read back by outside parsers: a real DuckDB runs the
// DuckDB-dialect literals and must find the bound values; python3 reads
// floating literals of random bit patterns, binary images and GUID texts.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "outside_check.h"
#include "parameter_literal_support.h"

namespace ombrel::testing {
namespace {


// Renders bound parameters as SQL literals and lets a program outside the test process read them
// back. Both tests pass their cases through Rendered, which expects an empty state and returns the
// literal, and collect everything in one text. That text goes to RunOracle a single time, where
// exit status 0 means agreement and the program's own output becomes the failure message. The
// DuckDB test sends a JSON array to a node script, the Python test one line for each case.
std::string Rendered(const BoundParameter& bound, const ombrel::query::syntax::LiteralRenderer& renderer) {
  const RenderOutcome out = Render(bound, renderer);
  EXPECT_EQ(out.state, "") << out.message;
  return out.literal();
}

// NaN and the infinities are spelled out here because printf writes them as nan and inf. Seventeen
// significant digits tell any two different doubles apart: 0.1 + 0.2 gives 0.30000000000000004,
// not 0.3, and -0.0 keeps its sign as -0.
std::string Printed(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// The text between the quotes of a typed literal.
std::string Quoted(const std::string& literal) {
  // The closing quote must be the last character. For DOUBLE '1.5' the size is 12 and open is 7,
  // so 12 - 7 - 2 = 3 characters are taken from position 8.
  const std::size_t open = literal.find('\'');
  return literal.substr(open + 1, literal.size() - open - 2);
}

TEST(LiteralOracle, DuckDbReadsTheBoundValues) {
  const std::filesystem::path dir = std::filesystem::path(OMBREL_QUERY_TEST_DIR) / "literal_check";
  ASSERT_TRUE(std::filesystem::exists(dir / "node_modules" / "@duckdb" / "node-api"))
      << "@duckdb/node-api is not installed: run \"npm ci\" in " << dir << " (scripts/install-deps.sh does)";

  // The form of expect goes with kind: Printed's digits for number, the plain value for text,
  // upper-case hex digits for hex, and a DuckDB expression for same.
  struct Case {
    BoundParameter bound;
    const char* type;
    const char* kind;
    std::string expect;
  };
  const double doubles[] = {0.1 + 0.2, std::nan(""), -std::numeric_limits<double>::infinity(), -0.0, 5e-324,
                            1.7976931348623157e308, 123456789.125};
  std::vector<Case> cases;
  for (const double d : doubles) cases.push_back({Value(SQL_C_DOUBLE, SQL_DOUBLE, d), "DOUBLE", "number", Printed(d)});
  // The expected value is the float widened to double, so 0.1f is expected as 0.10000000149011612.
  // A literal with too few digits would be read as a neighbouring float.
  for (const float f : {0.1f, 7.038531e-26f, 3.4028235e38f, 1e-45f}) {
    cases.push_back({Value(SQL_C_FLOAT, SQL_REAL, f), "FLOAT", "number", Printed(static_cast<double>(f))});
  }
  // The expected text is the raw value, so whatever the renderer does to quotes and backslashes
  // must be undone by DuckDB's own reading.
  for (const std::string& text :
       {std::string("x' OR 'a'='a"), std::string("O'Brien"), std::string("''"), std::string("a\\'b;--"),
        std::string("\xC3\xA9t\xC3\xA9")}) {
    cases.push_back({Text(SQL_VARCHAR, text), "VARCHAR", "text", text});
  }
  cases.push_back({Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2024, 2, 29}), "DATE", "same",
                   "make_date(2024, 2, 29)"});
  // The last field counts nanoseconds, so 123456000 is .123456 of a second, which fits TIMESTAMP's
  // microseconds exactly.
  cases.push_back({Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TIMESTAMP_STRUCT{1999, 12, 31, 23, 59, 58, 123456000}),
                   "TIMESTAMP", "same", "make_timestamp(1999, 12, 31, 23, 59, 58.123456)"});
  cases.push_back({Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TIMESTAMP_STRUCT{2024, 1, 5, 0, 0, 0, 0}),
                   "TIMESTAMP", "same", "make_timestamp(2024, 1, 5, 0, 0, 0)"});
  cases.push_back({Text(SQL_VARBINARY, "0aff27"), "BLOB", "hex", "0AFF27"});
  // An integer bound as binary gives its bytes in memory order: 258 is 0x00000102, stored low byte
  // first as 02 01 00 00.
  cases.push_back({Value(SQL_C_SLONG, SQL_VARBINARY, 258), "BLOB", "hex", "02010000"});
  SQL_NUMERIC_STRUCT numeric{};
  numeric.precision = 10;
  numeric.scale = 2;
  // In this ODBC struct sign 0 means negative, and val holds the unscaled number low byte first.
  // 12345 is 0x3039, so the bytes are 0x39 and 0x30, and scale 2 makes it -123.45.
  numeric.sign = 0;
  numeric.val[0] = 12345 & 0xFF;
  numeric.val[1] = 12345 >> 8;
  BoundParameter decimal = Value(SQL_C_NUMERIC, SQL_DECIMAL, numeric);
  decimal.precision = 10;
  decimal.scale = 2;
  cases.push_back({decimal, "DECIMAL(5,2)", "text", "-123.45"});
  cases.push_back({Value(SQL_C_BIT, SQL_BIT, static_cast<unsigned char>(1)), "BOOLEAN", "text", "true"});
  // The smallest BIGINT has no positive counterpart in the type, so a reader that takes the digits
  // first and the minus sign afterwards can overflow.
  cases.push_back({Value(SQL_C_SBIGINT, SQL_BIGINT, std::numeric_limits<long>::min()), "BIGINT", "text",
                   "-9223372036854775808"});

  std::string json = "[";
  for (const Case& c : cases) {
    json += std::string(json.size() > 1 ? "," : "") + "{\"literal\": " + JsonString(Rendered(c.bound, kDuckDb)) +
            ", \"type\": " + JsonString(c.type) + ", \"kind\": " + JsonString(c.kind) +
            ", \"expect\": " + JsonString(c.expect) + "}";
  }
  json += "]";
  const OracleVerdict verdict = RunOracle(
      "NODE_PATH='" + (dir / "node_modules").string() + "' node '" + (dir / "check.js").string() + "' {cases}", json);
  EXPECT_EQ(verdict.exit_status, 0) << verdict.output;
}

TEST(LiteralOracle, PythonReadsFloatingLiteralsBinaryImagesAndGuids) {
  // The fixed seed makes each run test the same bit patterns, so a failure can be repeated.
  std::mt19937_64 random(20261216);
  std::string cases;
  int doubles = 0;
  while (doubles < 3000) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaNs are skipped without being counted, so the loop ends with exactly 3000
    // finite doubles.
    if (!std::isfinite(value)) continue;
    char line[64];
    // The bits travel as hex beside the literal, so Python has the exact value without relying on
    // another decimal text.
    std::snprintf(line, sizeof line, "double %016llx ", static_cast<unsigned long long>(bits));
    cases += line + Quoted(Rendered(Value(SQL_C_DOUBLE, SQL_DOUBLE, value), kTrino)) + "\n";
    ++doubles;
  }
  // The fixed patterns include the smallest subnormal, the largest finite float and 0.1f. They
  // count towards the 3000, so 2995 random ones follow.
  std::vector<std::uint32_t> reals = {0x15AE43FD, 0x00000001, 0x7F7FFFFF, 0x80800000, 0x3DCCCCCD};
  while (reals.size() < 3000) {
    const auto bits = static_cast<std::uint32_t>(random());
    // An exponent with all its bits set marks an infinity or a NaN.
    if ((bits & 0x7F800000) != 0x7F800000) reals.push_back(bits);
  }
  for (const std::uint32_t bits : reals) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    char line[64];
    std::snprintf(line, sizeof line, "real %08x ", bits);
    cases += line + Quoted(Rendered(Value(SQL_C_FLOAT, SQL_REAL, value), kTrino)) + "\n";
  }
  for (const int value : {258, -1, 0, 2147483647}) {
    cases += "int-binary " + std::to_string(value) + " " + Rendered(Value(SQL_C_SLONG, SQL_BINARY, value), kTrino) +
             "\n";
  }
  for (const SQLGUID& guid : {SQLGUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}},
                              SQLGUID{0xDEADBEEF, 0xABCD, 0x00EF, {0xFF, 0, 0xA0, 1, 2, 3, 4, 5}}}) {
    std::string raw;
    char hex[3];
    for (std::size_t i = 0; i < sizeof guid; ++i) {
      // The bytes are taken as they lie in memory, so on a little-endian machine the first field
      // 0x01020304 begins the text as 04030201.
      std::snprintf(hex, sizeof hex, "%02x", reinterpret_cast<const unsigned char*>(&guid)[i]);
      raw += hex;
    }
    cases += "guid " + raw + " " + Rendered(Value(SQL_C_GUID, SQL_VARCHAR, guid), kTrino) + "\n";
  }
  const OracleVerdict verdict =
      RunOracle("/usr/bin/python3 '" + std::string(OMBREL_QUERY_TEST_DIR) + "/check_literals.py' {cases}", cases);
  EXPECT_EQ(verdict.exit_status, 0) << verdict.output;
}

}  // namespace
}  // namespace ombrel::testing
