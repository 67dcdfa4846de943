// Arrow cells rendered as the second engine's text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "arrow_ipc_test_util.h"
#include "result_set_fetcher/arrow_ipc/accessors/text_array_accessor.h"
#include "sql_exception.h"

namespace arrow_ipc_test {
namespace {

namespace acc = ombrel::arrow_ipc::accessors;

// Options with a chosen number of fraction digits. The map is kept as a pointer, so it must
// outlive the options; null means that no field is read as a lossless extension.
acc::CellRenderOptions Digits(std::int16_t digits, const acc::LosslessExtensionMap* map = nullptr) {
  acc::CellRenderOptions options;
  options.fraction_digits = digits;
  options.lossless_extensions = map;
  return options;
}

// The field is that of the top-level column and supplies its type text and extension metadata.
// Nested values take theirs from the fields inside the array's own type, so it can stay null when
// the column itself needs neither.
std::string Render(const std::shared_ptr<arrow::Array>& array, std::int64_t row,
                   const acc::CellRenderOptions& options = acc::DefaultCellRenderOptions(),
                   const arrow::Field* field = nullptr) {
  return acc::RenderCellAsText(*array, row, options, field);
}

// Renders row 0 and returns the SQLSTATE and message of the SqlException it raises. If nothing is
// thrown the pair is empty, which fails the comparisons below; an exception of another type passes
// through and fails the test.
std::pair<std::string, std::string> Failure(const std::shared_ptr<arrow::Array>& array, const arrow::Field* field,
                                            const acc::CellRenderOptions& options = acc::DefaultCellRenderOptions()) {
  try {
    acc::RenderCellAsText(*array, 0, options, field);
  } catch (const SqlException& e) {
    return {e.GetSqlState(), e.what()};
  }
  return {};
}

TEST(CellText, ListsMapsAndStructsQuoteOnlyWhereNeeded) {
  // The offsets give row 0 all four children and rows 1 and 2 none. Only the validity flags tell
  // the empty list in row 1 from the NULL in row 2.
  const auto list = ListOf(arrow::list(arrow::utf8()), {0, 4, 4, 4}, {true, true, false},
                           Texts({"a", "b,c", std::nullopt, ""}));
  // An unquoted NULL and the quoted empty string stay distinguishable, and the comma inside b,c is
  // quoted because it would read as a separator.
  EXPECT_EQ(Render(list, 0), "[a, 'b,c', NULL, '']");
  EXPECT_EQ(Render(list, 1), "[]");
  // A top-level NULL renders as empty text, so a caller that has to tell it from an empty string
  // must check for NULL itself.
  EXPECT_EQ(Render(list, 2), "");

  const auto entries_type = arrow::struct_({arrow::field("key", arrow::utf8(), false), arrow::field("value", arrow::int32())});
  const auto entries = StructOf(entries_type, {Texts({"1", "k:v"}), Fixed<std::int32_t>(arrow::int32(), {7, std::nullopt})},
                                {true, true});
  // A map is laid out as a list of key and value structs, so the offsets {0, 1, 2} give each row
  // one entry.
  const auto map = ListOf(arrow::map(arrow::utf8(), arrow::int32()), {0, 1, 2}, {true, true}, entries);
  EXPECT_EQ(Render(map, 0), "{1=7}");
  // The colon makes the key need quotes, while the key 1 above stays bare even though it is a
  // string.
  EXPECT_EQ(Render(map, 1), "{'k:v'=NULL}");

  const auto struct_type = arrow::struct_({arrow::field("a", arrow::int32()), arrow::field("b", arrow::utf8())});
  const auto structs = StructOf(struct_type, {Fixed<std::int32_t>(arrow::int32(), {1}), Texts({"it's"})}, {true});
  // Field names are quoted in each struct. The apostrophe forces quotes around the value and is
  // then escaped with a backslash.
  EXPECT_EQ(Render(structs, 0), "{'a': 1, 'b': 'it\\'s'}");

  const auto tuple_type = arrow::struct_({arrow::field("a", arrow::int32())});
  const auto tuple = StructOf(tuple_type, {Fixed<std::int32_t>(arrow::int32(), {1})}, {true});
  // The Arrow type cannot tell a tuple from a struct, so the type text decides. Its leading space
  // must not prevent the match.
  const auto tuple_field = FieldOf("t", tuple_type, {{"OMBREL:type_details", " tuple(a INTEGER)"}});
  // A one-element tuple keeps its trailing comma, which sets it apart from a value in parentheses.
  EXPECT_EQ(Render(tuple, 0, acc::DefaultCellRenderOptions(), tuple_field.get()), "(1,)");
  EXPECT_EQ(Render(tuple, 0), "{'a': 1}");
  EXPECT_EQ(Render(StructOf(arrow::struct_({}), {}, {true}), 0), "{}");

  // Nested nesting, and slices of the outer list.
  const auto inner = ListOf(arrow::list(arrow::int32()), {0, 2, 3}, {true, true},
                            Fixed<std::int32_t>(arrow::int32(), {1, 2, 3}));
  // Each outer row wraps one inner list, so the rows are [[1, 2]] and [[3]].
  const auto outer = ListOf(arrow::list(inner->type()), {0, 1, 2}, {true, true}, inner);
  // Row 0 of the slice is row 1 of the parent. Losing the slice offset would give [[1, 2]].
  EXPECT_EQ(Render(outer->Slice(1), 0), "[[3]]");
  const auto fixed = arrow::MakeArray(arrow::ArrayData::Make(arrow::fixed_size_list(arrow::int32(), 2), 2,
                                                             {nullptr}, {Fixed<std::int32_t>(arrow::int32(), {1, 2, 3, 4})->data()}));
  // Fixed-size lists have no offsets buffer, so the child position is computed: (slice offset 1 +
  // row 0) * 2 = 2, which reaches 3 and 4.
  EXPECT_EQ(Render(fixed->Slice(1), 0), "[3, 4]");
}

TEST(CellText, JsonElementsPassThroughListsOnly) {
  const auto json_field = FieldOf("item", arrow::utf8(), {{"OMBREL:type_details", "  json "}});
  const auto values = Texts({"{\"a\": [1, 2]}"});
  const auto list = ListOf(arrow::list(json_field), {0, 1}, {true}, values);
  // JSON text is inserted as it is, though its commas and braces would cause quoting in an
  // ordinary string.
  EXPECT_EQ(Render(list, 0), "[{\"a\": [1, 2]}]");
  const auto fixed = arrow::MakeArray(
      arrow::ArrayData::Make(arrow::fixed_size_list(json_field, 1), 1, {nullptr}, {values->data()}));
  // The same element in a fixed-size list is treated as a plain string and quoted, so the two list
  // kinds must not share one rule here.
  EXPECT_EQ(Render(fixed, 0), "['{\"a\": [1, 2]}']");
}

TEST(CellText, IntervalsAndDurationsTopLevelAndNested) {
  // Fixed stores these values as they lie in memory, so the field order and widths must match
  // Arrow's day-time layout of two 32-bit integers.
  struct DayMs {
    std::int32_t days;
    std::int32_t ms;
  };
  const auto day_time = Fixed<DayMs>(arrow::day_time_interval(), {DayMs{1, 2}, DayMs{-1, -500}});
  // At the top level the fraction is padded to the requested digits: 2 ms at six digits is
  // .002000.
  EXPECT_EQ(Render(day_time, 0, Digits(6)), "1 00:00:00.002000");
  // Days and milliseconds are both negative, and a single leading sign covers the whole interval.
  EXPECT_EQ(Render(day_time, 1, Digits(3)), "-1 00:00:00.500");
  const auto listed = ListOf(arrow::list(arrow::day_time_interval()), {0, 1}, {true}, day_time);
  // Nested intervals use another form: the unit is spelled out and trailing zeros are dropped, so
  // the same 2 ms reads .002.
  EXPECT_EQ(Render(listed, 0), "[1 day 00:00:00.002]");
  // Text values are quoted where a reader could misread them; others never.
  const auto stamps = Fixed<std::int64_t>(arrow::timestamp(arrow::TimeUnit::SECOND), {0});
  EXPECT_EQ(Render(ListOf(arrow::list(stamps->type()), {0, 1}, {true}, stamps), 0), "[1970-01-01 00:00:00]");
  const auto blobs = Texts({std::string("a,\\", 3)}, arrow::binary());
  // A blob is not quoted even though it contains a comma. Its backslash is written as \x5C, so it
  // cannot be mistaken for the start of an escape.
  EXPECT_EQ(Render(ListOf(arrow::list(arrow::binary()), {0, 1}, {true}, blobs), 0), "[a,\\x5C]");

  struct Mdn {
    std::int32_t months;
    std::int32_t days;
    std::int64_t nanos;
  };
  // Fourteen months alone, the same with one day, and all zeros. The shape of the text depends on
  // which parts are non-zero: 14 months split into 1 year and 2 months, and the day part appears
  // once there is a day.
  const auto mdn = Fixed<Mdn>(arrow::month_day_nano_interval(), {Mdn{14, 0, 0}, Mdn{14, 1, 0}, Mdn{0, 0, 0}});
  EXPECT_EQ(Render(mdn, 0), "1-2");
  EXPECT_EQ(Render(mdn, 1, Digits(3)), "1-2 1 00:00:00.000");
  EXPECT_EQ(Render(mdn, 2), "0-0");
  // Five months make no full year, so the year part is 0 and the sign has to be written
  // separately; as an integer, -0 would lose it.
  EXPECT_EQ(Render(Fixed<std::int32_t>(arrow::month_interval(), {-5}), 0), "-0-5");

  const auto millis = Fixed<std::int64_t>(arrow::duration(arrow::TimeUnit::MILLI), {-1500});
  // The duration is shorter than a day, so the sign must survive on a day count of zero.
  EXPECT_EQ(Render(millis, 0, Digits(3)), "-0 00:00:01.500");
  // python3: divmod(2**63, 86400) and so on.
  const auto seconds = Fixed<std::int64_t>(arrow::duration(arrow::TimeUnit::SECOND),
                                           {std::numeric_limits<std::int64_t>::min(), 10000000000000});
  // The magnitude 2^63 does not fit a signed 64-bit integer, so the value cannot simply be negated
  // first. The remainder of 55808 seconds is 15:30:08.
  EXPECT_EQ(Render(seconds, 0, Digits(6)), "-106751991167300 15:30:08.000000");
  // Nested, the same duration's microseconds do not fit 64 bits: out of range,
  // never a wrapped count.
  const auto nested = ListOf(arrow::list(seconds->type()), {0, 1, 2}, {true, true}, seconds);
  EXPECT_EQ(Failure(nested, nullptr), std::make_pair(std::string("22003"), std::string("Numeric value out of range.")));
  // The union's offset 1 picks the second duration: 10^13 seconds are 10^19 microseconds, above
  // the 64-bit maximum of about 9.22 * 10^18. Union members thus follow the nested rule even when
  // the union is the top-level column.
  const auto through_union = DenseUnionOf(arrow::dense_union({arrow::field("d", seconds->type())}, {0}), {0}, {1},
                                          {seconds});
  EXPECT_EQ(Failure(through_union, nullptr).first, "22003");
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit, so a mix-up between units would show.
  EXPECT_EQ(Render(Fixed<std::int64_t>(arrow::duration(arrow::TimeUnit::SECOND), {90061}), 0), "1 01:01:01.000000");
}

TEST(CellText, TimeWithTimeZoneDatesTimestampsAndBooleans) {
  const auto tz_field = FieldOf("t", arrow::fixed_size_binary(8), {{"ARROW:extension:name", "arrow.opaque"}});
  const auto bool_field = FieldOf("b", arrow::int8(), {{"ARROW:extension:name", "arrow.bool8"}});
  // The keys are metadata addresses, so the two fields must live as long as the map and be the
  // ones passed to Render.
  const acc::LosslessExtensionMap map = {{tz_field->metadata().get(), acc::LosslessExtension::TimeTz},
                                         {bool_field->metadata().get(), acc::LosslessExtension::Bool8}};
  // Packs a time with zone: microseconds above the low 24 bits, and 57599 minus the offset below.
  // An offset of 19800 is stored as 37799 and one of -18000 as 75599, so the low part stays
  // positive for both signs and does not spill into the clock.
  const auto word = [](std::int64_t micros, std::int32_t offset) {
    const std::uint64_t w = (static_cast<std::uint64_t>(micros) << 24) | static_cast<std::uint64_t>(57599 - offset);
    return std::string(reinterpret_cast<const char*>(&w), 8);
  };
  const std::int64_t clock = (12 * 3600 + 34 * 60 + 56) * 1000000LL + 123456;
  const auto times = FixedBinary(8, {word(clock, 19800), word(clock, 3600), word(clock, -18000)});
  // The top-level form honours the three requested digits and writes the offset minutes even when
  // they are zero, as the next row shows.
  EXPECT_EQ(Render(times, 0, Digits(3, &map), tz_field.get()), "12:34:56.123+05:30");
  EXPECT_EQ(Render(times, 1, Digits(3, &map), tz_field.get()), "12:34:56.123+01:00");
  // The struct type holds tz_field itself, so its metadata address is still the key in the map and
  // the child is recognised without a field argument.
  const auto struct_type = arrow::struct_({tz_field});
  const auto nested = StructOf(struct_type, {times}, {true, true, true});
  // Nested, the requested digits do not apply: all six are kept, and the offset minutes appear
  // only when non-zero, so the next two rows end in +01 and -05.
  EXPECT_EQ(Render(nested, 0, Digits(3, &map)), "{'t': 12:34:56.123456+05:30}");
  EXPECT_EQ(Render(nested, 1, Digits(3, &map)), "{'t': 12:34:56.123456+01}");
  EXPECT_EQ(Render(nested, 2, Digits(3, &map)), "{'t': 12:34:56.123456-05}");

  // The largest 32-bit day count and its negation stand for the infinities and are not converted
  // as dates.
  EXPECT_EQ(Render(Fixed<std::int32_t>(arrow::date32(), {2147483647}), 0), "infinity");
  EXPECT_EQ(Render(Fixed<std::int32_t>(arrow::date32(), {-2147483647}), 0), "-infinity");
  EXPECT_EQ(Render(Fixed<std::int32_t>(arrow::date32(), {-719163}), 0), "0001-12-31 (BC)");
  // The zone in the type adds the +00 suffix; timestamps without one end after the seconds.
  EXPECT_EQ(Render(Fixed<std::int64_t>(arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), {0}), 0),
            "1970-01-01 00:00:00+00");
  // Half a second is printed as .5, not .500000: trailing zeros are dropped when the default
  // options are used.
  EXPECT_EQ(Render(Fixed<std::int64_t>(arrow::timestamp(arrow::TimeUnit::MICRO), {1500000}), 0),
            "1970-01-01 00:00:01.5");
  EXPECT_EQ(Render(Fixed<std::int64_t>(arrow::timestamp(arrow::TimeUnit::NANO),
                                       {std::numeric_limits<std::int64_t>::max()}),
                   0),
            "infinity");
  // 3723 seconds are 01:02:03, and the remaining 500 ns need seven digits. Cutting at microseconds
  // would lose them.
  EXPECT_EQ(Render(Fixed<std::int64_t>(arrow::time64(arrow::TimeUnit::NANO), {3723000000500}), 0), "01:02:03.0000005");
  // The extremes of 64-bit counts split without leaving the 64-bit range
  // (python3: -2**63 % 86400 and divmod(-2**63, 10**9)).
  EXPECT_THAT(Render(Fixed<std::int64_t>(arrow::timestamp(arrow::TimeUnit::SECOND),
                                         {std::numeric_limits<std::int64_t>::min()}),
                     0),
              testing::EndsWith(" (BC) 08:29:52"));
  struct Mdn {
    std::int32_t months;
    std::int32_t days;
    std::int64_t nanos;
  };
  // 2^63 ns are 106751 days and 85636.854775808 seconds. Six digits give .854775, so the fraction
  // is cut off and not rounded to .854776.
  EXPECT_EQ(Render(Fixed<Mdn>(arrow::month_day_nano_interval(), {Mdn{0, 0, std::numeric_limits<std::int64_t>::min()}}),
                   0, Digits(6)),
            "-106751 23:47:16.854775");

  const auto eights = Fixed<std::int8_t>(arrow::int8(), {2, 0});
  EXPECT_EQ(Render(eights, 0, Digits(6, &map), bool_field.get()), "true");
  EXPECT_EQ(Render(eights, 1, Digits(6, &map), bool_field.get()), "false");
  // Without the map the same byte is an ordinary TINYINT and prints as its number.
  EXPECT_EQ(Render(eights, 0), "2");
}

TEST(CellText, NumbersBlobsAndRefusals) {
  EXPECT_EQ(Render(Fixed<double>(arrow::float64(), {1e16}), 0), "1e+16");
  // The text is the shortest for a float. Widened to double first, 0.1f would show digits such as
  // 0.10000000149.
  EXPECT_EQ(Render(Fixed<float>(arrow::float32(), {0.1f}), 0), "0.1");
  EXPECT_EQ(Render(Decimals(3, 3, {-5}), 0), "-.005");
  // A negative scale multiplies: 7 at scale -2 is 7 * 10^2.
  EXPECT_EQ(Render(Decimals(10, -2, {7}), 0), "700");
  // The length is given because the data contains a NUL byte, at which a C string would end. The A
  // stays readable; the NUL, the quote, the backslash and 0xFF become hex escapes.
  EXPECT_EQ(Render(Texts({std::string("A\0'\\\xFF", 5)}, arrow::binary()), 0), "A\\x00\\x27\\x5C\\xFF");
  EXPECT_EQ(Render(Fixed<std::uint64_t>(arrow::uint64(), {std::numeric_limits<std::uint64_t>::max()}), 0),
            "18446744073709551615");

  const auto half = FieldOf("h", arrow::float16());
  // Half floats are stored as 16-bit integers, but printing that integer would be wrong data, so
  // the type is refused by name.
  EXPECT_EQ(Failure(Fixed<std::uint16_t>(arrow::float16(), {1}), half.get()),
            std::make_pair(std::string("HY000"), std::string("Unsupported Arrow type halffloat on column \"h\"")));
  const auto blob16 = FieldOf("f", arrow::fixed_size_binary(16));
  EXPECT_EQ(Failure(FixedBinary(16, {std::string(16, 'x')}), blob16.get()).second,
            "Unsupported Arrow type fixed_size_binary[16] on column \"f\"");
}

TEST(TextAccessor, UnionNullsAreNullData) {
  const auto type = arrow::dense_union({arrow::field("s", arrow::utf8())}, {0});
  // Both rows point at child 0, at offsets 0 and 1, so the NULL in row 1 is visible only in the
  // child.
  const auto column = DenseUnionOf(type, {0, 0}, {0, 1}, {Texts({"plain", std::nullopt})});
  CellReader reader{column};
  const Delivered value = reader.Read(0, SQL_C_CHAR, 16);
  EXPECT_EQ(std::string(value.bytes.c_str()), "plain");
  // The renderer returns empty text for the NULL, so the reader must find the NULL through the
  // union before it delivers text; otherwise the client would receive an empty string.
  EXPECT_EQ(Render(column, 1), "");
  EXPECT_EQ(reader.Read(1, SQL_C_CHAR, 16).indicator, SQL_NULL_DATA);
  // With no indicator to write to, a NULL cannot be reported, and 22002 is ODBC's state for that.
  EXPECT_EQ(reader.Read(1, SQL_C_CHAR, 16, false).state, "22002");
}

}  // namespace
}  // namespace arrow_ipc_test
