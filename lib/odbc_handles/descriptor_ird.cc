// Filling the implementation row descriptor from a result's column descriptions.

#include <sqlext.h>

#include <limits>

#include "connection_settings.h"
#include "engine/engine_profile.h"
#include "logger.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_handles/descriptor.h"
#include "query/syntax/ascii_case.h"
#include "query/syntax/type_vocabulary.h"
#include "shared_constants.h"

namespace {

// Doubles as the marker for text with no declared limit: it is compared with the column's
// precision and assigned to the size candidate, so both uses must keep the same value.
constexpr std::int32_t kUnbounded = std::numeric_limits<std::int32_t>::max();

bool IsCharacterType(int t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}

// Accepts the ODBC 2 and ODBC 3 codes alike. Dates are left out because they carry no
// fractional-second digits, which is what the callers adjust.
bool IsTimeOrTimestamp(int t) {
  return t == SQL_TIME || t == SQL_TIMESTAMP || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
}

bool IsIntegerType(int t) { return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT; }

bool IsNumericType(int t) {
  return t == SQL_NUMERIC || t == SQL_DECIMAL || IsIntegerType(t) || t == SQL_FLOAT || t == SQL_REAL ||
         t == SQL_DOUBLE;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Engines report a few types under other names than the driver's.
std::string NormalizedTypeName(const ColumnDescription& column) {
  // Lower-casing comes first because the comparisons below are exact. A varchar whose precision is
  // the unbounded marker becomes the string type, which later selects the StringColumnLength
  // setting as its size.
  std::string name = ombrel::query::syntax::ToLowerCopy(column.type_name);
  if (name == OMBREL_TYPES::VARCHAR && column.precision == kUnbounded) return OMBREL_TYPES::STRING;
  if (name == OMBREL_TYPES::INT) return OMBREL_TYPES::INTEGER;
  if (name == OMBREL_TYPES::REAL) return OMBREL_TYPES::FLOAT;
  if (name == OMBREL_TYPES::ROW) return OMBREL_TYPES::STRUCT;
  return name;
}

}  // namespace

// Sets the count, then the ready flag, then fills the records. Any throw on the way, including the
// column limit check, passes through the catch block, which takes back both and rethrows the
// original exception.
void Descriptor::SetupIrdResultSetInformation(const std::vector<ColumnDescription>& columns,
                                              DatetimeMetadataPolicy policy) {
  OMBREL_LOG_TRACE("Setting up IRD ResultSet Information");
  try {
    // SQL_DESC_COUNT is 16-bit: a wider result cannot be described consistently.
    if (columns.size() > MAX_DESCRIPTOR_RECORDS) {
      // 32767 columns are accepted, 32768 are refused.
      OMBREL_THROW("Result has more columns than an ODBC descriptor can describe.", "HY000", SQL_ERROR);
    }
    UpdateDescCount(columns.size());
    SetMetadataReady(true);
    FillIrdRecords(columns, policy);
  } catch (...) {
    // A result that cannot be described leaves no description of an earlier one.
    UpdateDescCount(0);
    SetMetadataReady(false);
    throw;
  }
}

// Each column is worked out completely in local variables before its attributes are written, so a
// column that throws writes none of its own attributes, though earlier columns have already been
// filled.
void Descriptor::FillIrdRecords(const std::vector<ColumnDescription>& columns, DatetimeMetadataPolicy policy) {
  if (columns.empty()) return;
  const ombrel::engine::EngineProfile& profile = settings_.GetEngineProfile();
  const ombrel::query::syntax::TypeVocabulary& vocabulary = *profile.vocabulary;
  const bool wide_octets_engine = profile.declared_text_reports_wide_octets();

  for (std::size_t index = 0; index < columns.size(); ++index) {
    const ColumnDescription& column = columns[index];
    // Record 0 is the bookmark record, so column index 0 goes to record 1.
    DescriptorRecord& record = GetRecord(index + 1);

    // When set, the column's own datetime precision and decimal scale are used where present,
    // range checks apply, and the type name is stored as the engine reported it.
    const bool preserve = column.from_wire_metadata || vocabulary.preserves_wire_metadata();
    const std::string name = NormalizedTypeName(column);
    const bool is_uuid = vocabulary.IsUuid(name);
    const bool declared_text =
        wide_octets_engine && (StartsWith(name, OMBREL_TYPES::CHAR) || StartsWith(name, OMBREL_TYPES::VARCHAR)) &&
        column.precision > 0;
    const bool complex = IsComplexType(name);

    std::int16_t t = column.sql_type;
    bool wide_mode = false;
    // No mapped type matches a later test, so a type is changed at most once. Types that are
    // already wide keep their code but still turn on wide_mode, which changes their octet length.
    if (IsCharacterType(t) && settings_.GetAsBool("UseWCharForStringTypes")) {
      if (t == SQL_CHAR) t = SQL_WCHAR;
      if (t == SQL_VARCHAR) t = SQL_WVARCHAR;
      if (t == SQL_LONGVARCHAR) t = SQL_WLONGVARCHAR;
      wide_mode = true;
    }
    // The verbose type groups dates, times and timestamps under SQL_DATETIME, and the interval
    // code tells them apart. Other types have the same verbose and concise type.
    const short desc_type = (t == SQL_DATE || t == SQL_TYPE_DATE || IsTimeOrTimestamp(t)) ? SQL_DATETIME : t;
    const short interval_code = GetDateTimeSubCode(t);

    const int string_length = settings_.GetAsInteger("StringColumnLength");
    const int complex_length = settings_.GetAsInteger("ComplexTypeColumnLength");
    const int binary_length = settings_.GetAsInteger("BinaryColumnLength");

    // Size candidate.
    std::int64_t size = column.precision;
    // Only these types fall back to the type length. A plain varchar keeps 0, which the steps
    // below treat as "no length given".
    if (size == 0) {
      if (t == SQL_CHAR || t == SQL_WCHAR || IsIntegerType(t) ||
          ((t == SQL_VARCHAR || t == SQL_WVARCHAR || t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR) && is_uuid)) {
        size = column.type_length;
      }
    }
    // Must run before the unbounded test: a nonzero configured length then keeps a complex column
    // from being marked unbounded.
    if (preserve && IsCharacterType(t) && complex) size = complex_length;
    if (IsCharacterType(t) && (size == 0 || size == kUnbounded) && vocabulary.IsUnboundedText(column.type_name)) {
      size = kUnbounded;
    }

    // Precision input.
    std::int64_t q;
    // The order matters: the string name is tested before the varchar codes, so such a column
    // takes StringColumnLength whatever its size. For other varchars that are not complex, size 20
    // gives 20, size 0 gives 32767 and the unbounded marker gives StringColumnLength.
    if (t == SQL_BIT || t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE) {
      q = GetIntegralPrecision(t);
    } else if (StartsWith(name, OMBREL_TYPES::STRING)) {
      q = string_length;
    } else if (t == SQL_VARBINARY || t == SQL_LONGVARBINARY) {
      q = binary_length;
    } else if (t == SQL_VARCHAR || t == SQL_WVARCHAR) {
      if (complex) {
        q = size;
      } else if (size == 0) {
        q = 32767;
      } else if (size == kUnbounded) {
        q = string_length;
      } else {
        q = size;
      }
    } else {
      q = size;
    }

    std::int64_t prec = q;
    if ((t == SQL_NUMERIC || t == SQL_DECIMAL) && q == 0) prec = column.type_precision;
    std::int64_t scale = column.scale;
    const bool type_defaults = policy == DatetimeMetadataPolicy::TypeDefaults;
    if (type_defaults && !preserve && IsTimeOrTimestamp(t) && scale == 0) scale = column.type_scale;
    if (preserve && (t == SQL_NUMERIC || t == SQL_DECIMAL) && column.has_decimal_scale) scale = column.decimal_scale;
    // csize feeds only the precision field, while prec feeds the length, octet length and display
    // size. They differ when a time type without precision borrows its type's default.
    std::int64_t csize = prec;
    if (type_defaults && !preserve && prec == 0 && IsTimeOrTimestamp(t)) csize = column.type_precision;
    if (preserve) {
      // Replaces whatever was chosen above: a timestamp with datetime precision 6 gets 6 for
      // precision, column size and scale.
      if (IsTimeOrTimestamp(t)) {
        const std::int64_t digits = column.has_datetime_precision ? column.datetime_precision : column.type_precision;
        prec = csize = scale = digits;
      } else if (t != SQL_NUMERIC && t != SQL_DECIMAL) {
        scale = 0;
      }
      if (t == SQL_DATE || t == SQL_TYPE_DATE) prec = csize = 0;
      // Text and binary may exceed 32767 because their precision is a length, possibly the
      // unbounded marker. A negative value is refused for every type.
      const bool unbounded_kind = IsCharacterType(t) || t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
      if (prec < 0 || (prec > 32767 && !unbounded_kind)) {
        OMBREL_THROW("Result precision cannot be represented by an ODBC descriptor.", "HY000", SQL_ERROR);
      }
      if ((t == SQL_NUMERIC || t == SQL_DECIMAL) && (scale < -38 || scale > 38)) {
        OMBREL_THROW("Result decimal scale is outside the supported range [-38,38].", "HY000", SQL_ERROR);
      }
    }

    // Derived values.
    const int prec32 = static_cast<int>(std::clamp<std::int64_t>(prec, std::numeric_limits<int>::min(),
                                                                  std::numeric_limits<int>::max()));
    const int csize32 = static_cast<int>(std::clamp<std::int64_t>(csize, std::numeric_limits<int>::min(),
                                                                   std::numeric_limits<int>::max()));
    const short precision = GetColumnPrecision(t, csize32);
    // Non-numeric types count as unsigned; only a signed numeric column yields false.
    const bool unsigned_type = !(IsNumericType(t) && column.is_signed);
    // A signed integer of precision 10 gets length 10 and display size 11, the extra place being
    // for the sign. With precision 0 the general helpers decide instead.
    const bool integer_case = IsIntegerType(t) && precision > 0;
    std::uint64_t length;
    if (integer_case) {
      length = static_cast<std::uint64_t>(precision);
    } else {
      length = static_cast<std::uint64_t>(
          static_cast<std::int64_t>(GetColumnSize(t, name, prec32, static_cast<int>(scale), complex_length, binary_length)));
    }
    std::int64_t octet_length = GetBufferLength(t, name, prec32, static_cast<int>(scale), complex_length, binary_length);
    // Allows four bytes per character, so 20 becomes 80. From 2^61 upwards the product would not
    // fit a signed 64-bit value, so the length is returned unchanged, as is 0.
    const auto quadruple = [](std::uint64_t value) -> std::int64_t {
      return value >= 1 && value < (std::uint64_t{1} << 61) ? static_cast<std::int64_t>(4 * value)
                                                            : static_cast<std::int64_t>(value);
    };
    // Both branches start from the character length, not from the helper's octet length, and being
    // exclusive they never multiply twice.
    if (wide_mode) {
      octet_length = is_uuid ? static_cast<std::int64_t>(4 * length) : quadruple(length);
    } else if (declared_text) {
      octet_length = quadruple(length);
    }
    std::int64_t display_size;
    if (integer_case) {
      display_size = unsigned_type ? precision : precision + 1;
    } else {
      display_size = GetDisplaySize(t, name, prec32, static_cast<int>(scale), complex_length, binary_length);
    }
    // Capped because a larger scale would wrap in a short: 40000 would turn into -25536.
    const short stored_scale = static_cast<short>(std::min<std::int64_t>(scale, 32767));
    // Approximate types count precision in bits, exact ones in decimal digits; 0 marks a type
    // without a radix.
    int radix = 0;
    if (t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE) {
      radix = 2;
    } else if (t == SQL_NUMERIC || t == SQL_DECIMAL || IsIntegerType(t)) {
      radix = 10;
    }
    const std::string* prefix = &EMPTY_PREFIX;
    const std::string* suffix = &EMPTY_SUFFIX;
    if (IsCharacterType(t) || t == SQL_DATE || t == SQL_TIMESTAMP || t == SQL_TYPE_DATE || t == SQL_TYPE_TIMESTAMP) {
      prefix = &LITERAL_CHAR_PREFIX;
      suffix = &LITERAL_CHAR_SUFFIX;
    } else if (t == SQL_VARBINARY || t == SQL_LONGVARBINARY) {
      prefix = &LITERAL_VARBINARY_PREFIX;
      suffix = &LITERAL_VARBINARY_SUFFIX;
    }

    record.SetAttribute(SQL_DESC_TYPE_NAME, preserve ? column.type_name : name);
    record.SetAttribute(SQL_DESC_CONCISE_TYPE, static_cast<short>(t));
    record.SetAttribute(SQL_DESC_TYPE, desc_type);
    record.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, interval_code);
    record.SetAttribute(SQL_DESC_NAME, column.name);
    record.SetAttribute(SQL_DESC_LABEL, column.label);
    record.SetAttribute(SQL_DESC_TABLE_NAME, column.table_name);
    record.SetAttribute(SQL_DESC_CATALOG_NAME, column.catalog_name);
    record.SetAttribute(SQL_DESC_SCHEMA_NAME, column.schema_name);
    record.SetAttribute(SQL_DESC_LITERAL_PREFIX, *prefix);
    record.SetAttribute(SQL_DESC_LITERAL_SUFFIX, *suffix);
    record.SetAttribute(SQL_DESC_NUM_PREC_RADIX, radix);
    record.SetAttribute(SQL_DESC_CASE_SENSITIVE, static_cast<int>(column.case_sensitive));
    record.SetAttribute(SQL_DESC_UNSIGNED, static_cast<short>(unsigned_type ? SQL_TRUE : SQL_FALSE));
    record.SetAttribute(SQL_DESC_PRECISION, precision);
    record.SetAttribute(SQL_DESC_SCALE, stored_scale);
    record.SetAttribute(SQL_DESC_LENGTH, static_cast<unsigned long>(length));
    record.SetAttribute(SQL_DESC_OCTET_LENGTH, static_cast<long>(octet_length));
    record.SetAttribute(SQL_DESC_DISPLAY_SIZE, static_cast<long>(display_size));
    record.SetAttribute(SQL_DESC_NULLABLE, static_cast<short>(column.nullable));
    record.SetAttribute(SQL_DESC_SEARCHABLE, short{SQL_PRED_BASIC});
    record.SetAttribute(SQL_DESC_UPDATABLE, short{SQL_ATTR_READWRITE_UNKNOWN});
    record.SetAttribute(SQL_DESC_UNNAMED, short{SQL_NAMED});
    record.SetAttribute(SQL_DESC_AUTO_UNIQUE_VALUE, static_cast<int>(SQL_FALSE));
    record.SetAttribute(SQL_DESC_FIXED_PREC_SCALE, short{SQL_FALSE});
    // Set last, once every attribute of the record has been written.
    record.SetBound(true);
  }
}
