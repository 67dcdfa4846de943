/*
 * Typed, read-only views over columnar memory that several arrays can share. An ArrayData header
 * describes the memory, and an Array subclass wraps one header and keeps raw pointers into its
 * buffers, so that reading a value is pointer arithmetic. Constructors hand the header to SetData,
 * which has to run before an accessor is used. The raw value, offset and type-code pointers start
 * at the beginning of their buffers, so accessors add data_->offset to the row number. Value
 * accessors check neither bounds nor validity; callers ask IsValid first where nulls matter.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/buffer.h"
#include "arrow/result.h"
#include "arrow/status.h"
#include "arrow/type.h"
#include "arrow/util/bit_util.h"
#include "arrow/util/decimal.h"

namespace arrow {

// A real count cannot be negative, so -1 is free to mean that nobody has counted yet.
constexpr int64_t kUnknownNullCount = -1;

// The type, length, buffers and children of one array. Buffers are shared,
// so re-typing or slicing copies only this header.
struct ArrayData {
  // Leaves type null and the buffer list empty; both must be filled in before an Array wraps the
  // header, because accessors dereference them unchecked.
  ArrayData() = default;
  // Leaves child_data and dictionary empty, so nested and dictionary types need them set
  // afterwards or through the longer Make overloads. The offset counts elements, not bytes.
  ArrayData(std::shared_ptr<DataType> type, int64_t length, std::vector<std::shared_ptr<Buffer>> buffers,
            int64_t null_count = kUnknownNullCount, int64_t offset = 0)
      : type(std::move(type)), length(length), null_count(null_count), offset(offset), buffers(std::move(buffers)) {}

  static std::shared_ptr<ArrayData> Make(std::shared_ptr<DataType> type, int64_t length,
                                         std::vector<std::shared_ptr<Buffer>> buffers,
                                         int64_t null_count = kUnknownNullCount, int64_t offset = 0);
  static std::shared_ptr<ArrayData> Make(std::shared_ptr<DataType> type, int64_t length,
                                         std::vector<std::shared_ptr<Buffer>> buffers,
                                         std::vector<std::shared_ptr<ArrayData>> child_data,
                                         int64_t null_count = kUnknownNullCount, int64_t offset = 0);
  // The dictionary comes before null_count in the argument order, so a caller with a null count
  // but no dictionary uses the overload above or passes a null dictionary.
  static std::shared_ptr<ArrayData> Make(std::shared_ptr<DataType> type, int64_t length,
                                         std::vector<std::shared_ptr<Buffer>> buffers,
                                         std::vector<std::shared_ptr<ArrayData>> child_data,
                                         std::shared_ptr<ArrayData> dictionary,
                                         int64_t null_count = kUnknownNullCount, int64_t offset = 0);

  // A shallow copy: changing the type, offset or buffer list of the copy leaves the source alone,
  // but the buffers and child headers behind the pointers are the same objects.
  std::shared_ptr<ArrayData> Copy() const { return std::make_shared<ArrayData>(*this); }
  std::shared_ptr<ArrayData> Slice(int64_t offset, int64_t length) const;
  // The number of nulls, counted from the validity bitmap when unknown.
  int64_t GetNullCount() const;
  // Answers without counting. An unknown count of -1 is non-zero, so a present bitmap gives true
  // even if no row turns out to be null. Without a bitmap the answer is false, also for a union,
  // whose nulls live in its members.
  bool MayHaveNulls() const { return null_count != 0 && buffers.size() > 0 && buffers[0] != nullptr; }

  // The absolute_offset is used instead of the header's offset, not on top of it, and counts
  // elements of T: with int32_t and 3 the result lies 12 bytes into the buffer. Pass 0 for a
  // buffer that does not hold one T per row. The index i must be below buffers.size().
  template <typename T>
  const T* GetValues(int i, int64_t absolute_offset) const {
    // A missing buffer and a buffer without memory both give null, so no offset is added to a null
    // pointer.
    if (buffers[static_cast<size_t>(i)] && buffers[static_cast<size_t>(i)]->data())
      return buffers[static_cast<size_t>(i)]->data_as<T>() + absolute_offset;
    return nullptr;
  }
  // Right for buffers with one T per row: with int32_t and offset 4 the first row is at byte 16.
  // Bit-packed buffers need the offset applied in bits, so it does not fit them.
  template <typename T>
  const T* GetValues(int i) const { return GetValues<T>(i, offset); }

  std::shared_ptr<DataType> type;
  // Rows visible from offset on; the buffers may hold more rows on either side of them.
  int64_t length = 0;
  // Mutable so that a const method can store the count once it is known. It describes the rows of
  // the current offset and length, so code changing either must reset it to kUnknownNullCount or
  // supply a new count.
  mutable int64_t null_count = kUnknownNullCount;
  // Counted in rows, which lets a slice begin at a bit in the middle of a byte of a bitmap, where
  // a moved byte pointer could not.
  int64_t offset = 0;
  // Slot 0 is the validity bitmap and may be null. Slot 1 holds values, offsets or type codes
  // depending on the type, and slot 2 the bytes of binary values or the offsets of a dense union.
  std::vector<std::shared_ptr<Buffer>> buffers;
  // Children carry their own offset and length. A parent's slice does not narrow them, so the
  // parent's offset has to be applied when a child is reached.
  std::vector<std::shared_ptr<ArrayData>> child_data;
  std::shared_ptr<ArrayData> dictionary;
};

// An immutable column of values over an ArrayData.
class Array : public std::enable_shared_from_this<Array> {
 public:
  virtual ~Array() = default;

  bool IsNull(int64_t i) const { return !IsValid(i); }
  // Valid by the validity bitmap when there is one; a union row by its
  // member; a run-end-encoded row by its run's value; otherwise valid unless
  // every value is null.
  bool IsValid(int64_t i) const;

  int64_t length() const { return data_->length; }
  int64_t offset() const { return data_->offset; }
  // May have to scan the validity bitmap when the header's count is still unknown, so it is not
  // always a plain field read.
  int64_t null_count() const { return data_->GetNullCount(); }
  const std::shared_ptr<DataType>& type() const { return data_->type; }
  Type::type type_id() const { return data_->type->id(); }
  // Reads slot 0 without checking that the buffer list has one; the pointer found there may be
  // null.
  const std::shared_ptr<Buffer>& null_bitmap() const { return data_->buffers[0]; }
  const uint8_t* null_bitmap_data() const { return null_bitmap_data_; }
  const std::shared_ptr<ArrayData>& data() const { return data_; }
  int num_fields() const { return static_cast<int>(data_->child_data.size()); }

  std::shared_ptr<Array> Slice(int64_t offset, int64_t length) const;
  std::shared_ptr<Array> Slice(int64_t offset) const;
  Result<std::shared_ptr<Array>> SliceSafe(int64_t offset, int64_t length) const;

  // The value at row i as a scalar of the array's type.
  Result<std::shared_ptr<Scalar>> GetScalar(int64_t i) const;

  // Structure checks: buffer sizes, offsets, child lengths. ValidateFull also
  // checks every offset and UTF-8 text.
  Status Validate() const;
  Status ValidateFull() const;

  bool Equals(const Array& other) const;
  // A null pointer compares unequal instead of being dereferenced.
  bool Equals(const std::shared_ptr<Array>& other) const { return other && Equals(*other); }
  std::string ToString() const;

 protected:
  // Leaves data_ null. Subclass constructors that start from here must call SetData before the
  // object is used.
  Array() = default;
  // Called from constructors, where C++ dispatches to the version of the class under construction
  // and not to a further subclass. A subclass with its own override therefore has to call SetData
  // in its own constructor body.
  virtual void SetData(const std::shared_ptr<ArrayData>& data);

  // Keeps the header, and through it the buffers, alive for the raw pointers cached in this class
  // and its subclasses.
  std::shared_ptr<ArrayData> data_;
  const uint8_t* null_bitmap_data_ = nullptr;
};

std::shared_ptr<Array> MakeArray(const std::shared_ptr<ArrayData>& data);

class NullArray : public Array {
 public:
  using TypeClass = NullType;
  explicit NullArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  explicit NullArray(int64_t length);
};

// Adds no members. It groups the fixed-width and binary arrays, whose rows lie in their own
// buffers, apart from lists, structs and unions, whose rows lie in child arrays.
class FlatArray : public Array {};

class PrimitiveArray : public FlatArray {
 public:
  // The whole buffer, not narrowed to a slice, so row 0 starts data_->offset entries into it.
  const std::shared_ptr<Buffer>& values() const { return data_->buffers[1]; }

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data) override;
  const uint8_t* raw_values_ = nullptr;  // without the offset
};

class BooleanArray : public PrimitiveArray {
 public:
  using TypeClass = BooleanType;
  using value_type = bool;
  explicit BooleanArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  // Values are bits, so the offset is added to the bit number: with offset 5, row 4 is bit 9, in
  // the second byte. A null row returns whatever bit is stored there.
  bool Value(int64_t i) const { return bit_util::GetBit(raw_values_, i + data_->offset); }
  bool GetView(int64_t i) const { return Value(i); }
  int64_t true_count() const;
  // Found by subtraction, which relies on true_count leaving out null rows: 10 rows with 2 nulls
  // and 5 true values give 3.
  int64_t false_count() const { return length() - null_count() - true_count(); }
};

// The buffer is reinterpreted as c_type without a check, so TYPE has to match the type in the
// header; a different width would misplace the rows after the first.
template <typename TYPE>
class NumericArray : public PrimitiveArray {
 public:
  using TypeClass = TYPE;
  using value_type = typename TYPE::c_type;
  explicit NumericArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  // Values from the array's offset on.
  const value_type* raw_values() const { return reinterpret_cast<const value_type*>(raw_values_) + data_->offset; }
  value_type Value(int64_t i) const { return raw_values()[i]; }
  value_type GetView(int64_t i) const { return Value(i); }
};

using Int8Array = NumericArray<Int8Type>;
using Int16Array = NumericArray<Int16Type>;
using Int32Array = NumericArray<Int32Type>;
using Int64Array = NumericArray<Int64Type>;
using UInt8Array = NumericArray<UInt8Type>;
using UInt16Array = NumericArray<UInt16Type>;
using UInt32Array = NumericArray<UInt32Type>;
using UInt64Array = NumericArray<UInt64Type>;
using HalfFloatArray = NumericArray<HalfFloatType>;
using FloatArray = NumericArray<FloatType>;
using DoubleArray = NumericArray<DoubleType>;
using Date32Array = NumericArray<Date32Type>;
using Date64Array = NumericArray<Date64Type>;
using Time32Array = NumericArray<Time32Type>;
using Time64Array = NumericArray<Time64Type>;
using TimestampArray = NumericArray<TimestampType>;
using DurationArray = NumericArray<DurationType>;
using MonthIntervalArray = NumericArray<MonthIntervalType>;

// Values are structs rather than plain numbers. Value and GetView both forward to GetValue, so
// generic code can read this array like a NumericArray.
class DayTimeIntervalArray : public PrimitiveArray {
 public:
  using TypeClass = DayTimeIntervalType;
  using value_type = DayTimeIntervalType::DayMilliseconds;
  explicit DayTimeIntervalArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  value_type GetValue(int64_t i) const;
  value_type Value(int64_t i) const { return GetValue(i); }
  value_type GetView(int64_t i) const { return GetValue(i); }
};

class MonthDayNanoIntervalArray : public PrimitiveArray {
 public:
  using TypeClass = MonthDayNanoIntervalType;
  using value_type = MonthDayNanoIntervalType::MonthDayNanos;
  explicit MonthDayNanoIntervalArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  value_type GetValue(int64_t i) const;
  value_type Value(int64_t i) const { return GetValue(i); }
  value_type GetView(int64_t i) const { return GetValue(i); }
};

// The width is known at run time from the type, not from a C++ type, so row positions are
// multiplied out in bytes.
class FixedSizeBinaryArray : public PrimitiveArray {
 public:
  using TypeClass = FixedSizeBinaryType;
  explicit FixedSizeBinaryArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  // With byte_width_ 16 and offset 2, row 3 starts at byte (3 + 2) * 16 = 80.
  const uint8_t* GetValue(int64_t i) const { return raw_values_ + (i + data_->offset) * byte_width_; }
  const uint8_t* Value(int64_t i) const { return GetValue(i); }
  // The view borrows the array's memory and must not outlive it; GetString makes a copy that can.
  std::string_view GetView(int64_t i) const {
    return std::string_view(reinterpret_cast<const char*>(GetValue(i)), static_cast<size_t>(byte_width_));
  }
  std::string GetString(int64_t i) const { return std::string(GetView(i)); }
  int32_t byte_width() const { return byte_width_; }
  const uint8_t* raw_values() const { return raw_values_ + data_->offset * byte_width_; }

 protected:
  // Lets the decimal subclasses construct this base without data and then call SetData once
  // themselves.
  FixedSizeBinaryArray() = default;
  void SetData(const std::shared_ptr<ArrayData>& data) override;
  // Must be set from the type before values are read; at 0 every row would map to the start of the
  // buffer.
  int32_t byte_width_ = 0;
};

// GetValue and GetView return the stored bytes of the number, not its digits; FormatValue gives
// the readable form.
class Decimal128Array : public FixedSizeBinaryArray {
 public:
  using TypeClass = Decimal128Type;
  explicit Decimal128Array(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  // The value as decimal text with the type's scale.
  std::string FormatValue(int64_t i) const;
};

class Decimal256Array : public FixedSizeBinaryArray {
 public:
  using TypeClass = Decimal256Type;
  explicit Decimal256Array(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};

// Variable-length rows stored end to end in one byte buffer. Row i lies between two neighbouring
// offsets, so n rows need n + 1 offsets, and a slice needs the one just past its last row too.
template <typename TYPE>
class BaseBinaryArray : public FlatArray {
 public:
  using TypeClass = TYPE;
  using offset_type = typename TYPE::offset_type;

  // With offsets 0, 3, 3, 7 and no array offset, row 0 has 3 bytes, row 1 is empty and row 2 has 4
  // bytes starting at 3. With an array offset of 1, that last row becomes row 1.
  const uint8_t* GetValue(int64_t i, offset_type* out_length) const {
    const offset_type pos = raw_value_offsets_[i + data_->offset];
    *out_length = raw_value_offsets_[i + data_->offset + 1] - pos;
    // The stored offsets already count from the start of the data buffer, so the array's offset
    // must not be added here again.
    return raw_data_ + pos;
  }
  std::string_view GetView(int64_t i) const {
    offset_type length;
    const uint8_t* bytes = GetValue(i, &length);
    return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  std::string_view Value(int64_t i) const { return GetView(i); }
  std::string GetString(int64_t i) const { return std::string(GetView(i)); }

  const std::shared_ptr<Buffer>& value_offsets() const { return data_->buffers[1]; }
  const std::shared_ptr<Buffer>& value_data() const { return data_->buffers[2]; }
  // Offsets from the array's offset on.
  const offset_type* raw_value_offsets() const { return raw_value_offsets_ + data_->offset; }
  // The start of the data buffer, not of the first row; add value_offset(i) to reach row i.
  const uint8_t* raw_data() const { return raw_data_; }
  offset_type value_offset(int64_t i) const { return raw_value_offsets_[i + data_->offset]; }
  offset_type value_length(int64_t i) const {
    return raw_value_offsets_[i + data_->offset + 1] - raw_value_offsets_[i + data_->offset];
  }
  // The bytes used by this array's rows, which for a slice is less than the buffer may hold:
  // offsets 0, 3, 3, 7 with array offset 1 and length 2 give 7 - 3 = 4.
  offset_type total_values_length() const {
    // The length test keeps an empty array from reading offsets, as it may have none.
    return data_->length > 0 ? raw_value_offsets_[data_->length + data_->offset] - raw_value_offsets_[data_->offset] : 0;
  }

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data) override;
  const offset_type* raw_value_offsets_ = nullptr;
  const uint8_t* raw_data_ = nullptr;
};

class BinaryArray : public BaseBinaryArray<BinaryType> {
 public:
  explicit BinaryArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};
class StringArray : public BaseBinaryArray<StringType> {
 public:
  explicit StringArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};
// Same layout as BinaryArray, with Arrow's 64-bit offsets in place of 32-bit ones, so the data can
// pass 2 GiB.
class LargeBinaryArray : public BaseBinaryArray<LargeBinaryType> {
 public:
  explicit LargeBinaryArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};
class LargeStringArray : public BaseBinaryArray<LargeStringType> {
 public:
  explicit LargeStringArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};

// A row is a range of elements in one child array, located by neighbouring offsets in the same way
// as the bytes of a binary row.
template <typename TYPE>
class BaseListArray : public Array {
 public:
  using TypeClass = TYPE;
  using offset_type = typename TYPE::offset_type;

  const TYPE* list_type() const { return static_cast<const TYPE*>(data_->type.get()); }
  const std::shared_ptr<DataType>& value_type() const { return list_type()->value_type(); }
  // The child values, not sliced: use value_offset to find a row's elements.
  const std::shared_ptr<Array>& values() const { return values_; }
  const std::shared_ptr<Buffer>& value_offsets() const { return data_->buffers[1]; }
  const offset_type* raw_value_offsets() const { return raw_value_offsets_ + data_->offset; }
  offset_type value_offset(int64_t i) const { return raw_value_offsets_[i + data_->offset]; }
  offset_type value_length(int64_t i) const {
    return raw_value_offsets_[i + data_->offset + 1] - raw_value_offsets_[i + data_->offset];
  }
  // The array's offset picks which stored offset to read, while the offset itself is a position in
  // the unsliced child. With offsets 0, 2, 5 and array offset 1, row 0 is values_->Slice(2, 3).
  std::shared_ptr<Array> value_slice(int64_t i) const { return values_->Slice(value_offset(i), value_length(i)); }

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data) override;
  const offset_type* raw_value_offsets_ = nullptr;
  std::shared_ptr<Array> values_;
};

class ListArray : public BaseListArray<ListType> {
 public:
  explicit ListArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }

 protected:
  // Gives MapArray a base constructor that sets no data.
  ListArray() = default;
};

class LargeListArray : public BaseListArray<LargeListType> {
 public:
  explicit LargeListArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};

// A list whose elements are key and item pairs. Keys and items run in parallel, so the entries of
// row i are at value_offset(i), for value_length(i) positions, in both arrays.
class MapArray : public ListArray {
 public:
  using TypeClass = MapType;
  explicit MapArray(const std::shared_ptr<ArrayData>& data);
  const MapType* map_type() const { return static_cast<const MapType*>(data_->type.get()); }
  // The keys and items of every entry, not sliced.
  const std::shared_ptr<Array>& keys() const { return keys_; }
  const std::shared_ptr<Array>& items() const { return items_; }

 private:
  std::shared_ptr<Array> keys_;
  std::shared_ptr<Array> items_;
};

// Has no offsets buffer: rows all take list_size_ child elements, null rows included, so positions
// come from multiplication alone.
class FixedSizeListArray : public Array {
 public:
  using TypeClass = FixedSizeListType;
  explicit FixedSizeListArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  const FixedSizeListType* list_type() const { return static_cast<const FixedSizeListType*>(data_->type.get()); }
  const std::shared_ptr<DataType>& value_type() const { return list_type()->value_type(); }
  const std::shared_ptr<Array>& values() const { return values_; }
  int32_t list_size() const { return list_size_; }
  // With list_size_ 3 and offset 2, row 1 starts at child element (1 + 2) * 3 = 9. The product is
  // computed in 64 bits because i is.
  int64_t value_offset(int64_t i) const { return (i + data_->offset) * list_size_; }
  // The row argument is ignored; it allows the same call as on the variable-size lists.
  int32_t value_length(int64_t = 0) const { return list_size_; }
  std::shared_ptr<Array> value_slice(int64_t i) const { return values_->Slice(value_offset(i), list_size_); }

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data) override;
  std::shared_ptr<Array> values_;
  int32_t list_size_ = 0;
};

class StructArray : public Array {
 public:
  using TypeClass = StructType;
  explicit StructArray(const std::shared_ptr<ArrayData>& data);
  const StructType* struct_type() const { return static_cast<const StructType*>(data_->type.get()); }
  // Child i with this array's offset and length applied.
  const std::shared_ptr<Array>& field(int i) const;
  std::shared_ptr<Array> GetFieldByName(const std::string& name) const;
  const ArrayVector& fields() const;

 private:
  // Mutable so that the const accessors can fill it. They return references, which stay valid no
  // longer than this array does.
  mutable ArrayVector boxed_fields_;
};

// Each row's type code selects the child that holds its value. A code is not a child position, so
// go through child_id before calling field.
class UnionArray : public Array {
 public:
  using type_code_t = int8_t;
  const UnionType* union_type() const { return static_cast<const UnionType*>(data_->type.get()); }
  UnionMode::type mode() const { return union_type()->mode(); }
  const std::shared_ptr<Buffer>& type_codes() const { return data_->buffers[1]; }
  // Type codes from the array's offset on.
  const type_code_t* raw_type_codes() const { return raw_type_codes_ + data_->offset; }
  type_code_t type_code(int64_t i) const { return raw_type_codes_[i + data_->offset]; }
  // The child index of row i, or -1 when its type code names no child.
  int child_id(int64_t i) const;
  // The child array at position pos (a sparse union's with this array's
  // offset and length applied), or null when there is none.
  std::shared_ptr<Array> field(int pos) const;

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data) override;
  const type_code_t* raw_type_codes_ = nullptr;
  mutable ArrayVector boxed_fields_;
};

// Children have a row for every union row. Since field applies the offset and length, row i of the
// union is row i of field(child_id(i)).
class SparseUnionArray : public UnionArray {
 public:
  using TypeClass = SparseUnionType;
  explicit SparseUnionArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};

// Children hold just the rows that use them, so a second buffer gives the position: the value of
// row i is in field(child_id(i)) at value_offset(i), with no array offset added to that position.
class DenseUnionArray : public UnionArray {
 public:
  using TypeClass = DenseUnionType;
  explicit DenseUnionArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  const std::shared_ptr<Buffer>& value_offsets() const { return data_->buffers[2]; }
  const int32_t* raw_value_offsets() const { return raw_value_offsets_ + data_->offset; }
  int32_t value_offset(int64_t i) const { return raw_value_offsets_[i + data_->offset]; }

 protected:
  // Replaces the UnionArray version, so it has to see to the type codes as well as the offsets.
  void SetData(const std::shared_ptr<ArrayData>& data) override;
  const int32_t* raw_value_offsets_ = nullptr;
};

// Stores an integer per row that points into a separate array of values. To read row i, take
// GetValueIndex(i) and look that position up in dictionary(), after checking that the row is
// valid.
class DictionaryArray : public Array {
 public:
  using TypeClass = DictionaryType;
  explicit DictionaryArray(const std::shared_ptr<ArrayData>& data);
  const DictionaryType* dict_type() const { return static_cast<const DictionaryType*>(data_->type.get()); }
  const std::shared_ptr<Array>& indices() const { return indices_; }
  // The dictionary values, or null when the data carries none.
  const std::shared_ptr<Array>& dictionary() const;
  // The index at row i, read with the index type's width and sign.
  int64_t GetValueIndex(int64_t i) const;

 private:
  std::shared_ptr<Array> indices_;
  // Mutable so that the const dictionary() can create the array on request and return a reference
  // to it.
  mutable std::shared_ptr<Array> dictionary_;
};

// Equal neighbouring rows are stored once, with the logical row at which each run stops. With run
// ends 3 and 5, rows 0 to 2 have physical index 0, rows 3 and 4 have index 1, and row 5 is not
// covered.
class RunEndEncodedArray : public Array {
 public:
  using TypeClass = RunEndEncodedType;
  explicit RunEndEncodedArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  // Returned by value, as the class has no field for it; hold on to the result when reading many
  // rows.
  std::shared_ptr<Array> run_ends() const;
  std::shared_ptr<Array> values() const;
  // The physical index of logical row i, or -1 when the run ends do not cover it.
  int64_t FindPhysicalIndex(int64_t i) const;
};

}  // namespace arrow
