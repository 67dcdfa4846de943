/*
 * Turns an Arrow field into the column description reported to ODBC callers. DescribeArrowColumn
 * insists on type details in the field's metadata, then takes one of two routes. Lossless
 * extensions are described from those details alone, through DescribeGqrColumns. Other fields go
 * through MapColumnDescriptor, which derives a SQL type, size and name from the Arrow type and
 * lets metadata override the name; the vocabulary's mapping of that name then takes precedence
 * wherever it knows the name. Fields that cannot be described raise an exception instead of
 * yielding a partial result.
 */
#include "result_set_fetcher/arrow_ipc/arrow_column_description.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "query/syntax/type_names.h"
#include "query/syntax/type_vocabulary.h"
#include "result_set_fetcher/arrow_ipc/accessors/dictionary_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/lossless_extensions.h"
#include "result_set_fetcher/arrow_ipc/arrow_type_mapper.h"
#include "result_set_fetcher/result_set_fetcher_base.h"
#include "sql_exception.h"

namespace ombrel::arrow_ipc {

namespace names = ombrel::query::syntax::ombrel_type_names;

namespace {

// Walks the whole type tree, so a bad scale inside a list or struct is found too. Dictionary value
// types need their own step because fields() does not list them. Both bounds are inclusive: 38
// passes, 39 throws.
void ThrowOnOutOfRangeDecimalScale(const arrow::DataType& type, const std::string& column_name) {
  if (type.id() == arrow::Type::DICTIONARY) {
    const auto& value_type = static_cast<const arrow::DictionaryType&>(type).value_type();
    if (value_type != nullptr) {
      ThrowOnOutOfRangeDecimalScale(*value_type, column_name);
    }
  } else if (type.id() == arrow::Type::DECIMAL128) {
    const std::int32_t scale = static_cast<const arrow::Decimal128Type&>(type).scale();
    if (scale < -38 || scale > 38) {
      ThrowHy000("Unsupported Arrow decimal128 scale " + std::to_string(scale) + " for column '" + column_name +
                 "': decimal scales are bounded to [" + std::to_string(-38) + ", " + std::to_string(38) + "].");
    }
  }
  for (const std::shared_ptr<arrow::Field>& child : type.fields()) {
    if (child != nullptr && child->type() != nullptr) {
      ThrowOnOutOfRangeDecimalScale(*child->type(), column_name);
    }
  }
}

bool IsBinaryTypeId(arrow::Type::type id) { return id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY; }

// Number of fractional second digits the unit can express; whole seconds give 0.
std::int16_t UnitDigits(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::MILLI:
      return 3;
    case arrow::TimeUnit::MICRO:
      return 6;
    case arrow::TimeUnit::NANO:
      return 9;
    default:
      return 0;
  }
}

// Last resort for the type name, used when neither the metadata nor the Arrow type supplied one; a
// plain INT32 column, mapped to SQL_INTEGER, gets its name here.
std::string_view DefaultTypeName(std::int16_t sql_type) {
  switch (sql_type) {
    case SQL_DECIMAL:
      return names::kDecimal;
    case SQL_INTEGER:
      return names::kInteger;
    case SQL_SMALLINT:
      return names::kSmallint;
    case SQL_REAL:
      return names::kFloat;
    case SQL_DOUBLE:
      return names::kDouble;
    case SQL_VARCHAR:
      return names::kVarchar;
    case SQL_TYPE_DATE:
      return names::kDate;
    case SQL_TYPE_TIME:
      return names::kTime;
    case SQL_TYPE_TIMESTAMP:
      return names::kTimestamp;
    case SQL_BIT:
      return names::kBoolean;
    case SQL_TINYINT:
      return names::kTinyint;
    case SQL_BIGINT:
      return names::kBigint;
    case SQL_VARBINARY:
      return "binary";
    default:
      return "unknown";
  }
}

}  // namespace

void ThrowHy000(const std::string& message) { OMBREL_THROW(message, "HY000", SQL_ERROR, 0); }

// An empty value counts as absent, so callers fall back to their defaults just as they do for a
// missing key.
std::optional<std::string> MetadataValue(const arrow::Field& field, const char* key) {
  const std::shared_ptr<const arrow::KeyValueMetadata>& metadata = field.metadata();
  if (metadata == nullptr) return std::nullopt;
  const int index = metadata->FindKey(key);
  if (index < 0 || metadata->value(index).empty()) return std::nullopt;
  return metadata->value(index);
}

// Accepts a whole decimal int32 with optional blanks around it and an optional sign: " +12 " gives
// 12. Text such as "12.5", or a number too large such as "3000000000", gives no value rather than
// an error or a truncated number.
std::optional<std::int32_t> IntegerMetadata(const arrow::Field& field, const char* key) {
  const std::optional<std::string> value = MetadataValue(field, key);
  if (!value) return std::nullopt;
  std::string_view text(*value);
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
  // trimmed as blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // from_chars rejects a leading plus, so it is removed here. The test for a following minus keeps
  // "+-5" from being read as -5.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
  // from_chars stops quietly at the first character that is not a digit, so the end position must
  // be compared as well.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::string> OmbrelTypeDetails(const arrow::Field* field) {
  if (field == nullptr) return std::nullopt;
  return MetadataValue(*field, kOmbrelTypeDetailsKey);
}

bool HasOmbrelTypeDetails(const arrow::Field& field) { return MetadataValue(field, kOmbrelTypeDetailsKey).has_value(); }

// Looks through a dictionary to its value type. TIME32 needs no test, since Arrow allows it only
// seconds and milliseconds.
bool HasNanosecondTimeUnit(const arrow::DataType& type) {
  const arrow::DataType& t = accessors::DictionaryValueType(type);
  if (t.id() == arrow::Type::TIME64) return static_cast<const arrow::TimeType&>(t).unit() == arrow::TimeUnit::NANO;
  if (t.id() == arrow::Type::TIMESTAMP) {
    return static_cast<const arrow::TimestampType&>(t).unit() == arrow::TimeUnit::NANO;
  }
  return false;
}

bool IsZonedTimestampType(const arrow::DataType& type) {
  const arrow::DataType& t = accessors::DictionaryValueType(type);
  return t.id() == arrow::Type::TIMESTAMP && !static_cast<const arrow::TimestampType&>(t).timezone().empty();
}

// Needs binary children named "value" and "metadata", in whatever order, and the pair "variant" =
// "true" on the metadata child itself, not on the struct's field. Further children do not prevent
// a match, but a null child does.
bool IsVariantStructType(const arrow::DataType& type) {
  if (type.id() != arrow::Type::STRUCT || type.num_fields() == 0) return false;
  const arrow::Field* value = nullptr;
  const arrow::Field* metadata = nullptr;
  for (const std::shared_ptr<arrow::Field>& child : type.fields()) {
    if (child == nullptr || child->type() == nullptr) return false;
    if (child->name() == "value") value = child.get();
    if (child->name() == "metadata") metadata = child.get();
  }
  if (value == nullptr || metadata == nullptr) return false;
  if (!IsBinaryTypeId(value->type()->id()) || !IsBinaryTypeId(metadata->type()->id())) return false;
  const auto& pairs = metadata->metadata();
  if (pairs == nullptr) return false;
  const int index = pairs->FindKey("variant");
  return index >= 0 && pairs->value(index) == "true";
}

// Derives the descriptor from the Arrow type first and applies the metadata afterwards. The
// metadata can replace the type name, but sql_type and column_size keep the values chosen by the
// switch.
ColumnDescriptor MapColumnDescriptor(const arrow::Field& field) {
  const std::string& name = field.name();
  if (field.type() == nullptr) {
    ThrowHy000("Arrow field '" + name + "' has a null logical type.");
  }
  const arrow::DataType& type = *field.type();
  ThrowOnOutOfRangeDecimalScale(type, name);
  if (type.id() == arrow::Type::DICTIONARY) {
    const auto& value_type = static_cast<const arrow::DictionaryType&>(type).value_type();
    if (value_type == nullptr) {
      ThrowHy000("Arrow dictionary field '" + name + "' has a null value type.");
    }
    // WithType keeps the field's name, nullability and metadata, so a dictionary column is
    // described like a plain column of its values, with type details intact.
    return MapColumnDescriptor(*field.WithType(value_type));
  }
  ColumnDescriptor d;
  d.name = name;
  const std::optional<std::int32_t> declared_scale = IntegerMetadata(field, "OMBREL:type_scale");
  d.scale = declared_scale.value_or(0);
  if (type.id() > arrow::Type::INTERVAL_MONTH_DAY_NANO) {
    ThrowUnsupportedArrowType(type, &field);
  }
  // An empty type_name means that the name is settled after the switch.
  const auto set = [&d](std::int16_t sql_type, std::int64_t size, std::string_view type_name = {}) {
    d.sql_type = sql_type;
    d.column_size = size;
    d.type_name = std::string(type_name);
  };
  switch (type.id()) {
    case arrow::Type::NA:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      set(SQL_VARCHAR, 65535);
      break;
    case arrow::Type::BOOL:
      set(SQL_BIT, 1);
      break;
    // Unsigned types move up to the next larger signed SQL type: 255 does not fit a signed
    // TINYINT, but it fits SMALLINT. The size remains the digit count of the unsigned type, here
    // 3.
    case arrow::Type::UINT8:
      set(SQL_SMALLINT, 3, names::kUtinyint);
      break;
    case arrow::Type::INT8:
      set(SQL_TINYINT, 3);
      break;
    case arrow::Type::UINT16:
      set(SQL_INTEGER, 5, names::kUsmallint);
      break;
    case arrow::Type::INT16:
      set(SQL_SMALLINT, 5);
      break;
    case arrow::Type::UINT32:
      set(SQL_BIGINT, 10, names::kUinteger);
      break;
    case arrow::Type::INT32:
      set(SQL_INTEGER, 10);
      break;
    // The largest value, 18446744073709551615, exceeds a signed BIGINT and has 20 digits, hence a
    // decimal of precision 20.
    case arrow::Type::UINT64:
      set(SQL_DECIMAL, 20, names::kUbigint);
      break;
    case arrow::Type::INT64:
      set(SQL_BIGINT, 19);
      break;
    // The sizes for FLOAT and DOUBLE count significand bits, 24 and 53, whereas the integer sizes
    // count decimal digits.
    case arrow::Type::FLOAT:
      set(SQL_REAL, 24);
      break;
    case arrow::Type::DOUBLE:
      set(SQL_DOUBLE, 53);
      break;
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
      set(SQL_VARBINARY, 32767);
      break;
    case arrow::Type::DATE32:
      set(SQL_TYPE_DATE, 10);
      break;
    case arrow::Type::TIMESTAMP: {
      const auto& timestamp = static_cast<const arrow::TimestampType&>(type);
      const bool zoned = !timestamp.timezone().empty();
      std::string_view type_name;
      switch (timestamp.unit()) {
        case arrow::TimeUnit::SECOND:
          type_name = names::kTimestampSeconds;
          break;
        case arrow::TimeUnit::MILLI:
          type_name = names::kTimestampMilliseconds;
          break;
        case arrow::TimeUnit::NANO:
          type_name = names::kTimestampNanoseconds;
          break;
        default:
          break;
      }
      // A time zone outranks the unit in the name, but not in the precision: a zoned nanosecond
      // column is named kTimestampTz and still reports 9 digits.
      if (zoned) type_name = names::kTimestampTz;
      set(SQL_TYPE_TIMESTAMP, zoned ? 67 : 32, type_name);
      d.datetime_precision = UnitDigits(timestamp.unit());
      break;
    }
    case arrow::Type::TIME32:
    case arrow::Type::TIME64: {
      const arrow::TimeUnit::type unit = static_cast<const arrow::TimeType&>(type).unit();
      set(SQL_TYPE_TIME, 21, unit == arrow::TimeUnit::NANO ? names::kTimeNanoseconds : std::string_view());
      d.datetime_precision = UnitDigits(unit);
      break;
    }
    case arrow::Type::INTERVAL_MONTHS:
      set(SQL_VARCHAR, 65535, "interval year to month");
      break;
    case arrow::Type::INTERVAL_DAY_TIME:
    case arrow::Type::DURATION:
      set(SQL_VARCHAR, 65535, "interval day to second");
      break;
    case arrow::Type::DECIMAL128: {
      const auto& decimal = static_cast<const arrow::Decimal128Type&>(type);
      if (decimal.precision() >= 39) {
        ThrowHy000("Unsupported Arrow decimal128 precision " + std::to_string(decimal.precision()) + " for column '" +
                   name + "': ODBC SQL_DECIMAL is bounded to precision " + std::to_string(38) + ".");
      }
      set(SQL_DECIMAL, decimal.precision());
      // The Arrow scale is recorded only when the metadata declares none; a declared scale is
      // already in d.scale. The narrowing cast cannot overflow, since the scale was checked to lie
      // within 38 of zero at the top.
      if (!declared_scale) d.decimal_scale = static_cast<std::int16_t>(decimal.scale());
      break;
    }
    case arrow::Type::LIST:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::LARGE_LIST:
      set(SQL_VARCHAR, 65535, names::kArray);
      break;
    case arrow::Type::STRUCT:
      set(SQL_VARCHAR, 65535, IsVariantStructType(type) ? std::string_view("variant") : names::kStruct);
      break;
    case arrow::Type::SPARSE_UNION:
    case arrow::Type::DENSE_UNION:
      set(SQL_VARCHAR, 65535, "union");
      break;
    case arrow::Type::MAP:
      set(SQL_VARCHAR, 65535, names::kMap);
      break;
    case arrow::Type::INTERVAL_MONTH_DAY_NANO:
      set(SQL_VARCHAR, 65535, "interval");
      break;
    default:
      ThrowUnsupportedArrowType(type, &field);
  }
  if (std::optional<std::string> details = MetadataValue(field, kOmbrelTypeDetailsKey)) {
    d.type_name = std::move(*details);
  }
  d.precision = IntegerMetadata(field, "OMBREL:type_precision").value_or(0);
  if (d.type_name.empty()) {
    d.type_name = std::string(DefaultTypeName(d.sql_type));
  }
  return d;
}

ColumnDescription DescribeArrowColumn(const arrow::Field& field,
                                      const ombrel::query::syntax::TypeVocabulary& vocabulary) {
  RequireCellReader(field);
  const std::int16_t nullable = field.nullable() ? SQL_NULLABLE : SQL_NO_NULLS;
  const std::optional<std::string> details = MetadataValue(field, kOmbrelTypeDetailsKey);
  // Every described column must carry type details, so the fallback names in MapColumnDescriptor
  // do not decide the name on this path.
  if (!details) {
    OMBREL_THROW("Arrow result field '" + field.name() + "' is missing the required " + kOmbrelTypeDetailsKey +
                     " metadata key; refusing to describe a malformed result stream",
                 "HY000", SQL_ERROR, 0);
  }
  const arrow::DataType& storage = accessors::DictionaryValueType(*field.type());
  if (accessors::ResolveLosslessExtension(storage, &field, "") != accessors::LosslessExtension::None) {
    // Described as the query service's own column record would describe it.
    ServiceColumnInfo info;
    info.name = field.name();
    info.label = field.name();
    info.type = *details;
    ColumnDescription description = DescribeGqrColumns({info}, vocabulary).front();
    // The ServiceColumnInfo was given only name, label and type, so nullability is taken from the
    // Arrow field afterwards.
    description.nullable = nullable;
    return description;
  }
  const ColumnDescriptor d = MapColumnDescriptor(field);
  const ombrel::query::syntax::SqlTypeMapping m = vocabulary.MapSqlType(d.type_name);
  ColumnDescription c;
  c.name = d.name;
  c.label = d.name;
  // An unknown type name falls back to the SQL type derived from Arrow, as do the length and
  // signedness below.
  c.sql_type = m.known ? m.sql_type : d.sql_type;
  c.type_name = d.type_name;
  c.precision = d.precision;
  c.scale = d.scale;
  c.case_sensitive = m.case_sensitive ? 1 : 0;
  c.nullable = nullable;
  // A precision written in the type name wins. Otherwise a decimal column keeps its Arrow
  // precision if the name is unknown or also maps to a decimal: a decimal128(18, 2) under an
  // unknown name reports 18. In the remaining cases the vocabulary's precision applies.
  if (m.declared_precision) {
    c.type_precision = *m.declared_precision;
  } else if (d.sql_type == SQL_DECIMAL) {
    c.type_precision = !m.known || m.sql_type == SQL_DECIMAL ? static_cast<std::int16_t>(d.column_size) : m.precision;
  } else {
    c.type_precision = m.precision;
  }
  c.type_scale = m.scale;
  c.type_length = m.known ? static_cast<std::int64_t>(m.column_size) : d.column_size;
  if (m.known) {
    c.is_signed = m.is_signed;
  } else {
    const arrow::Type::type id = field.type()->id();
    c.is_signed = !(id == arrow::Type::UINT8 || id == arrow::Type::UINT16 || id == arrow::Type::UINT32 ||
                    id == arrow::Type::UINT64);
  }
  c.zoned_timestamp = IsZonedTimestampType(*field.type());
  c.from_wire_metadata = true;
  // Tests the type derived from Arrow, not the vocabulary's, so the digits follow the unit of the
  // data: microseconds report 6.
  if (d.sql_type == SQL_TYPE_TIME || d.sql_type == SQL_TYPE_TIMESTAMP || d.sql_type == SQL_TIME ||
      d.sql_type == SQL_TIMESTAMP) {
    c.datetime_precision = d.datetime_precision;
    c.has_datetime_precision = true;
  }
  // Set only for decimal128 columns without a declared scale; for others the flag is left as it
  // was.
  if (d.decimal_scale) {
    c.decimal_scale = *d.decimal_scale;
    c.has_decimal_scale = true;
  }
  return c;
}

}  // namespace ombrel::arrow_ipc
