/*
 * Collects values row by row and turns them into arrays. ArrayBuilder keeps validity, length and
 * null count, while subclasses keep the values and must add one slot per row so that the two stay
 * in step. Nested builders hold child builders: the caller first marks a row on the parent, then
 * appends the matching values to the children. FinishInternal produces the ArrayData and Finish
 * hands it out as an Array. MakeBuilder creates the builder that suits a type known at run time.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "arrow/array.h"
#include "arrow/memory_pool.h"
#include "arrow/result.h"
#include "arrow/scalar.h"
#include "arrow/status.h"
#include "arrow/type.h"

namespace arrow {

// Builds an array value by value. Builders keep their values in growable
// vectors and copy them into pool buffers when finished.
class ArrayBuilder {
 public:
  // A null pool is replaced by the default one, so pool_ is not null unless the default is.
  explicit ArrayBuilder(MemoryPool* pool = default_memory_pool()) : pool_(pool ? pool : default_memory_pool()) {}
  virtual ~ArrayBuilder() = default;
  // Copying is ruled out because a copy would hold the same child builders, and both parents would
  // append into them.
  ArrayBuilder(const ArrayBuilder&) = delete;
  ArrayBuilder& operator=(const ArrayBuilder&) = delete;

  virtual std::shared_ptr<DataType> type() const { return type_; }
  int64_t length() const { return length_; }
  int64_t null_count() const { return null_count_; }
  int64_t capacity() const { return capacity_; }
  int num_children() const { return static_cast<int>(children_.size()); }
  ArrayBuilder* child(int i) { return children_[static_cast<size_t>(i)].get(); }
  // Shares ownership of the child, unlike child(), whose raw pointer is good only while this
  // builder keeps the child. Neither checks the index.
  const std::shared_ptr<ArrayBuilder>& child_builder(int i) const { return children_[static_cast<size_t>(i)]; }

  // Makes room for additional more values.
  Status Reserve(int64_t additional_capacity);
  virtual Status Resize(int64_t capacity);

  // Adds a row counted in null_count. AppendEmptyValue instead adds a valid row with a zero, false
  // or zero-length value, except in NullBuilder, where both give a null.
  virtual Status AppendNull() = 0;
  virtual Status AppendNulls(int64_t length);
  virtual Status AppendEmptyValue() = 0;
  Status AppendEmptyValues(int64_t length);
  virtual Status AppendScalar(const Scalar& scalar);
  // Not virtual. A subclass that overrides the one-argument form hides this overload, so call it
  // through an ArrayBuilder pointer or reference.
  Status AppendScalar(const Scalar& scalar, int64_t n_repeats);
  // Appends rows [offset, offset + length) of an array of this builder's type.
  virtual Status AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) = 0;

  Status Finish(std::shared_ptr<Array>* out);
  Result<std::shared_ptr<Array>> Finish();
  // Yields the bare header, which is the form a parent's child_data takes, so nested arrays can be
  // put together without Array objects in between.
  virtual Status FinishInternal(std::shared_ptr<ArrayData>* out) = 0;
  // A subclass with vectors of its own has to clear them together with the base state, or old
  // values would sit in front of the next array's rows.
  virtual void Reset();

 protected:
  // Call exactly once per row, next to storing the value: it moves the length, the null count and
  // validity_ together, and a missed or doubled call would pair values with the wrong rows.
  void AppendValidity(bool valid) {
    validity_.push_back(valid ? 1 : 0);
    if (!valid) ++null_count_;
    ++length_;
  }
  // Converts validity_ from a byte per row to the bitmap that arrays expect in buffer slot 0.
  Status FinishValidity(std::shared_ptr<Buffer>* out);
  Status CheckScalarType(const Scalar& scalar) const;

  MemoryPool* pool_;
  std::shared_ptr<DataType> type_;
  // One byte per row, 1 for valid and 0 for null. NullBuilder leaves it empty.
  std::vector<uint8_t> validity_;
  int64_t length_ = 0;
  int64_t null_count_ = 0;
  // The inline appends do not consult this; their vectors grow on demand, so calling Reserve first
  // is optional.
  int64_t capacity_ = 0;
  // Shared, so a caller that passed a child in can keep its own typed pointer and append through
  // it.
  std::vector<std::shared_ptr<ArrayBuilder>> children_;
};

// Stores no values, just counts. The length and the null count always rise together.
class NullBuilder : public ArrayBuilder {
 public:
  explicit NullBuilder(MemoryPool* pool = default_memory_pool()) : ArrayBuilder(pool) { type_ = null(); }
  Status AppendNull() override {
    // Counts directly instead of calling AppendValidity, so no validity bytes are stored for a
    // type that has no valid rows.
    ++length_;
    ++null_count_;
    return Status::OK();
  }
  Status AppendEmptyValue() override { return AppendNull(); }
  // The scalar is not looked at; whatever its type or value, the row is null.
  Status AppendScalar(const Scalar&) override { return AppendNull(); }
  // The source and its offset do not matter, since all rows are alike; just the number of rows is
  // used.
  Status AppendArraySlice(const ArrayData&, int64_t, int64_t length) override { return AppendNulls(length); }
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
};

// Holds a whole byte per value while building, whereas BooleanArray reads single bits, so
// finishing has to pack them.
class BooleanBuilder : public ArrayBuilder {
 public:
  explicit BooleanBuilder(MemoryPool* pool = default_memory_pool()) : ArrayBuilder(pool) { type_ = boolean(); }
  // The type argument is ignored; the constructor matches the form of the builders that do need a
  // type.
  BooleanBuilder(const std::shared_ptr<DataType>&, MemoryPool* pool = default_memory_pool()) : BooleanBuilder(pool) {}
  Status Append(bool value) {
    values_.push_back(value ? 1 : 0);
    AppendValidity(true);
    return Status::OK();
  }
  Status AppendNull() override {
    // A null still takes a slot, which keeps values_ and the validity bytes the same length.
    values_.push_back(0);
    AppendValidity(false);
    return Status::OK();
  }
  Status AppendEmptyValue() override { return Append(false); }
  Status AppendScalar(const Scalar& scalar) override;
  Status AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;

 private:
  std::vector<uint8_t> values_;
};

// Every type whose values have one fixed byte width: numbers, temporal
// values, intervals, decimals and fixed-size binary.
class FixedWidthBuilder : public ArrayBuilder {
 public:
  FixedWidthBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool = default_memory_pool());
  // The pointer must lead to at least byte_width_ readable bytes. They are copied, so the caller
  // may reuse its memory at once.
  Status AppendBytes(const void* value) {
    const auto* p = static_cast<const uint8_t*>(value);
    values_.insert(values_.end(), p, p + byte_width_);
    AppendValidity(true);
    return Status::OK();
  }
  Status AppendNull() override {
    // The zeroed slot keeps row i at byte i * byte_width_. With width 4, appending 7, null, 9
    // gives 12 bytes with the 9 at byte 8.
    values_.resize(values_.size() + static_cast<size_t>(byte_width_), 0);
    AppendValidity(false);
    return Status::OK();
  }
  // Stores the same zero bytes as AppendNull; just the validity differs.
  Status AppendEmptyValue() override {
    values_.resize(values_.size() + static_cast<size_t>(byte_width_), 0);
    AppendValidity(true);
    return Status::OK();
  }
  Status AppendScalar(const Scalar& scalar) override;
  Status AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;
  int32_t byte_width() const { return byte_width_; }

 protected:
  // Has no default value, so the constructor must set it before the first append.
  int32_t byte_width_;
  std::vector<uint8_t> values_;
};

template <typename TYPE>
class NumericBuilder : public FixedWidthBuilder {
 public:
  using value_type = typename TYPE::c_type;
  // Creates a default TYPE, so it cannot carry settings such as a time unit or zone; use the
  // constructor below for those.
  explicit NumericBuilder(MemoryPool* pool = default_memory_pool())
      : FixedWidthBuilder(std::make_shared<TYPE>(), pool) {}
  // The type's byte width must equal sizeof(value_type), because Append passes the address of one
  // value_type and AppendBytes copies byte_width_ bytes from it.
  NumericBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool = default_memory_pool())
      : FixedWidthBuilder(type, pool) {}
  Status Append(const value_type value) { return AppendBytes(&value); }
  // An empty is_valid means that all values are valid; otherwise it needs an entry for each value,
  // as the lookup is unchecked. Values 1, 2, 3 with true, false, true append 1, null, 3, and the 2
  // is dropped.
  Status AppendValues(const std::vector<value_type>& values, const std::vector<bool>& is_valid = {}) {
    for (size_t i = 0; i < values.size(); ++i) {
      // A failure returns at once and leaves the rows before it in the builder.
      ARROW_RETURN_NOT_OK(is_valid.empty() || is_valid[i] ? Append(values[i]) : AppendNull());
    }
    return Status::OK();
  }
  // Reads back a row before finishing; i must be below length(), and a null row reads as zero. The
  // copy through memcpy avoids treating raw bytes as a value_type object.
  value_type GetValue(int64_t i) const {
    value_type v;
    std::memcpy(&v, values_.data() + i * byte_width_, sizeof(v));
    return v;
  }
};

using Int8Builder = NumericBuilder<Int8Type>;
using Int16Builder = NumericBuilder<Int16Type>;
using Int32Builder = NumericBuilder<Int32Type>;
using Int64Builder = NumericBuilder<Int64Type>;
using UInt8Builder = NumericBuilder<UInt8Type>;
using UInt16Builder = NumericBuilder<UInt16Type>;
using UInt32Builder = NumericBuilder<UInt32Type>;
using UInt64Builder = NumericBuilder<UInt64Type>;
using HalfFloatBuilder = NumericBuilder<HalfFloatType>;
using FloatBuilder = NumericBuilder<FloatType>;
using DoubleBuilder = NumericBuilder<DoubleType>;
using Date32Builder = NumericBuilder<Date32Type>;
using Date64Builder = NumericBuilder<Date64Type>;
using Time32Builder = NumericBuilder<Time32Type>;
using Time64Builder = NumericBuilder<Time64Type>;
using TimestampBuilder = NumericBuilder<TimestampType>;
using DurationBuilder = NumericBuilder<DurationType>;
using MonthIntervalBuilder = NumericBuilder<MonthIntervalType>;
using DayTimeIntervalBuilder = NumericBuilder<DayTimeIntervalType>;
using MonthDayNanoIntervalBuilder = NumericBuilder<MonthDayNanoIntervalType>;

class FixedSizeBinaryBuilder : public FixedWidthBuilder {
 public:
  FixedSizeBinaryBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool = default_memory_pool())
      : FixedWidthBuilder(type, pool) {}
  // There is no length to compare here, so the caller must supply byte_width_ bytes; the
  // string_view overload checks it.
  Status Append(const uint8_t* value) { return AppendBytes(value); }
  Status Append(std::string_view value) {
    // Checked before anything is stored, so a failed call adds no row. A shorter value would be
    // read past its end, and a longer one cut.
    if (static_cast<int64_t>(value.size()) != byte_width_) {
      return Status::Invalid("Value length ", value.size(), " does not match the byte width ", byte_width_);
    }
    return AppendBytes(value.data());
  }
};

class Decimal128Builder : public FixedWidthBuilder {
 public:
  Decimal128Builder(const std::shared_ptr<DataType>& type, MemoryPool* pool = default_memory_pool())
      : FixedWidthBuilder(type, pool) {}
  // Stores the value as it is, without comparing its scale or precision with the type's.
  Status Append(const Decimal128& value) {
    // AppendBytes copies byte_width_ bytes from this array, so the builder's type has to be 16
    // bytes wide.
    uint8_t bytes[16];
    value.ToBytes(bytes);
    return AppendBytes(bytes);
  }
};

// Gathers the bytes of the rows in data_ and their positions in offsets_. A null and an empty
// string both add no bytes, so the validity byte alone tells them apart.
template <typename TYPE>
class BaseBinaryBuilder : public ArrayBuilder {
 public:
  using offset_type = typename TYPE::offset_type;
  explicit BaseBinaryBuilder(MemoryPool* pool = default_memory_pool()) : ArrayBuilder(pool) {
    type_ = std::make_shared<TYPE>();
  }
  BaseBinaryBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool = default_memory_pool())
      : ArrayBuilder(pool) {
    type_ = type;
  }
  Status Append(const uint8_t* value, int64_t length);
  Status Append(std::string_view value) {
    return Append(reinterpret_cast<const uint8_t*>(value.data()), static_cast<int64_t>(value.size()));
  }
  Status AppendNull() override;
  Status AppendEmptyValue() override { return Append(std::string_view()); }
  Status AppendScalar(const Scalar& scalar) override;
  Status AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;
  // Offsets are positions in data_, so this total has to fit in offset_type; for the types with
  // 32-bit offsets that means at most 2147483647 bytes.
  int64_t value_data_length() const { return static_cast<int64_t>(data_.size()); }

 protected:
  std::vector<offset_type> offsets_;
  std::vector<uint8_t> data_;
};

using BinaryBuilder = BaseBinaryBuilder<BinaryType>;
using StringBuilder = BaseBinaryBuilder<StringType>;
using LargeBinaryBuilder = BaseBinaryBuilder<LargeBinaryType>;
using LargeStringBuilder = BaseBinaryBuilder<LargeStringType>;

// Lists, large lists and maps: offsets over one child builder.
template <typename TYPE>
class BaseListBuilder : public ArrayBuilder {
 public:
  using offset_type = typename TYPE::offset_type;
  // The value builder becomes child 0, the one value_builder() returns. It has to build the list's
  // element type.
  BaseListBuilder(MemoryPool* pool, const std::shared_ptr<ArrayBuilder>& value_builder,
                  const std::shared_ptr<DataType>& type = nullptr);
  // Starts a new list; append its elements to value_builder() afterwards.
  Status Append(bool is_valid = true);
  // A null list is a row to which no elements are added. Append, two values, AppendNull, Append
  // and one value give lists of lengths 2, 0 and 1.
  Status AppendNull() override { return Append(false); }
  // Opens a valid list that stays empty as long as no value is appended before the next row.
  Status AppendEmptyValue() override { return Append(true); }
  Status AppendScalar(const Scalar& scalar) override;
  Status AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;
  ArrayBuilder* value_builder() const { return children_[0].get(); }

 protected:
  // Positions in the child builder that separate one list from the next; child values must
  // therefore be appended in row order.
  std::vector<offset_type> offsets_;
};

using ListBuilder = BaseListBuilder<ListType>;
using LargeListBuilder = BaseListBuilder<LargeListType>;

// A list builder whose child builds key and item structs. The order of calls is Append for the
// row, then for each entry AppendEntry followed by one key and one item; leaving one out would
// make keys and items drift apart.
class MapBuilder : public BaseListBuilder<ListType> {
 public:
  MapBuilder(MemoryPool* pool, const std::shared_ptr<ArrayBuilder>& key_builder,
             const std::shared_ptr<ArrayBuilder>& item_builder, const std::shared_ptr<DataType>& type);
  // For a caller that already has the struct builder for the entries; the other constructor starts
  // from separate key and item builders.
  MapBuilder(MemoryPool* pool, const std::shared_ptr<ArrayBuilder>& struct_builder,
             const std::shared_ptr<DataType>& type);
  ArrayBuilder* key_builder() const;
  ArrayBuilder* item_builder() const;
  // Appends one empty entry slot (key and item must then be appended).
  Status AppendEntry();
};

// Stores no offsets, because the finished array finds a row by multiplication. Rows must therefore
// take exactly list_size_ child values, nulls included: with size 3, row 2 has to start at child
// value 6.
class FixedSizeListBuilder : public ArrayBuilder {
 public:
  FixedSizeListBuilder(MemoryPool* pool, const std::shared_ptr<ArrayBuilder>& value_builder,
                       const std::shared_ptr<DataType>& type);
  // Takes no validity flag, unlike the other list builders; null rows go through AppendNull.
  Status Append();
  Status AppendNull() override;
  Status AppendEmptyValue() override;
  Status AppendScalar(const Scalar& scalar) override;
  Status AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  ArrayBuilder* value_builder() const { return children_[0].get(); }

 private:
  int32_t list_size_;
};

// Keeps nothing per row but validity; the values are in the field builders. Their lengths must
// match the struct's when it is finished, so a null row needs a filler value in each field.
class StructBuilder : public ArrayBuilder {
 public:
  // The field builders must be in the order of the type's fields, as field_builder(i) finds them
  // by position.
  StructBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool,
                std::vector<std::shared_ptr<ArrayBuilder>> field_builders);
  // Marks the next row valid or null; append one value to every field builder.
  Status Append(bool is_valid = true);
  Status AppendNull() override;
  Status AppendEmptyValue() override;
  Status AppendScalar(const Scalar& scalar) override;
  Status AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  // Returns the base type; cast to the concrete builder to append typed values.
  ArrayBuilder* field_builder(int i) const { return children_[static_cast<size_t>(i)].get(); }
  int num_fields() const { return num_children(); }
};

// Records which child each row belongs to. A union has no validity bitmap of its own, so a null
// row has to be stored as a null in a child.
class BasicUnionBuilder : public ArrayBuilder {
 public:
  // Records the next row's type code; append the value to that child (and,
  // in a sparse union, a value to every other child).
  Status Append(int8_t next_type);
  Status AppendNull() override;
  Status AppendEmptyValue() override;
  Status AppendScalar(const Scalar& scalar) override;
  Status AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  UnionMode::type mode() const { return mode_; }

 protected:
  // Protected, so a union builder is made through the dense or sparse subclass, which fixes the
  // mode.
  BasicUnionBuilder(MemoryPool* pool, UnionMode::type mode, const std::vector<std::shared_ptr<ArrayBuilder>>& children,
                    const std::shared_ptr<DataType>& type);
  UnionMode::type mode_;
  std::vector<int8_t> type_codes_;
  // Positions within the children, for dense unions; being 32-bit, they limit how many rows one
  // child can hold.
  std::vector<int32_t> offsets_;
};

// A child grows only for rows that select it. Rows for children A, B, A get offsets 0, 0, 1.
class DenseUnionBuilder : public BasicUnionBuilder {
 public:
  DenseUnionBuilder(MemoryPool* pool, const std::vector<std::shared_ptr<ArrayBuilder>>& children,
                    const std::shared_ptr<DataType>& type)
      : BasicUnionBuilder(pool, UnionMode::DENSE, children, type) {}
};

// Every child must grow by one value per row, selected or not, because the row number itself is
// the position in the child.
class SparseUnionBuilder : public BasicUnionBuilder {
 public:
  SparseUnionBuilder(MemoryPool* pool, const std::vector<std::shared_ptr<ArrayBuilder>>& children,
                     const std::shared_ptr<DataType>& type)
      : BasicUnionBuilder(pool, UnionMode::SPARSE, children, type) {}
};

// A builder of exactly the given type (dictionary types keep their own
// index type). Dictionary and extension types are not buildable here.
Status MakeBuilder(MemoryPool* pool, const std::shared_ptr<DataType>& type, std::unique_ptr<ArrayBuilder>* out);
// The result is a unique_ptr, while the nested builders take shared_ptr children; move it into a
// shared_ptr to use it as a child.
Result<std::unique_ptr<ArrayBuilder>> MakeBuilder(const std::shared_ptr<DataType>& type,
                                                  MemoryPool* pool = default_memory_pool());
Status MakeBuilderExactIndex(MemoryPool* pool, const std::shared_ptr<DataType>& type,
                             std::unique_ptr<ArrayBuilder>* out);
Result<std::unique_ptr<ArrayBuilder>> MakeBuilderExactIndex(const std::shared_ptr<DataType>& type,
                                                            MemoryPool* pool = default_memory_pool());

// One array holding the rows of all the given arrays, which share one type.
Result<std::shared_ptr<Array>> Concatenate(const ArrayVector& arrays, MemoryPool* pool = default_memory_pool());

}  // namespace arrow
