#pragma once
// The cell that holds one value for conversion (a result cell, a catalog cell or
// a parameter), the four cell types beside the scalar and ODBC ones, and the
// record that describes one conversion between a cell and an application buffer.

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <variant>

// Shared message texts and SQLSTATEs of the conversions.
inline constexpr const char* OUT_OF_RANGE_MESSAGE_ = "Numeric value out of range.";
inline constexpr const char* OUT_OF_RANGE_CODE_ = "22003";
inline constexpr const char* DATA_TYPE_VIOLATION_MESSAGE_ = "Data conversion not supported.";
inline constexpr const char* DATA_TYPE_VIOLATION_CODE_ = "07006";
inline constexpr const char* INVALID_CHAR_MESSAGE_ = "Invalid character value for cast specification.";
inline constexpr const char* INVALID_CHAR_CODE_ = "22018";
inline constexpr const char* INTERVAL_FIELD_OVERFLOW_MESSAGE_ = "Interval field overflow.";
inline constexpr const char* INTERVAL_FIELD_OVERFLOW_CODE_ = "22015";
inline constexpr const char* INDICATOR_REQUIRED_MESSAGE_ =
    "Null value encountered but no indicator variable supplied for the bound column.";
inline constexpr const char* INDICATOR_REQUIRED_CODE_ = "22002";
inline constexpr const char* FRACTION_TRUNCATED_MESSAGE_ = "Fractional data truncated while performing conversion.";
inline constexpr const char* NUMERIC_FRACTION_TRUNCATED_MESSAGE_ = "Data converted with truncation of fractional digits.";
inline constexpr const char* FRACTION_TRUNCATED_CODE_ = "01S07";
inline constexpr const char* STRING_TRUNCATED_MESSAGE_ = "Output string data right truncation.";
inline constexpr const char* BINARY_TRUNCATED_MESSAGE_ = "Binary data, right truncated";
inline constexpr const char* TRUNCATED_CODE_ = "01004";
inline constexpr const char* INVALID_LENGTH_MESSAGE_ = "Invalid string or buffer length";
inline constexpr const char* INVALID_LENGTH_CODE_ = "HY090";

// The ODBC structures are exchanged with applications byte for byte.
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19, "SQL_NUMERIC_STRUCT must be 19 bytes");
static_assert(sizeof(DATE_STRUCT) == 6, "DATE_STRUCT must be 6 bytes");
static_assert(sizeof(TIME_STRUCT) == 6, "TIME_STRUCT must be 6 bytes");
static_assert(sizeof(TIMESTAMP_STRUCT) == 16, "TIMESTAMP_STRUCT must be 16 bytes");
static_assert(sizeof(SQLGUID) == 16, "SQLGUID must be 16 bytes");
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "SQL_INTERVAL_STRUCT must be 28 bytes");
static_assert(sizeof(long) == 8, "the 64-bit cells are held in long");

// Time of day with nanoseconds; the first three fields are laid out as a TIME_STRUCT.
struct TimeType {
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint32_t fraction = 0;
};

// An exact number held as its decimal text, parsed only on delivery.
struct NumericType {
  std::string text;
};

struct BooleanType {
  std::int8_t value = 0;
};

// A byte string: raw bytes when `decoded`, else the value as upper-case
// hexadecimal text without white space.
struct BinaryType {
  std::string bytes;
  bool decoded = false;
};

// Stands for the application's SQLWCHAR buffer as a conversion target. Its unit
// width (4 bytes UTF-32 or 2 bytes UTF-16) is the build's, known at run time.
struct WideCharTarget {};

template <typename T>
struct ColumnWrapper {
  T value{};
};

// The order of the alternatives is fixed: dispatch goes by index.
using ColumnValue =
    std::variant<ColumnWrapper<short>, ColumnWrapper<unsigned short>, ColumnWrapper<int>, ColumnWrapper<unsigned int>,
                 ColumnWrapper<float>, ColumnWrapper<double>, ColumnWrapper<unsigned char>, ColumnWrapper<signed char>,
                 ColumnWrapper<long>, ColumnWrapper<unsigned long>, ColumnWrapper<std::string>,
                 ColumnWrapper<TimeType>, ColumnWrapper<DATE_STRUCT>, ColumnWrapper<SQL_NUMERIC_STRUCT>,
                 ColumnWrapper<TIMESTAMP_STRUCT>, ColumnWrapper<NumericType>, ColumnWrapper<BooleanType>,
                 ColumnWrapper<BinaryType>, ColumnWrapper<SQLGUID>, ColumnWrapper<SQL_INTERVAL_STRUCT>>;

namespace column_index {
inline constexpr std::size_t kShort = 0, kUShort = 1, kInt = 2, kUInt = 3, kFloat = 4, kDouble = 5, kUChar = 6,
                             kSChar = 7, kLong = 8, kULong = 9, kText = 10, kTime = 11, kDate = 12, kNumericStruct = 13,
                             kTimestamp = 14, kNumericText = 15, kBoolean = 16, kBinary = 17, kGuid = 18,
                             kInterval = 19;
}  // namespace column_index

// A cell's scratch text: kept, not copied, when the cell is copied (a rowset's
// first row is saved by copy), as it holds nothing a copy needs.
struct ScratchText {
  std::string text;
  ScratchText() = default;
  ScratchText(const ScratchText&) noexcept {}
  ScratchText(ScratchText&&) noexcept = default;
  ScratchText& operator=(const ScratchText&) noexcept { return *this; }
  ScratchText& operator=(ScratchText&&) noexcept = default;
};

// One cell.
struct ColumnW {
  ColumnValue value;
  bool has_value = false;        // false: SQL NULL
  std::int32_t binary_text_form = 1;  // 0 kept hex, 1 spaced hex pairs, 2 backslash escapes, 3 WKT to WKB
  bool keep_fraction = true;
  bool keep_text = false;
  std::string text;
  bool text_present = false;  // `text` is delivered unchanged to character targets
  bool text_only = false;     // the source text did not parse; only `text` is meaningful
  ScratchText terminated;     // the cell's text for parsers that need a terminated string
};

struct WideReadCache;

// One conversion request and its outcome. A plain record copied by value.
// A fetch builds one per cell: the members are ordered by size and the flags
// packed so that the record stays within 80 bytes, which a compiler clears
// with a few vector stores instead of a slow string instruction.
struct ConversionContext {
  void* data = nullptr;
  std::int64_t buffer_length = 0;
  SQLLEN* length_indicator = nullptr;
  const char* warning_message = nullptr;
  const char* warning_state = nullptr;
  std::int64_t bytes_delivered = 0;
  WideReadCache* wide_read_cache = nullptr;
  std::uint64_t wide_cache_generation = 0;
  SQLSMALLINT c_type = 0;
  SQLSMALLINT sql_type = 0;
  std::int16_t precision = 38;
  std::int16_t scale = 0;
  std::int16_t seconds_precision = 6;
  std::int16_t fraction_digits = 3;
  std::uint16_t wide_cache_column = 0;
  bool keep_fraction : 1 = true;
  bool zoned_time_text : 1 = false;
  bool has_warning : 1 = false;
  bool checked_parse : 1 = false;
  bool interval_precision_set : 1 = false;
  bool same_column : 1 = false;
  bool data_complete : 1 = false;
  bool piecewise : 1 = false;
  bool put_data : 1 = false;
};
static_assert(sizeof(ConversionContext) <= 80, "ConversionContext is built per cell; keep it small");

// Records a warning in the context: the statement posts it and returns
// SQL_SUCCESS_WITH_INFO.
inline SQLRETURN SetWarning(ConversionContext& context, const char* state, const char* message) {
  context.has_warning = true;
  context.warning_state = state;
  context.warning_message = message;
  return SQL_SUCCESS_WITH_INFO;
}

inline SQLRETURN WarningStatus(const ConversionContext& context) {
  return context.has_warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Gives the cell the alternative suited to an SQL or C type code, reset to its
// zero value. Unknown codes give the text alternative. Only `value` changes.
void BuildDataColumn(ColumnW& column, SQLSMALLINT type_code, bool numeric_as_struct);

// The SQL_C_BIT rule shared by every conversion to SQL_C_BIT: only 0 and 1 pass,
// and a negative source whose fraction was dropped is out of range.
void CheckBooleanAndThrow(std::int8_t value, ConversionContext& context, bool source_negative);
