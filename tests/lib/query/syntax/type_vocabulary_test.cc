/*
 * Checks how the Trino and DuckDB vocabularies turn an engine's type text into ODBC type metadata.
 * Tables of type texts go through CheckMapping, which asks one vocabulary for the mapping and
 * compares the result field by field. Shorter tests cover yes/no questions about a type text, the
 * advertised type rows and the reserved-word lists. Both vocabularies are shared constants, so no
 * test depends on another having run first. The same text can map differently per engine, so each
 * table belongs to one vocabulary.
 */
#include "query/syntax/type_vocabulary.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>
#include <utility>
#include <vector>

#include "query/syntax/duckdb_type_vocabulary.h"

namespace ombrel::query::syntax {
namespace {

const TrinoTypeVocabulary kTrino;
const DuckDbTypeVocabulary kDuckDb;

// A row that stops after column_size still asserts zero precision, zero scale, no declared
// precision and known = true. Leaving a field out is therefore a check, not a skip.
struct Expect {
  const char* text;
  std::int16_t sql_type;
  std::uint64_t column_size;
  std::int16_t precision = 0;
  std::int16_t scale = 0;
  // The precision written in a decimal's own text, kept apart from the reported one: decimal(10,2)
  // reports 38 but declares 10. It stays empty for timestamp(3), whose 3 shows up as precision and
  // scale instead.
  std::optional<std::int16_t> declared = std::nullopt;
  // False means the vocabulary did not recognise the text and answered with its fallback,
  // SQL_VARCHAR of size 32767.
  bool known = true;
};

// Each comparison streams the type text, so a failure inside the loop names its row.
void CheckMapping(const TypeVocabulary& vocabulary, const Expect& e) {
  const SqlTypeMapping m = vocabulary.MapSqlType(e.text);
  EXPECT_EQ(m.sql_type, e.sql_type) << e.text;
  EXPECT_EQ(m.column_size, e.column_size) << e.text;
  EXPECT_EQ(m.precision, e.precision) << e.text;
  EXPECT_EQ(m.scale, e.scale) << e.text;
  EXPECT_EQ(m.declared_precision, e.declared) << e.text;
  EXPECT_EQ(m.known, e.known) << e.text;
  // The name comes back exactly as given, outer blanks and letter case included, even though
  // matching ignores both.
  EXPECT_EQ(m.type_name, e.text);
  // The fallback must stay readable as character data, so its C type is pinned here rather than
  // repeated in each row.
  if (!e.known) {
    EXPECT_EQ(m.c_type, SQL_C_CHAR);
    EXPECT_TRUE(m.is_signed);
  }
}

// Bad decimal arguments keep the type but lose the declared precision: 39 and 0 lie outside 1 to
// 38, the scale in (5,6) exceeds its precision, and x is no number. Trailing text is stricter:
// "timestamp(3) foo" becomes unknown. A varchar length is not reported either, so VARCHAR(255)
// gives 65535.
TEST(TrinoVocabulary, Mappings) {
  const Expect cases[] = {
      {"  VARCHAR(255) ", SQL_VARCHAR, 65535},
      {"Timestamp(3) With Time Zone", SQL_VARCHAR, 67},
      {"time(6) WITH TIME ZONE", SQL_VARCHAR, 27},
      {"timestamp(3)", SQL_TYPE_TIMESTAMP, 32, 3, 3},
      {"timestamp(3)   ", SQL_TYPE_TIMESTAMP, 32, 3, 3},
      {"decimal(10,2", SQL_DECIMAL, 38, 38, 0},
      {"decimal(10,2)", SQL_DECIMAL, 38, 38, 0, 10},
      {"decimal(10)", SQL_DECIMAL, 38, 38, 0, 10},
      {"DECIMAL( 38 , 38 )", SQL_DECIMAL, 38, 38, 0, 38},
      {"decimal(39,2)", SQL_DECIMAL, 38, 38},
      {"decimal(0)", SQL_DECIMAL, 38, 38},
      {"decimal(5,6)", SQL_DECIMAL, 38, 38},
      {"decimal(10,x)", SQL_DECIMAL, 38, 38},
      {"decimal", SQL_DECIMAL, 38, 38},
      {"array(row(a integer))", SQL_VARCHAR, 65535},
      {"map(varchar,array(integer))", SQL_VARCHAR, 65535},
      {"array<int>", SQL_VARCHAR, 65535},
      {"interval day to second", SQL_INTERVAL_DAY_TO_SECOND, 23},
      {"binary", SQL_BINARY, 1},
      {"real", SQL_REAL, 24},
      {"timestamp(3) foo", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
      {"row(a integer) x", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
      {"uuid", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
      {"", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
      {"   ", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
      {"(3)", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
  };
  for (const Expect& e : cases) CheckMapping(kTrino, e);
  // CheckMapping compares the C type for unknown texts only, so a recognised type needs its own
  // check.
  const SqlTypeMapping tinyint = kTrino.MapSqlType("tinyint");
  EXPECT_EQ(tinyint.c_type, SQL_C_STINYINT);
  EXPECT_FALSE(tinyint.zoned_timestamp);
}

// Only the bare word counts as unbounded text, after trimming and ignoring case; with an argument,
// as in unknown(1), it no longer does.
TEST(TrinoVocabulary, Questions) {
  EXPECT_TRUE(kTrino.IsUnboundedText("unknown"));
  EXPECT_TRUE(kTrino.IsUnboundedText(" UNKNOWN "));
  for (const char* t : {"varchar", "unknown(1)", "json", ""}) EXPECT_FALSE(kTrino.IsUnboundedText(t)) << t;
  // This vocabulary answers no even for the texts "uuid" and "geometry" themselves.
  for (const char* t : {"uuid", "geometry", "varchar"}) {
    EXPECT_FALSE(kTrino.IsUuid(t));
    EXPECT_FALSE(kTrino.IsGeometry(t));
  }
  EXPECT_FALSE(kTrino.preserves_wire_metadata());
}

// Order is part of the contract, because whole vectors are compared. Several names may share one
// SQL type: 12 and -9 each carry five.
TEST(TypeVocabulary, AdvertisedRowsAreTheSameForBothEngines) {
  const std::vector<std::pair<std::int16_t, std::string>> expected = {
      {-7, "boolean"}, {-6, "tinyint"},  {5, "smallint"}, {4, "integer"},    {-5, "bigint"},    {7, "float"},
      {8, "double"},   {3, "decimal"},   {91, "date"},    {9, "date"},       {93, "timestamp"}, {11, "timestamp"},
      {-3, "varbinary"}, {1, "char"},    {-8, "char"},    {12, "varchar"},   {12, "string"},    {12, "array"},
      {12, "map"},     {12, "struct"},   {-9, "varchar"}, {-9, "string"},    {-9, "array"},     {-9, "map"},
      {-9, "struct"},
  };
  EXPECT_EQ(kTrino.AdvertisedRows(), expected);
  EXPECT_EQ(kDuckDb.AdvertisedRows(), expected);
  // The ids are the first halves of the rows above with repeats dropped, in order of first
  // appearance: 25 rows shrink to 17 ids.
  const std::vector<std::int16_t> ids = {-7, -6, 5, 4, -5, 7, 8, 3, 91, 9, 93, 11, -3, 1, -8, 12, -9};
  EXPECT_EQ(kTrino.AdvertisedSqlTypeIds(), ids);
  EXPECT_EQ(kDuckDb.AdvertisedSqlTypeIds(), ids);
  EXPECT_EQ(kTrino.SupportedTypes().size(), 18u);
  // Compares addresses, not contents: each vocabulary has a list object of its own.
  EXPECT_NE(&kTrino.SupportedTypes(), &kDuckDb.SupportedTypes());
}

// Sizes of the wide integers are their decimal digits: the UBIGINT maximum, 18446744073709551615,
// has 20 and does not fit a signed 64-bit type, hence SQL_DECIMAL. A zoned timestamp reports 6
// whatever precision is written. A closed [] suffix makes a list, reported as text, while an
// unclosed one or one without an element type is unknown.
TEST(DuckDbVocabulary, Mappings) {
  const Expect cases[] = {
      {"TIMESTAMP(3) WITH TIME ZONE", SQL_TYPE_TIMESTAMP, 32, 6, 6},
      {"timestamptz", SQL_TYPE_TIMESTAMP, 32, 6, 6},
      {"TIMESTAMP WITH TIME ZONE", SQL_TYPE_TIMESTAMP, 32, 6, 6},
      {"TIMESTAMP(3) WITH TIMEZONE", SQL_TYPE_TIMESTAMP, 32, 6, 6},
      {"TIME WITH TIME ZONE", SQL_VARCHAR, 65535},
      {"TIMESTAMP_NS", SQL_TYPE_TIMESTAMP, 32, 9, 9},
      {"TIMESTAMP_S", SQL_TYPE_TIMESTAMP, 32, 0, 0},
      {"TIME_NS", SQL_TYPE_TIME, 18, 9, 9},
      {"UBIGINT", SQL_DECIMAL, 20, 20},
      {"UINTEGER", SQL_BIGINT, 10},
      {"INTEGER[]", SQL_VARCHAR, 65535},
      {"VARCHAR[3]", SQL_VARCHAR, 65535},
      {"STRUCT(a INT)[]", SQL_VARCHAR, 65535},
      {"DECIMAL(18,3)", SQL_DECIMAL, 38, 38, 0, 18},
      {"HUGEINT", SQL_DECIMAL, 39, 39},
      {"ENUM('a','b')", SQL_VARCHAR, 65535},
      {"\"null\"", SQL_VARCHAR, 65535},
      {"GEOMETRY('OGC:CRS84')", SQL_VARBINARY, 32767},
      {"INTERVAL", SQL_VARCHAR, 65535},
      {"INTEGER[", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
      {"[1]", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
      {"REAL", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
      {"ROW(a INT)", SQL_VARCHAR, 32767, 0, 0, std::nullopt, false},
  };
  for (const Expect& e : cases) CheckMapping(kDuckDb, e);
  // Signedness, zone and case sensitivity have no column in Expect, so they are checked one by one
  // from here on.
  const SqlTypeMapping ubigint = kDuckDb.MapSqlType("UBIGINT");
  EXPECT_FALSE(ubigint.is_signed);
  EXPECT_EQ(ubigint.c_type, SQL_C_NUMERIC);
  EXPECT_FALSE(kDuckDb.MapSqlType("UINTEGER").is_signed);
  EXPECT_TRUE(kDuckDb.MapSqlType("TIMESTAMP(3) WITH TIME ZONE").zoned_timestamp);
  // The one-word spelling TIMEZONE still maps to a timestamp but does not set the zone flag, so
  // the two spellings differ only here.
  EXPECT_FALSE(kDuckDb.MapSqlType("TIMESTAMP(3) WITH TIMEZONE").zoned_timestamp);
  EXPECT_TRUE(kDuckDb.MapSqlType("ENUM('a','b')").case_sensitive);
  EXPECT_TRUE(kDuckDb.MapSqlType("\"null\"").case_sensitive);
  EXPECT_FALSE(kDuckDb.MapSqlType("VARCHAR").case_sensitive);
}

// The questions differ in strictness: a UUID may carry no argument, while GEOMETRY accepts a
// parenthesised one but not angle brackets.
TEST(DuckDbVocabulary, Questions) {
  EXPECT_TRUE(kDuckDb.IsUuid("UUID"));
  EXPECT_FALSE(kDuckDb.IsUuid("UUID(1)"));
  EXPECT_TRUE(kDuckDb.IsGeometry("GEOMETRY"));
  EXPECT_TRUE(kDuckDb.IsGeometry("GEOMETRY('OGC:CRS84')"));
  EXPECT_FALSE(kDuckDb.IsGeometry("GEOMETRY<x>"));
  EXPECT_FALSE(kDuckDb.IsGeometry("BLOB"));
  // An argument list ends unboundedness: VARCHAR and ENUM pass, VARCHAR(10) and ENUM('a') do not.
  for (const char* t : {"VARCHAR", "ENUM", "\"null\"", "bit", "VARINT"}) EXPECT_TRUE(kDuckDb.IsUnboundedText(t)) << t;
  for (const char* t : {"VARCHAR(10)", "JSON", "ENUM('a')", ""}) EXPECT_FALSE(kDuckDb.IsUnboundedText(t)) << t;
  EXPECT_TRUE(kDuckDb.preserves_wire_metadata());
}

// The sizes catch a word added or dropped by accident; the first and last entries pin the order at
// the ends.
TEST(ReservedWords, Lists) {
  const TrinoReservedWords trino;
  const DuckDbReservedWords duckdb;
  EXPECT_EQ(trino.Words().size(), 82u);
  // Two calls must yield the same object, so the list is not rebuilt for each caller.
  EXPECT_EQ(&trino.Words(), &trino.Words());
  EXPECT_EQ(trino.Words().front(), "ALTER");
  EXPECT_EQ(trino.Words().back(), "WITH");
  EXPECT_EQ(duckdb.Words().size(), 105u);
  EXPECT_EQ(duckdb.Words().front(), "ALL");
  EXPECT_NE(std::find(duckdb.Words().begin(), duckdb.Words().end(), "LAMBDA"), duckdb.Words().end());
  // The order is by plain character comparison, so a new word has to be inserted at its sorted
  // place, not appended.
  EXPECT_TRUE(std::is_sorted(duckdb.Words().begin(), duckdb.Words().end()));
}

}  // namespace
}  // namespace ombrel::query::syntax
