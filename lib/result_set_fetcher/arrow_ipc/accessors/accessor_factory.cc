#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"

#include "conversion/wide_text.h"
#include "result_set_fetcher/arrow_ipc/accessors/binary_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/boolean_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/date_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/decimal_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/primitive_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/string_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/text_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/time_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/timestamp_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/unsigned_int_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/arrow_render_authority.h"

namespace ombrel::arrow_ipc::accessors {

namespace {

template <typename A, typename... Args>
std::unique_ptr<Accessor> Make(Args&&... args) {
  return std::make_unique<A>(std::forward<Args>(args)...);
}

// SQL_C_WCHAR buffers hold the build's SQLWCHAR units.
template <template <typename> class Maker, typename... Args>
std::unique_ptr<Accessor> MakeWide(Args&&... args) {
  return ombrel::conversion::VisitWideUnit([&](auto unit) -> std::unique_ptr<Accessor> {
    return Maker<decltype(unit)>::Make(args...);
  });
}

template <typename ArrowArray>
struct StringMaker {
  template <typename Unit>
  struct Wide {
    static std::unique_ptr<Accessor> Make(const arrow::Array& array) {
      return std::make_unique<StringArrayAccessor<SQL_C_WCHAR, Unit, ArrowArray>>(array);
    }
  };
};

template <typename Unit>
struct TextMaker {
  static std::unique_ptr<Accessor> Make(const arrow::Array& array, const CellRenderOptions& options,
                                        const arrow::Field* field) {
    return std::make_unique<TextArrayAccessor<SQL_C_WCHAR, Unit>>(array, options, field);
  }
};

std::unique_ptr<Accessor> TextAccessor(const arrow::Array& array, std::int16_t c_type, const CellRenderOptions& options,
                                       const arrow::Field* field) {
  if (c_type == SQL_C_CHAR) {
    return std::make_unique<TextArrayAccessor<SQL_C_CHAR, char>>(array, options, field);
  }
  return MakeWide<TextMaker>(array, options, field);
}

std::unique_ptr<Accessor> UnionAccessor(const arrow::Array& array, std::int16_t c_type,
                                        const CellRenderOptions& options) {
  const arrow::UnionArray& union_array = CheckedUnionArray(array);
  const arrow::UnionType& type = *union_array.union_type();
  std::vector<std::shared_ptr<arrow::Array>> members;
  std::vector<std::unique_ptr<Accessor>> accessors;
  for (int m = 0; m < type.num_fields(); ++m) {
    std::shared_ptr<arrow::Array> member = CheckedUnionChild(union_array, m);
    std::unique_ptr<Accessor> accessor = CreateAccessor(*member, c_type, options, type.field(m).get());
    if (accessor == nullptr) {
      return nullptr;
    }
    members.push_back(std::move(member));
    accessors.push_back(std::move(accessor));
  }
  return std::make_unique<UnionArrayAccessor>(union_array, std::move(members), std::move(accessors), c_type);
}

// Table A: exact pairs, ahead of the text rendering.
std::unique_ptr<Accessor> ExactAccessor(const arrow::Array& array, std::int16_t c_type) {
  switch (array.type_id()) {
    case arrow::Type::INT8:
      if (c_type == SQL_C_STINYINT) return Make<PrimitiveArrayAccessor<arrow::Int8Array, SQL_C_STINYINT>>(array);
      break;
    case arrow::Type::INT16:
      if (c_type == SQL_C_SSHORT) return Make<PrimitiveArrayAccessor<arrow::Int16Array, SQL_C_SSHORT>>(array);
      break;
    case arrow::Type::INT32:
      if (c_type == SQL_C_SLONG) return Make<PrimitiveArrayAccessor<arrow::Int32Array, SQL_C_SLONG>>(array);
      break;
    case arrow::Type::INT64:
      if (c_type == SQL_C_SBIGINT) return Make<PrimitiveArrayAccessor<arrow::Int64Array, SQL_C_SBIGINT>>(array);
      break;
    case arrow::Type::FLOAT:
      if (c_type == SQL_C_FLOAT) return Make<PrimitiveArrayAccessor<arrow::FloatArray, SQL_C_FLOAT>>(array);
      break;
    case arrow::Type::DOUBLE:
      if (c_type == SQL_C_DOUBLE) return Make<PrimitiveArrayAccessor<arrow::DoubleArray, SQL_C_DOUBLE>>(array);
      break;
    case arrow::Type::UINT8:
      if (c_type == SQL_C_SSHORT) {
        return Make<WideningUnsignedIntArrayAccessor<arrow::UInt8Array, SQL_C_SSHORT, short>>(array);
      }
      break;
    case arrow::Type::UINT16:
      if (c_type == SQL_C_SLONG) {
        return Make<WideningUnsignedIntArrayAccessor<arrow::UInt16Array, SQL_C_SLONG, int>>(array);
      }
      break;
    case arrow::Type::UINT32:
      if (c_type == SQL_C_SBIGINT) {
        return Make<WideningUnsignedIntArrayAccessor<arrow::UInt32Array, SQL_C_SBIGINT, long>>(array);
      }
      break;
    case arrow::Type::STRING:
      if (c_type == SQL_C_CHAR) return Make<StringArrayAccessor<SQL_C_CHAR, char, arrow::StringArray>>(array);
      if (c_type == SQL_C_WCHAR) return MakeWide<StringMaker<arrow::StringArray>::Wide>(array);
      break;
    case arrow::Type::LARGE_STRING:
      if (c_type == SQL_C_CHAR) return Make<StringArrayAccessor<SQL_C_CHAR, char, arrow::LargeStringArray>>(array);
      if (c_type == SQL_C_WCHAR) return MakeWide<StringMaker<arrow::LargeStringArray>::Wide>(array);
      break;
    default:
      break;
  }
  return nullptr;
}

bool RenderedAsText(const arrow::Array& array, const arrow::Field* field) {
  const arrow::Type::type id = array.type_id();
  switch (id) {
    case arrow::Type::FIXED_SIZE_BINARY:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32:
    case arrow::Type::UINT64:
      return true;
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
      return ResolveLogicalBinaryType(*array.type(), field) != LogicalBinaryType::None;
    default:
      return CellRenderAuthorityFor(id) == CellRenderAuthority::RenderedText;
  }
}

// Table B: native pairs of columns without a logical binary type.
std::unique_ptr<Accessor> NativeAccessor(const arrow::Array& array, std::int16_t c_type) {
  switch (array.type_id()) {
    case arrow::Type::BOOL:
      if (c_type == SQL_C_BIT) return Make<BooleanArrayAccessor<SQL_C_BIT>>(array);
      break;
    case arrow::Type::UINT64:
      if (c_type == SQL_C_NUMERIC) return Make<UnsignedBigIntNumericArrayAccessor>(array);
      break;
    case arrow::Type::BINARY:
      if (c_type == SQL_C_BINARY) return Make<BinaryArrayAccessor<SQL_C_BINARY, arrow::BinaryArray>>(array);
      break;
    case arrow::Type::LARGE_BINARY:
      if (c_type == SQL_C_BINARY) return Make<BinaryArrayAccessor<SQL_C_BINARY, arrow::LargeBinaryArray>>(array);
      break;
    case arrow::Type::DATE32:
      if (c_type == SQL_C_DATE) return Make<DateArrayAccessor<SQL_C_DATE>>(array);
      if (c_type == SQL_C_TYPE_DATE) return Make<DateArrayAccessor<SQL_C_TYPE_DATE>>(array);
      break;
    case arrow::Type::TIME32:
      if (c_type == SQL_C_TIME) return Make<TimeArrayAccessor<SQL_C_TIME, arrow::Time32Array>>(array);
      if (c_type == SQL_C_TYPE_TIME) return Make<TimeArrayAccessor<SQL_C_TYPE_TIME, arrow::Time32Array>>(array);
      break;
    case arrow::Type::TIME64:
      if (c_type == SQL_C_TIME) return Make<TimeArrayAccessor<SQL_C_TIME, arrow::Time64Array>>(array);
      if (c_type == SQL_C_TYPE_TIME) return Make<TimeArrayAccessor<SQL_C_TYPE_TIME, arrow::Time64Array>>(array);
      break;
    case arrow::Type::TIMESTAMP:
      if (c_type == SQL_C_TIMESTAMP) return Make<TimestampArrayAccessor<SQL_C_TIMESTAMP>>(array);
      if (c_type == SQL_C_TYPE_TIMESTAMP) return Make<TimestampArrayAccessor<SQL_C_TYPE_TIMESTAMP>>(array);
      break;
    case arrow::Type::DECIMAL128:
      if (c_type == SQL_C_NUMERIC) return Make<DecimalArrayAccessor<SQL_C_NUMERIC>>(array);
      break;
    default:
      break;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Accessor> CreateAccessor(const arrow::Array& array, std::int16_t c_type,
                                         const CellRenderOptions& options, const arrow::Field* field) {
  if (array.type() == nullptr) {
    return nullptr;
  }
  const bool text_target = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR;
  if (IsUnionTypeId(array.type_id())) {
    return text_target ? TextAccessor(array, c_type, options, field) : UnionAccessor(array, c_type, options);
  }
  if (std::unique_ptr<Accessor> exact = ExactAccessor(array, c_type)) {
    return exact;
  }
  if (array.type_id() == arrow::Type::STRING || array.type_id() == arrow::Type::LARGE_STRING) {
    return nullptr;
  }
  if (text_target && RenderedAsText(array, field)) {
    return TextAccessor(array, c_type, options, field);
  }
  if (ResolveLogicalBinaryType(*array.type(), field) != LogicalBinaryType::None) {
    return nullptr;
  }
  return NativeAccessor(array, c_type);
}

}  // namespace ombrel::arrow_ipc::accessors
