/*
 * Turns one Arrow cell into a ColumnW for the general conversion, and refuses fields whose values
 * it could not read. MapCell first resolves the array and row that hold the value, then picks the
 * SQL type, and then fills the cell from a typed value, an extension decoder or rendered text. The
 * SQL type and the C++ value come from separate switches, TypedCellSqlType and DecodeTyped, so a
 * change to how one Arrow type is mapped has to be made in both.
 */
#include "result_set_fetcher/arrow_ipc/arrow_type_mapper.h"

#include <string>

#include "conversion/delivery.h"
#include "result_set_fetcher/arrow_ipc/accessors/dictionary_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/temporal_cells.h"
#include "result_set_fetcher/arrow_ipc/accessors/text_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/arrow_column_description.h"
#include "result_set_fetcher/arrow_ipc/arrow_render_authority.h"
#include "sql_exception.h"

namespace ombrel::arrow_ipc {

namespace accessors {

void ThrowValueOutsideOdbcDatetime() { OMBREL_THROW(INVALID_CHAR_MESSAGE_, INVALID_CHAR_CODE_, SQL_ERROR); }

void ThrowIndicatorRequired() { OMBREL_THROW(INDICATOR_REQUIRED_MESSAGE_, INDICATOR_REQUIRED_CODE_, SQL_ERROR); }

}  // namespace accessors

namespace {

using accessors::LosslessExtension;

// Indexed by the numeric value of LosslessExtension, so reordering that enum would change the
// reported SQL types without a compile error.
constexpr std::int16_t kSqlTypes[6] = {0, SQL_BIT, SQL_VARCHAR, SQL_DECIMAL, SQL_DECIMAL, SQL_VARCHAR};

// A date, time or timestamp outside the ODBC structures keeps its alternative
// but carries the engine's text only (infinity, dates before year 1).
template <typename Decoder>
void AssignTemporalOrText(ColumnW& cell, const accessors::ResolvedValueCell& resolved,
                          const accessors::CellRenderOptions& options, Decoder&& decode) {
  // The decoder is called inside the try, which is why callers pass a lambda and not a finished
  // value.
  try {
    AssignDataDirectly(cell, decode());
  } catch (const SqlException& e) {
    // The first two characters of a SQLSTATE are its class. Data exceptions fall back to text;
    // other errors go on to the caller.
    if (std::string_view(e.GetSqlState()).substr(0, 2) != accessors::kDataExceptionClass) {
      throw;
    }
    cell.text = accessors::RenderCellAsText(*resolved.value_array, *resolved.value_row, options, resolved.value_field);
    cell.text_only = true;
    cell.has_value = true;
  }
}

// The cast is unchecked: the caller must have matched the array's type id to ArrayType first.
template <typename ArrayType>
auto ValueAt(const arrow::Array& array, std::int64_t row) {
  return static_cast<const ArrayType&>(array).Value(row);
}

// Needs a row that holds a value, since value_row is dereferenced at once; MapCell returns before
// this for a null.
void DecodeTyped(ColumnW& cell, const accessors::ResolvedValueCell& resolved,
                 const accessors::CellRenderOptions& options) {
  const arrow::Array& a = *resolved.value_array;
  const std::int64_t r = *resolved.value_row;
  const arrow::DataType& type = *a.type();
  switch (type.id()) {
    case arrow::Type::BOOL: {
      BooleanType value;
      value.value = ValueAt<arrow::BooleanArray>(a, r) ? 1 : 0;
      AssignDataDirectly(cell, value);
      return;
    }
    // Unsigned integers move to a wider signed type: 255 does not fit a signed char but fits a
    // short. The casts also fix the type that AssignDataDirectly receives.
    case arrow::Type::UINT8:
      AssignDataDirectly(cell, static_cast<short>(ValueAt<arrow::UInt8Array>(a, r)));
      return;
    case arrow::Type::INT8:
      AssignDataDirectly(cell, static_cast<signed char>(ValueAt<arrow::Int8Array>(a, r)));
      return;
    case arrow::Type::UINT16:
      AssignDataDirectly(cell, static_cast<int>(ValueAt<arrow::UInt16Array>(a, r)));
      return;
    case arrow::Type::INT16:
      AssignDataDirectly(cell, static_cast<short>(ValueAt<arrow::Int16Array>(a, r)));
      return;
    case arrow::Type::UINT32:
      AssignDataDirectly(cell, static_cast<long>(ValueAt<arrow::UInt32Array>(a, r)));
      return;
    case arrow::Type::INT32:
      AssignDataDirectly(cell, static_cast<int>(ValueAt<arrow::Int32Array>(a, r)));
      return;
    // The largest value, 18446744073709551615, is beyond a signed 64-bit integer, so the number
    // travels as decimal digits.
    case arrow::Type::UINT64:
      AssignDataDirectly(cell, NumericType{std::to_string(ValueAt<arrow::UInt64Array>(a, r))});
      return;
    case arrow::Type::INT64:
      AssignDataDirectly(cell, static_cast<long>(ValueAt<arrow::Int64Array>(a, r)));
      return;
    case arrow::Type::FLOAT:
      AssignDataDirectly(cell, ValueAt<arrow::FloatArray>(a, r));
      return;
    case arrow::Type::DOUBLE:
      AssignDataDirectly(cell, ValueAt<arrow::DoubleArray>(a, r));
      return;
    case arrow::Type::STRING:
      AssignDataDirectly(cell, static_cast<const arrow::StringArray&>(a).GetString(r));
      return;
    case arrow::Type::LARGE_STRING:
      AssignDataDirectly(cell, static_cast<const arrow::LargeStringArray&>(a).GetString(r));
      return;
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY: {
      BinaryType value;
      // GetString copies by the stored length, so zero bytes inside the value are kept.
      value.bytes = type.id() == arrow::Type::BINARY ? static_cast<const arrow::BinaryArray&>(a).GetString(r)
                                                     : static_cast<const arrow::LargeBinaryArray&>(a).GetString(r);
      value.decoded = true;
      AssignDataDirectly(cell, value);
      return;
    }
    case arrow::Type::DATE32:
      AssignTemporalOrText(cell, resolved, options,
                           [&] { return accessors::DateFromDays(ValueAt<arrow::Date32Array>(a, r)); });
      return;
    case arrow::Type::TIME32:
    case arrow::Type::TIME64: {
      // The raw integer means nothing without its unit: 1000 in milliseconds and 1000000 in
      // microseconds are both one second.
      const arrow::TimeUnit::type unit = static_cast<const arrow::TimeType&>(type).unit();
      const std::int64_t value = type.id() == arrow::Type::TIME32 ? ValueAt<arrow::Time32Array>(a, r)
                                                                  : ValueAt<arrow::Time64Array>(a, r);
      AssignTemporalOrText(cell, resolved, options, [&] { return accessors::TimeOfDayFromUnits(value, unit); });
      return;
    }
    case arrow::Type::TIMESTAMP: {
      const arrow::TimeUnit::type unit = static_cast<const arrow::TimestampType&>(type).unit();
      AssignTemporalOrText(cell, resolved, options,
                           [&] { return accessors::TimestampFromUnits(ValueAt<arrow::TimestampArray>(a, r), unit); });
      return;
    }
    case arrow::Type::DECIMAL128:
      AssignDataDirectly(cell, NumericType{accessors::DecimalCellText(static_cast<const arrow::Decimal128Array&>(a), r)});
      return;
    // Reached when CellRenderAuthorityFor calls a type a typed payload but no case above decodes
    // it. Throwing keeps such a cell from going out marked as having a value that was never
    // assigned.
    default:
      ThrowHy000("Arrow type " + type.ToString() + " is declared a typed payload but has no typed cell decoder.");
  }
}

}  // namespace

void ThrowUnsupportedArrowType(const arrow::DataType& type, const arrow::Field* field) {
  std::string message = "Unsupported Arrow type " + type.ToString();
  // The field is null when the caller has just an array, and the message then names the type
  // alone.
  if (field != nullptr) {
    message += " on column \"" + field->name() + "\"";
  }
  throw SqlException(message, "HY000", SQL_ERROR, 0);
}

// Checks a field and, by recursion, its nested fields, so a list is refused when its item type has
// no reader, just as a plain column of that type would be. The error names the nested field that
// failed, not the outer column.
void RequireCellReader(const arrow::Field& field) {
  if (field.type() == nullptr) {
    ThrowHy000("Arrow field '" + field.name() + "' has a null logical type.");
  }
  // A dictionary column is judged by the type of its values, not by its index type.
  const arrow::DataType& type = accessors::DictionaryValueType(*field.type());
  const CellRenderAuthority authority = CellRenderAuthorityFor(type.id());
  // The null type has no values to read, and a union passes here because its members are checked
  // one by one in the loop below.
  const bool readable = type.id() == arrow::Type::NA || accessors::IsUnionTypeId(type.id()) ||
                        authority != CellRenderAuthority::Unsupported;
  // A storage type with no authority of its own still passes when its field carries a known
  // lossless extension.
  if (!readable && accessors::ResolveLosslessExtension(type, &field, "") == LosslessExtension::None) {
    ThrowUnsupportedArrowType(type, &field);
  }
  for (const std::shared_ptr<arrow::Field>& child : type.fields()) {
    if (child != nullptr) {
      RequireCellReader(*child);
    }
  }
}

std::int16_t LosslessCellSqlType(LosslessExtension extension) {
  const auto index = static_cast<std::size_t>(extension);
  // An enumerator past the end of the table gives 0 instead of reading beyond it.
  return index < 6 ? kSqlTypes[index] : 0;
}

// Integer types follow the widening in DecodeTyped: UINT8 reports SQL_SMALLINT because its value
// is assigned as a short, and UINT64 reports SQL_DECIMAL because it is assigned as digits. Types
// without a case, strings among them, are described as SQL_VARCHAR.
std::int16_t TypedCellSqlType(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::BOOL:
      return SQL_BIT;
    case arrow::Type::UINT8:
    case arrow::Type::INT16:
      return SQL_SMALLINT;
    case arrow::Type::INT8:
      return SQL_TINYINT;
    case arrow::Type::UINT16:
    case arrow::Type::INT32:
      return SQL_INTEGER;
    case arrow::Type::UINT32:
    case arrow::Type::INT64:
      return SQL_BIGINT;
    case arrow::Type::UINT64:
    case arrow::Type::DECIMAL128:
      return SQL_DECIMAL;
    case arrow::Type::FLOAT:
      return SQL_REAL;
    case arrow::Type::DOUBLE:
      return SQL_DOUBLE;
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
      return SQL_VARBINARY;
    case arrow::Type::DATE32:
      return SQL_TYPE_DATE;
    case arrow::Type::TIMESTAMP:
      return SQL_TYPE_TIMESTAMP;
    case arrow::Type::TIME32:
    case arrow::Type::TIME64:
      return SQL_TYPE_TIME;
    default:
      return SQL_VARCHAR;
  }
}

ColumnW MapCell(const arrow::Array& array, std::int64_t row, const accessors::CellRenderOptions& options,
                const arrow::Field* field) {
  const accessors::ResolvedValueCell c = accessors::ResolveValueCell(array, row, field);
  const arrow::Array& a = *c.value_array;
  const accessors::LogicalBinaryType logical = accessors::ResolveLogicalBinaryType(*a.type(), c.value_field);
  const LosslessExtension extension = accessors::LosslessExtensionOf(options, c.value_field);
  std::int16_t sql_type;
  // Rows of a union can hold members of different types, so text is the one SQL type that fits
  // them all.
  if (c.through_union || logical != accessors::LogicalBinaryType::None) {
    sql_type = SQL_VARCHAR;
  } else if (extension != LosslessExtension::None) {
    sql_type = LosslessCellSqlType(extension);
  } else {
    sql_type = TypedCellSqlType(a.type_id());
  }
  ColumnW cell;
  // Built before the null test, so that a null cell still carries its SQL type.
  BuildDataColumn(cell, sql_type, false);
  // An empty value_row means the value is null.
  if (!c.value_row) {
    return cell;
  }
  cell.has_value = true;
  const std::int64_t r = *c.value_row;
  // Rendering starts from the array, row and field that the caller passed, not the resolved
  // member, so the renderer sees the union itself.
  if (c.through_union) {
    AssignDataDirectly(cell, accessors::RenderCellAsText(array, row, options, field));
  } else if (extension == LosslessExtension::None && logical != accessors::LogicalBinaryType::None) {
    AssignDataDirectly(cell, accessors::RenderCellAsText(a, r, options, c.value_field));
  } else if (extension == LosslessExtension::None) {
    switch (CellRenderAuthorityFor(a.type_id())) {
      case CellRenderAuthority::RenderedText:
        AssignDataDirectly(cell, accessors::RenderCellAsText(a, r, options, c.value_field));
        break;
      // Needs no break, because the call throws and control cannot fall into the typed case.
      case CellRenderAuthority::Unsupported:
        ThrowUnsupportedArrowType(*a.type(), c.value_field);
      case CellRenderAuthority::TypedPayload:
        DecodeTyped(cell, c, options);
        break;
    }
  } else if (a.type_id() != (extension == LosslessExtension::Bool8 ? arrow::Type::INT8 : arrow::Type::FIXED_SIZE_BINARY)) {
    // The extension map names storage this array does not have.
    ThrowUnsupportedArrowType(*a.type(), c.value_field);
  } else if (extension == LosslessExtension::Bool8) {
    // Storage is INT8, as the check above made sure, and any nonzero byte counts as true: 2 and -1
    // both become 1.
    BooleanType value;
    value.value = ValueAt<arrow::Int8Array>(a, r) != 0 ? 1 : 0;
    AssignDataDirectly(cell, value);
  } else if (extension == LosslessExtension::Hugeint || extension == LosslessExtension::Uhugeint) {
    // A 128-bit integer can need 39 decimal digits, more than any built-in integer type used here
    // can hold, so it is passed on as numeric text. GetView is valid because the storage check
    // above let through fixed-size binary alone.
    AssignDataDirectly(cell, NumericType{accessors::DecodeInt128Extension(
                                 extension, static_cast<const arrow::FixedSizeBinaryArray&>(a).GetView(r))});
  } else if (extension == LosslessExtension::TimeTz) {
    // Goes through the renderer with the caller's options, unlike its neighbours, which use
    // DecodeInt128Extension.
    AssignDataDirectly(cell, accessors::RenderCellAsText(a, r, options, c.value_field));
  } else {
    // Extensions left over by the branches above are delivered as the decoder's plain text,
    // without the NumericType wrapper.
    AssignDataDirectly(cell, accessors::DecodeInt128Extension(
                                 extension, static_cast<const arrow::FixedSizeBinaryArray&>(a).GetView(r)));
  }
  return cell;
}

// For callers without a field: default options apply, and an unsupported plain type is reported
// without a column name.
ColumnW MapCell(const arrow::Array& array, std::int64_t row) {
  return MapCell(array, row, accessors::DefaultCellRenderOptions(), nullptr);
}

}  // namespace ombrel::arrow_ipc
