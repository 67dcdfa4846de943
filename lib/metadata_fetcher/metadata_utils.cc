/*
 * Maps SQL and C type codes to sizes, names and descriptor values, fills type-information cells,
 * and interprets the arguments of catalog calls. Many type functions first normalise the code with
 * Odbc3Type, while the cell setters sort it into a class with ClassOf and write a value or null.
 * Catalog arguments become MetadataParameters, either as identifiers or as patterns, and that
 * choice decides how they are later compared. Patterns are turned into regular expressions or
 * matched directly by like_matcher, with a backslash as the escape character. The functions keep
 * no changing state, but they differ on unknown types: some throw, others answer 0 or a fallback
 * name.
 */
#include "metadata_fetcher/metadata_utils.h"

#include <sqlext.h>

#include <limits>
#include <stdexcept>
#include <string_view>

#include "conversion/column.h"
#include "conversion/delivery.h"
#include "metadata_fetcher/catalog_service.h"
#include "logger.h"
#include "query/syntax/ascii_case.h"
#include "shared_constants.h"
#include "sql_exception.h"

// SetMinimumScale uses MIN_INT_SCALE for decimals as well as integers, so changing it affects
// both.
const int MIN_INT_SCALE = 0;
const int MAX_INT_SCALE = 0;
const int MAX_DECIMAL_PRECISION_SCALE = 38;

namespace {

// ODBC 2 date/time codes answer exactly like their ODBC 3 forms.
std::int16_t Odbc3Type(std::int16_t t) {
  // Switches over this result list only the SQL_TYPE_ forms. ClassOf and ZonedTemporalTextWidth do
  // not call it and therefore name both timestamp codes themselves.
  switch (t) {
    case SQL_DATE: return SQL_TYPE_DATE;
    case SQL_TIME: return SQL_TYPE_TIME;
    case SQL_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return t;
  }
}

// Narrower than IsCharacterSqlType: SQL_LONGVARCHAR and SQL_WLONGVARCHAR are not included, and in
// the size functions below they reach the default case and throw. The two tests are not
// interchangeable.
bool IsCharacterType(std::int16_t t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR;
}

// substr cuts at the end of a shorter text instead of failing, so a text shorter than the prefix
// simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }


// A decimal's sign and point beside its digits; a precision reported as
// unbounded (2147483647) stays at the largest width instead of wrapping.
int WithSignAndPoint(int precision) {
  // The comparison comes before the addition because signed overflow is undefined. A precision of
  // 38 gives 40, 2147483645 gives exactly 2147483647, and anything higher stays there.
  return precision > std::numeric_limits<int>::max() - 2 ? std::numeric_limits<int>::max() : precision + 2;
}

// Being noreturn lets it end the default case of a switch in a function that must return a value.
[[noreturn]] void ThrowUnknownDataType(const std::string& type_text) {
  throw std::runtime_error("Unknown data type: " + type_text);
}

}  // namespace

// Recognises a complex type by one of three signs in its text, compared with case. The size
// functions then use the separate complex length instead of the precision.
bool IsComplexType(const std::string& type_text) {
  // These names count only as the whole text or directly before an opening parenthesis, so a
  // longer word that merely begins with one of them is not taken for it.
  for (const std::string* name : {&OMBREL_TYPES::UNION, &OMBREL_TYPES::LIST, &OMBREL_TYPES::TUPLE}) {
    if (type_text == *name || StartsWith(type_text, *name + "(")) return true;
  }
  // These names count anywhere in the text, so a type that contains one of them in a nested
  // position is complex too.
  for (const std::string* name : {&OMBREL_TYPES::ARRAY, &OMBREL_TYPES::STRUCT, &OMBREL_TYPES::MAP, &OMBREL_TYPES::ROW}) {
    if (type_text.find(*name) != std::string::npos) return true;
  }
  std::string_view trimmed = ombrel::query::syntax::TrimAscii(type_text);
  // Catches the bracket spelling, such as INTEGER[] or INTEGER[3], also with blanks around it. The
  // closing bracket must come last and an opening one must exist.
  return !trimmed.empty() && trimmed.back() == ']' && trimmed.find('[') != std::string_view::npos;
}

// The complex test has to come first: a varchar followed by brackets also starts with the varchar
// name and would otherwise be measured as plain text. A text that is neither complex nor one of
// the character types throws.
int GetMaxCharacterLength(const std::string& type_text, int string_length, int complex_length) {
  if (IsComplexType(type_text)) return complex_length;
  if (StartsWith(type_text, OMBREL_TYPES::STRING)) return string_length;
  bool is_varchar = StartsWith(type_text, OMBREL_TYPES::VARCHAR);
  if (!is_varchar && !StartsWith(type_text, OMBREL_TYPES::CHAR)) {
    throw std::runtime_error("Not a character type: " + type_text);
  }
  size_t open = type_text.find('(');
  size_t close = open == std::string::npos ? std::string::npos : type_text.find(')', open);
  // Without a complete pair of parentheses the type has no declared length and gets the default
  // for its kind.
  if (open == std::string::npos || close == std::string::npos) return is_varchar ? 65535 : 255;
  // For varchar(20) the parenthesis is at 7 and its partner at 10, so the two characters from 8 on
  // give 20. std::stoi throws if the text does not begin with a number or the number does not fit
  // an int.
  return std::stoi(type_text.substr(open + 1, close - open - 1));
}

// Zero means "not a zoned type", which lets callers test and use the width in one if. The first
// two texts count under any SQL type, the third only when the column is reported as a timestamp.
// The type text must match exactly.
int ZonedTemporalTextWidth(std::int16_t sql_type, const std::string& type_text) {
  if (type_text == OMBREL_TYPES::TIME_WITH_TZ) return 27;
  if (type_text == OMBREL_TYPES::TIMESTAMP_WITH_TZ) return 67;
  if (type_text == OMBREL_TYPES::TIMESTAMP_TZ && (sql_type == SQL_TIMESTAMP || sql_type == SQL_TYPE_TIMESTAMP)) {
    return 67;
  }
  return 0;
}

// Which argument answers depends on the type: p for plain text, decimals and SQL_BINARY, c for
// complex types reported as text, b for SQL_VARBINARY. The other types have a fixed size and
// ignore all three. The zoned test runs first so that a zoned value reported as text gets its own
// width and not p.
int GetColumnSize(std::int16_t sql_type, const std::string& type_text, int p, int /*scale*/, int c, int b) {
  if (int zoned = ZonedTemporalTextWidth(sql_type, type_text)) return zoned;
  if (IsCharacterType(sql_type)) return IsComplexType(type_text) ? c : p;
  switch (Odbc3Type(sql_type)) {
    case SQL_DECIMAL: return p;
    case SQL_INTEGER: return 10;
    case SQL_SMALLINT: return 5;
    case SQL_FLOAT: return 53;
    case SQL_REAL: return 24;
    case SQL_DOUBLE: return 53;
    case SQL_TYPE_DATE: return 10;
    case SQL_TYPE_TIME: return 21;
    case SQL_TYPE_TIMESTAMP: return 32;
    case SQL_BINARY: return p;
    case SQL_VARBINARY: return b;
    case SQL_BIGINT: return 19;
    case SQL_TINYINT: return 3;
    case SQL_BIT: return 1;
    case SQL_INTERVAL_YEAR_TO_MONTH: return 13;
    case SQL_INTERVAL_DAY_TO_SECOND: return 23;
    default: ThrowUnknownDataType(type_text);
  }
}

// Follows GetColumnSize, but counts printed characters. Integers gain one for the sign, so
// SQL_BIGINT goes from 19 to 20, and decimals gain a sign and a point.
int GetDisplaySize(std::int16_t sql_type, const std::string& type_text, int p, int /*scale*/, int c, int b) {
  if (int zoned = ZonedTemporalTextWidth(sql_type, type_text)) return zoned;
  if (IsCharacterType(sql_type)) return IsComplexType(type_text) ? c : p;
  switch (Odbc3Type(sql_type)) {
    case SQL_DECIMAL: return WithSignAndPoint(p);
    case SQL_INTEGER: return 11;
    case SQL_SMALLINT: return 6;
    case SQL_FLOAT: return 24;
    case SQL_REAL: return 14;
    case SQL_DOUBLE: return 24;
    case SQL_TYPE_DATE: return 10;
    case SQL_TYPE_TIME: return 21;
    case SQL_TYPE_TIMESTAMP: return 32;
    case SQL_BINARY: return p;
    // Each byte prints as two hexadecimal digits, so 16 bytes need 32 characters.
    case SQL_VARBINARY: return 2 * b;
    case SQL_BIGINT: return 20;
    case SQL_TINYINT: return 4;
    case SQL_BIT: return 1;
    case SQL_INTERVAL_YEAR_TO_MONTH: return 13;
    case SQL_INTERVAL_DAY_TO_SECOND: return 23;
    default: ThrowUnknownDataType(type_text);
  }
}

// Counts bytes of the transferred value. Unlike the two functions above, the zoned width applies
// only inside the character branch: a zoned timestamp reported as SQL_TYPE_TIMESTAMP travels as a
// 16 byte structure, whatever its text width.
int GetBufferLength(std::int16_t sql_type, const std::string& type_text, int p, int /*scale*/, int c, int b) {
  if (IsCharacterType(sql_type)) {
    if (int zoned = ZonedTemporalTextWidth(sql_type, type_text)) return zoned;
    return IsComplexType(type_text) ? c : p;
  }
  switch (Odbc3Type(sql_type)) {
    // Decimals are transferred as text, so they need room for the sign and the point: precision 10
    // gives 12.
    case SQL_DECIMAL: return WithSignAndPoint(p);
    case SQL_INTEGER: return 4;
    case SQL_SMALLINT: return 2;
    case SQL_FLOAT: return 8;
    case SQL_REAL: return 4;
    case SQL_DOUBLE: return 8;
    case SQL_TYPE_DATE: return 6;
    case SQL_TYPE_TIME: return 6;
    case SQL_TYPE_TIMESTAMP: return 16;
    case SQL_BINARY: return p;
    case SQL_VARBINARY: return b;
    case SQL_BIGINT: return 8;
    case SQL_TINYINT: return 1;
    case SQL_BIT: return 1;
    case SQL_GUID: return 36;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_SECOND: return 28;
    default: throw std::runtime_error("Unknown data type:" + type_text);
  }
}

// Gives the limit of the type, not the size of one column, so a decimal answers 38 whatever its
// precision. For text the limit is read from the type text by GetMaxCharacterLength, which can
// throw.
int GetMaximumTypeSize(std::int16_t sql_type, const std::string& type_text, int s, int c, int b) {
  if (IsCharacterType(sql_type)) return GetMaxCharacterLength(type_text, s, c);
  switch (Odbc3Type(sql_type)) {
    case SQL_DECIMAL: return 38;
    case SQL_INTEGER: return 10;
    case SQL_SMALLINT: return 5;
    case SQL_FLOAT: return 53;
    case SQL_REAL: return 24;
    case SQL_DOUBLE: return 53;
    case SQL_TYPE_DATE: return 10;
    case SQL_TYPE_TIMESTAMP: return 32;
    case SQL_BINARY:
    case SQL_VARBINARY: return b;
    case SQL_BIGINT: return 19;
    case SQL_TINYINT: return 3;
    case SQL_BIT: return 1;
    case SQL_INTERVAL_YEAR_TO_MONTH: return 13;
    case SQL_INTERVAL_DAY_TO_SECOND: return 23;
    default: ThrowUnknownDataType(type_text);
  }
}

// Approximate types answer in bits, integers in decimal digits. Types without a case, among them
// decimals, text and date/time types, throw, so callers must sort those out first.
int GetIntegralPrecision(std::int16_t sql_type) {
  switch (sql_type) {
    case SQL_INTEGER: return 10;
    case SQL_SMALLINT: return 5;
    case SQL_FLOAT: return 53;
    case SQL_REAL: return 24;
    case SQL_DOUBLE: return 53;
    case SQL_BINARY:
    case SQL_VARBINARY: return 0;
    case SQL_BIGINT: return 19;
    case SQL_TINYINT: return 3;
    case SQL_BIT: return 1;
    default:
      OMBREL_LOG_TRACE("Unknown sql data type:", static_cast<int>(sql_type));
      throw std::runtime_error("Unknown data type!");
  }
}

// Text and binary types have no precision and answer 0. Other values are capped because a plain
// cast to 16 bits would wrap: 40000 would turn into -25536, here it becomes 32767.
std::int16_t GetColumnPrecision(std::int16_t sql_type, int value) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return 0;
    default: return static_cast<std::int16_t>(value < 32767 ? value : 32767);
  }
}

// Does not throw: a type without a case, such as an interval, is logged and named UNKNOWN. The
// result refers to a shared constant, so no string is copied here.
const std::string& GetSqlTypeName(std::int16_t sql_type) {
  switch (Odbc3Type(sql_type)) {
    case SQL_CHAR: return SQL_TYPES::CHAR;
    case SQL_VARCHAR: return SQL_TYPES::VARCHAR;
    case SQL_LONGVARCHAR: return SQL_TYPES::LONGVARCHAR;
    case SQL_WCHAR: return SQL_TYPES::WCHAR;
    case SQL_WVARCHAR: return SQL_TYPES::WVARCHAR;
    case SQL_WLONGVARCHAR: return SQL_TYPES::WLONGVARCHAR;
    case SQL_NUMERIC: return SQL_TYPES::NUMERIC;
    case SQL_DECIMAL: return SQL_TYPES::DECIMAL;
    case SQL_INTEGER: return SQL_TYPES::INTEGER;
    case SQL_SMALLINT: return SQL_TYPES::SMALLINT;
    case SQL_FLOAT: return SQL_TYPES::FLOAT;
    case SQL_REAL: return SQL_TYPES::REAL;
    case SQL_DOUBLE: return SQL_TYPES::DOUBLE;
    case SQL_TYPE_DATE: return SQL_TYPES::DATE;
    case SQL_TYPE_TIME: return SQL_TYPES::TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_TYPES::TIMESTAMP;
    case SQL_BINARY: return SQL_TYPES::BINARY;
    case SQL_VARBINARY: return SQL_TYPES::VARBINARY;
    case SQL_BIGINT: return SQL_TYPES::BIGINT;
    case SQL_TINYINT: return SQL_TYPES::TINYINT;
    case SQL_BIT: return SQL_TYPES::BIT;
    case SQL_GUID: return SQL_TYPES::GUID;
    default:
      OMBREL_LOG_TRACE("Unknown type:", static_cast<int>(sql_type));
      return SQL_TYPES::UNKNOWN;
  }
}

// Chooses the C type that stands in for SQL_C_DEFAULT. Wide text stays wide, and a type without a
// case throws, since no buffer layout could be assumed for it.
std::int16_t GetDefaultCTypeFromSqlType(std::int16_t sql_type) {
  switch (Odbc3Type(sql_type)) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    // A decimal's default is its text: applications size a SQL_C_DEFAULT
    // buffer for that, so a 19-byte numeric structure would be read from or
    // written past it, and a structure of scale 0 would drop the fraction.
    case SQL_NUMERIC:
    case SQL_DECIMAL: return SQL_C_CHAR;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_SMALLINT: return SQL_C_SHORT;
    // SQL_FLOAT is double precision in ODBC, so it maps to the same C type as SQL_DOUBLE; SQL_REAL
    // is the single precision one.
    case SQL_FLOAT: return SQL_C_DOUBLE;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY: return SQL_C_BINARY;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_GUID: return SQL_C_GUID;
    // ODBC gives the interval C types the same codes as the SQL types, so the code can be returned
    // unchanged.
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_SECOND: return sql_type;
    default:
      OMBREL_LOG_TRACE("Unknown sql data type:", static_cast<int>(sql_type));
      throw std::runtime_error("Unknown sql data type!");
  }
}

// Zero means that the type is not a date, time or timestamp. Both the ODBC 2 and the ODBC 3 codes
// are understood.
std::int16_t GetDateTimeSubCode(std::int16_t sql_type) {
  switch (Odbc3Type(sql_type)) {
    case SQL_TYPE_DATE: return SQL_CODE_DATE;
    case SQL_TYPE_TIME: return SQL_CODE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_CODE_TIMESTAMP;
    default: return 0;
  }
}

// SQL_FLOAT and SQL_DOUBLE answer in decimal digits here, 15, while GetSqlTypeDescPrecision gives
// 53 bits for them. Types without a case, SQL_VARCHAR among them, answer 0 instead of throwing.
std::int16_t GetSqlTypeDescLength(std::int16_t sql_type) {
  switch (Odbc3Type(sql_type)) {
    case SQL_CHAR: return 1;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return 38;
    case SQL_INTEGER: return 10;
    case SQL_SMALLINT: return 5;
    case SQL_FLOAT: return 15;
    case SQL_REAL: return 7;
    case SQL_DOUBLE: return 15;
    case SQL_TYPE_DATE: return 10;
    case SQL_TYPE_TIMESTAMP: return 32;
    case SQL_BIGINT: return 19;
    case SQL_TINYINT: return 3;
    case SQL_BIT: return 1;
    default: return 0;
  }
}

// The unit depends on the type: decimal digits for decimals, bits for SQL_FLOAT and SQL_DOUBLE,
// and digits of fractional seconds for timestamps.
std::int16_t GetSqlTypeDescPrecision(std::int16_t sql_type) {
  switch (Odbc3Type(sql_type)) {
    case SQL_CHAR: return 1;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return 38;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 53;
    case SQL_TYPE_TIMESTAMP: return 6;
    default: return 0;
  }
}

std::int16_t GetSqlTypeDescScale(std::int16_t /*sql_type*/) { return 0; }

// The 40 for decimals is text again: 38 digits, a sign and a point. The other values are the sizes
// of the fixed C representations, and types without a fixed size answer 0.
int GetSqlTypeOctetLength(std::int16_t sql_type) {
  switch (Odbc3Type(sql_type)) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: return 40;
    case SQL_INTEGER: return 4;
    case SQL_SMALLINT: return 2;
    case SQL_FLOAT: return 8;
    case SQL_REAL: return 4;
    case SQL_DOUBLE: return 8;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: return 6;
    case SQL_TYPE_TIMESTAMP: return 16;
    case SQL_BIGINT: return 8;
    case SQL_TINYINT:
    case SQL_BIT: return 1;
    default: return 0;
  }
}

// Takes C type codes, not SQL ones. Zero covers every C type without a case, so an unknown code
// passes without an error.
std::int16_t GetCtypeDescLengthDefault(std::int16_t c_type) {
  switch (c_type) {
    case SQL_C_CHAR: return 1;
    case SQL_C_NUMERIC: return 38;
    case SQL_C_FLOAT: return 24;
    case SQL_C_DOUBLE: return 53;
    default: return 0;
  }
}

std::int16_t GetCtypeDescPrecision(std::int16_t c_type) {
  switch (c_type) {
    case SQL_C_CHAR: return 1;
    case SQL_C_NUMERIC: return 38;
    case SQL_C_FLOAT: return 24;
    case SQL_C_DOUBLE: return 53;
    // For these types precision counts digits of fractional seconds, which is why only timestamps
    // and intervals that end in seconds appear here.
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_INTERVAL_SECOND:
    case SQL_C_INTERVAL_DAY_TO_SECOND:
    case SQL_C_INTERVAL_HOUR_TO_SECOND:
    case SQL_C_INTERVAL_MINUTE_TO_SECOND: return 6;
    default: return 0;
  }
}

// The length given by the caller counts only for text, binary and SQL_C_DEFAULT. The C types with
// a fixed size ignore it, so a wrong length does no harm there.
std::int64_t GetBufferLenghtForCType(std::int16_t c_type, std::int64_t length) {
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_C_DEFAULT: return length;
    case SQL_C_NUMERIC: return 19;
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT: return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return 16;
    case SQL_C_GUID: return 36;
    case -3: return 32767;
    default:
      // The thirteen interval C codes follow one another without a gap, so a range test covers
      // them all; they share one structure.
      if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND) return 28;
      OMBREL_LOG_TRACE("Unknown sql data type:", static_cast<int>(c_type));
      throw std::runtime_error("Unknown data type!");
  }
}

namespace {

// The row classes of the type-information attribute cells.
enum class InfoClass { Character, VarBinary, Exact, Integer, Approximate, Timestamp, Other };

// Date, time, bit, SQL_BINARY and anything unknown fall into Other, for which the numeric
// attribute setters below write null.
InfoClass ClassOf(std::int16_t t) {
  switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return InfoClass::Character;
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return InfoClass::VarBinary;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return InfoClass::Exact;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: return InfoClass::Integer;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return InfoClass::Approximate;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: return InfoClass::Timestamp;
    default: return InfoClass::Other;
  }
}

// Only the flag changes. A value already in the cell stays there, so readers must look at
// has_value first.
void SetNull(ColumnW& cell) { cell.has_value = false; }

// T follows from the argument, so the caller's expression decides the type that is stored: a
// literal 0 goes in as int, the result of GetDateTimeSubCode as a 16 bit integer.
template <typename T>
void SetValue(ColumnW& cell, const T& value) {
  AssignDataDirectly(cell, value);
}

// An empty text stands for "no such attribute".
void SetTextOrNull(ColumnW& cell, const std::string& text) {
  if (text.empty()) {
    SetNull(cell);
  } else {
    SetValue(cell, text);
  }
}

}  // namespace

// Resting on ClassOf keeps the quotes in the descriptor in step with those written by
// SetLiteralPrefix.
bool IsCharacterSqlType(std::int16_t sql_type) { return ClassOf(sql_type) == InfoClass::Character; }

// Wide and non-character types come back unchanged, so it can be applied to any type and more than
// once.
std::int16_t WideCharacterSqlType(std::int16_t sql_type) {
  switch (sql_type) {
    case SQL_CHAR: return SQL_WCHAR;
    case SQL_VARCHAR: return SQL_WVARCHAR;
    case SQL_LONGVARCHAR: return SQL_WLONGVARCHAR;
    default: return sql_type;
  }
}

// The default goes through SetTextOrNull too, so a type without a prefix shows null and not an
// empty text. The cases must stay the same as in SetLiteralSuffix, or a literal would open and
// close differently.
void SetLiteralPrefix(ColumnW& cell, std::int16_t sql_type) {
  switch (ClassOf(sql_type)) {
    case InfoClass::Character: return SetTextOrNull(cell, LITERAL_CHAR_PREFIX);
    case InfoClass::VarBinary: return SetTextOrNull(cell, LITERAL_VARBINARY_PREFIX);
    default: return SetTextOrNull(cell, EMPTY_PREFIX);
  }
}

void SetLiteralSuffix(ColumnW& cell, std::int16_t sql_type) {
  switch (ClassOf(sql_type)) {
    case InfoClass::Character: return SetTextOrNull(cell, LITERAL_CHAR_SUFFIX);
    case InfoClass::VarBinary: return SetTextOrNull(cell, LITERAL_VARBINARY_SUFFIX);
    default: return SetTextOrNull(cell, EMPTY_SUFFIX);
  }
}

void SetCreateParams(ColumnW& cell, std::int16_t sql_type) {
  const InfoClass c = ClassOf(sql_type);
  if (c == InfoClass::Character || c == InfoClass::VarBinary) return SetValue(cell, CREATE_CHAR_PARAMS);
  SetNull(cell);
}

// Zero says that the numeric type is signed; null says that the question does not apply, as for
// text and dates.
void SetUnsignedAttribute(ColumnW& cell, std::int16_t sql_type) {
  const InfoClass c = ClassOf(sql_type);
  if (c == InfoClass::Exact || c == InfoClass::Integer || c == InfoClass::Approximate) return SetValue(cell, 0);
  SetNull(cell);
}

// For timestamps the minimum and the maximum are both the scale passed in, so with 6 the range is
// 6 to 6. Decimals range from 0 to 38 and integers stay at 0.
void SetMinimumScale(ColumnW& cell, std::int16_t sql_type, int scale) {
  switch (ClassOf(sql_type)) {
    case InfoClass::Exact:
    case InfoClass::Integer: return SetValue(cell, MIN_INT_SCALE);
    case InfoClass::Timestamp: return SetValue(cell, scale);
    default: return SetNull(cell);
  }
}

void SetMaximumScale(ColumnW& cell, std::int16_t sql_type, int scale) {
  switch (ClassOf(sql_type)) {
    case InfoClass::Exact: return SetValue(cell, MAX_DECIMAL_PRECISION_SCALE);
    case InfoClass::Integer: return SetValue(cell, MAX_INT_SCALE);
    case InfoClass::Timestamp: return SetValue(cell, scale);
    default: return SetNull(cell);
  }
}

// Uses the same radix values as SetupCatalogMetadataColumn, but a non-numeric type gives null here
// where the descriptor holds 0.
void SetNumPrecRadix(ColumnW& cell, std::int16_t sql_type) {
  switch (ClassOf(sql_type)) {
    case InfoClass::Exact:
    case InfoClass::Integer: return SetValue(cell, 10);
    case InfoClass::Approximate: return SetValue(cell, 2);
    default: return SetNull(cell);
  }
}

// sql_data_type is the verbose type and decides whether there is a subcode at all; the subcode
// itself comes from the concise sql_type. SQL_TYPE_TIME with SQL_DATETIME gives SQL_CODE_TIME.
void SetDateTimeSub(ColumnW& cell, std::int16_t sql_type, std::int16_t sql_data_type) {
  if (sql_data_type != SQL_DATETIME) return SetNull(cell);
  SetValue(cell, GetDateTimeSubCode(sql_type));
}

// ---- Catalog arguments and search patterns ----

namespace {

bool IsTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The backslash is in the set, percent and underscore are not: they mean nothing special in a
// regular expression.
const std::string& RegexSpecial() {
  static const std::string kRegexSpecial = "<([{\\^-=$!|]})?*+.>";
  return kRegexSpecial;
}

void AppendRegexLiteral(std::string& out, char c) {
  if (RegexSpecial().find(c) != std::string::npos) out.push_back('\\');
  out.push_back(c);
}

}  // namespace

// A non-zero metadata_id makes the arguments identifiers: quotes and trailing blanks are removed,
// and table_pattern is not set. Otherwise they are kept exactly as given, escapes included,
// because blanks and backslashes belong to a pattern.
MetadataParameters GetCatalogParameters(const std::string& catalog, const std::string& schema,
                                        const std::string& table, const std::string& column,
                                        std::string table_types, int metadata_id) {
  OMBREL_LOG_DEBUG("Building catalog parameters - catalog:", catalog, ", schema:", schema, ", table:", table,
                   ", column:", column, ", type:", table_types, ", metadata_id:", metadata_id);
  MetadataParameters parameters;
  if (metadata_id != 0) {
    OMBREL_LOG_TRACE("Using identifier matching mode");
    parameters.catalog = ConvertOdbcCatalogParamToIdentifier(catalog);
    parameters.schema = ConvertOdbcCatalogParamToIdentifier(schema);
    parameters.table = ConvertOdbcCatalogParamToIdentifier(table);
    parameters.column = ConvertOdbcCatalogParamToIdentifier(column);
    parameters.metadata_id = true;
  } else {
    OMBREL_LOG_TRACE("Using ODBC pattern matching mode");
    parameters.catalog = catalog;
    parameters.schema = schema;
    parameters.table = table;
    parameters.column = column;
    parameters.table_pattern = table;
  }
  // The move comes last because the log line at the top still reads table_types.
  parameters.table_types = std::move(table_types);
  OMBREL_LOG_TRACE("Catalog parameters built successfully");
  return parameters;
}

// A quoted argument yields what stands between the first two quotes, blanks included, and anything
// outside them is dropped. Without a complete pair only trailing blanks go: a leading blank stays,
// and so does a single quote mark. The case of the letters is kept.
std::string ConvertOdbcCatalogParamToIdentifier(const std::string& argument) {
  const std::size_t open = argument.find('"');
  if (open != std::string::npos) {
    const std::size_t close = argument.find('"', open + 1);
    if (close != std::string::npos) return argument.substr(open + 1, close - open - 1);
  }
  std::size_t end = argument.size();
  while (end > 0 && IsTrailingBlank(argument[end - 1])) --end;
  return argument.substr(0, end);
}

// Builds a regular expression in which everything but the two wildcards is literal: my\_t% becomes
// my_t.* and a.b_ becomes a\.b. with a free last character. An empty pattern and one longer than
// 256 characters both give an empty string, so callers must treat that result as "no expression".
std::string ConvertOdbcPatternToOmbrelExpression(const std::string& pattern) {
  if (pattern.empty() || pattern.size() > 256) return std::string();
  std::string out;
  // Each input character adds at most two to the output, so the string never has to grow.
  out.reserve(pattern.size() * 2);
  bool escaped = false;
  for (const char c : pattern) {
    if (escaped) {
      // An escape covers exactly the next character, which stands for itself.
      if (c == '%' || c == '_') {
        out.push_back(c);
      } else {
        // An escaped backslash also ends up here and comes out doubled, which the regular
        // expression reads as one literal backslash.
        AppendRegexLiteral(out, c);
      }
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '%') {
      out += ".*";
    } else if (c == '_') {
      out.push_back('.');
    } else {
      AppendRegexLiteral(out, c);
    }
  }
  // A last backslash is a literal backslash, as the matcher reads it.
  if (escaped) out += "\\\\";
  return out;
}

// Replaces only the wildcards and copies every other character unchanged, so unlike the function
// above it adds no escapes of its own. a\_b% becomes a_b.*.
std::string ConvertOdbcPatternToECMAScript(const std::string& pattern) {
  std::string out;
  out.reserve(pattern.size());
  std::size_t backslashes = 0;
  for (const char c : pattern) {
    if (c == '_' || c == '%') {
      // An odd run of backslashes means that the last one escapes the wildcard, so it is removed
      // and the wildcard stays literal. In an even run the backslashes pair up among themselves,
      // and the wildcard after them is a real one.
      if (backslashes % 2 == 1) {
        out.pop_back();
        out.push_back(c);
      } else {
        out += c == '_' ? "." : ".*";
      }
      backslashes = 0;
    } else {
      out.push_back(c);
      backslashes = c == '\\' ? backslashes + 1 : 0;
    }
  }
  return out;
}

// Turns a comma separated list into alternatives: 'TABLE', 'VIEW' becomes TABLE|VIEW. A lone
// percent sign becomes .* and an empty list gives an empty string. Wildcards inside longer lists
// are not converted.
std::string ConvertOdbcArgumentListToECMAScriptPattern(const std::string& list) {
  if (list == "%") return ConvertOdbcPatternToECMAScript(list);
  std::vector<std::string> items;
  std::size_t start = 0;
  // A comma at the very end leaves start at the size of the list and adds no item, while two
  // commas in a row do give an empty one.
  while (start < list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::size_t end = comma == std::string::npos ? list.size() : comma;
    items.push_back(list.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string& item = items[i];
    // Blanks are trimmed before the quotes are removed, so blanks inside the quotes survive. An
    // item of blanks alone becomes empty.
    const std::size_t first = item.find_first_not_of(' ');
    const std::size_t last = item.find_last_not_of(' ');
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    std::string unquoted;
    for (const char c : item) {
      if (c != '\'') unquoted.push_back(c);
    }
    if (i != 0) out.push_back('|');
    out += unquoted;
  }
  return out;
}

// Tells whether a request may span several catalogs. The order matters: single catalog mode
// overrules everything, an empty name means all catalogs, and an identifier cannot hold wildcards.
// As a pattern, sales% gives true and sales\_eu gives false.
bool IsCatalogEnumerationRequest(const MetadataParameters& parameters, bool use_single_catalog_and_schema) {
  if (use_single_catalog_and_schema) return false;
  if (parameters.catalog.empty()) return true;
  if (parameters.metadata_id) return false;
  return like_matcher::ContainsUnescapedWildcard(parameters.catalog);
}

// Returns false only when an already known catalog answers the request. An empty known_catalogs
// therefore gives true in every mode. In single catalog mode the name comes from
// configured_catalog and the request's own catalog is ignored.
bool CatalogRequestDependsOnDrevoSubCatalogs(const MetadataParameters& parameters,
                                             bool use_single_catalog_and_schema,
                                             const std::string& configured_catalog,
                                             const std::vector<OmbrelCatalogInfo>& known_catalogs) {
  if (use_single_catalog_and_schema) {
    for (const OmbrelCatalogInfo& known : known_catalogs) {
      if (ombrel::query::syntax::AsciiIEquals(known.name, configured_catalog)) return false;
    }
    return true;
  }
  if (parameters.catalog.empty()) return true;
  // This has to precede the search: a wildcard may match one known catalog and still cover others,
  // so a hit in the list would prove nothing.
  if (!parameters.metadata_id && like_matcher::ContainsUnescapedWildcard(parameters.catalog)) return true;
  for (const OmbrelCatalogInfo& known : known_catalogs) {
    // Identifiers compare without regard to ASCII case, patterns with it. A pattern that gets this
    // far has no active wildcard, so matching amounts to comparing the text with its escapes
    // removed: my\_cat finds my_cat.
    const bool found = parameters.metadata_id
                           ? ombrel::query::syntax::AsciiIEquals(known.name, parameters.catalog)
                           : like_matcher::MatchOdbcPattern(known.name, parameters.catalog, true);
    if (found) return false;
  }
  return true;
}

namespace like_matcher {

// Walks both texts once and, on a mismatch, goes back to the latest percent sign and lets it cover
// one more character. For abcbd against a%bd the sign first covers nothing, fails at c, then grows
// to bc, and bd matches the rest. An empty pattern matches any value.
bool MatchOdbcPattern(std::string_view value, std::string_view pattern, bool case_sensitive) {
  if (pattern.empty()) return true;
  const auto same = [case_sensitive](char a, char b) {
    return case_sensitive ? a == b : ombrel::query::syntax::AsciiIEquals(a, b);
  };
  std::size_t v = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_value = 0;
  while (v < value.size()) {
    // A backslash with nothing after it does not enter this branch and is compared as an ordinary
    // character. If the escaped character differs, control drops to the retry below.
    if (p < pattern.size() && pattern[p] == '\\' && p + 1 < pattern.size()) {
      if (same(value[v], pattern[p + 1])) {
        ++v;
        p += 2;
        continue;
      }
    } else if (p < pattern.size() && pattern[p] == '%') {
      star = p;
      star_value = v;
      ++p;
      continue;
    } else if (p < pattern.size() && pattern[p] == '_') {
      ++v;
      ++p;
      continue;
    } else if (p < pattern.size() && same(value[v], pattern[p])) {
      ++v;
      ++p;
      continue;
    }
    // Retrying only the latest percent sign is enough, since an earlier one could gain nothing
    // that this one cannot cover. star_value grows with each retry, so the loop ends.
    if (star == std::string_view::npos) return false;
    v = ++star_value;
    p = star + 1;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // The value is used up here, and leftover percent signs have matched nothing. Any other
  // remainder means failure: ab does not match ab_.
  return p == pattern.size();
}

// Removes one level of escapes: my\_t becomes my_t and a double backslash becomes one. A backslash
// at the very end is kept, in line with MatchOdbcPattern.
std::string Unescape(const std::string& pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    out.push_back(pattern[i]);
  }
  return out;
}

// Skipping the character after each backslash makes \% inactive, while in \\% the pair is used up
// first and the percent sign counts. A backslash at the end just finishes the loop.
bool ContainsUnescapedWildcard(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '%' || text[i] == '_') {
      return true;
    }
  }
  return false;
}

}  // namespace like_matcher

// Null is an error only when the arguments are identifiers; otherwise the function returns before
// looking at them. It takes raw pointers because null and empty text could no longer be told apart
// once copied into strings.
void ValidateCatalogIdentifiers(std::uint64_t metadata_id, std::initializer_list<const void*> identifiers) {
  if (metadata_id == 0) return;
  for (const void* identifier : identifiers) {
    if (identifier == nullptr) OMBREL_THROW("Invalid use of null pointer", "HY009", SQL_ERROR);
  }
}
