/*
 * Builds arrays row by row in growable vectors and copies them into pool buffers at the end. Rows
 * arrive as single values, scalars or slices of existing arrays; ArrayBuilder keeps validity,
 * length and null count, while subclasses keep values, offsets or child builders. Finish runs
 * FinishInternal down the tree of children, boxes the result with MakeArray and then resets the
 * tree. In nested builders, parent and child rows must be appended in step. MakeBuilderExactIndex
 * picks the builder for a type, and Concatenate uses it to join arrays.
 */
#include "arrow/builder.h"

#include <limits>
#include <new>

namespace arrow {
namespace {

// Gives the output its own copy, so the builder's vectors can be cleared afterwards. Size 0 skips
// the copy, because data() of an empty vector may be null and memcpy must not get a null pointer.
Result<std::shared_ptr<Buffer>> BufferFromBytes(const void* bytes, int64_t size, MemoryPool* pool) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateBuffer(size, pool));
  if (size > 0) std::memcpy(buffer->mutable_data(), bytes, static_cast<size_t>(size));
  return std::shared_ptr<Buffer>(std::move(buffer));
}

// The position is absolute, with array.offset already added. Without a bitmap, rows are valid
// unless the null count equals the length of a non-empty array, which marks an all-null column.
// Nulls in a union's children are not looked at.
bool RowValid(const ArrayData& data, int64_t position) {
  if (data.buffers.empty() || !data.buffers[0]) return data.null_count != data.length || data.length == 0;
  return bit_util::GetBit(data.buffers[0]->data(), position);
}

// The offset counts from the array's logical start; callers add array.offset afterwards. The end
// is tested by subtraction, since a sum could overflow. For an array of length 10 and offset 7,
// length 3 passes and 4 fails.
Status CheckSlice(const ArrayData& array, int64_t offset, int64_t length) {
  if (offset < 0 || length < 0 || offset > array.length || length > array.length - offset) {
    return Status::IndexError("Array slice [", offset, ", ", offset + length, ") is outside an array of length ",
                              array.length);
  }
  return Status::OK();
}

// Turns the exceptions of a vector that cannot grow, bad_alloc and length_error, into an
// OutOfMemory status, so callers of Resize and Finish see one form of failure. Other exceptions
// pass through.
template <typename Fn>
Status Guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory("builder allocation failed");
  } catch (const std::length_error&) {
    return Status::OutOfMemory("builder allocation failed");
  }
}

}  // namespace

// ---- ArrayBuilder ----

Status ArrayBuilder::Reserve(int64_t additional_capacity) {
  if (additional_capacity < 0) return Status::Invalid("Negative buffer resize: ", additional_capacity);
  if (additional_capacity > kMaxAllocationSize - length_) return Status::OutOfMemory("builder capacity too large");
  // Capacity counts rows in total, not extra ones: with 3 rows and capacity 8, Reserve(5) changes
  // nothing and Reserve(6) resizes to 9.
  const int64_t wanted = length_ + additional_capacity;
  if (wanted <= capacity_) return Status::OK();
  return Resize(wanted);
}

Status ArrayBuilder::Resize(int64_t capacity) {
  if (capacity < 0) return Status::Invalid("Resize capacity must be positive (requested: ", capacity, ")");
  return Guarded([&] {
    // Only the validity vector is reserved here, not the values. The capacity is set afterwards,
    // so an exception leaves the old figure in place.
    validity_.reserve(static_cast<size_t>(capacity));
    capacity_ = capacity;
    return Status::OK();
  });
}

Status ArrayBuilder::AppendNulls(int64_t length) {
  for (int64_t i = 0; i < length; ++i) ARROW_RETURN_NOT_OK(AppendNull());
  return Status::OK();
}

Status ArrayBuilder::AppendEmptyValues(int64_t length) {
  for (int64_t i = 0; i < length; ++i) ARROW_RETURN_NOT_OK(AppendEmptyValue());
  return Status::OK();
}

Status ArrayBuilder::AppendScalar(const Scalar& scalar) {
  return Status::NotImplemented("AppendScalar for type ", scalar.type ? scalar.type->ToString() : std::string("null"));
}

Status ArrayBuilder::AppendScalar(const Scalar& scalar, int64_t n_repeats) {
  for (int64_t i = 0; i < n_repeats; ++i) ARROW_RETURN_NOT_OK(AppendScalar(scalar));
  return Status::OK();
}

// Must come before the downcasts in the AppendScalar methods: they choose the scalar's class from
// the builder's type, which is right only if both types are equal.
Status ArrayBuilder::CheckScalarType(const Scalar& scalar) const {
  if (!scalar.type || !scalar.type->Equals(*type())) {
    return Status::TypeError("Cannot append scalar of type ", scalar.type ? scalar.type->ToString() : "null",
                             " to builder for type ", type()->ToString());
  }
  return Status::OK();
}

Status ArrayBuilder::Finish(std::shared_ptr<Array>* out) {
  std::shared_ptr<ArrayData> data;
  ARROW_RETURN_NOT_OK(Guarded([&] { return FinishInternal(&data); }));
  *out = MakeArray(data);
  // Runs after the output holds its own copies of the rows. It is not reached when FinishInternal
  // fails, so the row and null counts then stay as they were.
  Reset();
  return Status::OK();
}

Result<std::shared_ptr<Array>> ArrayBuilder::Finish() {
  std::shared_ptr<Array> out;
  ARROW_RETURN_NOT_OK(Finish(&out));
  return out;
}

// Children are reset with the parent, because parents finish them through FinishInternal, which
// does not set their length back. Otherwise the first list of the next array would start at the
// old child length.
void ArrayBuilder::Reset() {
  validity_.clear();
  length_ = 0;
  null_count_ = 0;
  capacity_ = 0;
  for (auto& child : children_) child->Reset();
}

// Without nulls there is no bitmap, which readers take as valid. Otherwise the entries are packed
// into bits, writing only the ones, so AllocateBitmap has to deliver zeroed memory. Entries 1, 0,
// 1, 1 become the byte 13.
Status ArrayBuilder::FinishValidity(std::shared_ptr<Buffer>* out) {
  if (null_count_ == 0) {
    *out = nullptr;
    return Status::OK();
  }
  ARROW_ASSIGN_OR_RAISE(*out, AllocateBitmap(length_, pool_));
  uint8_t* bits = (*out)->mutable_data();
  for (int64_t i = 0; i < length_; ++i) {
    if (validity_[static_cast<size_t>(i)]) bit_util::SetBitTo(bits, i, true);
  }
  return Status::OK();
}

Status NullBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  *out = ArrayData::Make(null(), length_, {nullptr}, length_);
  return Status::OK();
}

// ---- BooleanBuilder ----

Status BooleanBuilder::AppendScalar(const Scalar& scalar) {
  ARROW_RETURN_NOT_OK(CheckScalarType(scalar));
  if (!scalar.is_valid) return AppendNull();
  return Append(static_cast<const BooleanScalar&>(scalar).value);
}

Status BooleanBuilder::AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) {
  ARROW_RETURN_NOT_OK(CheckSlice(array, offset, length));
  const uint8_t* bits = array.buffers.size() > 1 && array.buffers[1] ? array.buffers[1]->data() : nullptr;
  for (int64_t k = 0; k < length; ++k) {
    const int64_t position = array.offset + offset + k;
    if (!RowValid(array, position)) {
      ARROW_RETURN_NOT_OK(AppendNull());
    } else {
      ARROW_RETURN_NOT_OK(Append(bits != nullptr && bit_util::GetBit(bits, position)));
    }
  }
  return Status::OK();
}

Status BooleanBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  std::shared_ptr<Buffer> validity;
  ARROW_RETURN_NOT_OK(FinishValidity(&validity));
  ARROW_ASSIGN_OR_RAISE(auto values, AllocateBitmap(length_, pool_));
  // values_ needs an entry for null rows too, because it is read by row number up to length_. Only
  // ones are written, as in FinishValidity.
  for (int64_t i = 0; i < length_; ++i) {
    if (values_[static_cast<size_t>(i)]) bit_util::SetBitTo(values->mutable_data(), i, true);
  }
  *out = ArrayData::Make(type_, length_, {validity, values}, null_count_);
  return Status::OK();
}

void BooleanBuilder::Reset() {
  ArrayBuilder::Reset();
  values_.clear();
}

// ---- FixedWidthBuilder ----

FixedWidthBuilder::FixedWidthBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool)
    : ArrayBuilder(pool), byte_width_(type->byte_width()) {
  type_ = type;
}

Status FixedWidthBuilder::AppendScalar(const Scalar& scalar) {
  ARROW_RETURN_NOT_OK(CheckScalarType(scalar));
  if (!scalar.is_valid) return AppendNull();
  switch (type_->id()) {
// These scalars hold their value in its stored form already, so the address of the member is
// passed on. Its size must equal the type's byte width.
#define OMBREL_FIXED_CASE(ID, SCALAR) \
  case Type::ID: return AppendBytes(&static_cast<const SCALAR&>(scalar).value);
    OMBREL_FIXED_CASE(UINT8, UInt8Scalar)
    OMBREL_FIXED_CASE(INT8, Int8Scalar)
    OMBREL_FIXED_CASE(UINT16, UInt16Scalar)
    OMBREL_FIXED_CASE(INT16, Int16Scalar)
    OMBREL_FIXED_CASE(UINT32, UInt32Scalar)
    OMBREL_FIXED_CASE(INT32, Int32Scalar)
    OMBREL_FIXED_CASE(UINT64, UInt64Scalar)
    OMBREL_FIXED_CASE(INT64, Int64Scalar)
    OMBREL_FIXED_CASE(HALF_FLOAT, HalfFloatScalar)
    OMBREL_FIXED_CASE(FLOAT, FloatScalar)
    OMBREL_FIXED_CASE(DOUBLE, DoubleScalar)
    OMBREL_FIXED_CASE(DATE32, Date32Scalar)
    OMBREL_FIXED_CASE(DATE64, Date64Scalar)
    OMBREL_FIXED_CASE(TIME32, Time32Scalar)
    OMBREL_FIXED_CASE(TIME64, Time64Scalar)
    OMBREL_FIXED_CASE(TIMESTAMP, TimestampScalar)
    OMBREL_FIXED_CASE(DURATION, DurationScalar)
    OMBREL_FIXED_CASE(INTERVAL_MONTHS, MonthIntervalScalar)
#undef OMBREL_FIXED_CASE
    case Type::INTERVAL_DAY_TIME: {
      // The fields are copied one by one into a packed buffer, so neither padding nor member order
      // of the C++ struct reaches the stored bytes.
      const auto& v = static_cast<const DayTimeIntervalScalar&>(scalar).value;
      uint8_t bytes[8];
      std::memcpy(bytes, &v.days, 4);
      std::memcpy(bytes + 4, &v.milliseconds, 4);
      return AppendBytes(bytes);
    }
    case Type::INTERVAL_MONTH_DAY_NANO: {
      const auto& v = static_cast<const MonthDayNanoIntervalScalar&>(scalar).value;
      uint8_t bytes[16];
      std::memcpy(bytes, &v.months, 4);
      std::memcpy(bytes + 4, &v.days, 4);
      std::memcpy(bytes + 8, &v.nanoseconds, 8);
      return AppendBytes(bytes);
    }
    case Type::DECIMAL128: {
      uint8_t bytes[16];
      static_cast<const Decimal128Scalar&>(scalar).value.ToBytes(bytes);
      return AppendBytes(bytes);
    }
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL256: {
      // The size of this value is known only at run time, so it is compared with the type's width
      // before AppendBytes takes byte_width_ bytes from it.
      const auto& bytes = static_cast<const DecimalBytesScalar&>(scalar).value;
      if (static_cast<int64_t>(bytes.size()) != byte_width_) return Status::Invalid("Decimal scalar has the wrong width");
      return AppendBytes(bytes.data());
    }
    case Type::FIXED_SIZE_BINARY: {
      const auto& value = static_cast<const BaseBinaryScalar&>(scalar).value;
      if (!value || value->size() != byte_width_) return Status::Invalid("Fixed-size binary scalar has the wrong width");
      return AppendBytes(value->data());
    }
    default: return ArrayBuilder::AppendScalar(scalar);
  }
}

// With array.offset 2, slice offset 3 and width 4, the first row lies at position 5 and byte 20. A
// source without a value buffer gives null rows, as there are no bytes to copy.
Status FixedWidthBuilder::AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) {
  ARROW_RETURN_NOT_OK(CheckSlice(array, offset, length));
  const uint8_t* values = array.buffers.size() > 1 && array.buffers[1] ? array.buffers[1]->data() : nullptr;
  for (int64_t k = 0; k < length; ++k) {
    const int64_t position = array.offset + offset + k;
    if (!RowValid(array, position) || values == nullptr) {
      ARROW_RETURN_NOT_OK(AppendNull());
    } else {
      ARROW_RETURN_NOT_OK(AppendBytes(values + position * byte_width_));
    }
  }
  return Status::OK();
}

Status FixedWidthBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  std::shared_ptr<Buffer> validity;
  ARROW_RETURN_NOT_OK(FinishValidity(&validity));
  // values_ is already in output form, byte_width_ bytes per row. Null rows need filler bytes in
  // it too, or the rows after them would be out of place.
  ARROW_ASSIGN_OR_RAISE(auto values, BufferFromBytes(values_.data(), static_cast<int64_t>(values_.size()), pool_));
  *out = ArrayData::Make(type_, length_, {validity, values}, null_count_);
  return Status::OK();
}

void FixedWidthBuilder::Reset() {
  ArrayBuilder::Reset();
  values_.clear();
}

// ---- BaseBinaryBuilder ----

template <typename TYPE>
Status BaseBinaryBuilder<TYPE>::Append(const uint8_t* value, int64_t length) {
  // The new total becomes the next offset, so it must fit the offset type: 32-bit offsets allow at
  // most 2147483647 bytes. The check precedes any change, so a refused value leaves the builder as
  // it was.
  if (static_cast<int64_t>(data_.size()) + length > static_cast<int64_t>(std::numeric_limits<offset_type>::max())) {
    return Status::CapacityError("array cannot contain more than ", std::numeric_limits<offset_type>::max(), " bytes");
  }
  // A row stores its start, taken before its bytes are added; its end is the next row's start.
  // Appending ab, an empty string and cde records 0, 2, 2, and FinishInternal adds the closing 5.
  offsets_.push_back(static_cast<offset_type>(data_.size()));
  data_.insert(data_.end(), value, value + length);
  this->AppendValidity(true);
  return Status::OK();
}

// A null adds no bytes but still needs an offset, so that offsets and row numbers stay aligned.
// Its range then reads as empty.
template <typename TYPE>
Status BaseBinaryBuilder<TYPE>::AppendNull() {
  offsets_.push_back(static_cast<offset_type>(data_.size()));
  this->AppendValidity(false);
  return Status::OK();
}

template <typename TYPE>
Status BaseBinaryBuilder<TYPE>::AppendScalar(const Scalar& scalar) {
  ARROW_RETURN_NOT_OK(this->CheckScalarType(scalar));
  if (!scalar.is_valid) return AppendNull();
  return Append(static_cast<const BaseBinaryScalar&>(scalar).view());
}

template <typename TYPE>
Status BaseBinaryBuilder<TYPE>::AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) {
  ARROW_RETURN_NOT_OK(CheckSlice(array, offset, length));
  // An empty array may come without an offsets buffer, so this returns before buffers[1] is read.
  if (length == 0) return Status::OK();
  const auto* offsets = array.buffers[1]->template data_as<offset_type>();
  const uint8_t* bytes = array.buffers.size() > 2 && array.buffers[2] ? array.buffers[2]->data() : nullptr;
  for (int64_t k = 0; k < length; ++k) {
    const int64_t position = array.offset + offset + k;
    if (!RowValid(array, position)) {
      ARROW_RETURN_NOT_OK(AppendNull());
    } else {
      const offset_type begin = offsets[position];
      const offset_type size = offsets[position + 1] - begin;
      static const uint8_t kEmpty[1] = {0};
      ARROW_RETURN_NOT_OK(Append(bytes ? bytes + begin : kEmpty, size));
    }
  }
  return Status::OK();
}

template <typename TYPE>
Status BaseBinaryBuilder<TYPE>::FinishInternal(std::shared_ptr<ArrayData>* out) {
  std::shared_ptr<Buffer> validity;
  ARROW_RETURN_NOT_OK(this->FinishValidity(&validity));
  // The output needs length_ + 1 offsets, so that the last row has an end. The closing one goes
  // into a copy, because offsets_ has to keep one entry per row should a later allocation fail.
  std::vector<offset_type> offsets = offsets_;
  offsets.push_back(static_cast<offset_type>(data_.size()));
  ARROW_ASSIGN_OR_RAISE(auto offset_buffer,
                        BufferFromBytes(offsets.data(), static_cast<int64_t>(offsets.size() * sizeof(offset_type)), this->pool_));
  ARROW_ASSIGN_OR_RAISE(auto data_buffer, BufferFromBytes(data_.data(), static_cast<int64_t>(data_.size()), this->pool_));
  *out = ArrayData::Make(this->type_, this->length_, {validity, offset_buffer, data_buffer}, this->null_count_);
  return Status::OK();
}

template <typename TYPE>
void BaseBinaryBuilder<TYPE>::Reset() {
  ArrayBuilder::Reset();
  offsets_.clear();
  data_.clear();
}

template class BaseBinaryBuilder<BinaryType>;
template class BaseBinaryBuilder<StringType>;
template class BaseBinaryBuilder<LargeBinaryType>;
template class BaseBinaryBuilder<LargeStringType>;

// ---- lists ----

template <typename TYPE>
BaseListBuilder<TYPE>::BaseListBuilder(MemoryPool* pool, const std::shared_ptr<ArrayBuilder>& value_builder,
                                       const std::shared_ptr<DataType>& type)
    : ArrayBuilder(pool) {
  // Without a given type, the list type is derived from the value builder. The child builder is
  // shared, so the caller can hold the same pointer and append values through it.
  this->children_ = {value_builder};
  this->type_ = type ? type : std::make_shared<TYPE>(value_builder->type());
}

// Opens a row by recording the child's present length as its start, so it has to be called before
// the row's values go to the child. Append, three values, Append, two values gives starts 0 and 3,
// and FinishInternal adds the closing 5.
template <typename TYPE>
Status BaseListBuilder<TYPE>::Append(bool is_valid) {
  const int64_t child_length = this->children_[0]->length();
  if (child_length > static_cast<int64_t>(std::numeric_limits<offset_type>::max())) {
    return Status::CapacityError("List array cannot contain more than ", std::numeric_limits<offset_type>::max(),
                                 " elements");
  }
  offsets_.push_back(static_cast<offset_type>(child_length));
  this->AppendValidity(is_valid);
  return Status::OK();
}

template <typename TYPE>
Status BaseListBuilder<TYPE>::AppendScalar(const Scalar& scalar) {
  ARROW_RETURN_NOT_OK(this->CheckScalarType(scalar));
  if (!scalar.is_valid) return AppendNull();
  const auto& value = static_cast<const BaseListScalar&>(scalar).value;
  // The row is opened first, so that its start lies before the copied values. A valid scalar
  // without a value array becomes an empty list.
  ARROW_RETURN_NOT_OK(Append(true));
  if (value) ARROW_RETURN_NOT_OK(this->children_[0]->AppendArraySlice(*value->data(), 0, value->length()));
  return Status::OK();
}

// Copies each list's range of child rows and gives it a new start. If the source offsets of a row
// are 4 and 7 and this child builder already has 10 values, the new start is 10 and child rows 4
// to 6 are appended. These positions count from the start of the source child, whose own offset
// the nested call adds.
template <typename TYPE>
Status BaseListBuilder<TYPE>::AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) {
  ARROW_RETURN_NOT_OK(CheckSlice(array, offset, length));
  if (length == 0) return Status::OK();
  const auto* offsets = array.buffers[1]->template data_as<offset_type>();
  for (int64_t k = 0; k < length; ++k) {
    const int64_t position = array.offset + offset + k;
    if (!RowValid(array, position)) {
      ARROW_RETURN_NOT_OK(AppendNull());
      continue;
    }
    ARROW_RETURN_NOT_OK(Append(true));
    ARROW_RETURN_NOT_OK(this->children_[0]->AppendArraySlice(*array.child_data[0], offsets[position],
                                                             offsets[position + 1] - offsets[position]));
  }
  return Status::OK();
}

template <typename TYPE>
Status BaseListBuilder<TYPE>::FinishInternal(std::shared_ptr<ArrayData>* out) {
  std::shared_ptr<Buffer> validity;
  ARROW_RETURN_NOT_OK(this->FinishValidity(&validity));
  std::vector<offset_type> offsets = offsets_;
  offsets.push_back(static_cast<offset_type>(this->children_[0]->length()));
  ARROW_ASSIGN_OR_RAISE(auto offset_buffer,
                        BufferFromBytes(offsets.data(), static_cast<int64_t>(offsets.size() * sizeof(offset_type)), this->pool_));
  std::shared_ptr<ArrayData> child;
  // FinishInternal is used instead of Finish because plain ArrayData is wanted, and because the
  // child must not be reset before the rest of the tree has succeeded.
  ARROW_RETURN_NOT_OK(this->children_[0]->FinishInternal(&child));
  *out = ArrayData::Make(this->type_, this->length_, {validity, offset_buffer}, {child}, this->null_count_);
  return Status::OK();
}

template <typename TYPE>
void BaseListBuilder<TYPE>::Reset() {
  ArrayBuilder::Reset();
  offsets_.clear();
}

template class BaseListBuilder<ListType>;
template class BaseListBuilder<LargeListType>;

MapBuilder::MapBuilder(MemoryPool* pool, const std::shared_ptr<ArrayBuilder>& struct_builder,
                       const std::shared_ptr<DataType>& type)
    : BaseListBuilder<ListType>(pool, struct_builder, type) {}

// Wraps the two builders in a struct builder for the entries, whose type is taken from the map
// type, so type must be a MapType and not null. Child 0 holds the keys and child 1 the items.
MapBuilder::MapBuilder(MemoryPool* pool, const std::shared_ptr<ArrayBuilder>& key_builder,
                       const std::shared_ptr<ArrayBuilder>& item_builder, const std::shared_ptr<DataType>& type)
    : BaseListBuilder<ListType>(
          pool,
          std::make_shared<StructBuilder>(static_cast<const MapType&>(*type).value_type(), pool,
                                          std::vector<std::shared_ptr<ArrayBuilder>>{key_builder, item_builder}),
          type) {}

ArrayBuilder* MapBuilder::key_builder() const { return children_[0]->child(0); }
ArrayBuilder* MapBuilder::item_builder() const { return children_[0]->child(1); }

// Marks one pair as present in the entries struct; the key and the item go to their own builders.
// A map row needs Append first, then a key, an item and an AppendEntry per pair, because Append
// takes the number of entries so far as the row's start.
Status MapBuilder::AppendEntry() { return static_cast<StructBuilder&>(*children_[0]).Append(true); }

FixedSizeListBuilder::FixedSizeListBuilder(MemoryPool* pool, const std::shared_ptr<ArrayBuilder>& value_builder,
                                           const std::shared_ptr<DataType>& type)
    : ArrayBuilder(pool), list_size_(static_cast<const FixedSizeListType&>(*type).list_size()) {
  children_ = {value_builder};
  type_ = type;
}

// Marks the row only. The caller must then append exactly list_size_ values to the child, since no
// offsets are kept and row i is found at child position i * list_size_.
Status FixedSizeListBuilder::Append() {
  AppendValidity(true);
  return Status::OK();
}

// A null row still fills list_size_ places in the child. With size 3 and rows valid, null, valid,
// the third row starts at child position 6; without the filler it would be read from the wrong
// place.
Status FixedSizeListBuilder::AppendNull() {
  AppendValidity(false);
  return children_[0]->AppendNulls(list_size_);
}

Status FixedSizeListBuilder::AppendEmptyValue() {
  AppendValidity(true);
  return children_[0]->AppendEmptyValues(list_size_);
}

Status FixedSizeListBuilder::AppendScalar(const Scalar& scalar) {
  ARROW_RETURN_NOT_OK(CheckScalarType(scalar));
  if (!scalar.is_valid) return AppendNull();
  const auto& value = static_cast<const BaseListScalar&>(scalar).value;
  // A list of another length would shift the rows after it, so this is checked before the row is
  // opened.
  if (!value || value->length() != list_size_) return Status::Invalid("Fixed size list scalar has the wrong length");
  AppendValidity(true);
  return children_[0]->AppendArraySlice(*value->data(), 0, list_size_);
}

Status FixedSizeListBuilder::AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) {
  ARROW_RETURN_NOT_OK(CheckSlice(array, offset, length));
  for (int64_t k = 0; k < length; ++k) {
    const int64_t position = array.offset + offset + k;
    if (!RowValid(array, position)) {
      ARROW_RETURN_NOT_OK(AppendNull());
      continue;
    }
    AppendValidity(true);
    // position includes array.offset, as the child of a sliced list array is not sliced. With
    // array.offset 1, slice offset 2 and list size 3, the first row starts at child row 9.
    ARROW_RETURN_NOT_OK(children_[0]->AppendArraySlice(*array.child_data[0], position * list_size_, list_size_));
  }
  return Status::OK();
}

Status FixedSizeListBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  std::shared_ptr<Buffer> validity;
  ARROW_RETURN_NOT_OK(FinishValidity(&validity));
  std::shared_ptr<ArrayData> child;
  ARROW_RETURN_NOT_OK(children_[0]->FinishInternal(&child));
  *out = ArrayData::Make(type_, length_, {validity}, {child}, null_count_);
  return Status::OK();
}

// ---- structs ----

StructBuilder::StructBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool,
                             std::vector<std::shared_ptr<ArrayBuilder>> field_builders)
    : ArrayBuilder(pool) {
  type_ = type;
  children_ = std::move(field_builders);
}

// Marks the struct row only; the caller also appends one value to each field builder, even for a
// null row. AppendNull and AppendEmptyValue do both, which keeps row i of a field with row i of
// the struct.
Status StructBuilder::Append(bool is_valid) {
  AppendValidity(is_valid);
  return Status::OK();
}

Status StructBuilder::AppendNull() {
  AppendValidity(false);
  for (auto& child : children_) ARROW_RETURN_NOT_OK(child->AppendNull());
  return Status::OK();
}

Status StructBuilder::AppendEmptyValue() {
  AppendValidity(true);
  for (auto& child : children_) ARROW_RETURN_NOT_OK(child->AppendEmptyValue());
  return Status::OK();
}

Status StructBuilder::AppendScalar(const Scalar& scalar) {
  ARROW_RETURN_NOT_OK(CheckScalarType(scalar));
  if (!scalar.is_valid) return AppendNull();
  const auto& values = static_cast<const StructScalar&>(scalar).value;
  if (values.size() != children_.size()) return Status::Invalid("Struct scalar has the wrong number of fields");
  AppendValidity(true);
  for (size_t i = 0; i < children_.size(); ++i) ARROW_RETURN_NOT_OK(children_[i]->AppendScalar(*values[i]));
  return Status::OK();
}

Status StructBuilder::AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) {
  ARROW_RETURN_NOT_OK(CheckSlice(array, offset, length));
  // Works by column, each field copying the whole range at once. array.offset is added because a
  // sliced struct leaves its children uncut, as in StructArray::field. Field values under a null
  // struct row are copied as they are.
  for (size_t i = 0; i < children_.size(); ++i) {
    ARROW_RETURN_NOT_OK(children_[i]->AppendArraySlice(*array.child_data[i], array.offset + offset, length));
  }
  for (int64_t k = 0; k < length; ++k) AppendValidity(RowValid(array, array.offset + offset + k));
  return Status::OK();
}

Status StructBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  std::shared_ptr<Buffer> validity;
  ARROW_RETURN_NOT_OK(FinishValidity(&validity));
  std::vector<std::shared_ptr<ArrayData>> children;
  for (auto& child : children_) {
    std::shared_ptr<ArrayData> data;
    ARROW_RETURN_NOT_OK(child->FinishInternal(&data));
    children.push_back(std::move(data));
  }
  *out = ArrayData::Make(type_, length_, {validity}, std::move(children), null_count_);
  return Status::OK();
}

// ---- unions ----

BasicUnionBuilder::BasicUnionBuilder(MemoryPool* pool, UnionMode::type mode,
                                     const std::vector<std::shared_ptr<ArrayBuilder>>& children,
                                     const std::shared_ptr<DataType>& type)
    : ArrayBuilder(pool), mode_(mode) {
  children_ = children;
  type_ = type;
}

// Records the type code and, in dense mode, the child's present length as the row's offset, so it
// must run before the value is appended to that child. Dense rows with codes 0, 1, 0 get offsets
// 0, 0, 1. In sparse mode, each child then needs one value.
Status BasicUnionBuilder::Append(int8_t next_type) {
  const auto& union_type = static_cast<const UnionType&>(*type_);
  const int child = next_type < 0 ? -1 : union_type.child_ids()[static_cast<size_t>(next_type)];
  if (child < 0 || child >= num_children()) return Status::Invalid("Union type code ", static_cast<int>(next_type), " has no child");
  type_codes_.push_back(next_type);
  if (mode_ == UnionMode::DENSE) offsets_.push_back(static_cast<int32_t>(children_[static_cast<size_t>(child)]->length()));
  // A union has no bitmap of its own, so the row is entered as valid and the null count is not
  // raised; nulls live in the children.
  validity_.push_back(1);
  ++length_;
  return Status::OK();
}

// The null goes into the first child under that child's type code. In sparse mode the other
// children get empty values, so that their lengths stay equal to the union's; a dense union needs
// no more.
Status BasicUnionBuilder::AppendNull() {
  const auto& union_type = static_cast<const UnionType&>(*type_);
  if (children_.empty()) return Status::Invalid("Cannot append a null to a union without children");
  ARROW_RETURN_NOT_OK(Append(union_type.type_codes()[0]));
  ARROW_RETURN_NOT_OK(children_[0]->AppendNull());
  if (mode_ == UnionMode::SPARSE) {
    for (size_t i = 1; i < children_.size(); ++i) ARROW_RETURN_NOT_OK(children_[i]->AppendEmptyValue());
  }
  return Status::OK();
}

Status BasicUnionBuilder::AppendEmptyValue() {
  const auto& union_type = static_cast<const UnionType&>(*type_);
  if (children_.empty()) return Status::Invalid("Cannot append to a union without children");
  ARROW_RETURN_NOT_OK(Append(union_type.type_codes()[0]));
  ARROW_RETURN_NOT_OK(children_[0]->AppendEmptyValue());
  if (mode_ == UnionMode::SPARSE) {
    for (size_t i = 1; i < children_.size(); ++i) ARROW_RETURN_NOT_OK(children_[i]->AppendEmptyValue());
  }
  return Status::OK();
}

Status BasicUnionBuilder::AppendScalar(const Scalar& scalar) {
  ARROW_RETURN_NOT_OK(CheckScalarType(scalar));
  const auto& u = static_cast<const UnionScalar&>(scalar);
  // is_valid is not tested, since nulls belong to the member value. Append refuses codes without a
  // child, so the lookup below yields a usable index.
  ARROW_RETURN_NOT_OK(Append(u.type_code));
  if (mode_ == UnionMode::DENSE) {
    const auto& value = static_cast<const DenseUnionScalar&>(scalar).value;
    const int child = static_cast<const UnionType&>(*type_).child_ids()[static_cast<size_t>(u.type_code)];
    auto& builder = children_[static_cast<size_t>(child)];
    return value ? builder->AppendScalar(*value) : builder->AppendNull();
  }
  const auto& values = static_cast<const SparseUnionScalar&>(scalar).value;
  if (values.size() != children_.size()) return Status::Invalid("Sparse union scalar has the wrong number of values");
  for (size_t i = 0; i < children_.size(); ++i) ARROW_RETURN_NOT_OK(children_[i]->AppendScalar(*values[i]));
  return Status::OK();
}

// Goes row by row, because neighbouring rows may belong to different children. For a dense source
// only the referenced member rows are copied and Append assigns new offsets: rows 5 and 9 of a
// member become 0 and 1 in an empty builder. The array must have the builder's type, which is used
// to look up its codes.
Status BasicUnionBuilder::AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) {
  ARROW_RETURN_NOT_OK(CheckSlice(array, offset, length));
  const auto& union_type = static_cast<const UnionType&>(*type_);
  for (int64_t k = 0; k < length; ++k) {
    const int64_t position = array.offset + offset + k;
    const int8_t code = array.buffers[1]->data_as<int8_t>()[position];
    const int child = code < 0 ? -1 : union_type.child_ids()[static_cast<size_t>(code)];
    if (child < 0 || child >= num_children()) {
      return Status::Invalid("Union type code ", static_cast<int>(code), " at row ", position, " has no member");
    }
    ARROW_RETURN_NOT_OK(Append(code));
    if (mode_ == UnionMode::DENSE) {
      const int32_t member_row = array.buffers[2]->data_as<int32_t>()[position];
      const auto& member = *array.child_data[static_cast<size_t>(child)];
      if (member_row < 0 || member_row >= member.length) {
        return Status::Invalid("Dense union offset ", member_row, " at row ", position, " is outside its member");
      }
      ARROW_RETURN_NOT_OK(children_[static_cast<size_t>(child)]->AppendArraySlice(member, member_row, 1));
    } else {
      for (size_t c = 0; c < children_.size(); ++c) {
        ARROW_RETURN_NOT_OK(children_[c]->AppendArraySlice(*array.child_data[c], position, 1));
      }
    }
  }
  return Status::OK();
}

Status BasicUnionBuilder::FinishInternal(std::shared_ptr<ArrayData>* out) {
  ARROW_ASSIGN_OR_RAISE(auto codes, BufferFromBytes(type_codes_.data(), static_cast<int64_t>(type_codes_.size()), pool_));
  // The empty validity slot comes first, which puts the type codes at index 1 and dense offsets at
  // 2, where UnionArray and DenseUnionArray read them.
  std::vector<std::shared_ptr<Buffer>> buffers = {nullptr, codes};
  if (mode_ == UnionMode::DENSE) {
    ARROW_ASSIGN_OR_RAISE(auto offsets,
                          BufferFromBytes(offsets_.data(), static_cast<int64_t>(offsets_.size() * sizeof(int32_t)), pool_));
    buffers.push_back(offsets);
  }
  std::vector<std::shared_ptr<ArrayData>> children;
  for (auto& child : children_) {
    std::shared_ptr<ArrayData> data;
    ARROW_RETURN_NOT_OK(child->FinishInternal(&data));
    children.push_back(std::move(data));
  }
  *out = ArrayData::Make(type_, length_, std::move(buffers), std::move(children), 0);
  type_codes_.clear();
  offsets_.clear();
  return Status::OK();
}

// ---- dictionary indices ----

namespace {

// Appends dictionary-encoded rows as their indices, all against one
// dictionary. Dictionaries only grow (a delta appends to the end), so rows
// encoded against an earlier state of a dictionary stay right against a later
// one; rows whose dictionaries disagree on a shared prefix cannot be combined.
class DictionaryIndicesBuilder : public FixedWidthBuilder {
 public:
  using FixedWidthBuilder::FixedWidthBuilder;

  Status AppendArraySlice(const ArrayData& array, int64_t offset, int64_t length) override {
    // The dictionary is settled before any index is copied, so a refused one adds no rows. An
    // empty slice skips this, as it has no index that depends on a dictionary.
    if (length > 0) ARROW_RETURN_NOT_OK(AdoptDictionary(array.dictionary));
    return FixedWidthBuilder::AppendArraySlice(array, offset, length);
  }

  Status AppendScalar(const Scalar& scalar) override {
    ARROW_RETURN_NOT_OK(CheckScalarType(scalar));
    if (!scalar.is_valid) return AppendNull();
    return Status::NotImplemented("Appending a dictionary scalar: append the dictionary array's rows instead");
  }

  Status FinishInternal(std::shared_ptr<ArrayData>* out) override {
    // No dictionary was taken over if no rows, or only null ones, were appended on their own. An
    // empty dictionary of the value type then goes with the indices.
    if (!dictionary_) {
      const auto& value_type = static_cast<const DictionaryType&>(*type_).value_type();
      dictionary_ = ArrayData::Make(value_type, 0, {nullptr}, 0);
    }
    // This call creates the output, so it must come before the dictionary is attached. If it
    // fails, dictionary_ is still held.
    ARROW_RETURN_NOT_OK(FixedWidthBuilder::FinishInternal(out));
    (*out)->dictionary = std::move(dictionary_);
    dictionary_.reset();
    return Status::OK();
  }

  void Reset() override {
    FixedWidthBuilder::Reset();
    dictionary_.reset();
  }

 private:
  // Keeps the longer dictionary if the shorter one equals its beginning. With a, b held and a, b,
  // c incoming, index 1 means b in both, so the longer replaces the held one and earlier indices
  // stay right; an incoming a, x would be refused. The pointer test skips the comparison when both
  // are the same object.
  Status AdoptDictionary(const std::shared_ptr<ArrayData>& incoming) {
    if (!incoming) return Status::Invalid("Dictionary-encoded array has no dictionary");
    if (!dictionary_ || dictionary_ == incoming) {
      dictionary_ = incoming;
      return Status::OK();
    }
    const bool incoming_longer = incoming->length >= dictionary_->length;
    const auto& shorter = incoming_longer ? dictionary_ : incoming;
    const auto& longer = incoming_longer ? incoming : dictionary_;
    if (!MakeArray(longer)->Slice(0, shorter->length)->Equals(*MakeArray(shorter))) {
      return Status::Invalid("Cannot combine dictionary-encoded arrays whose dictionaries differ");
    }
    dictionary_ = longer;
    return Status::OK();
  }

  std::shared_ptr<ArrayData> dictionary_;
};

}  // namespace

// ---- factories ----

Status MakeBuilderExactIndex(MemoryPool* pool, const std::shared_ptr<DataType>& type,
                             std::unique_ptr<ArrayBuilder>* out) {
  if (!type) return Status::Invalid("Cannot make a builder without a type");
  // Child builders come from recursion over the type's fields, and the given type is handed on, so
  // the finished array reports that same type. Ids without a case, extension and run-end encoded
  // types among them, end in NotImplemented.
  switch (type->id()) {
    case Type::NA: *out = std::make_unique<NullBuilder>(pool); return Status::OK();
    case Type::BOOL: *out = std::make_unique<BooleanBuilder>(pool); return Status::OK();
#define OMBREL_NUMERIC_CASE(ID, TYPE) \
  case Type::ID: *out = std::make_unique<NumericBuilder<TYPE>>(type, pool); return Status::OK();
    OMBREL_NUMERIC_CASE(UINT8, UInt8Type)
    OMBREL_NUMERIC_CASE(INT8, Int8Type)
    OMBREL_NUMERIC_CASE(UINT16, UInt16Type)
    OMBREL_NUMERIC_CASE(INT16, Int16Type)
    OMBREL_NUMERIC_CASE(UINT32, UInt32Type)
    OMBREL_NUMERIC_CASE(INT32, Int32Type)
    OMBREL_NUMERIC_CASE(UINT64, UInt64Type)
    OMBREL_NUMERIC_CASE(INT64, Int64Type)
    OMBREL_NUMERIC_CASE(HALF_FLOAT, HalfFloatType)
    OMBREL_NUMERIC_CASE(FLOAT, FloatType)
    OMBREL_NUMERIC_CASE(DOUBLE, DoubleType)
    OMBREL_NUMERIC_CASE(DATE32, Date32Type)
    OMBREL_NUMERIC_CASE(DATE64, Date64Type)
    OMBREL_NUMERIC_CASE(TIME32, Time32Type)
    OMBREL_NUMERIC_CASE(TIME64, Time64Type)
    OMBREL_NUMERIC_CASE(TIMESTAMP, TimestampType)
    OMBREL_NUMERIC_CASE(DURATION, DurationType)
    OMBREL_NUMERIC_CASE(INTERVAL_MONTHS, MonthIntervalType)
    OMBREL_NUMERIC_CASE(INTERVAL_DAY_TIME, DayTimeIntervalType)
    OMBREL_NUMERIC_CASE(INTERVAL_MONTH_DAY_NANO, MonthDayNanoIntervalType)
#undef OMBREL_NUMERIC_CASE
    case Type::FIXED_SIZE_BINARY: *out = std::make_unique<FixedSizeBinaryBuilder>(type, pool); return Status::OK();
    // The dictionary type's byte_width() has to be the width of its index, because this builder
    // stores the indices as its values.
    case Type::DICTIONARY: *out = std::make_unique<DictionaryIndicesBuilder>(type, pool); return Status::OK();
    case Type::DECIMAL128: *out = std::make_unique<Decimal128Builder>(type, pool); return Status::OK();
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL256: *out = std::make_unique<FixedWidthBuilder>(type, pool); return Status::OK();
    case Type::STRING: *out = std::make_unique<StringBuilder>(type, pool); return Status::OK();
    case Type::BINARY: *out = std::make_unique<BinaryBuilder>(type, pool); return Status::OK();
    case Type::LARGE_STRING: *out = std::make_unique<LargeStringBuilder>(type, pool); return Status::OK();
    case Type::LARGE_BINARY: *out = std::make_unique<LargeBinaryBuilder>(type, pool); return Status::OK();
    case Type::LIST:
    case Type::LARGE_LIST:
    case Type::MAP:
    case Type::FIXED_SIZE_LIST: {
      std::unique_ptr<ArrayBuilder> child;
      // For a map this field is the entries struct, so the recursion already yields a struct
      // builder with the key and item builders inside.
      ARROW_RETURN_NOT_OK(MakeBuilderExactIndex(pool, type->field(0)->type(), &child));
      std::shared_ptr<ArrayBuilder> shared(std::move(child));
      if (type->id() == Type::LIST) {
        *out = std::make_unique<ListBuilder>(pool, shared, type);
      } else if (type->id() == Type::LARGE_LIST) {
        *out = std::make_unique<LargeListBuilder>(pool, shared, type);
      } else if (type->id() == Type::MAP) {
        *out = std::make_unique<MapBuilder>(pool, shared, type);
      } else {
        *out = std::make_unique<FixedSizeListBuilder>(pool, shared, type);
      }
      return Status::OK();
    }
    case Type::STRUCT:
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      std::vector<std::shared_ptr<ArrayBuilder>> children;
      // The field order sets the child order, on which struct fields and the union's child_ids
      // both rely.
      for (const auto& child_field : type->fields()) {
        std::unique_ptr<ArrayBuilder> child;
        ARROW_RETURN_NOT_OK(MakeBuilderExactIndex(pool, child_field->type(), &child));
        children.emplace_back(std::move(child));
      }
      if (type->id() == Type::STRUCT) {
        *out = std::make_unique<StructBuilder>(type, pool, std::move(children));
      } else if (type->id() == Type::SPARSE_UNION) {
        *out = std::make_unique<SparseUnionBuilder>(pool, children, type);
      } else {
        *out = std::make_unique<DenseUnionBuilder>(pool, children, type);
      }
      return Status::OK();
    }
    default: return Status::NotImplemented("MakeBuilder: cannot construct builder for type ", type->ToString());
  }
}

Result<std::unique_ptr<ArrayBuilder>> MakeBuilderExactIndex(const std::shared_ptr<DataType>& type, MemoryPool* pool) {
  std::unique_ptr<ArrayBuilder> out;
  ARROW_RETURN_NOT_OK(MakeBuilderExactIndex(pool, type, &out));
  return out;
}

Status MakeBuilder(MemoryPool* pool, const std::shared_ptr<DataType>& type, std::unique_ptr<ArrayBuilder>* out) {
  return MakeBuilderExactIndex(pool, type, out);
}

Result<std::unique_ptr<ArrayBuilder>> MakeBuilder(const std::shared_ptr<DataType>& type, MemoryPool* pool) {
  return MakeBuilderExactIndex(type, pool);
}

// Copies the rows of all inputs through one builder, so even a single input is copied and a slice
// contributes just the rows it shows. Types are compared with the first array's before any row is
// appended. Dictionary arrays join only if their dictionaries agree on the shared prefix.
Result<std::shared_ptr<Array>> Concatenate(const ArrayVector& arrays, MemoryPool* pool) {
  if (arrays.empty()) return Status::Invalid("Must pass at least one array");
  ARROW_ASSIGN_OR_RAISE(auto builder, MakeBuilderExactIndex(arrays[0]->type(), pool));
  int64_t total = 0;
  for (const auto& array : arrays) {
    if (!array->type()->Equals(*arrays[0]->type())) {
      return Status::Invalid("arrays to be concatenated must be identically typed, but ", arrays[0]->type()->ToString(),
                             " and ", array->type()->ToString(), " were encountered.");
    }
    total += array->length();
  }
  ARROW_RETURN_NOT_OK(builder->Reserve(total));
  for (const auto& array : arrays) ARROW_RETURN_NOT_OK(builder->AppendArraySlice(*array->data(), 0, array->length()));
  return builder->Finish();
}

}  // namespace arrow
