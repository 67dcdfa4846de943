/*
 * Holds single typed values outside any array, with nullness kept in a flag rather than in the
 * value. Every scalar shares a base with its logical type and that flag, and derived structs add
 * the storage: a C value, a buffer, raw bytes, an array or child scalars. The inline constructors
 * do not compare the value with the type, so the caller must pass a matching pair. Code must test
 * the flag before it uses the value.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow/buffer.h"
#include "arrow/type.h"
#include "arrow/util/decimal.h"

namespace arrow {

// One value of a type, possibly null.
struct Scalar : public std::enable_shared_from_this<Scalar> {
  // The type alone makes a null scalar; derived constructors that receive a value have to pass
  // true or a flag of their own.
  explicit Scalar(std::shared_ptr<DataType> type, bool is_valid = false)
      : type(std::move(type)), is_valid(is_valid) {}
  virtual ~Scalar() = default;

  std::string ToString() const;
  bool Equals(const Scalar& other) const;

  std::shared_ptr<DataType> type;
  bool is_valid;
};

struct NullScalar : public Scalar {
  NullScalar() : Scalar(null(), false) {}
};

// Scalars of fixed-width values held in a C type.
template <typename TYPE, typename CTYPE = typename TYPE::c_type>
struct PrimitiveScalar : public Scalar {
  using TypeClass = TYPE;
  using ValueType = CTYPE;
  PrimitiveScalar(ValueType value, std::shared_ptr<DataType> type)
      : Scalar(std::move(type), true), value(value) {}
  // value() value-initializes the member, so a null integer scalar holds 0 and only is_valid tells
  // it from a real 0.
  explicit PrimitiveScalar(std::shared_ptr<DataType> type) : Scalar(std::move(type), false), value() {}
  ValueType value;
};

struct BooleanScalar : public PrimitiveScalar<BooleanType, bool> {
  explicit BooleanScalar(bool value) : PrimitiveScalar(value, boolean()) {}
  BooleanScalar() : PrimitiveScalar(boolean()) {}
};

// Creates the type object with TYPE's default constructor, which suits types without parameters.
// Types that carry a unit, such as timestamps, use PrimitiveScalar directly, so the caller
// supplies the type.
template <typename TYPE>
struct NumericScalar : public PrimitiveScalar<TYPE> {
  using PrimitiveScalar<TYPE>::PrimitiveScalar;
  explicit NumericScalar(typename TYPE::c_type value)
      : PrimitiveScalar<TYPE>(value, std::make_shared<TYPE>()) {}
  NumericScalar() : PrimitiveScalar<TYPE>(std::make_shared<TYPE>()) {}
};

using Int8Scalar = NumericScalar<Int8Type>;
using Int16Scalar = NumericScalar<Int16Type>;
using Int32Scalar = NumericScalar<Int32Type>;
using Int64Scalar = NumericScalar<Int64Type>;
using UInt8Scalar = NumericScalar<UInt8Type>;
using UInt16Scalar = NumericScalar<UInt16Type>;
using UInt32Scalar = NumericScalar<UInt32Type>;
using UInt64Scalar = NumericScalar<UInt64Type>;
using HalfFloatScalar = NumericScalar<HalfFloatType>;
using FloatScalar = NumericScalar<FloatType>;
using DoubleScalar = NumericScalar<DoubleType>;
using Date32Scalar = NumericScalar<Date32Type>;
using Date64Scalar = NumericScalar<Date64Type>;
using MonthIntervalScalar = NumericScalar<MonthIntervalType>;
using Time32Scalar = PrimitiveScalar<Time32Type>;
using Time64Scalar = PrimitiveScalar<Time64Type>;
using TimestampScalar = PrimitiveScalar<TimestampType>;
using DurationScalar = PrimitiveScalar<DurationType>;
using DayTimeIntervalScalar = PrimitiveScalar<DayTimeIntervalType>;
using MonthDayNanoIntervalScalar = PrimitiveScalar<MonthDayNanoIntervalType>;

struct BaseBinaryScalar : public Scalar {
  BaseBinaryScalar(std::shared_ptr<Buffer> value, std::shared_ptr<DataType> type)
      : Scalar(std::move(type), true), value(std::move(value)) {}
  explicit BaseBinaryScalar(std::shared_ptr<DataType> type) : Scalar(std::move(type), false) {}
  // A null scalar made from the type alone has no buffer and gives an empty view, just as a valid
  // empty string does, so callers need is_valid to tell them apart.
  std::string_view view() const { return value ? value->view() : std::string_view(); }
  std::shared_ptr<Buffer> value;
};

struct BinaryScalar : BaseBinaryScalar {
  using BaseBinaryScalar::BaseBinaryScalar;
  explicit BinaryScalar(std::string s) : BaseBinaryScalar(Buffer::FromString(std::move(s)), binary()) {}
};
struct StringScalar : BaseBinaryScalar {
  using BaseBinaryScalar::BaseBinaryScalar;
  explicit StringScalar(std::string s) : BaseBinaryScalar(Buffer::FromString(std::move(s)), utf8()) {}
};
struct LargeBinaryScalar : BaseBinaryScalar {
  using BaseBinaryScalar::BaseBinaryScalar;
};
struct LargeStringScalar : BaseBinaryScalar {
  using BaseBinaryScalar::BaseBinaryScalar;
};
struct FixedSizeBinaryScalar : BaseBinaryScalar {
  using BaseBinaryScalar::BaseBinaryScalar;
};

struct Decimal128Scalar : public Scalar {
  Decimal128Scalar(Decimal128 value, std::shared_ptr<DataType> type) : Scalar(std::move(type), true), value(value) {}
  explicit Decimal128Scalar(std::shared_ptr<DataType> type) : Scalar(std::move(type), false) {}
  Decimal128 value;
};

// A decimal of 32, 64 or 256 bits, kept as its little-endian bytes.
struct DecimalBytesScalar : public Scalar {
  // The lowest byte comes first: an unscaled 258 in 32 bits is 2, 1, 0, 0. The count has to fit
  // the type, 4 bytes for 32 bits and 32 bytes for 256, as it is not checked here.
  DecimalBytesScalar(std::vector<uint8_t> bytes, std::shared_ptr<DataType> type)
      : Scalar(std::move(type), true), value(std::move(bytes)) {}
  explicit DecimalBytesScalar(std::shared_ptr<DataType> type) : Scalar(std::move(type), false) {}
  std::vector<uint8_t> value;
};

struct BaseListScalar : public Scalar {
  // Validity defaults to true here, unlike in Scalar, so a null list must pass false explicitly.
  // An empty list is a valid scalar with a zero-length array.
  BaseListScalar(std::shared_ptr<Array> value, std::shared_ptr<DataType> type, bool is_valid = true)
      : Scalar(std::move(type), is_valid), value(std::move(value)) {}
  std::shared_ptr<Array> value;
};
struct ListScalar : BaseListScalar {
  using BaseListScalar::BaseListScalar;
};
struct LargeListScalar : BaseListScalar {
  using BaseListScalar::BaseListScalar;
};
struct FixedSizeListScalar : BaseListScalar {
  using BaseListScalar::BaseListScalar;
};
struct MapScalar : BaseListScalar {
  using BaseListScalar::BaseListScalar;
};

struct StructScalar : public Scalar {
  // The struct's validity is separate from that of its fields: a valid struct may hold null
  // scalars.
  StructScalar(std::vector<std::shared_ptr<Scalar>> value, std::shared_ptr<DataType> type, bool is_valid = true)
      : Scalar(std::move(type), is_valid), value(std::move(value)) {}
  std::vector<std::shared_ptr<Scalar>> value;
};

struct UnionScalar : public Scalar {
  UnionScalar(std::shared_ptr<DataType> type, int8_t type_code, bool is_valid)
      : Scalar(std::move(type), is_valid), type_code(type_code) {}
  int8_t type_code;
};

// The value of every child at the row; child_id selects the one that counts.
struct SparseUnionScalar : public UnionScalar {
  SparseUnionScalar(std::vector<std::shared_ptr<Scalar>> value, int8_t type_code, std::shared_ptr<DataType> type);
  std::vector<std::shared_ptr<Scalar>> value;
  // A position in value, whereas type_code is the id declared by the union type: with declared
  // codes 5 and 7, code 7 means position 1.
  int child_id;
};

struct DenseUnionScalar : public UnionScalar {
  // The base is initialized before the member, so validity is read from the parameter before it is
  // moved away. A null pointer and a null child both make the union scalar null.
  DenseUnionScalar(std::shared_ptr<Scalar> value, int8_t type_code, std::shared_ptr<DataType> type)
      : UnionScalar(std::move(type), type_code, value != nullptr && value->is_valid), value(std::move(value)) {}
  std::shared_ptr<Scalar> value;
};

// The index is a position in the dictionary: index 2 into a, b, c stands for c. Validity comes
// from the caller and is not derived from the index scalar.
struct DictionaryScalar : public Scalar {
  struct ValueType {
    std::shared_ptr<Scalar> index;
    std::shared_ptr<Array> dictionary;
  };
  DictionaryScalar(ValueType value, std::shared_ptr<DataType> type, bool is_valid = true)
      : Scalar(std::move(type), is_valid), value(std::move(value)) {}
  ValueType value;
};

struct ExtensionScalar : public Scalar {
  // The value is a scalar of the storage type, while type is the extension type. Validity is not
  // taken from the storage, so wrapping a null storage scalar requires passing false.
  ExtensionScalar(std::shared_ptr<Scalar> storage, std::shared_ptr<DataType> type, bool is_valid = true)
      : Scalar(std::move(type), is_valid), value(std::move(storage)) {}
  std::shared_ptr<Scalar> value;
};

// A null scalar of any type.
std::shared_ptr<Scalar> MakeNullScalar(std::shared_ptr<DataType> type);

}  // namespace arrow
