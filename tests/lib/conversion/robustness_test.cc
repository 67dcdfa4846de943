// Random and mutated text through every parser and every C type: a bad value
// must end in an SqlException (or a documented runtime error), never a crash,
// a hang or an out-of-bounds access (the tests run under the sanitizers).

#include <random>
#include <stdexcept>

#include "conversion/delivery.h"
#include "conversion/duckdb_blob_escapes.h"
#include "conversion/geometry_wkt_to_wkb.h"
#include "conversion/interval.h"
#include "conversion/value_converters.h"
#include "conversion_test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace robustness_test {

namespace {

// A constant clock keeps results that depend on the current date the same on every run. The test
// installs it before the first conversion and takes it out again at the end.
std::int64_t FixedNow() { return 1749988800; }

const char* const kSeeds[] = {
    "12", "-12.5", "1e5", "2024-02-29 10:11:12.123", "10:11:12", "2024-01-01 02:00:00+05:00",
    "3 days 04:05:06.5", "1-2", "-1 2:30", "01234567-89ab-cdef-0123-456789abcdef", "0x1p3", "nan",
    "POINT (1 2)", "MULTIPOLYGON Z (((0 0 0, 1 0 0, 1 1 0, 0 0 0)))", "A\\x00\\x27", "0a 1B ff", "1 year 2 months",
    "18446744073709551615", "-9223372036854775808", "0.000000001", "99:99:99", "1e1000", "",
};

// Takes the text by value, so the seed stays intact, and applies one to four random edits, each an
// insert, an erase or a replacement of one character.
std::string Mutate(std::mt19937& rng, std::string text) {
  static const char alphabet[] = "0123456789-+.:eE ZTUC()x,\\\t\x80\xff";
  std::uniform_int_distribution<int> edits(1, 4);
  const int count = edits(rng);
  for (int i = 0; i < count; ++i) {
    std::uniform_int_distribution<int> kind(0, 2);
    // Both bounds are inclusive and sizeof counts the terminating NUL, so the last real character
    // sits at sizeof - 2. With sizeof - 1 a NUL could be picked as well.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 2);
    const char c = alphabet[pick(rng)];
    // The position may equal text.size(), which lets an insert append. Erase and replace clamp it
    // to the last character: for "12", position 2 inserts after the '2' but erases the '2' itself.
    const std::size_t at = text.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
    switch (kind(rng)) {
      case 0:
        text.insert(at, 1, c);
        break;
      case 1:
        if (!text.empty()) text.erase(std::min(at, text.size() - 1), 1);
        break;
      default:
        // On empty text size() - 1 would wrap round and the assignment would hit the terminator,
        // so only an insert can change an empty text.
        if (!text.empty()) text[std::min(at, text.size() - 1)] = c;
        break;
    }
  }
  return text;
}

// Passes when the call returns normally or throws SqlException. A std::runtime_error must carry
// one of two known messages, and any other exception type, such as std::out_of_range, leaves this
// function and fails the test.
template <typename F>
void ExpectCleanOutcome(const std::string& text, F&& call) {
  try {
    call();
  } catch (const SqlException&) {
  } catch (const std::runtime_error& e) {
    // Only the documented runtime errors may escape.
    const std::string message = e.what();
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
    // that message may vary with the input.
    EXPECT_TRUE(message.rfind("Not an interval type:", 0) == 0 || message == "Can't retrieve the current date.")
        << message << " for " << text;
  }
}

TEST(Robustness, MutatedTextNeverCrashes) {
  SetCurrentTimeSourceForTesting(&FixedNow);
  const SQLSMALLINT c_types[] = {SQL_C_CHAR,      SQL_C_WCHAR,    SQL_C_BINARY,    SQL_C_BIT,       SQL_C_STINYINT,
                                 SQL_C_UTINYINT,  SQL_C_SSHORT,   SQL_C_USHORT,    SQL_C_SLONG,     SQL_C_ULONG,
                                 SQL_C_SBIGINT,   SQL_C_UBIGINT,  SQL_C_FLOAT,     SQL_C_DOUBLE,    SQL_C_NUMERIC,
                                 SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_GUID, 101, 103,
                                 106, 107, 110, 113, 99};
  const SQLSMALLINT cell_types[] = {SQL_INTEGER, SQL_BIGINT, SQL_DOUBLE, SQL_TYPE_DATE, SQL_TYPE_TIME,
                                    SQL_TYPE_TIMESTAMP, SQL_DECIMAL, SQL_BIT, SQL_VARBINARY, SQL_GUID,
                                    SQL_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_DAY_TO_SECOND, SQL_VARCHAR};
  // The fixed seed repeats the same sequence of mutations with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 1500; ++round) {
    // There are 23 seeds, a count sharing no factor with the moduli used below, so over the rounds
    // a seed is not tied to one buffer length, scale or parse mode.
    const std::string seed = kSeeds[round % (sizeof(kSeeds) / sizeof(kSeeds[0]))];
    const std::string text = Mutate(rng, seed);
    for (const SQLSMALLINT c_type : c_types) {
      // Fixed-size targets trust the buffer to hold their type; only the
      // character and binary targets read the length.
      conversion_test::Buffer buffer(48, c_type);
      buffer.context.buffer_length = round % 7 == 0 ? 3 : 48;
      // Precision runs from 0 to 39 and scale from -1 to 3, so odd values are covered too. As 40
      // is a multiple of 5 and of 2, the settings move together: precision 38 always comes with
      // scale 2 and checked_parse on.
      buffer.context.precision = static_cast<std::int16_t>(round % 40);
      buffer.context.scale = static_cast<std::int16_t>(round % 5 - 1);
      buffer.context.checked_parse = round % 2 == 0;
      ExpectCleanOutcome(text, [&] { convert_data(text, buffer.context); });
    }
    for (const SQLSMALLINT cell_type : cell_types) {
      ColumnW column;
      BuildDataColumn(column, cell_type, false);
      column.binary_text_form = round % 4;
      column.keep_text = round % 3 == 0;
      // The column is used below even if this call throws, so delivery from a cell whose
      // assignment failed is exercised as well.
      ExpectCleanOutcome(text, [&] { AssignData(column, text, true); });
      for (const SQLSMALLINT c_type : {SQL_C_CHAR, SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_TYPE_TIMESTAMP}) {
        conversion_test::Buffer buffer(16, c_type);
        buffer.context.sql_type = cell_type;
        ExpectCleanOutcome(text, [&] { TransformDataToUserBuffer(column, buffer.context); });
      }
    }
    ExpectCleanOutcome(text, [&] { GeometryWktToWkb(text); });
    ExpectCleanOutcome(text, [&] { ombrel::duckdb_text::DecodeDuckDbBlobEscapes(text); });
    ExpectCleanOutcome(text, [&] { DecodeSpacedHexPairs(text, HexTextFormat::contiguous); });
    ExpectCleanOutcome(text, [&] { IsNegativeInterval(text); });
  }
  SetCurrentTimeSourceForTesting(nullptr);
}

}  // namespace

}  // namespace robustness_test
