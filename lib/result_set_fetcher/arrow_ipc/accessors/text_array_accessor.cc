/*
 * Renders one Arrow cell as text. RenderCellAsText resolves the cell to the array, row and field
 * that hold its value, gives top-level intervals, durations and time_tz values a form of their
 * own, and hands other values to AppendResolved. AppendResolved and AppendChild call each other
 * down through lists, maps and structs, appending to one output string, while ScalarText writes
 * the leaves in the engine's notation. An interval therefore reads differently as a whole cell
 * than inside a list or behind a union. Types without a text form raise an error rather than yield
 * an empty text.
 */
#include "result_set_fetcher/arrow_ipc/accessors/text_array_accessor.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include <arrow/util/decimal.h>

#include "conversion/data_types_utils.h"
#include "conversion/duckdb_blob_escapes.h"
#include "result_set_fetcher/arrow_ipc/accessors/temporal_cells.h"
#include "result_set_fetcher/arrow_ipc/arrow_type_mapper.h"

namespace ombrel::arrow_ipc::accessors {

namespace text = ombrel::duckdb_text;

namespace {

// Nanoseconds in a second, the scale of each fraction passed to the day-time functions below.
constexpr std::int64_t kNanosPerSecond = 1000000000;

// Declared ahead because AppendChild and AppendResolved recurse into each other, one level for
// each level of nesting in the type.
void AppendResolved(std::string& out, const ResolvedValueCell& cell, const CellRenderOptions& options);

// Years and months joined by a hyphen, with a single sign in front for the whole value: 14 becomes
// "1-2", -14 becomes "-1-2" and -5 becomes "-0-5".
std::string FormatYearMonthInterval(std::int32_t months) {
  char buffer[48];
  if (months >= 0) {
    std::snprintf(buffer, sizeof(buffer), "%d-%d", months / 12, months % 12);
  } else {
    // Widened before negating, since the most negative 32-bit month count has no positive 32-bit
    // counterpart. Division truncates toward zero, so both parts are zero or negative here and
    // flip to plain magnitudes.
    const std::int64_t m = months;
    std::snprintf(buffer, sizeof(buffer), "-%" PRId64 "-%" PRId64, -(m / 12), -(m % 12));
  }
  return buffer;
}

// Takes magnitudes with the sign apart and writes days, a space, then the clock: 93784 seconds
// become "1 02:03:04". The fraction has exactly `digits` places, clamped to 0 to 9, and at 0 the
// point is left out too.
std::string FormatDayTime(bool negative, std::uint64_t seconds, std::uint64_t nanoseconds, std::int16_t digits) {
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), "%s%" PRIu64 " %02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, negative ? "-" : "",
                seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60, seconds % 60);
  std::string out = buffer;
  const int d = digits < 0 ? 0 : digits > 9 ? 9 : digits;
  if (d > 0) {
    std::uint64_t fraction = nanoseconds;
    // Drops the places beyond the wanted precision by truncation. Rounding could carry into the
    // seconds already written: 999999999 at 3 digits stays ".999".
    for (int i = d; i < 9; ++i) fraction /= 10;
    std::snprintf(buffer, sizeof(buffer), ".%0*" PRIu64, d, fraction);
    out += buffer;
  }
  return out;
}

// The sign-magnitude form of a signed second count with a fraction 0..10^9-1.
std::string SignedDayTime(std::int64_t seconds, std::int64_t nanoseconds, std::int16_t digits) {
  if (seconds >= 0) {
    return FormatDayTime(false, static_cast<std::uint64_t>(seconds), static_cast<std::uint64_t>(nanoseconds), digits);
  }
  // Negated in unsigned arithmetic, so the most negative 64-bit count gives 2^63 instead of
  // overflowing.
  std::uint64_t magnitude = std::uint64_t{0} - static_cast<std::uint64_t>(seconds);
  // The fraction counts upward from the floored second, so a negative value gives one second back
  // and takes the complement. For -1.5 seconds the input is -2 and 500000000; the output is
  // magnitude 1 with 500000000, printed as "-0 00:00:01.500000" at 6 digits.
  if (nanoseconds > 0) {
    return FormatDayTime(true, magnitude - 1, static_cast<std::uint64_t>(kNanosPerSecond - nanoseconds), digits);
  }
  return FormatDayTime(true, magnitude, 0, digits);
}

// The unit SplitUnits needs to scale a raw count. Types that carry no unit report SECOND, which
// leaves the count unscaled.
arrow::TimeUnit::type UnitOf(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::TIMESTAMP:
      return static_cast<const arrow::TimestampType&>(type).unit();
    case arrow::Type::DURATION:
      return static_cast<const arrow::DurationType&>(type).unit();
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
      return static_cast<const arrow::TimeType&>(type).unit();
    default:
      return arrow::TimeUnit::SECOND;
  }
}

// The time_tz form for values inside nested types or unions. It ignores the configured fraction
// digits; the microseconds are scaled to nanoseconds because AppendTrimmedFraction gets
// nanoseconds from the other callers as well.
std::string TimeTzText(std::string_view bytes) {
  const TimeTzValue value = DecodeTimeTz(bytes);
  std::string out = text::ClockText(FloorDivide(value.microseconds, 1000000));
  text::AppendTrimmedFraction(out, FloorModulo(value.microseconds, 1000000) * 1000);
  out += text::OffsetText(value.offset_seconds);
  return out;
}

// The time_tz form for a whole cell: the fraction is cut to exactly `digits` places, as in
// FormatDayTime, and the offset is written here with a sign and two-digit hours and minutes.
std::string TopLevelTimeTzText(std::string_view bytes, std::int16_t digits) {
  const TimeTzValue value = DecodeTimeTz(bytes);
  const std::int64_t seconds = FloorDivide(value.microseconds, 1000000);
  std::string out = text::ClockText(seconds);
  const int d = digits < 0 ? 0 : digits > 9 ? 9 : digits;
  char buffer[48];
  if (d > 0) {
    std::uint64_t fraction = static_cast<std::uint64_t>(FloorModulo(value.microseconds, 1000000)) * 1000;
    for (int i = d; i < 9; ++i) fraction /= 10;
    std::snprintf(buffer, sizeof(buffer), ".%0*" PRIu64, d, fraction);
    out += buffer;
  }
  const std::int32_t offset = value.offset_seconds;
  // The sign is taken off first so that it is printed once. An offset of -19800 seconds gives 5
  // hours and 30 minutes, hence "-05:30"; zero gets a plus sign.
  const std::int32_t magnitude = offset < 0 ? -offset : offset;
  std::snprintf(buffer, sizeof(buffer), "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  out += buffer;
  // Seconds of the offset appear only when there are some, so common offsets keep the short form
  // while 3605 becomes "+01:00:05".
  if (magnitude % 60 != 0) {
    std::snprintf(buffer, sizeof(buffer), ":%02d", magnitude % 60);
    out += buffer;
  }
  return out;
}

template <typename ArrayType>
std::string IntegerText(const arrow::Array& array, std::int64_t row) {
  // The 8-bit types promote to int here, so they print as digits and not as characters.
  return std::to_string(static_cast<const ArrayType&>(array).Value(row));
}

// Microseconds of a duration for the interval text; 22003 beyond 64 bits.
std::int64_t DurationMicroseconds(std::int64_t value, arrow::TimeUnit::type unit) {
  const SplitSeconds split = SplitUnits(value, unit);
  // Computed in 128 bits because a 64-bit count of seconds times a million can leave the 64-bit
  // range before the check below sees it. Nanoseconds are dropped toward the earlier microsecond:
  // -1500 ns splits into -1 s and 999998500 ns, giving -2 microseconds.
  const __int128 micros = static_cast<__int128>(split.seconds) * 1000000 + split.nanoseconds / 1000;
  if (micros > std::numeric_limits<std::int64_t>::max() || micros < std::numeric_limits<std::int64_t>::min()) {
    OMBREL_THROW(OUT_OF_RANGE_MESSAGE_, OUT_OF_RANGE_CODE_, SQL_ERROR);
  }
  return static_cast<std::int64_t>(micros);
}

// Text of one non-nested value, before any quoting. The cell must not be NULL, as `value_row` is
// dereferenced unchecked; callers test it first. Each cast relies on the type id matching the
// concrete array class. Leaving the switch by `break` means the type has no text form and raises
// the error at the end.
std::string ScalarText(const ResolvedValueCell& cell, const CellRenderOptions& options) {
  const arrow::Array& array = *cell.value_array;
  const std::int64_t row = *cell.value_row;
  const arrow::DataType& type = *array.type();
  switch (type.id()) {
    case arrow::Type::BOOL:
      return static_cast<const arrow::BooleanArray&>(array).Value(row) ? "true" : "false";
    case arrow::Type::UINT8:
      return IntegerText<arrow::UInt8Array>(array, row);
    case arrow::Type::UINT16:
      return IntegerText<arrow::UInt16Array>(array, row);
    case arrow::Type::UINT32:
      return IntegerText<arrow::UInt32Array>(array, row);
    case arrow::Type::UINT64:
      return IntegerText<arrow::UInt64Array>(array, row);
    case arrow::Type::INT16:
      return IntegerText<arrow::Int16Array>(array, row);
    case arrow::Type::INT32:
      return IntegerText<arrow::Int32Array>(array, row);
    case arrow::Type::INT64:
      return IntegerText<arrow::Int64Array>(array, row);
    case arrow::Type::INT8: {
      const std::int8_t value = static_cast<const arrow::Int8Array&>(array).Value(row);
      // The storage is a plain int8, so only the extension recorded for the field tells a boolean
      // from a number. Any nonzero byte counts as true.
      if (LosslessExtensionOf(options, cell.value_field) == LosslessExtension::Bool8) {
        return value != 0 ? "true" : "false";
      }
      return std::to_string(value);
    }
    case arrow::Type::FLOAT:
      return text::FloatingText(static_cast<const arrow::FloatArray&>(array).Value(row), true);
    case arrow::Type::DOUBLE:
      return text::FloatingText(static_cast<const arrow::DoubleArray&>(array).Value(row), false);
    case arrow::Type::STRING:
      return static_cast<const arrow::StringArray&>(array).GetString(row);
    case arrow::Type::LARGE_STRING:
      return static_cast<const arrow::LargeStringArray&>(array).GetString(row);
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY: {
      const std::string_view bytes = type.id() == arrow::Type::BINARY
                                         ? static_cast<const arrow::BinaryArray&>(array).GetView(row)
                                         : static_cast<const arrow::LargeBinaryArray&>(array).GetView(row);
      // The type details of the field decide whether the bytes are a bit string or big number;
      // without such a mark they are written as a blob.
      const LogicalBinaryType logical = ResolveLogicalBinaryType(type, cell.value_field);
      return logical != LogicalBinaryType::None ? DecodeLogicalBinary(logical, bytes) : text::BlobText(bytes);
    }
    case arrow::Type::FIXED_SIZE_BINARY: {
      // Fixed-size bytes have a text only through their extension. Unmarked ones fall out of the
      // switch and raise the unsupported-type error.
      const LosslessExtension extension = LosslessExtensionOf(options, cell.value_field);
      const std::string_view bytes = static_cast<const arrow::FixedSizeBinaryArray&>(array).GetView(row);
      if (extension == LosslessExtension::TimeTz) return TimeTzText(bytes);
      if (extension != LosslessExtension::None) return DecodeInt128Extension(extension, bytes);
      break;
    }
    case arrow::Type::DATE32: {
      const std::int32_t days = static_cast<const arrow::Date32Array&>(array).Value(row);
      // The largest value and its negation mark the infinities and must be caught before the
      // calendar arithmetic. Unlike the ODBC structures, text can name them, and years outside 1
      // to 9999 are not rejected here either.
      if (days == std::numeric_limits<std::int32_t>::max()) return "infinity";
      if (days == -std::numeric_limits<std::int32_t>::max()) return "-infinity";
      const ombrel::civil::CivilDate date = ombrel::civil::DaysToCivilDate(days);
      return text::DateText(date.year, date.month, date.day);
    }
    case arrow::Type::TIMESTAMP: {
      const std::int64_t value = static_cast<const arrow::TimestampArray&>(array).Value(row);
      if (value == std::numeric_limits<std::int64_t>::max()) return "infinity";
      if (value == -std::numeric_limits<std::int64_t>::max()) return "-infinity";
      const auto& timestamp_type = static_cast<const arrow::TimestampType&>(type);
      // Floor division at both steps keeps instants before 1970 on the right day: -1 ms splits
      // into second -1 with 999000000 ns, then day -1 and second 86399, which is 1969-12-31
      // 23:59:59.999.
      const SplitSeconds split = SplitUnits(value, timestamp_type.unit());
      const std::int64_t day = FloorDivide(split.seconds, 86400);
      const ombrel::civil::CivilDate date = ombrel::civil::DaysToCivilDate(day);
      return text::TimestampText(date.year, date.month, date.day, FloorModulo(split.seconds, 86400), split.nanoseconds,
                                 !timestamp_type.timezone().empty());
    }
    case arrow::Type::TIME32:
    case arrow::Type::TIME64: {
      const std::int64_t value = type.id() == arrow::Type::TIME32
                                     ? static_cast<const arrow::Time32Array&>(array).Value(row)
                                     : static_cast<const arrow::Time64Array&>(array).Value(row);
      const SplitSeconds split = SplitUnits(value, UnitOf(type));
      std::string out = text::ClockText(split.seconds);
      text::AppendTrimmedFraction(out, split.nanoseconds);
      return out;
    }
    case arrow::Type::INTERVAL_MONTHS:
      return text::IntervalText(static_cast<const arrow::MonthIntervalArray&>(array).Value(row), 0, 0);
    case arrow::Type::INTERVAL_DAY_TIME: {
      const auto value = static_cast<const arrow::DayTimeIntervalArray&>(array).GetValue(row);
      // Widened before multiplying, since a 32-bit millisecond count times 1000 can exceed 32
      // bits.
      return text::IntervalText(0, value.days, static_cast<std::int64_t>(value.milliseconds) * 1000);
    }
    case arrow::Type::INTERVAL_MONTH_DAY_NANO: {
      const auto value = static_cast<const arrow::MonthDayNanoIntervalArray&>(array).GetValue(row);
      return text::IntervalText(value.months, value.days, value.nanoseconds / 1000);
    }
    case arrow::Type::DURATION:
      return text::IntervalText(
          0, 0, DurationMicroseconds(static_cast<const arrow::DurationArray&>(array).Value(row), UnitOf(type)));
    case arrow::Type::DECIMAL128:
      return DecimalCellText(static_cast<const arrow::Decimal128Array&>(array), row);
    default:
      break;
  }
  ThrowUnsupportedArrowType(type, cell.value_field);
}

// Must agree with the container cases of AppendResolved. A container added only there would be
// sent to ScalarText when nested, which raises the unsupported-type error.
bool IsNestedTypeId(arrow::Type::type id) {
  return id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST || id == arrow::Type::FIXED_SIZE_LIST ||
         id == arrow::Type::MAP || id == arrow::Type::STRUCT;
}

// Writes one element, key, item or struct member. `json_pass_through` lets text whose field is
// declared as json go in unquoted; only the variable-length lists ask for it, and a value reached
// through a union never gets it.
void AppendChild(std::string& out, const arrow::Array& array, std::int64_t row, const CellRenderOptions& options,
                 const arrow::Field* field, bool json_pass_through) {
  const ResolvedValueCell cell = ResolveValueCell(array, row, field);
  // A NULL inside a nested value is spelled out, whereas a NULL whole cell becomes an empty text
  // in RenderCellAsText.
  if (!cell.value_row) {
    out += "NULL";
    return;
  }
  if (IsNestedTypeId(cell.value_array->type_id())) {
    AppendResolved(out, cell, options);
    return;
  }
  const std::string scalar = ScalarText(cell, options);
  // Only text values can be misread inside a nested value; numbers, times and
  // intervals are written as they are, as the engine writes them.
  const arrow::Type::type id = cell.value_array->type_id();
  const bool text_value = id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING;
  if (!text_value ||
      (json_pass_through && !cell.through_union && NormalizedTypeDetails(cell.value_field) == "json")) {
    out += scalar;
  } else {
    text::AppendChildText(out, scalar);
  }
}

template <typename ListArray>
void AppendListElements(std::string& out, const ListArray& list, std::int64_t row, const CellRenderOptions& options) {
  const arrow::Field* value_field = list.list_type()->value_field().get();
  out += '[';
  // Offsets index the complete child array and already account for slicing of the list, so they
  // are used against `values()` as they are. An empty list gives "[]".
  const auto begin = list.value_offset(row);
  const auto end = begin + list.value_length(row);
  for (auto i = begin; i < end; ++i) {
    if (i != begin) out += ", ";
    AppendChild(out, *list.values(), static_cast<std::int64_t>(i), options, value_field, true);
  }
  out += ']';
}

// Arrow has no tuple type, so a tuple arrives as a struct whose type details start with "tuple(".
// At least one character must follow the parenthesis.
bool IsTupleStruct(const arrow::Field* field) {
  const std::string details = NormalizedTypeDetails(field);
  return details.size() >= 7 && details.compare(0, 6, "tuple(") == 0;
}

// Appends a non-NULL value in the nested notation. Containers pass each child's own field down,
// because extensions and type details are looked up by field.
void AppendResolved(std::string& out, const ResolvedValueCell& cell, const CellRenderOptions& options) {
  const arrow::Array& array = *cell.value_array;
  const std::int64_t row = *cell.value_row;
  switch (array.type_id()) {
    case arrow::Type::LIST:
      AppendListElements(out, static_cast<const arrow::ListArray&>(array), row, options);
      return;
    case arrow::Type::LARGE_LIST:
      AppendListElements(out, static_cast<const arrow::LargeListArray&>(array), row, options);
      return;
    case arrow::Type::FIXED_SIZE_LIST: {
      const auto& list = static_cast<const arrow::FixedSizeListArray&>(array);
      const arrow::Field* value_field = list.list_type()->value_field().get();
      const std::int64_t begin = list.value_offset(row);
      out += '[';
      // Every row has the length fixed by the type, so the bound is `list_size()` rather than a
      // per-row length.
      for (std::int64_t i = 0; i < list.list_size(); ++i) {
        if (i != 0) out += ", ";
        AppendChild(out, *list.values(), begin + i, options, value_field, false);
      }
      out += ']';
      return;
    }
    case arrow::Type::MAP: {
      const auto& map = static_cast<const arrow::MapArray&>(array);
      const arrow::Field* key_field = map.map_type()->key_field().get();
      const arrow::Field* item_field = map.map_type()->item_field().get();
      const std::int64_t begin = map.value_offset(row);
      const std::int64_t end = begin + map.value_length(row);
      out += '{';
      for (std::int64_t i = begin; i < end; ++i) {
        if (i != begin) out += ", ";
        AppendChild(out, *map.keys(), i, options, key_field, false);
        out += '=';
        AppendChild(out, *map.items(), i, options, item_field, false);
      }
      out += '}';
      return;
    }
    case arrow::Type::STRUCT: {
      const auto& structs = static_cast<const arrow::StructArray&>(array);
      const arrow::StructType& type = *structs.struct_type();
      const bool tuple = IsTupleStruct(cell.value_field);
      out += tuple ? '(' : '{';
      for (int i = 0; i < type.num_fields(); ++i) {
        if (i != 0) out += ", ";
        // Tuple members have no visible names; struct members are written as a quoted name, a
        // colon and the value.
        if (!tuple) {
          text::AppendQuoted(out, type.field(i)->name());
          out += ": ";
        }
        // StructArray::field already applies the offset of a sliced struct, so the same row number
        // is valid in each child.
        AppendChild(out, *structs.field(i), row, options, type.field(i).get(), false);
      }
      // A trailing comma keeps a one-member tuple apart from a parenthesized value: "(5,)".
      if (tuple && type.num_fields() == 1) out += ',';
      out += tuple ? ')' : '}';
      return;
    }
    default:
      out += ScalarText(cell, options);
      return;
  }
}

}  // namespace

// Shared by ScalarText and callers outside this namespace block. It does not check validity, so
// the row must not be NULL.
std::string DecimalCellText(const arrow::Decimal128Array& array, std::int64_t row) {
  const auto& decimal_type = static_cast<const arrow::Decimal128Type&>(*array.type());
  // A schema's scale is the server's word: one past what 128 bits can carry would have the text
  // padded with that many zeros.
  if (decimal_type.scale() < -38 || decimal_type.scale() > 38) {
    OMBREL_THROW("Source decimal scale is outside the supported range [-38,38].", "22003", SQL_ERROR, 0);
  }
  // ToIntegerString gives the unscaled digits, so the scale has to travel along for the decimal
  // point to be placed.
  return text::DecimalText(arrow::Decimal128(arrow::BasicDecimal128(array.GetValue(row))).ToIntegerString(),
                           decimal_type.precision(), decimal_type.scale());
}

// The entry point for a whole cell. `field` supplies the type details and extension of the column.
// NULL yields an empty string, the same as an empty text value, so a caller that must tell them
// apart has to check for NULL itself.
std::string RenderCellAsText(const arrow::Array& array, std::int64_t row, const CellRenderOptions& options,
                             const arrow::Field* field) {
  const ResolvedValueCell cell = ResolveValueCell(array, row, field);
  if (!cell.value_row) {
    return std::string();
  }
  const arrow::Array& value = *cell.value_array;
  const std::int64_t r = *cell.value_row;
  std::string out;
  // Values behind a union take the nested notation even at the top level. Type ids above this one
  // have no case in the switch below, so they go straight on as well; the comparison depends on
  // the order of Arrow's type ids.
  if (cell.through_union || value.type_id() > arrow::Type::INTERVAL_MONTH_DAY_NANO) {
    AppendResolved(out, cell, options);
    return out;
  }
  const std::int16_t digits = options.fraction_digits;
  switch (value.type_id()) {
    case arrow::Type::INTERVAL_MONTHS:
      return FormatYearMonthInterval(static_cast<const arrow::MonthIntervalArray&>(value).Value(r));
    case arrow::Type::INTERVAL_DAY_TIME: {
      const auto v = static_cast<const arrow::DayTimeIntervalArray&>(value).GetValue(r);
      // Days and milliseconds may differ in sign, so they are merged into one count with one sign,
      // a day being 24 hours. One day and -1 ms make 86399999 ms, printed as "0 23:59:59.999000"
      // at 6 digits. The 64-bit sum cannot overflow.
      const std::int64_t total = static_cast<std::int64_t>(v.days) * 86400000 + v.milliseconds;
      return SignedDayTime(FloorDivide(total, 1000), FloorModulo(total, 1000) * 1000000, digits);
    }
    case arrow::Type::DURATION: {
      const SplitSeconds split =
          SplitUnits(static_cast<const arrow::DurationArray&>(value).Value(r), UnitOf(*value.type()));
      return SignedDayTime(split.seconds, split.nanoseconds, digits);
    }
    case arrow::Type::INTERVAL_MONTH_DAY_NANO: {
      const auto v = static_cast<const arrow::MonthDayNanoIntervalArray&>(value).GetValue(r);
      // Without days and time only the year-month part is written, so an all-zero interval reads
      // "0-0".
      if (v.days == 0 && v.nanoseconds == 0) {
        return FormatYearMonthInterval(v.months);
      }
      // Only the nanoseconds are floored; whole days then add to the seconds without touching the
      // fraction.
      const std::int64_t whole = FloorDivide(v.nanoseconds, kNanosPerSecond);
      const std::int64_t seconds = static_cast<std::int64_t>(v.days) * 86400 + whole;
      std::string day_time = SignedDayTime(seconds, FloorModulo(v.nanoseconds, kNanosPerSecond), digits);
      // Months have no fixed length in days, so they stay a separate part with their own sign: 14
      // months and 3 days give "1-2 3 00:00:00.000000" at 6 digits.
      if (v.months == 0) return day_time;
      return FormatYearMonthInterval(v.months) + " " + day_time;
    }
    case arrow::Type::FIXED_SIZE_BINARY:
      // Only time_tz differs at the top level; the other extensions go through AppendResolved to
      // ScalarText.
      if (cell.value_field != nullptr && LosslessExtensionOf(options, cell.value_field) == LosslessExtension::TimeTz) {
        return TopLevelTimeTzText(static_cast<const arrow::FixedSizeBinaryArray&>(value).GetView(r), digits);
      }
      break;
    default:
      break;
  }
  AppendResolved(out, cell, options);
  return out;
}

// Without a field, nothing declared on the column itself can shape the text; fields inside nested
// types still come from the array's own type.
std::string RenderCellAsText(const arrow::Array& array, std::int64_t row) {
  return RenderCellAsText(array, row, DefaultCellRenderOptions(), nullptr);
}

}  // namespace ombrel::arrow_ipc::accessors
