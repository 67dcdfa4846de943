// Arrow result fields as column descriptions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "arrow_ipc_test_util.h"
#include "query/syntax/duckdb_type_vocabulary.h"
#include "result_set_fetcher/arrow_ipc/arrow_column_description.h"
#include "sql_exception.h"

namespace arrow_ipc_test {
namespace {

using ombrel::arrow_ipc::ColumnDescriptor;
using ombrel::arrow_ipc::DescribeArrowColumn;
using ombrel::arrow_ipc::MapColumnDescriptor;

// One vocabulary serves all the tests. It is passed to DescribeArrowColumn and also asked directly
// for expected values, so those need no second copy here.
const ombrel::query::syntax::DuckDbTypeVocabulary kVocabulary;

// Returns the SQLSTATE and message of a refused description. An accepted field yields two empty
// strings, so an expected refusal that does not happen fails the comparison.
std::pair<std::string, std::string> Failure(const arrow::Field& field) {
  try {
    DescribeArrowColumn(field, kVocabulary);
  } catch (const SqlException& e) {
    return {e.GetSqlState(), e.what()};
  }
  return {"", ""};
}

Metadata Details(const std::string& text) { return {{"OMBREL:type_details", text}}; }

// The fields in the table carry no metadata, so the results come from the Arrow type alone.
// MapColumnDescriptor accepts that, whereas DescribeArrowColumn refuses a field without type
// details.
TEST(MapColumnDescriptor, DerivesSqlTypeSizeAndNameFromTheArrowType) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::int16_t sql_type;
    std::int64_t size;
    std::string name;
    std::int16_t datetime_digits;
  };
  using arrow::TimeUnit;
  // Unsigned integers take the next wider signed SQL type, and UINT64, having none, becomes a
  // decimal of 20 digits, the length of 18446744073709551615. Integer sizes count decimal digits,
  // while REAL and DOUBLE give 24 and 53 binary digits. The last column follows the time unit:
  // milliseconds give 3, nanoseconds 9. A dictionary is described as its value type, and nested
  // types and intervals as long varchars.
  const std::vector<Case> cases = {
      {arrow::null(), SQL_VARCHAR, 65535, "varchar", 0},
      {arrow::utf8(), SQL_VARCHAR, 65535, "varchar", 0},
      {arrow::large_utf8(), SQL_VARCHAR, 65535, "varchar", 0},
      {arrow::boolean(), SQL_BIT, 1, "boolean", 0},
      {arrow::uint8(), SQL_SMALLINT, 3, "utinyint", 0},
      {arrow::int8(), SQL_TINYINT, 3, "tinyint", 0},
      {arrow::uint16(), SQL_INTEGER, 5, "usmallint", 0},
      {arrow::int16(), SQL_SMALLINT, 5, "smallint", 0},
      {arrow::uint32(), SQL_BIGINT, 10, "uinteger", 0},
      {arrow::int32(), SQL_INTEGER, 10, "integer", 0},
      {arrow::uint64(), SQL_DECIMAL, 20, "ubigint", 0},
      {arrow::int64(), SQL_BIGINT, 19, "bigint", 0},
      {arrow::float32(), SQL_REAL, 24, "float", 0},
      {arrow::float64(), SQL_DOUBLE, 53, "double", 0},
      {arrow::binary(), SQL_VARBINARY, 32767, "binary", 0},
      {arrow::large_binary(), SQL_VARBINARY, 32767, "binary", 0},
      {arrow::date32(), SQL_TYPE_DATE, 10, "date", 0},
      {arrow::timestamp(TimeUnit::SECOND), SQL_TYPE_TIMESTAMP, 32, "timestamp_s", 0},
      {arrow::timestamp(TimeUnit::MILLI), SQL_TYPE_TIMESTAMP, 32, "timestamp_ms", 3},
      {arrow::timestamp(TimeUnit::MICRO), SQL_TYPE_TIMESTAMP, 32, "timestamp", 6},
      {arrow::timestamp(TimeUnit::NANO), SQL_TYPE_TIMESTAMP, 32, "timestamp_ns", 9},
      {arrow::timestamp(TimeUnit::MICRO, "UTC"), SQL_TYPE_TIMESTAMP, 67, "timestamptz", 6},
      {arrow::timestamp(TimeUnit::NANO, "Europe/Paris"), SQL_TYPE_TIMESTAMP, 67, "timestamptz", 9},
      {arrow::time32(TimeUnit::SECOND), SQL_TYPE_TIME, 21, "time", 0},
      {arrow::time32(TimeUnit::MILLI), SQL_TYPE_TIME, 21, "time", 3},
      {arrow::time64(TimeUnit::MICRO), SQL_TYPE_TIME, 21, "time", 6},
      {arrow::time64(TimeUnit::NANO), SQL_TYPE_TIME, 21, "time_ns", 9},
      {arrow::month_interval(), SQL_VARCHAR, 65535, "interval year to month", 0},
      {arrow::day_time_interval(), SQL_VARCHAR, 65535, "interval day to second", 0},
      {arrow::duration(TimeUnit::NANO), SQL_VARCHAR, 65535, "interval day to second", 0},
      {arrow::month_day_nano_interval(), SQL_VARCHAR, 65535, "interval", 0},
      {arrow::decimal128(18, 4), SQL_DECIMAL, 18, "decimal", 0},
      {arrow::list(arrow::int32()), SQL_VARCHAR, 65535, "array", 0},
      {arrow::large_list(arrow::int32()), SQL_VARCHAR, 65535, "array", 0},
      {arrow::fixed_size_list(arrow::int32(), 2), SQL_VARCHAR, 65535, "array", 0},
      {arrow::struct_({arrow::field("a", arrow::int32())}), SQL_VARCHAR, 65535, "struct", 0},
      {arrow::map(arrow::utf8(), arrow::int32()), SQL_VARCHAR, 65535, "map", 0},
      {arrow::dense_union({arrow::field("i", arrow::int32())}, {0}), SQL_VARCHAR, 65535, "union", 0},
      {arrow::sparse_union({arrow::field("i", arrow::int32())}, {0}), SQL_VARCHAR, 65535, "union", 0},
      {arrow::dictionary(arrow::int32(), arrow::utf8()), SQL_VARCHAR, 65535, "varchar", 0},
  };
  for (const Case& c : cases) {
    // A fresh field is built for each type, and the type's own text labels a failure, since all
    // the columns are named c.
    const ColumnDescriptor d = MapColumnDescriptor(*FieldOf("c", c.type));
    EXPECT_EQ(d.sql_type, c.sql_type) << c.type->ToString();
    EXPECT_EQ(d.column_size, c.size) << c.type->ToString();
    EXPECT_EQ(d.type_name, c.name) << c.type->ToString();
    EXPECT_EQ(d.datetime_precision, c.datetime_digits) << c.type->ToString();
  }
  // The engine's type text replaces whatever name the Arrow type gave.
  EXPECT_EQ(MapColumnDescriptor(*FieldOf("c", arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                                         Details("TIMESTAMP WITH TIME ZONE")))
                .type_name,
            "TIMESTAMP WITH TIME ZONE");
}

// The metadata values are text, so they must be parsed. Surrounding whitespace and one sign are
// accepted; a second sign, a lone sign, a fraction, a hex prefix, an empty text and a number
// beyond 32 bits such as 99999999999 count as no value at all, not as a partly read one.
TEST(MapColumnDescriptor, ReadsPrecisionAndScaleMetadataStrictly) {
  struct Case {
    std::string scale_text;
    std::optional<std::int32_t> scale;
  };
  const std::vector<Case> cases = {
      {" 2 ", 2}, {"+2", 2}, {"-3", -3}, {"\t7\n", 7},      {"+-2", std::nullopt}, {"+", std::nullopt},
      {"2.5", std::nullopt}, {"0x2", std::nullopt}, {"99999999999", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The metadata precision 12 differs from the Arrow type's 10, so the check below shows which
    // of the two was used.
    const auto field = FieldOf("d", arrow::decimal128(10, 2),
                               {{"OMBREL:type_scale", c.scale_text}, {"OMBREL:type_precision", "12"}});
    const ColumnDescriptor d = MapColumnDescriptor(*field);
    // The scale falls back to 0 when its text is rejected, which is the same result as a real 0.
    // Telling the two apart takes decimal_scale, checked last.
    EXPECT_EQ(d.scale, c.scale.value_or(0)) << c.scale_text;
    // The precision is parsed independently, so a malformed scale does not discard it.
    EXPECT_EQ(d.precision, 12);
    // Without an integer scale the Arrow decimal scale stands in.
    EXPECT_EQ(d.decimal_scale, c.scale ? std::nullopt : std::optional<std::int16_t>(2)) << c.scale_text;
  }
}

TEST(MapColumnDescriptor, BoundsDecimalScaleAndPrecisionAnywhereInTheTree) {
  // The limits themselves are allowed: 38 and -38 pass, and 39 is refused below.
  EXPECT_EQ(MapColumnDescriptor(*FieldOf("c", arrow::decimal128(38, 38))).column_size, 38);
  EXPECT_EQ(MapColumnDescriptor(*FieldOf("c", arrow::decimal128(38, 38))).decimal_scale, 38);
  EXPECT_EQ(MapColumnDescriptor(*FieldOf("c", arrow::decimal128(10, -38))).decimal_scale, -38);

  // The offending decimal is the list's element, yet the message names the outer column c, the one
  // the client knows.
  const auto field = FieldOf("c", arrow::list(arrow::decimal128(10, 40)), Details("DECIMAL(10,40)[]"));
  EXPECT_EQ(Failure(*field),
            std::make_pair(std::string("HY000"),
                           std::string("Unsupported Arrow decimal128 scale 40 for column 'c': decimal scales are "
                                       "bounded to [-38, 38].")));
  // The type text is a mere placeholder, which shows that the bounds come from the Arrow type and
  // not from the declared name.
  const auto scale39 = FieldOf("d", arrow::decimal128(10, 39), Details("x"));
  EXPECT_EQ(Failure(*scale39).second,
            "Unsupported Arrow decimal128 scale 39 for column 'd': decimal scales are bounded to [-38, 38].");
  const auto precision39 = FieldOf("p", arrow::decimal128(39, 2), Details("x"));
  EXPECT_EQ(Failure(*precision39).second,
            "Unsupported Arrow decimal128 precision 39 for column 'p': ODBC SQL_DECIMAL is bounded to precision 38.");
}

TEST(DescribeArrowColumn, RefusesFieldsWithoutTypeDetails) {
  // Shared by both checks below, because a missing key and an empty value must be
  // indistinguishable to the caller.
  const std::string expected =
      "Arrow result field 'c' is missing the required OMBREL:type_details metadata key; refusing to describe a "
      "malformed result stream";
  EXPECT_EQ(Failure(*FieldOf("c", arrow::int32())), std::make_pair(std::string("HY000"), expected));
  // An empty value is no value.
  EXPECT_EQ(Failure(*FieldOf("c", arrow::int32(), Details(""))), std::make_pair(std::string("HY000"), expected));
}

TEST(DescribeArrowColumn, RefusesTypesNoReaderServes) {
  // Type details are present here, so the refusal is due to the Arrow type itself.
  EXPECT_EQ(Failure(*FieldOf("h", arrow::float16(), Details("HALF"))),
            std::make_pair(std::string("HY000"), std::string("Unsupported Arrow type halffloat on column \"h\"")));
  // The wider decimal is refused as a type, before the precision limit of 38 comes into question.
  EXPECT_EQ(Failure(*FieldOf("d", arrow::decimal256(40, 2), Details("DECIMAL(40,2)"))).second,
            "Unsupported Arrow type decimal256(40, 2) on column \"d\"");
  EXPECT_EQ(Failure(*FieldOf("d", arrow::date64(), Details("DATE"))).second,
            "Unsupported Arrow type date64[ms] on column \"d\"");
  // Checked at any depth, before the type details are.
  EXPECT_EQ(Failure(*FieldOf("s", arrow::struct_({arrow::field("x", arrow::float16())}))).second,
            "Unsupported Arrow type halffloat on column \"x\"");
  // A plain fixed-size binary has no reader; as a lossless extension it does.
  EXPECT_EQ(Failure(*FieldOf("f", arrow::fixed_size_binary(16), Details("BLOB"))).second,
            "Unsupported Arrow type fixed_size_binary[16] on column \"f\"");
}

TEST(DescribeArrowColumn, CombinesArrowTypeAndVocabulary) {
  // A type text the vocabulary knows decides the SQL type, size and sign.
  const ColumnDescription known = DescribeArrowColumn(*FieldOf("u", arrow::uint8(), Details("UTINYINT")), kVocabulary);
  // The expectations are read from the vocabulary, so the test checks that its answer is passed on
  // and stays valid if a mapping changes.
  const auto m = kVocabulary.MapSqlType("UTINYINT");
  // Stops the test if the text is unknown; the comparisons below would otherwise be made against a
  // meaningless mapping.
  ASSERT_TRUE(m.known);
  EXPECT_EQ(known.sql_type, m.sql_type);
  EXPECT_EQ(known.type_length, static_cast<std::int64_t>(m.column_size));
  EXPECT_EQ(known.is_signed, m.is_signed);
  EXPECT_TRUE(known.from_wire_metadata);
  EXPECT_EQ(known.name, "u");
  EXPECT_EQ(known.label, "u");
  // FieldOf makes nullable fields unless told otherwise; the unknown case below passes false to
  // get the other answer.
  EXPECT_EQ(known.nullable, SQL_NULLABLE);

  // An unknown text keeps the Arrow-derived ones, and unsigned stays unsigned.
  const ColumnDescription unknown =
      DescribeArrowColumn(*FieldOf("u", arrow::uint8(), Details("MYSTERY"), false), kVocabulary);
  // The fallback is the same as in the table above: UINT8 is described as SMALLINT with 3 digits.
  EXPECT_EQ(unknown.sql_type, SQL_SMALLINT);
  EXPECT_EQ(unknown.type_length, 3);
  // SMALLINT is a signed SQL type, so the sign has to be taken from the Arrow type and not derived
  // from the SQL type.
  EXPECT_FALSE(unknown.is_signed);
  EXPECT_EQ(unknown.nullable, SQL_NO_NULLS);
  // The unrecognised text is still reported as the type name; only the SQL type and size ignore
  // it.
  EXPECT_EQ(unknown.type_name, "MYSTERY");

  const ColumnDescription zoned = DescribeArrowColumn(
      *FieldOf("t", arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), Details("TIMESTAMP_NS")), kVocabulary);
  // The type text names no zone, but the Arrow type has one, and that decides.
  EXPECT_TRUE(zoned.zoned_timestamp);
  EXPECT_TRUE(zoned.has_datetime_precision);
  // Nine digits follow from the nanosecond unit, as the six below follow from microseconds.
  EXPECT_EQ(zoned.datetime_precision, 9);

  const ColumnDescription plain = DescribeArrowColumn(
      *FieldOf("t", arrow::timestamp(arrow::TimeUnit::MICRO), Details("TIMESTAMP")), kVocabulary);
  EXPECT_FALSE(plain.zoned_timestamp);
  EXPECT_EQ(plain.datetime_precision, 6);

  // Precision and scale agree in the Arrow type and the type text, so this checks that both
  // numbers arrive, not which source wins.
  const ColumnDescription decimal =
      DescribeArrowColumn(*FieldOf("d", arrow::decimal128(12, 3), Details("DECIMAL(12,3)")), kVocabulary);
  EXPECT_EQ(decimal.sql_type, SQL_DECIMAL);
  EXPECT_TRUE(decimal.has_decimal_scale);
  EXPECT_EQ(decimal.decimal_scale, 3);
  EXPECT_EQ(decimal.type_precision, 12);

  const ColumnDescription dictionary = DescribeArrowColumn(
      *FieldOf("w", arrow::dictionary(arrow::int32(), arrow::utf8()), Details("VARCHAR")), kVocabulary);
  // The description is that of the utf8 values; the int32 indices are a storage detail and must
  // not show through.
  EXPECT_EQ(dictionary.sql_type, SQL_VARCHAR);
  EXPECT_EQ(dictionary.name, "w");
  EXPECT_TRUE(dictionary.is_signed);
}

TEST(DescribeArrowColumn, LosslessExtensionsAreDescribedFromTheirTypeText) {
  // No extension map is passed here: DescribeArrowColumn recognises the extension from the field's
  // own metadata. That makes a 16-byte binary acceptable, although the same storage without the
  // extension name is refused.
  const auto uuid = FieldOf("id", arrow::fixed_size_binary(16),
                            {{"ARROW:extension:name", "arrow.uuid"}, {"OMBREL:type_details", "UUID"}}, false);
  const ColumnDescription d = DescribeArrowColumn(*uuid, kVocabulary);
  // False marks a description taken from the type text instead of the Arrow type, in contrast to
  // the ordinary column above.
  EXPECT_FALSE(d.from_wire_metadata);
  EXPECT_EQ(d.type_name, "UUID");
  EXPECT_EQ(d.sql_type, kVocabulary.MapSqlType("UUID").sql_type);
  EXPECT_EQ(d.nullable, SQL_NO_NULLS);
  EXPECT_FALSE(d.has_datetime_precision);

  // A UUID needs 16 bytes and this storage has 8. The mismatch is reported when the column is
  // described, before any cell is read.
  const auto wrong = FieldOf("c", arrow::fixed_size_binary(8),
                             {{"ARROW:extension:name", "arrow.uuid"}, {"OMBREL:type_details", "UUID"}});
  EXPECT_EQ(Failure(*wrong),
            std::make_pair(std::string("HY000"),
                           std::string("Arrow field 'c' claims the lossless extension uuid but is stored as "
                                       "fixed_size_binary[8].")));
}

TEST(TypePredicates, VariantStructsNanosecondsAndZones) {
  // Builds a struct with a value and a metadata child. The flag sits on the metadata child's field
  // and not on the struct, so the predicate has to look at the children.
  const auto variant = [](const std::string& flag, const std::shared_ptr<arrow::DataType>& value_type) {
    return arrow::struct_({arrow::field("value", value_type),
                           FieldOf("metadata", arrow::large_binary(), {{"variant", flag}})});
  };
  // Both conditions must hold: a flag of exactly "true" and a binary value child. The two checks
  // that follow break one condition each.
  EXPECT_TRUE(ombrel::arrow_ipc::IsVariantStructType(*variant("true", arrow::binary())));
  // The comparison is case-sensitive, so TRUE does not count as the flag.
  EXPECT_FALSE(ombrel::arrow_ipc::IsVariantStructType(*variant("TRUE", arrow::binary())));
  EXPECT_FALSE(ombrel::arrow_ipc::IsVariantStructType(*variant("true", arrow::utf8())));
  EXPECT_EQ(MapColumnDescriptor(*FieldOf("v", variant("true", arrow::binary()))).type_name, "variant");
  // A struct that fails the test is still described, under the ordinary struct name.
  EXPECT_EQ(MapColumnDescriptor(*FieldOf("v", variant("TRUE", arrow::binary()))).type_name, "struct");

  // The int8 index has neither a time unit nor a zone, so both predicates must look through the
  // dictionary to its value type.
  const auto nano_dictionary = arrow::dictionary(arrow::int8(), arrow::timestamp(arrow::TimeUnit::NANO, "UTC"));
  EXPECT_TRUE(ombrel::arrow_ipc::HasNanosecondTimeUnit(*nano_dictionary));
  EXPECT_TRUE(ombrel::arrow_ipc::IsZonedTimestampType(*nano_dictionary));
  EXPECT_TRUE(ombrel::arrow_ipc::HasNanosecondTimeUnit(*arrow::time64(arrow::TimeUnit::NANO)));
  EXPECT_FALSE(ombrel::arrow_ipc::HasNanosecondTimeUnit(*arrow::time64(arrow::TimeUnit::MICRO)));
  // Nanoseconds alone do not make a timestamp zoned; the type must also name a zone.
  EXPECT_FALSE(ombrel::arrow_ipc::IsZonedTimestampType(*arrow::timestamp(arrow::TimeUnit::NANO)));
}

}  // namespace
}  // namespace arrow_ipc_test
