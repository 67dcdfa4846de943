#include "arrow/scalar.h"

#include <cstdio>
#include <sstream>

#include "arrow/array.h"
#include "arrow/extension_type.h"

namespace arrow {
namespace {

template <typename ArrayType, typename ScalarType>
std::shared_ptr<Scalar> PrimitiveAt(const Array& array, int64_t i) {
  const auto& typed = static_cast<const ArrayType&>(array);
  return std::make_shared<ScalarType>(typed.Value(i), array.type());
}

template <typename ArrayType, typename ScalarType>
std::shared_ptr<Scalar> BinaryAt(const Array& array, int64_t i) {
  const auto& typed = static_cast<const ArrayType&>(array);
  return std::make_shared<ScalarType>(Buffer::FromString(std::string(typed.GetView(i))), array.type());
}

}  // namespace

SparseUnionScalar::SparseUnionScalar(std::vector<std::shared_ptr<Scalar>> value, int8_t type_code,
                                     std::shared_ptr<DataType> type)
    : UnionScalar(type, type_code, false), value(std::move(value)), child_id(-1) {
  const auto& union_type = static_cast<const UnionType&>(*this->type);
  if (type_code >= 0) child_id = union_type.child_ids()[static_cast<size_t>(type_code)];
  is_valid = child_id >= 0 && child_id < static_cast<int>(this->value.size()) &&
             this->value[static_cast<size_t>(child_id)] && this->value[static_cast<size_t>(child_id)]->is_valid;
}

std::shared_ptr<Scalar> MakeNullScalar(std::shared_ptr<DataType> type) {
  switch (type->id()) {
    case Type::NA: return std::make_shared<NullScalar>();
    case Type::STRING:
    case Type::BINARY:
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY:
    case Type::FIXED_SIZE_BINARY: return std::make_shared<BaseBinaryScalar>(std::move(type));
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::FIXED_SIZE_LIST:
    case Type::MAP: return std::make_shared<BaseListScalar>(nullptr, std::move(type), false);
    case Type::STRUCT: return std::make_shared<StructScalar>(std::vector<std::shared_ptr<Scalar>>{}, std::move(type), false);
    case Type::BOOL: return std::make_shared<BooleanScalar>();
    case Type::UINT8: return std::make_shared<UInt8Scalar>(std::move(type));
    case Type::INT8: return std::make_shared<Int8Scalar>(std::move(type));
    case Type::UINT16: return std::make_shared<UInt16Scalar>(std::move(type));
    case Type::INT16: return std::make_shared<Int16Scalar>(std::move(type));
    case Type::UINT32: return std::make_shared<UInt32Scalar>(std::move(type));
    case Type::INT32: return std::make_shared<Int32Scalar>(std::move(type));
    case Type::UINT64: return std::make_shared<UInt64Scalar>(std::move(type));
    case Type::INT64: return std::make_shared<Int64Scalar>(std::move(type));
    case Type::HALF_FLOAT: return std::make_shared<HalfFloatScalar>(std::move(type));
    case Type::FLOAT: return std::make_shared<FloatScalar>(std::move(type));
    case Type::DOUBLE: return std::make_shared<DoubleScalar>(std::move(type));
    case Type::DATE32: return std::make_shared<Date32Scalar>(std::move(type));
    case Type::DATE64: return std::make_shared<Date64Scalar>(std::move(type));
    case Type::TIME32: return std::make_shared<Time32Scalar>(std::move(type));
    case Type::TIME64: return std::make_shared<Time64Scalar>(std::move(type));
    case Type::TIMESTAMP: return std::make_shared<TimestampScalar>(std::move(type));
    case Type::DURATION: return std::make_shared<DurationScalar>(std::move(type));
    case Type::INTERVAL_MONTHS: return std::make_shared<MonthIntervalScalar>(std::move(type));
    case Type::INTERVAL_DAY_TIME: return std::make_shared<DayTimeIntervalScalar>(std::move(type));
    case Type::INTERVAL_MONTH_DAY_NANO: return std::make_shared<MonthDayNanoIntervalScalar>(std::move(type));
    case Type::DECIMAL128: return std::make_shared<Decimal128Scalar>(std::move(type));
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL256: return std::make_shared<DecimalBytesScalar>(std::move(type));
    default: return std::make_shared<Scalar>(std::move(type), false);
  }
}

Result<std::shared_ptr<Scalar>> Array::GetScalar(int64_t i) const {
  if (i < 0 || i >= length()) {
    return Status::IndexError("index with value of ", i, " is out-of-bounds for array of length ", length());
  }
  const auto& type = data_->type;
  const Type::type id = type->id();
  if (id == Type::SPARSE_UNION || id == Type::DENSE_UNION) {
    const auto& u = static_cast<const UnionArray&>(*this);
    const int8_t code = u.type_code(i);
    const int child = u.child_id(i);
    if (child < 0) return Status::Invalid("Union type code ", static_cast<int>(code), " at row ", i, " has no member");
    if (id == Type::SPARSE_UNION) {
      std::vector<std::shared_ptr<Scalar>> values;
      for (int c = 0; c < num_fields(); ++c) {
        auto member = u.field(c);
        if (!member || i >= member->length()) return Status::Invalid("Sparse union member ", c, " is too short");
        ARROW_ASSIGN_OR_RAISE(auto value, member->GetScalar(i));
        values.push_back(std::move(value));
      }
      return std::shared_ptr<Scalar>(std::make_shared<SparseUnionScalar>(std::move(values), code, type));
    }
    const auto& dense = static_cast<const DenseUnionArray&>(*this);
    auto member = u.field(child);
    const int32_t row = dense.value_offset(i);
    if (!member || row < 0 || row >= member->length()) {
      return Status::Invalid("Dense union offset ", row, " at row ", i, " is outside its member");
    }
    ARROW_ASSIGN_OR_RAISE(auto value, member->GetScalar(row));
    return std::shared_ptr<Scalar>(std::make_shared<DenseUnionScalar>(std::move(value), code, type));
  }
  if (id == Type::DICTIONARY) {
    const auto& d = static_cast<const DictionaryArray&>(*this);
    if (!d.indices()) return Status::Invalid("Dictionary array without an index type");
    ARROW_ASSIGN_OR_RAISE(auto index, d.indices()->GetScalar(i));
    const bool valid = IsValid(i);
    return std::shared_ptr<Scalar>(
        std::make_shared<DictionaryScalar>(DictionaryScalar::ValueType{index, d.dictionary()}, type, valid));
  }
  if (id == Type::EXTENSION) {
    const auto& e = static_cast<const ExtensionArray&>(*this);
    ARROW_ASSIGN_OR_RAISE(auto storage, e.storage()->GetScalar(i));
    const bool valid = storage->is_valid;
    return std::shared_ptr<Scalar>(std::make_shared<ExtensionScalar>(std::move(storage), type, valid));
  }
  if (IsNull(i)) return MakeNullScalar(type);
  switch (id) {
    case Type::NA: return std::shared_ptr<Scalar>(std::make_shared<NullScalar>());
    case Type::BOOL: return std::shared_ptr<Scalar>(std::make_shared<BooleanScalar>(static_cast<const BooleanArray&>(*this).Value(i)));
    case Type::UINT8: return PrimitiveAt<UInt8Array, UInt8Scalar>(*this, i);
    case Type::INT8: return PrimitiveAt<Int8Array, Int8Scalar>(*this, i);
    case Type::UINT16: return PrimitiveAt<UInt16Array, UInt16Scalar>(*this, i);
    case Type::INT16: return PrimitiveAt<Int16Array, Int16Scalar>(*this, i);
    case Type::UINT32: return PrimitiveAt<UInt32Array, UInt32Scalar>(*this, i);
    case Type::INT32: return PrimitiveAt<Int32Array, Int32Scalar>(*this, i);
    case Type::UINT64: return PrimitiveAt<UInt64Array, UInt64Scalar>(*this, i);
    case Type::INT64: return PrimitiveAt<Int64Array, Int64Scalar>(*this, i);
    case Type::HALF_FLOAT: return PrimitiveAt<HalfFloatArray, HalfFloatScalar>(*this, i);
    case Type::FLOAT: return PrimitiveAt<FloatArray, FloatScalar>(*this, i);
    case Type::DOUBLE: return PrimitiveAt<DoubleArray, DoubleScalar>(*this, i);
    case Type::DATE32: return PrimitiveAt<Date32Array, Date32Scalar>(*this, i);
    case Type::DATE64: return PrimitiveAt<Date64Array, Date64Scalar>(*this, i);
    case Type::TIME32: return PrimitiveAt<Time32Array, Time32Scalar>(*this, i);
    case Type::TIME64: return PrimitiveAt<Time64Array, Time64Scalar>(*this, i);
    case Type::TIMESTAMP: return PrimitiveAt<TimestampArray, TimestampScalar>(*this, i);
    case Type::DURATION: return PrimitiveAt<DurationArray, DurationScalar>(*this, i);
    case Type::INTERVAL_MONTHS: return PrimitiveAt<MonthIntervalArray, MonthIntervalScalar>(*this, i);
    case Type::INTERVAL_DAY_TIME: return PrimitiveAt<DayTimeIntervalArray, DayTimeIntervalScalar>(*this, i);
    case Type::INTERVAL_MONTH_DAY_NANO:
      return PrimitiveAt<MonthDayNanoIntervalArray, MonthDayNanoIntervalScalar>(*this, i);
    case Type::STRING: return BinaryAt<StringArray, StringScalar>(*this, i);
    case Type::BINARY: return BinaryAt<BinaryArray, BinaryScalar>(*this, i);
    case Type::LARGE_STRING: return BinaryAt<LargeStringArray, LargeStringScalar>(*this, i);
    case Type::LARGE_BINARY: return BinaryAt<LargeBinaryArray, LargeBinaryScalar>(*this, i);
    case Type::FIXED_SIZE_BINARY: return BinaryAt<FixedSizeBinaryArray, FixedSizeBinaryScalar>(*this, i);
    case Type::DECIMAL128: {
      const auto& a = static_cast<const Decimal128Array&>(*this);
      return std::shared_ptr<Scalar>(std::make_shared<Decimal128Scalar>(Decimal128(a.GetValue(i)), type));
    }
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL256: {
      const int width = type->byte_width();
      const uint8_t* p = data_->buffers[1]->data() + (i + data_->offset) * width;
      return std::shared_ptr<Scalar>(std::make_shared<DecimalBytesScalar>(std::vector<uint8_t>(p, p + width), type));
    }
    case Type::LIST: {
      const auto& a = static_cast<const ListArray&>(*this);
      return std::shared_ptr<Scalar>(std::make_shared<ListScalar>(a.value_slice(i), type));
    }
    case Type::MAP: {
      const auto& a = static_cast<const MapArray&>(*this);
      return std::shared_ptr<Scalar>(std::make_shared<MapScalar>(a.value_slice(i), type));
    }
    case Type::LARGE_LIST: {
      const auto& a = static_cast<const LargeListArray&>(*this);
      return std::shared_ptr<Scalar>(std::make_shared<LargeListScalar>(a.value_slice(i), type));
    }
    case Type::FIXED_SIZE_LIST: {
      const auto& a = static_cast<const FixedSizeListArray&>(*this);
      return std::shared_ptr<Scalar>(std::make_shared<FixedSizeListScalar>(a.value_slice(i), type));
    }
    case Type::STRUCT: {
      const auto& a = static_cast<const StructArray&>(*this);
      std::vector<std::shared_ptr<Scalar>> values;
      for (int c = 0; c < a.num_fields(); ++c) {
        ARROW_ASSIGN_OR_RAISE(auto value, a.field(c)->GetScalar(i));
        values.push_back(std::move(value));
      }
      return std::shared_ptr<Scalar>(std::make_shared<StructScalar>(std::move(values), type));
    }
    default: return Status::NotImplemented("Scalars of type ", type->ToString(), " are not supported");
  }
}

std::string Scalar::ToString() const {
  if (!is_valid) return "null";
  std::ostringstream out;
  switch (type->id()) {
    case Type::BOOL: out << (static_cast<const BooleanScalar&>(*this).value ? "true" : "false"); break;
    case Type::UINT8: out << static_cast<int>(static_cast<const UInt8Scalar&>(*this).value); break;
    case Type::INT8: out << static_cast<int>(static_cast<const Int8Scalar&>(*this).value); break;
    case Type::UINT16: out << static_cast<const UInt16Scalar&>(*this).value; break;
    case Type::INT16: out << static_cast<const Int16Scalar&>(*this).value; break;
    case Type::UINT32: out << static_cast<const UInt32Scalar&>(*this).value; break;
    case Type::INT32: out << static_cast<const Int32Scalar&>(*this).value; break;
    case Type::UINT64: out << static_cast<const UInt64Scalar&>(*this).value; break;
    case Type::INT64: out << static_cast<const Int64Scalar&>(*this).value; break;
    case Type::HALF_FLOAT: out << static_cast<const HalfFloatScalar&>(*this).value; break;
    case Type::FLOAT: {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(static_cast<const FloatScalar&>(*this).value));
      out << buf;
      break;
    }
    case Type::DOUBLE: {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%.17g", static_cast<const DoubleScalar&>(*this).value);
      out << buf;
      break;
    }
    case Type::DATE32: out << static_cast<const Date32Scalar&>(*this).value; break;
    case Type::TIME32: out << static_cast<const Time32Scalar&>(*this).value; break;
    case Type::INTERVAL_MONTHS: out << static_cast<const MonthIntervalScalar&>(*this).value; break;
    case Type::DATE64: out << static_cast<const Date64Scalar&>(*this).value; break;
    case Type::TIME64: out << static_cast<const Time64Scalar&>(*this).value; break;
    case Type::TIMESTAMP: out << static_cast<const TimestampScalar&>(*this).value; break;
    case Type::DURATION: out << static_cast<const DurationScalar&>(*this).value; break;
    case Type::INTERVAL_DAY_TIME: {
      const auto& v = static_cast<const DayTimeIntervalScalar&>(*this).value;
      out << v.days << "d" << v.milliseconds << "ms";
      break;
    }
    case Type::INTERVAL_MONTH_DAY_NANO: {
      const auto& v = static_cast<const MonthDayNanoIntervalScalar&>(*this).value;
      out << v.months << "M" << v.days << "d" << v.nanoseconds << "ns";
      break;
    }
    case Type::STRING:
    case Type::LARGE_STRING:
    case Type::BINARY:
    case Type::LARGE_BINARY:
    case Type::FIXED_SIZE_BINARY: out << static_cast<const BaseBinaryScalar&>(*this).view(); break;
    case Type::DECIMAL128:
      out << static_cast<const Decimal128Scalar&>(*this).value.ToString(static_cast<const Decimal128Type&>(*type).scale());
      break;
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::FIXED_SIZE_LIST:
    case Type::MAP: {
      const auto& v = static_cast<const BaseListScalar&>(*this).value;
      out << (v ? v->ToString() : std::string("[]"));
      break;
    }
    case Type::STRUCT: {
      const auto& s = static_cast<const StructScalar&>(*this);
      out << "{";
      for (size_t i = 0; i < s.value.size(); ++i) {
        if (i > 0) out << ", ";
        out << type->field(static_cast<int>(i))->name() << ":" << s.value[i]->ToString();
      }
      out << "}";
      break;
    }
    case Type::SPARSE_UNION: {
      const auto& u = static_cast<const SparseUnionScalar&>(*this);
      out << "union{" << static_cast<int>(u.type_code) << ": " << u.value[static_cast<size_t>(u.child_id)]->ToString() << "}";
      break;
    }
    case Type::DENSE_UNION: {
      const auto& u = static_cast<const DenseUnionScalar&>(*this);
      out << "union{" << static_cast<int>(u.type_code) << ": " << u.value->ToString() << "}";
      break;
    }
    case Type::DICTIONARY: {
      const auto& d = static_cast<const DictionaryScalar&>(*this);
      out << "dictionary index " << d.value.index->ToString();
      break;
    }
    case Type::EXTENSION: out << static_cast<const ExtensionScalar&>(*this).value->ToString(); break;
    default: {
      if (const auto* bytes = dynamic_cast<const DecimalBytesScalar*>(this)) {
        for (const uint8_t b : bytes->value) {
          char buf[3];
          std::snprintf(buf, sizeof(buf), "%02x", b);
          out << buf;
        }
      } else {
        out << "<" << type->ToString() << ">";
      }
    }
  }
  return out.str();
}

bool Scalar::Equals(const Scalar& other) const {
  if (!type->Equals(*other.type) || is_valid != other.is_valid) return false;
  if (!is_valid) return true;
  if (type->id() == Type::DOUBLE) {
    return static_cast<const DoubleScalar&>(*this).value == static_cast<const DoubleScalar&>(other).value;
  }
  if (type->id() == Type::FLOAT) {
    return static_cast<const FloatScalar&>(*this).value == static_cast<const FloatScalar&>(other).value;
  }
  return ToString() == other.ToString();
}

}  // namespace arrow
