/*
 * Moves cell values in both directions: result text into typed column cells, cells into the
 * application's bound buffers, and parameter buffers into cells. AssignData parses incoming text
 * into whichever alternative the column's variant already holds and records in flags how that text
 * may be used later. DeliverCell reads those flags before the variant, so a later fetch can reuse
 * the received text instead of rendering the value. For parameters, AssignSqlDataToColumn fills
 * the cell, and wide text sent in pieces leaves an unfinished tail in the parameter's wide_carry.
 * FinishWidePieces must run after the last piece to flush that tail.
 */
#include "conversion/delivery.h"

#include <cctype>
#include <cstring>

#include "conversion/duckdb_blob_escapes.h"
#include "conversion/geometry_wkt_to_wkb.h"
#include "conversion/interval.h"
#include "conversion/value_converters.h"
#include "text_encoding.h"
#include "wide_unit.h"
#include "unaligned.h"

namespace {

// ---- Delivery of number cells ---------------------------------------------------

template <typename T, CellNumber S>
SQLRETURN DeliverNumberAs(S value, ConversionContext& context) {
  // The lambda only fills `target`; DeliverFixed runs it around the bound buffer and passes back
  // its status.
  return DeliverFixed<T>(context, [&](T& target) -> SQLRETURN {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      if constexpr (std::is_same_v<T, float> && std::is_same_v<S, double>) {
        // Narrowing double to float is the one floating case that can lose range, so it goes
        // through the converter, which also gets the context. Float to double and integers to
        // either type are plain casts that return SQL_SUCCESS.
        return transform_data<float, double>::convert(value, target, context);
      } else {
        target = static_cast<T>(value);
        return SQL_SUCCESS;
      }
    } else {
      return transform_data<T, S>::convert(value, target, context);
    }
  });
}

// Picks the conversion for a numeric cell from the context's C type, trying character text, then
// the integer C types, then the remaining targets in the switch. Integer types are settled before
// the switch, which therefore has no cases for them.
template <CellNumber S>
SQLRETURN DeliverNumber(S value, ConversionContext& context) {
  // Text is the most common target of a fetch: decided first.
  if (context.c_type == SQL_C_CHAR) {
    return convert_declare<S, unsigned char*>::convert(value, context);
  }
  // An empty optional means the C type is not an integer one and the switch must decide. A filled
  // one carries the final status, which may itself be a warning or an error, so test for presence
  // and not for success.
  if (const std::optional<SQLRETURN> rc = WithIntegerCType(
          context.c_type, [&]<typename T>() { return DeliverNumberAs<T>(value, context); })) {
    return *rc;
  }
  switch (context.c_type) {
    case SQL_C_WCHAR:
      return convert_declare<S, WideCharTarget>::convert(value, context);
    case SQL_C_BINARY:
      return convert_declare<S, BinaryType>::convert(value, context);
    case SQL_C_BIT:
      return DeliverFixed<signed char>(context, [&](signed char& target) {
        target = NumberToBit(value, context);
        // NumberToBit returns the bit itself, so anything it has to report travels through the
        // context, and WarningStatus turns that into the return code.
        return WarningStatus(context);
      });
    case SQL_C_FLOAT:
      return DeliverNumberAs<float>(value, context);
    case SQL_C_DOUBLE:
      return DeliverNumberAs<double>(value, context);
    case SQL_C_NUMERIC:
      return DeliverFixed<SQL_NUMERIC_STRUCT>(context, [&](SQL_NUMERIC_STRUCT& target) {
        return transform_data<SQL_NUMERIC_STRUCT, S>::convert(value, target, context);
      });
    default:
      // The ODBC interval C types are numbered without gaps from 101 (year) to 113 (minute to
      // second), so a range test covers all thirteen.
      if (context.c_type >= SQL_C_INTERVAL_YEAR && context.c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return DeliverFixed<SQL_INTERVAL_STRUCT>(context, [&](SQL_INTERVAL_STRUCT& target) {
          return ConvertFromArithmeticTypesToInterval(value, target, context);
        });
      }
      // An unknown C type and a known type that a number cannot become are different errors.
      // Testing for the unknown one first means RefuseFixedTarget is reached with known types
      // alone.
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}

// Intervals convert to text, binary or another interval type. Numeric and date targets fall to the
// default branch, where a known type is refused by RefuseFixedTarget and an unknown one by
// ThrowDataTypeViolation.
SQLRETURN DeliverInterval(const SQL_INTERVAL_STRUCT& interval, ConversionContext& context) {
  switch (context.c_type) {
    case SQL_C_CHAR:
      return convert_declare<SQL_INTERVAL_STRUCT, unsigned char*>::convert(interval, context);
    case SQL_C_WCHAR:
      return convert_declare<SQL_INTERVAL_STRUCT, WideCharTarget>::convert(interval, context);
    case SQL_C_BINARY:
      return convert_declare<SQL_INTERVAL_STRUCT, BinaryType>::convert(interval, context);
    default:
      if (context.c_type >= SQL_C_INTERVAL_YEAR && context.c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return DeliverFixed<SQL_INTERVAL_STRUCT>(context, [&](SQL_INTERVAL_STRUCT& target) {
          // Source and target have the same structure type, yet a converter is still needed: the
          // requested interval C type may differ from the one the cell holds, for example day to
          // second against hour.
          return transform_data<SQL_INTERVAL_STRUCT, SQL_INTERVAL_STRUCT>::convert(interval, target, context);
        });
      }
      if (!IsKnownCType(context.c_type)) {
        ThrowDataTypeViolation();
      }
      RefuseFixedTarget(context);
  }
}

// Depends on a template parameter so that the static_assert using it is evaluated when its branch
// is instantiated, not when the template is first parsed.
template <typename>
inline constexpr bool kAlwaysFalse = false;

}  // namespace

// Decides in a fixed order: null, text that failed to parse, received text for a character target,
// then the typed value. The order matters because after a failed parse the variant does not hold
// this row's value.
SQLRETURN conversion_detail::DeliverCell(const ColumnW& column, ConversionContext& context) {
  if (!column.has_value) {
    // A null can be reported through the indicator alone, so without one the call fails. The data
    // buffer is not written for a null.
    if (context.length_indicator == nullptr) {
      OMBREL_THROW(INDICATOR_REQUIRED_MESSAGE_, INDICATOR_REQUIRED_CODE_, SQL_ERROR);
    }
    // The application's indicator may sit at any address, for instance inside a packed row, hence
    // the unaligned store.
    StoreUnaligned<SQLLEN>(context.length_indicator, SQL_NULL_DATA);
    // Marks the cell as finished, since a null has no remainder for a later call to fetch.
    context.data_complete = true;
    return SQL_SUCCESS;
  }
  const bool character_target = context.c_type == SQL_C_CHAR || context.c_type == SQL_C_WCHAR;
  // The text could not be parsed as the column's type, so it can be handed over as characters but
  // has no value to convert to another target.
  if (column.text_only) {
    if (!character_target) {
      OMBREL_THROW(INVALID_CHAR_MESSAGE_, INVALID_CHAR_CODE_, SQL_ERROR);
    }
    return convert_data(column.text, context);
  }
  if (character_target && column.text_present) {
    // The text a number, date, time or interval arrived as stands in for its
    // rendering, and is cut by the same rule: a cut into its integer digits or
    // its date is 22003, as on the routes that render the value themselves.
    return context.c_type == SQL_C_CHAR ? DeliverRenderedTextAsChar(column.text, context)
                                        : DeliverRenderedTextAsWide(column.text, context);
  }
  // One branch per variant alternative. A new alternative without a branch stops compilation at
  // the static_assert instead of failing during a fetch.
  return std::visit(
      [&](const auto& wrapper) -> SQLRETURN {
        using T = std::decay_t<decltype(wrapper.value)>;
        const T& value = wrapper.value;
        if constexpr (CellNumber<T>) {
          return DeliverNumber(value, context);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return convert_data(value, context);
        } else if constexpr (std::is_same_v<T, TimeType>) {
          return DeliverTime(value, context);
        } else if constexpr (std::is_same_v<T, DATE_STRUCT>) {
          return DeliverDate(value, context);
        } else if constexpr (std::is_same_v<T, SQL_NUMERIC_STRUCT>) {
          return DeliverNumericStruct(value, context);
        } else if constexpr (std::is_same_v<T, TIMESTAMP_STRUCT>) {
          return DeliverTimestamp(value, context);
        } else if constexpr (std::is_same_v<T, NumericType>) {
          return DeliverNumericText(value, context);
        } else if constexpr (std::is_same_v<T, BooleanType>) {
          return DeliverBoolean(value, context);
        } else if constexpr (std::is_same_v<T, BinaryType>) {
          return DeliverBinary(value, context);
        } else if constexpr (std::is_same_v<T, SQLGUID>) {
          return DeliverGuid(value, context);
        } else if constexpr (std::is_same_v<T, SQL_INTERVAL_STRUCT>) {
          return DeliverInterval(value, context);
        } else {
          static_assert(kAlwaysFalse<T>, "every alternative has a delivery");
        }
      },
      column.value);
}

// ---- Hexadecimal text ----------------------------------------------------------

namespace {

// Returns 0 to 15, or -1 for anything else, so callers must test the sign before combining digits.
// For example 'b' gives 'b' - 'a' + 10 = 11.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void ThrowNotHexDigit() {
  OMBREL_THROW("Binary column value contains a character that is not a hex digit.", "22018", SQL_ERROR);
}

}  // namespace

// Collects digits two at a time and emits a byte per pair: "4F 6b" gives 4*16+15 = 79 and 6*16+11
// = 107. Empty text gives an empty result. In the spaced form a space is skipped wherever it
// stands, even between the two digits of a pair; in the contiguous form it counts as a bad digit.
std::string DecodeSpacedHexPairs(std::string_view text, HexTextFormat format) {
  std::string bytes;
  // Sized for spaced pairs, which take three characters per byte except the last: "4F 6b" has 5
  // characters and 5/3+1 = 2 bytes. Contiguous text can need more, and the string then grows.
  bytes.reserve(text.size() / 3 + 1);
  char pair[2];
  int held = 0;
  for (const char c : text) {
    if (format == HexTextFormat::spaced_pairs && c == ' ') {
      continue;
    }
    pair[held++] = c;
    if (held == 2) {
      const int high = HexDigitValue(pair[0]);
      const int low = HexDigitValue(pair[1]);
      // Tested before the bytes are combined, because -1 would otherwise blend into a plausible
      // value.
      if (high < 0 || low < 0) {
        ThrowNotHexDigit();
      }
      bytes.push_back(static_cast<char>(high * 16 + low));
      held = 0;
    }
  }
  if (held == 1) {
    // A lone last digit is never dropped: the value would lose half a byte.
    if (format == HexTextFormat::contiguous && HexDigitValue(pair[0]) < 0) {
      ThrowNotHexDigit();
    }
    OMBREL_THROW("Binary column value has an odd number of hex digits.", "22018", SQL_ERROR);
  }
  return bytes;
}

// ---- Result text into cells -------------------------------------------------------

namespace conversion_detail {
// Throws a std::runtime_error, not a SqlException, so ParseOrKeepTextOnly does not turn it into a
// text-only cell.
void ThrowAssignMismatch() { throw std::runtime_error("Failed to assign data, data types do not match!"); }
}  // namespace conversion_detail

namespace {

// Builds the context for parsing result text. It has no application buffer behind it;
// checked_parse and the column's keep_fraction steer the converters, and the integer branches pass
// 0 for both types.
ConversionContext AssignContext(const ColumnW& column, SQLSMALLINT c_type, SQLSMALLINT sql_type) {
  ConversionContext context;
  context.checked_parse = true;
  context.keep_fraction = column.keep_fraction;
  context.c_type = c_type;
  context.sql_type = sql_type;
  return context;
}

// Setting text_present is what lets DeliverCell answer a character target with the text exactly as
// received. Columns without keep_text skip the copy and are rendered from their value.
void KeepText(ColumnW& column, std::string_view text) {
  if (column.keep_text) {
    column.text.assign(text);
    column.text_present = true;
  }
}

// Runs a parse whose failure keeps only the text for character delivery.
template <typename F>
void ParseOrKeepTextOnly(ColumnW& column, std::string_view text, F&& parse) {
  try {
    parse();
  } catch (const SqlException&) {
    // The text is stored here even when keep_text is off, since it is now the sole content of the
    // cell. Other exception types pass through, so running out of memory is not mistaken for bad
    // text.
    column.text.assign(text);
    column.text_only = true;
  }
}

std::string WithoutSpaceUpperCase(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The check against 0x80 keeps bytes of multibyte characters away from isspace, whose answer
    // for them depends on the locale. Such bytes are copied unchanged; "0a 1b" becomes "0A1B".
    if (byte < 0x80 && std::isspace(byte)) {
      continue;
    }
    kept.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : c);
  }
  return kept;
}

// The text as a terminated string for the parsers that need one (floating
// point, times, exact numbers as structures, GUIDs, intervals): a buffer of
// the column's, so a fetch does not allocate per cell once it has grown. (A
// thread-local buffer would make the C library register its destructor at a
// thread's first conversion, an allocation whose failure ends the process.)
const std::string& TerminatedCopy(ColumnW& column, std::string_view text) {
  // The returned reference points into the column's buffer and is overwritten by the next call for
  // the same column, so it must be used up before then.
  column.terminated.text.assign(text);
  return column.terminated.text;
}

}  // namespace

// Parses by the alternative already in column.value, which the caller must have chosen beforehand.
// Times, dates, timestamps and intervals that fail to parse become text-only cells; a failure for
// numbers, GUIDs or binary text leaves this function as an exception.
void AssignData(ColumnW& column, std::string_view text, bool has_value) {
  column.has_value = has_value;
  // Both flags are reset before the null return, since the column is reused from row to row and a
  // stale flag would make DeliverCell hand out an earlier row's text.
  column.text_present = false;
  column.text_only = false;
  if (!has_value) {
    return;
  }
  std::visit(
      [&](auto& wrapper) {
        using T = std::decay_t<decltype(wrapper.value)>;
        auto& value = wrapper.value;
        if constexpr (std::is_same_v<T, long> || std::is_same_v<T, unsigned long>) {
          ConversionContext context = AssignContext(column, 0, 0);
          StringToIntegralConvert<T>(text, value, context);
        } else if constexpr (CellInteger<T>) {
          ConversionContext context = AssignContext(column, 0, 0);
          // Narrower integers are parsed by way of long or unsigned long, matching their
          // signedness. The separate variable means the cell keeps its old value if the parse
          // throws.
          T parsed = 0;
          StringToIntegralProxy<T, std::conditional_t<std::is_signed_v<T>, long, unsigned long>>(text, parsed,
                                                                                                  context);
          value = parsed;
        } else if constexpr (std::is_same_v<T, float>) {
          // Floating text is kept before parsing because rendering the parsed value could give
          // different digits from those received.
          KeepText(column, text);
          ConversionContext context = AssignContext(column, SQL_C_FLOAT, SQL_FLOAT);
          transform_data<float, std::string>::convert(TerminatedCopy(column, text), value, context);
        } else if constexpr (std::is_same_v<T, double>) {
          KeepText(column, text);
          ConversionContext context = AssignContext(column, SQL_C_DOUBLE, SQL_DOUBLE);
          transform_data<double, std::string>::convert(TerminatedCopy(column, text), value, context);
        } else if constexpr (std::is_same_v<T, std::string>) {
          value.assign(text);
        } else if constexpr (std::is_same_v<T, TimeType>) {
          KeepText(column, text);
          ParseOrKeepTextOnly(column, text, [&] {
            ConversionContext context = AssignContext(column, SQL_TYPE_TIME, SQL_TYPE_TIME);
            TIME_STRUCT time{};
            std::uint32_t fraction = 0;
            ConvertFromStringToTime(TerminatedCopy(column, text), time, fraction, context);
            // The parser yields the fraction apart from the time structure, which has no field for
            // it; it is stored as 0 unless the column keeps fractions.
            value = TimeType{time.hour, time.minute, time.second, column.keep_fraction ? fraction : 0};
          });
        } else if constexpr (std::is_same_v<T, DATE_STRUCT>) {
          KeepText(column, text);
          ParseOrKeepTextOnly(column, text, [&] {
            ConversionContext context = AssignContext(column, SQL_TYPE_DATE, SQL_TYPE_DATE);
            // The parser expects a zeroed structure, hence the braces. The same holds for the
            // timestamp branch.
            TIMESTAMP_STRUCT parsed{};
            RetrieveDateData(text, parsed, context);
            value = DATE_STRUCT{parsed.year, parsed.month, parsed.day};
          });
        } else if constexpr (std::is_same_v<T, SQL_NUMERIC_STRUCT>) {
          ConversionContext context = AssignContext(column, SQL_C_NUMERIC, SQL_NUMERIC);
          SQL_NUMERIC_STRUCT numeric{};
          transform_data<SQL_NUMERIC_STRUCT, std::string>::convert(TerminatedCopy(column, text), numeric, context);
          value = numeric;
        } else if constexpr (std::is_same_v<T, TIMESTAMP_STRUCT>) {
          KeepText(column, text);
          ParseOrKeepTextOnly(column, text, [&] {
            ConversionContext context = AssignContext(column, SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP);
            TIMESTAMP_STRUCT timestamp{};
            RetrieveTimestampData(text, timestamp, context);
            value = timestamp;
          });
        } else if constexpr (std::is_same_v<T, NumericType>) {
          value.text.assign(text);
        } else if constexpr (std::is_same_v<T, BooleanType>) {
          // The first character decides: "t" and "true" give 1, while "f", "false" and empty text
          // give 0. The emptiness test must come first, as front() on an empty view is undefined.
          value.value = !text.empty() && text.front() == 't' ? 1 : 0;
        } else if constexpr (std::is_same_v<T, BinaryType>) {
          // The column says how its binary text is written. Form 0 keeps the digits as characters
          // and passes false as the second member; forms 1 to 3 decode to real bytes and pass
          // true.
          switch (column.binary_text_form) {
            case 0:
              value = BinaryType{WithoutSpaceUpperCase(text), false};
              break;
            case 1:
              value = BinaryType{DecodeSpacedHexPairs(text, HexTextFormat::spaced_pairs), true};
              break;
            case 2:
              value = BinaryType{ombrel::duckdb_text::DecodeDuckDbBlobEscapes(text), true};
              break;
            case 3:
              value = BinaryType{GeometryWktToWkb(text), true};
              break;
            default:
              break;
          }
        } else if constexpr (std::is_same_v<T, SQLGUID>) {
          ConversionContext context = AssignContext(column, SQL_C_GUID, SQL_GUID);
          SQLGUID guid{};
          transform_data<SQLGUID, std::string>::convert(TerminatedCopy(column, text), guid, context);
          value = guid;
        } else if constexpr (std::is_same_v<T, SQL_INTERVAL_STRUCT>) {
          KeepText(column, text);
          ParseOrKeepTextOnly(column, text, [&] {
            // The interval type comes from the value already in the cell, so it must be set before
            // the first row and is read here before the value is replaced.
            ConversionContext context = AssignContext(column, ConvertIntervalToCType(value.interval_type),
                                                      ConvertIntervalToSqlType(value.interval_type));
            SQL_INTERVAL_STRUCT interval{};
            transform_data<SQL_INTERVAL_STRUCT, std::string>::convert(TerminatedCopy(column, text), interval, context);
            value = interval;
          });
        }
      },
      column.value);
}

// ---- Parameter cells ----------------------------------------------------------------

namespace {

// `units` counts code units, not bytes. The bytes are copied into a properly typed string first
// because the source may be unaligned, and the unit is 2 or 4 bytes depending on the driver
// manager's wide character size.
std::string WideUnitsToUtf8(const unsigned char* bytes, std::size_t units) {
  if (ombrel::wide::UnitSize() == 2) {
    std::u16string wide(units, u'\0');
    std::memcpy(wide.data(), bytes, units * 2);
    return utf16::ToUtf8(wide.data(), wide.size());
  }
  std::u32string wide(units, U'\0');
  std::memcpy(wide.data(), bytes, units * 4);
  return utf32::ToUtf8(wide.data(), wide.size());
}

// The byte length of a parameter buffer: its length/indicator, or up to its
// terminator (a zero byte, or a zero unit for wide text).
std::size_t CheckedBufferLength(const ConversionContext& context) {
  const SQLLEN* indicator = context.length_indicator;
  const SQLLEN given = indicator != nullptr ? LoadUnaligned<SQLLEN>(indicator) : 0;
  // A missing indicator means the same as SQL_NTS: the length is found by looking for the
  // terminator. SQL_NTS is itself negative, so it has to be excluded before the check for negative
  // lengths.
  const bool counted = indicator != nullptr && given != SQL_NTS;
  if (counted && given < 0) {
    // Any other negative value is no length; never use it as a byte count.
    throw SqlException(INVALID_LENGTH_MESSAGE_, INVALID_LENGTH_CODE_, SQL_ERROR);
  }
  if (context.data == nullptr) {
    OMBREL_THROW("Invalid use of null pointer", "HY009", SQL_ERROR);
  }
  const auto* bytes = static_cast<const unsigned char*>(context.data);
  if (counted) return static_cast<std::size_t>(given);
  if (context.sql_type != SQL_C_WCHAR) return std::strlen(reinterpret_cast<const char*>(bytes));
  // Up to the first zero unit; the buffer need not be aligned.
  const std::size_t unit = ombrel::wide::UnitSize();
  std::size_t length = 0;
  // `value` starts at zero so that a 2-byte unit leaves the other half clear, and the comparison
  // with zero holds in either byte order. The result is in bytes without the terminator: "ab" in
  // 2-byte units gives 4.
  for (;; length += unit) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + length, unit);
    if (value == 0) return length;
  }
}

}  // namespace

// Replaces the target, or appends to it when the data comes from SQLPutData. The length check and
// conversion finish before the target is touched, so a refused buffer leaves it unchanged.
void FillStringValueFromUserBuffer(std::string& target, const ConversionContext& context) {
  const std::size_t length = CheckedBufferLength(context);
  const auto* bytes = static_cast<const unsigned char*>(context.data);
  std::string piece = context.sql_type != SQL_C_WCHAR
                          ? std::string(reinterpret_cast<const char*>(bytes), length)
                          : WideUnitsToUtf8(bytes, length / ombrel::wide::UnitSize());
  if (context.put_data) {
    target += piece;
  } else {
    target = std::move(piece);
  }
}

namespace {

// Converts what the last piece left behind. A lone first half of a surrogate pair was held back
// for a partner, and as no further piece will come it is now converted by itself.
void FinishCarry(std::string& target, std::string& carry) {
  if (carry.empty()) return;
  const std::size_t units = carry.size() / ombrel::wide::UnitSize();
  const std::string rest = WideUnitsToUtf8(reinterpret_cast<const unsigned char*>(carry.data()), units);
  carry.clear();
  target += rest;
}

// One SQLPutData piece of wide text appended to `target`: the piece joins what
// the previous one left unfinished, and only whole characters are converted.
void AppendWidePiece(std::string& target, std::string& carry, const ConversionContext& context) {
  const std::size_t length = CheckedBufferLength(context);
  const std::size_t unit = ombrel::wide::UnitSize();
  const auto* bytes = static_cast<const char*>(context.data);
  // A copy, so that the carry survives if the conversion below throws.
  std::string joined = carry;
  joined.append(bytes, length);
  // A piece may end inside a unit. With 2-byte units, 1 carried byte plus a piece of 4 makes 5
  // bytes: 2 whole units are converted and 1 byte is carried on.
  std::size_t units = joined.size() / unit;
  if (unit == 2 && units > 0) {
    std::uint16_t last = 0;
    std::memcpy(&last, joined.data() + (units - 1) * 2, 2);
    // D800 to DBFF is the first half of a UTF-16 pair, whose second half may open the next piece.
    // Converting it now would split one character in two, so it stays in the carry. Units of 4
    // bytes have no pairs.
    if (last >= 0xD800 && last <= 0xDBFF) --units;
  }
  // Converted before anything changes: a refused piece leaves the value as it was.
  target += WideUnitsToUtf8(reinterpret_cast<const unsigned char*>(joined.data()), units);
  carry = joined.substr(units * unit);
}

}  // namespace

// Must run once the last SQLPutData piece is in, or the end of the value stays in wide_carry and
// is missing from the cell. With an empty carry it does nothing.
void FinishWidePieces(ExecutionParameter& parameter) {
  if (parameter.wide_carry.empty()) return;
  std::visit(
      [&](auto& wrapper) {
        using T = std::decay_t<decltype(wrapper.value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          FinishCarry(wrapper.value, parameter.wide_carry);
        } else if constexpr (std::is_same_v<T, BinaryType>) {
          FinishCarry(wrapper.value.bytes, parameter.wide_carry);
        } else if constexpr (std::is_same_v<T, NumericType>) {
          FinishCarry(wrapper.value.text, parameter.wide_carry);
        }
      },
      parameter.column.value);
  // Covers the alternatives without a text target, so no leftover bytes can join the next value.
  parameter.wide_carry.clear();
}

// Copies one parameter buffer, or one SQLPutData piece, into the cell according to the alternative
// it already holds. Text, binary and exact number text go through `fill`; the other types are
// copied as fixed structures, for which the indicator's length is not consulted.
void AssignSqlDataToColumn(ExecutionParameter& parameter, const ConversionContext& context) {
  ColumnW& column = parameter.column;
  // SQL_DEFAULT_PARAM is negative and would be refused as a length further down, so it is
  // recognised first. The buffer is then not read at all.
  const bool default_param = context.length_indicator != nullptr && LoadUnaligned<SQLLEN>(context.length_indicator) == SQL_DEFAULT_PARAM;
  const bool wide_piece = context.put_data && context.sql_type == SQL_C_WCHAR;
  auto fill = [&](std::string& target) {
    // Wide pieces need the carry because a character can be split between two calls. Narrow pieces
    // can be appended byte by byte, and a whole wide value has no neighbour to wait for.
    if (wide_piece) {
      AppendWidePiece(target, parameter.wide_carry, context);
    } else {
      FillStringValueFromUserBuffer(target, context);
    }
  };
  if (!default_param) {
    std::visit(
        [&](auto& wrapper) {
          using T = std::decay_t<decltype(wrapper.value)>;
          auto& value = wrapper.value;
          if constexpr (std::is_same_v<T, std::string>) {
            fill(value);
          } else if constexpr (std::is_same_v<T, BinaryType>) {
            fill(value.bytes);
          } else if constexpr (std::is_same_v<T, NumericType>) {
            fill(value.text);
          } else {
            if (context.data == nullptr) {
              OMBREL_THROW("Invalid use of null pointer", "HY009", SQL_ERROR);
            }
            if constexpr (std::is_same_v<T, TimeType>) {
              // Copied field by field because the cell's own time type also has a fraction, so the
              // two layouts differ. Going through a local with memcpy also allows an unaligned
              // buffer.
              TIME_STRUCT time;
              std::memcpy(&time, context.data, sizeof(time));
              value.hour = time.hour;
              value.minute = time.minute;
              value.second = time.second;
            } else if constexpr (std::is_same_v<T, BooleanType>) {
              std::memcpy(&value.value, context.data, 1);
            } else if constexpr (std::is_same_v<T, SQL_INTERVAL_STRUCT>) {
              SQL_INTERVAL_STRUCT interval;
              std::memcpy(&interval, context.data, sizeof(interval));
              // Runs on the local copy before the assignment, so an interval it rejects does not
              // replace the cell's value.
              CheckedIntervalSubType(interval);
              value = interval;
            } else {
              // The buffer must hold at least sizeof(T) bytes in exactly the cell type's layout;
              // no conversion between types happens here.
              std::memcpy(&value, context.data, sizeof(T));
            }
          }
        },
        column.value);
  }
  // Reached when nothing above threw, including for a default parameter, whose old value stays in
  // the cell.
  column.has_value = true;
}
