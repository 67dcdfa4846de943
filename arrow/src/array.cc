/*
 * Turns an ArrayData, the plain record of type, length, offset, buffers and children, into typed
 * Array objects that read values, slices and nested fields. MakeArray picks the class from the
 * type id, and the SetData methods cache raw pointers into the buffers. Those pointers do not
 * include the slice offset, so readers add data_->offset themselves. Slicing changes offset,
 * length and null count on a copy and boxes it anew. Null checks use the bitmap first, then the
 * type, the children and the null count.
 */
#include "arrow/array.h"

#include <algorithm>

#include "arrow/extension_type.h"
#include "arrow/scalar.h"

namespace arrow {
namespace {

// An array of a type this library does not decode (view types and the like).
class OpaqueArray : public Array {
 public:
  explicit OpaqueArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};

int64_t CountSetBits(const uint8_t* bits, int64_t offset, int64_t length) {
  int64_t count = 0;
  for (int64_t i = 0; i < length; ++i) count += bit_util::GetBit(bits, offset + i);
  return count;
}

// A null result says only that no bitmap came with the data, not that the slots are valid;
// DataIsValid decides that case.
const uint8_t* ValidityBits(const ArrayData& data) {
  if (data.buffers.empty() || !data.buffers[0]) return nullptr;
  return data.buffers[0]->data();
}

// Copies one fixed-width value out, which needs no alignment, and returns false for a missing
// buffer, a negative index or a value ending past the buffer. The index is absolute and counts
// values: index 3 of int32_t takes bytes 12 to 15, so the buffer must hold at least 16.
template <typename T>
bool ReadBufferValue(const ArrayData& data, int buffer, int64_t index, T* out) {
  if (static_cast<int>(data.buffers.size()) <= buffer || !data.buffers[static_cast<size_t>(buffer)]) return false;
  const auto& b = data.buffers[static_cast<size_t>(buffer)];
  if (index < 0 || (index + 1) * static_cast<int64_t>(sizeof(T)) > b->size()) return false;
  std::memcpy(out, b->data() + index * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return true;
}

bool DataIsValid(const ArrayData& data, int64_t i, int depth = 0);

// Widens a run end to int64_t. The result -1 stands for another type or an unreadable entry, and
// FindRun takes any negative end as failure.
int64_t ReadRunEnd(const ArrayData& run_ends, int64_t physical) {
  const int64_t position = run_ends.offset + physical;
  switch (run_ends.type->id()) {
    case Type::INT16: {
      int16_t v = 0;
      return ReadBufferValue(run_ends, 1, position, &v) ? v : -1;
    }
    case Type::INT32: {
      int32_t v = 0;
      return ReadBufferValue(run_ends, 1, position, &v) ? v : -1;
    }
    case Type::INT64: {
      int64_t v = 0;
      return ReadBufferValue(run_ends, 1, position, &v) ? v : -1;
    }
    default: return -1;
  }
}

// Binary search for the run that holds logical row i, after adding the parent's offset. With run
// ends 3, 5, 9, offset 2 and i 1, the position is 3: mid 1 has end 5 and sets hi to 1, mid 0 has
// end 3 and sets lo to 1, so run 1 is returned. Ends are exclusive and must ascend. The result is
// -1 for unusable children or a position past the last end.
int64_t FindRun(const ArrayData& data, int64_t i) {
  if (data.child_data.size() != 2 || !data.child_data[0] || !data.child_data[0]->type) return -1;
  const ArrayData& run_ends = *data.child_data[0];
  const int64_t logical = data.offset + i;
  int64_t lo = 0, hi = run_ends.length;
  // The first run whose end lies past the logical position.
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int64_t end = ReadRunEnd(run_ends, mid);
    if (end < 0) return -1;
    if (end <= logical) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < run_ends.length ? lo : -1;
}

// A union row is valid when the member row it selects is valid. The type code picks the child
// through child_ids; a sparse union uses the same absolute row there, a dense one the row stored
// in its offsets buffer. A child or row that cannot be resolved counts as null.
bool UnionIsValid(const ArrayData& data, int64_t i, int depth) {
  // DataIsValid and this function call each other for nested unions; past this depth a row reads
  // as null and the recursion ends.
  if (depth > 64) return false;
  const auto& type = static_cast<const UnionType&>(*data.type);
  int8_t code = 0;
  if (!ReadBufferValue(data, 1, data.offset + i, &code) || code < 0) return false;
  const int child = type.child_ids()[static_cast<size_t>(code)];
  if (child < 0 || child >= static_cast<int>(data.child_data.size()) || !data.child_data[static_cast<size_t>(child)]) {
    return false;
  }
  const ArrayData& member = *data.child_data[static_cast<size_t>(child)];
  int64_t row = data.offset + i;
  if (type.id() == Type::DENSE_UNION) {
    int32_t offset = 0;
    if (!ReadBufferValue(data, 2, data.offset + i, &offset)) return false;
    row = offset;
  }
  if (row < 0 || row >= member.length) return false;
  return DataIsValid(member, row, depth + 1);
}

bool DataIsValid(const ArrayData& data, int64_t i, int depth) {
  if (const uint8_t* bits = ValidityBits(data)) return bit_util::GetBit(bits, data.offset + i);
  switch (data.type->id()) {
    // A null-typed array holds only nulls, whatever null count its header carries.
    case Type::NA: return false;
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: return UnionIsValid(data, i, depth);
    case Type::RUN_END_ENCODED: {
      const int64_t physical = FindRun(data, i);
      if (physical < 0 || !data.child_data[1] || physical >= data.child_data[1]->length) return false;
      return DataIsValid(*data.child_data[1], physical, depth + 1);
    }
    // Without a bitmap the null count has two readings: equal to the length means all null,
    // anything else, an unknown count included, means valid.
    default: return data.null_count != data.length;
  }
}

// An array whose header says every slot is null and that carries no bitmap
// (writers send all-null columns this way). Unions and run-end encoded arrays
// keep validity in their children, so their count says nothing of the slots.
bool AllNullWithoutBitmap(const ArrayData& data) {
  // Empty arrays are left out, because there the null count equals the length without saying
  // anything.
  if (!data.type || data.length <= 0 || data.null_count != data.length || ValidityBits(data) != nullptr) return false;
  switch (data.type->id()) {
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION:
    case Type::RUN_END_ENCODED: return false;
    default: return true;
  }
}

}  // namespace

// ---- ArrayData ----

std::shared_ptr<ArrayData> ArrayData::Make(std::shared_ptr<DataType> type, int64_t length,
                                           std::vector<std::shared_ptr<Buffer>> buffers, int64_t null_count,
                                           int64_t offset) {
  return std::make_shared<ArrayData>(std::move(type), length, std::move(buffers), null_count, offset);
}

std::shared_ptr<ArrayData> ArrayData::Make(std::shared_ptr<DataType> type, int64_t length,
                                           std::vector<std::shared_ptr<Buffer>> buffers,
                                           std::vector<std::shared_ptr<ArrayData>> child_data, int64_t null_count,
                                           int64_t offset) {
  auto data = Make(std::move(type), length, std::move(buffers), null_count, offset);
  data->child_data = std::move(child_data);
  return data;
}

std::shared_ptr<ArrayData> ArrayData::Make(std::shared_ptr<DataType> type, int64_t length,
                                           std::vector<std::shared_ptr<Buffer>> buffers,
                                           std::vector<std::shared_ptr<ArrayData>> child_data,
                                           std::shared_ptr<ArrayData> dictionary, int64_t null_count,
                                           int64_t offset) {
  auto data = Make(std::move(type), length, std::move(buffers), std::move(child_data), null_count, offset);
  data->dictionary = std::move(dictionary);
  return data;
}

// Arguments are clamped, not refused: with length 10 and offset 4, Slice(8, 5) gives offset 12 and
// length 2. Offsets add up over repeated slices, and the children are not cut here.
std::shared_ptr<ArrayData> ArrayData::Slice(int64_t off, int64_t len) const {
  off = std::clamp<int64_t>(off, 0, length);
  len = std::clamp<int64_t>(len, 0, length - off);
  auto copy = Copy();
  copy->offset = offset + off;
  copy->length = len;
  if (type && type->id() == Type::NA) {
    copy->null_count = len;
  } else if (AllNullWithoutBitmap(*this)) {
    // Nulls implied by the count alone: every slice of them is null too, and
    // there is no bitmap to count them again from.
    copy->null_count = len;
  } else if (null_count != 0 || len != length) {
    // Zero nulls in the whole means zero in any part, but another count has to be taken again over
    // the new range, so it is marked unknown.
    copy->null_count = null_count == 0 ? 0 : kUnknownNullCount;
  }
  return copy;
}

// A negative count means not yet counted. The result is stored back, so later calls do not walk
// the bitmap again. Nulls inside union children are not included.
int64_t ArrayData::GetNullCount() const {
  if (null_count >= 0) return null_count;
  if (type && type->id() == Type::NA) {
    null_count = length;
  } else if (const uint8_t* bits = ValidityBits(*this)) {
    null_count = length - CountSetBits(bits, offset, length);
  } else {
    null_count = 0;
  }
  return null_count;
}

// ---- Array ----

void Array::SetData(const std::shared_ptr<ArrayData>& data) {
  data_ = data;
  // This pointer leads into a buffer that data_ keeps alive, so the two must change together.
  null_bitmap_data_ = ValidityBits(*data);
}

bool Array::IsValid(int64_t i) const {
  if (null_bitmap_data_ != nullptr) return bit_util::GetBit(null_bitmap_data_, i + data_->offset);
  return DataIsValid(*data_, i);
}

std::shared_ptr<Array> Array::Slice(int64_t offset, int64_t length) const {
  return MakeArray(data_->Slice(offset, length));
}

std::shared_ptr<Array> Array::Slice(int64_t offset) const { return Slice(offset, data_->length - offset); }

// Refuses ranges that Slice would clamp. The end is tested by subtraction because offset + length
// could overflow; the tests before it keep the subtraction in range.
Result<std::shared_ptr<Array>> Array::SliceSafe(int64_t offset, int64_t length) const {
  if (offset < 0 || length < 0 || offset > data_->length || length > data_->length - offset) {
    return Status::IndexError("Slice would exceed array length");
  }
  return Slice(offset, length);
}

// Compares type and length, then boxes each pair of values as scalars. An element that cannot be
// boxed makes the arrays unequal, unless both are the same object.
bool Array::Equals(const Array& other) const {
  if (this == &other) return true;
  if (!type()->Equals(*other.type()) || length() != other.length()) return false;
  for (int64_t i = 0; i < length(); ++i) {
    auto a = GetScalar(i);
    auto b = other.GetScalar(i);
    if (!a.ok() || !b.ok() || !(*a)->Equals(**b)) return false;
  }
  return true;
}

std::string Array::ToString() const {
  std::string text = "[";
  for (int64_t i = 0; i < length(); ++i) {
    if (i > 0) text += ", ";
    auto scalar = GetScalar(i);
    text += scalar.ok() ? (*scalar)->ToString() : std::string("<invalid>");
  }
  return text + "]";
}

NullArray::NullArray(int64_t length) {
  SetData(ArrayData::Make(null(), length, {nullptr}, length));
}

void PrimitiveArray::SetData(const std::shared_ptr<ArrayData>& data) {
  Array::SetData(data);
  raw_values_ = data->buffers.size() > 1 && data->buffers[1] ? data->buffers[1]->data() : nullptr;
}

int64_t BooleanArray::true_count() const {
  int64_t count = 0;
  // Validity is tested first, so a null slot is not counted whatever its value bit holds.
  for (int64_t i = 0; i < length(); ++i) count += IsValid(i) && Value(i);
  return count;
}

DayTimeIntervalArray::value_type DayTimeIntervalArray::GetValue(int64_t i) const {
  value_type v;
  std::memcpy(&v, raw_values_ + (i + data_->offset) * 8, sizeof(v));
  return v;
}

// The parts sit at bytes 0, 4 and 8 of a 16-byte slot and are copied one at a time, so the
// struct's layout in memory does not matter. FixedWidthBuilder::AppendScalar writes the same
// layout.
MonthDayNanoIntervalArray::value_type MonthDayNanoIntervalArray::GetValue(int64_t i) const {
  value_type v;
  const uint8_t* p = raw_values_ + (i + data_->offset) * 16;
  std::memcpy(&v.months, p, 4);
  std::memcpy(&v.days, p + 4, 4);
  std::memcpy(&v.nanoseconds, p + 8, 8);
  return v;
}

void FixedSizeBinaryArray::SetData(const std::shared_ptr<ArrayData>& data) {
  PrimitiveArray::SetData(data);
  byte_width_ = data->type->byte_width();
}

// The stored integer is unscaled and the type supplies the scale, so 12345 with scale 2 prints as
// 123.45.
std::string Decimal128Array::FormatValue(int64_t i) const {
  const auto& type = static_cast<const Decimal128Type&>(*data_->type);
  return Decimal128(GetValue(i)).ToString(type.scale());
}

template <typename TYPE>
void BaseBinaryArray<TYPE>::SetData(const std::shared_ptr<ArrayData>& data) {
  Array::SetData(data);
  raw_value_offsets_ =
      data->buffers.size() > 1 && data->buffers[1] ? data->buffers[1]->template data_as<offset_type>() : nullptr;
  raw_data_ = data->buffers.size() > 2 && data->buffers[2] ? data->buffers[2]->data() : nullptr;
  // Two zeros, because a value is read from offsets i and i + 1; the first slot then has begin 0
  // and size 0.
  static const offset_type kZeroOffsets[2] = {0, 0};
  static const uint8_t kNoData[1] = {0};
  // An empty array may come without buffers; keep the accessors pointing somewhere.
  if (raw_value_offsets_ == nullptr) raw_value_offsets_ = kZeroOffsets;
  if (raw_data_ == nullptr) raw_data_ = kNoData;
}

// The member templates are defined in this source file, so a type used elsewhere has to be
// instantiated here to link.
template class BaseBinaryArray<BinaryType>;
template class BaseBinaryArray<StringType>;
template class BaseBinaryArray<LargeBinaryType>;
template class BaseBinaryArray<LargeStringType>;

template <typename TYPE>
void BaseListArray<TYPE>::SetData(const std::shared_ptr<ArrayData>& data) {
  Array::SetData(data);
  static const offset_type kZeroOffsets[2] = {0, 0};
  raw_value_offsets_ = data->buffers.size() > 1 && data->buffers[1]
                           ? data->buffers[1]->template data_as<offset_type>()
                           : kZeroOffsets;
  // The child is boxed whole, not cut to this array's rows, because the list offsets count from
  // the child's start.
  if (!data->child_data.empty() && data->child_data[0]) values_ = MakeArray(data->child_data[0]);
}

template class BaseListArray<ListType>;
template class BaseListArray<LargeListType>;

// A map is a list whose values are structs of key and item. Keys and items come from the struct's
// fields and so follow its offset and length; with another child layout both stay null.
MapArray::MapArray(const std::shared_ptr<ArrayData>& data) {
  SetData(data);
  if (values_ && values_->type_id() == Type::STRUCT && values_->num_fields() == 2) {
    const auto& entries = static_cast<const StructArray&>(*values_);
    keys_ = entries.field(0);
    items_ = entries.field(1);
  }
}

void FixedSizeListArray::SetData(const std::shared_ptr<ArrayData>& data) {
  Array::SetData(data);
  // No offsets buffer exists for this type: row i starts at child position (offset + i) *
  // list_size_, so the child is boxed whole.
  list_size_ = static_cast<const FixedSizeListType&>(*data->type).list_size();
  if (!data->child_data.empty() && data->child_data[0]) values_ = MakeArray(data->child_data[0]);
}

StructArray::StructArray(const std::shared_ptr<ArrayData>& data) {
  SetData(data);
  boxed_fields_.resize(data->child_data.size());
}

// Boxes a child on first use and keeps it. A sliced struct leaves its children uncut, so its
// offset and length are applied here: with offset 2 and length 3 over a child of 10 rows, the
// field covers child rows 2 to 4. The struct's own nulls are not merged into the field. A bad
// index or missing child gives a reference to a static null pointer.
const std::shared_ptr<Array>& StructArray::field(int i) const {
  static const std::shared_ptr<Array> kNone;
  if (i < 0 || i >= static_cast<int>(boxed_fields_.size()) || !data_->child_data[static_cast<size_t>(i)]) return kNone;
  auto& boxed = boxed_fields_[static_cast<size_t>(i)];
  if (!boxed) {
    const auto& child = data_->child_data[static_cast<size_t>(i)];
    boxed = (data_->offset != 0 || child->length != data_->length) ? MakeArray(child->Slice(data_->offset, data_->length))
                                                                     : MakeArray(child);
  }
  return boxed;
}

std::shared_ptr<Array> StructArray::GetFieldByName(const std::string& name) const {
  const int i = struct_type()->GetFieldIndex(name);
  return i < 0 ? nullptr : field(i);
}

const ArrayVector& StructArray::fields() const {
  for (int i = 0; i < static_cast<int>(boxed_fields_.size()); ++i) (void)field(i);
  return boxed_fields_;
}

void UnionArray::SetData(const std::shared_ptr<ArrayData>& data) {
  Array::SetData(data);
  static const int8_t kNoCodes[1] = {0};
  raw_type_codes_ = data->buffers.size() > 1 && data->buffers[1] ? data->buffers[1]->data_as<int8_t>() : kNoCodes;
  boxed_fields_.assign(data->child_data.size(), nullptr);
}

// Type codes need not match child positions: in a union with codes 5 and 7, child_ids()[7] is 1.
// Negative codes are turned away before they can index the table.
int UnionArray::child_id(int64_t i) const {
  const int8_t code = type_code(i);
  if (code < 0) return UnionType::kInvalidChildId;
  const int child = union_type()->child_ids()[static_cast<size_t>(code)];
  return child < static_cast<int>(data_->child_data.size()) ? child : UnionType::kInvalidChildId;
}

std::shared_ptr<Array> UnionArray::field(int pos) const {
  if (pos < 0 || pos >= static_cast<int>(boxed_fields_.size()) || !data_->child_data[static_cast<size_t>(pos)]) {
    return nullptr;
  }
  auto& boxed = boxed_fields_[static_cast<size_t>(pos)];
  if (!boxed) {
    const auto& child = data_->child_data[static_cast<size_t>(pos)];
    // Sparse children run row by row with the union, so they take its offset and length. Dense
    // children are addressed by stored offsets counted from the child's start, which a slice would
    // shift.
    if (mode() == UnionMode::SPARSE && (data_->offset != 0 || child->length != data_->length)) {
      boxed = MakeArray(child->Slice(data_->offset, data_->length));
    } else {
      boxed = MakeArray(child);
    }
  }
  return boxed;
}

void DenseUnionArray::SetData(const std::shared_ptr<ArrayData>& data) {
  UnionArray::SetData(data);
  static const int32_t kNoOffsets[1] = {0};
  raw_value_offsets_ = data->buffers.size() > 2 && data->buffers[2] ? data->buffers[2]->data_as<int32_t>() : kNoOffsets;
}

// The indices are the same buffers seen under the index type. This works on a copy, since changing
// type and dictionary in place would turn the dictionary array itself into an integer array.
DictionaryArray::DictionaryArray(const std::shared_ptr<ArrayData>& data) {
  SetData(data);
  // A dictionary type without an index type has no index array.
  if (dict_type()->index_type() == nullptr) return;
  auto index_data = data->Copy();
  index_data->type = dict_type()->index_type();
  index_data->dictionary = nullptr;
  indices_ = MakeArray(index_data);
}

const std::shared_ptr<Array>& DictionaryArray::dictionary() const {
  if (!dictionary_ && data_->dictionary) dictionary_ = MakeArray(data_->dictionary);
  return dictionary_;
}

// Returns the stored index widened to int64_t without a validity check, so the result for a null
// row has no meaning. It is -1 when there is no index array or the index type is not an integer.
int64_t DictionaryArray::GetValueIndex(int64_t i) const {
  if (!indices_) return -1;
  const auto& d = *indices_->data();
  const int64_t at = d.offset + i;
  switch (d.type->id()) {
    case Type::UINT8: return d.buffers[1]->data_as<uint8_t>()[at];
    case Type::INT8: return d.buffers[1]->data_as<int8_t>()[at];
    case Type::UINT16: return d.buffers[1]->data_as<uint16_t>()[at];
    case Type::INT16: return d.buffers[1]->data_as<int16_t>()[at];
    case Type::UINT32: return d.buffers[1]->data_as<uint32_t>()[at];
    case Type::INT32: return d.buffers[1]->data_as<int32_t>()[at];
    case Type::UINT64: return static_cast<int64_t>(d.buffers[1]->data_as<uint64_t>()[at]);
    case Type::INT64: return d.buffers[1]->data_as<int64_t>()[at];
    default: return -1;
  }
}

// Both children hold one entry per run and are returned unsliced; FindPhysicalIndex brings in the
// array's offset when it maps a logical row to a run.
std::shared_ptr<Array> RunEndEncodedArray::run_ends() const {
  return data_->child_data.size() > 0 && data_->child_data[0] ? MakeArray(data_->child_data[0]) : nullptr;
}
std::shared_ptr<Array> RunEndEncodedArray::values() const {
  return data_->child_data.size() > 1 && data_->child_data[1] ? MakeArray(data_->child_data[1]) : nullptr;
}
int64_t RunEndEncodedArray::FindPhysicalIndex(int64_t i) const { return FindRun(*data_, i); }

// The data and its type must not be null, as both are dereferenced at once. An id without a case
// becomes an OpaqueArray, as the 32-bit and 64-bit decimals do here.
std::shared_ptr<Array> MakeArray(const std::shared_ptr<ArrayData>& data) {
  switch (data->type->id()) {
    case Type::NA: return std::make_shared<NullArray>(data);
    case Type::BOOL: return std::make_shared<BooleanArray>(data);
    case Type::UINT8: return std::make_shared<UInt8Array>(data);
    case Type::INT8: return std::make_shared<Int8Array>(data);
    case Type::UINT16: return std::make_shared<UInt16Array>(data);
    case Type::INT16: return std::make_shared<Int16Array>(data);
    case Type::UINT32: return std::make_shared<UInt32Array>(data);
    case Type::INT32: return std::make_shared<Int32Array>(data);
    case Type::UINT64: return std::make_shared<UInt64Array>(data);
    case Type::INT64: return std::make_shared<Int64Array>(data);
    case Type::HALF_FLOAT: return std::make_shared<HalfFloatArray>(data);
    case Type::FLOAT: return std::make_shared<FloatArray>(data);
    case Type::DOUBLE: return std::make_shared<DoubleArray>(data);
    case Type::STRING: return std::make_shared<StringArray>(data);
    case Type::BINARY: return std::make_shared<BinaryArray>(data);
    case Type::LARGE_STRING: return std::make_shared<LargeStringArray>(data);
    case Type::LARGE_BINARY: return std::make_shared<LargeBinaryArray>(data);
    case Type::FIXED_SIZE_BINARY: return std::make_shared<FixedSizeBinaryArray>(data);
    case Type::DATE32: return std::make_shared<Date32Array>(data);
    case Type::DATE64: return std::make_shared<Date64Array>(data);
    case Type::TIMESTAMP: return std::make_shared<TimestampArray>(data);
    case Type::TIME32: return std::make_shared<Time32Array>(data);
    case Type::TIME64: return std::make_shared<Time64Array>(data);
    case Type::DURATION: return std::make_shared<DurationArray>(data);
    case Type::INTERVAL_MONTHS: return std::make_shared<MonthIntervalArray>(data);
    case Type::INTERVAL_DAY_TIME: return std::make_shared<DayTimeIntervalArray>(data);
    case Type::INTERVAL_MONTH_DAY_NANO: return std::make_shared<MonthDayNanoIntervalArray>(data);
    case Type::DECIMAL128: return std::make_shared<Decimal128Array>(data);
    case Type::DECIMAL256: return std::make_shared<Decimal256Array>(data);
    case Type::LIST: return std::make_shared<ListArray>(data);
    case Type::LARGE_LIST: return std::make_shared<LargeListArray>(data);
    case Type::MAP: return std::make_shared<MapArray>(data);
    case Type::FIXED_SIZE_LIST: return std::make_shared<FixedSizeListArray>(data);
    case Type::STRUCT: return std::make_shared<StructArray>(data);
    case Type::SPARSE_UNION: return std::make_shared<SparseUnionArray>(data);
    case Type::DENSE_UNION: return std::make_shared<DenseUnionArray>(data);
    case Type::DICTIONARY: return std::make_shared<DictionaryArray>(data);
    case Type::RUN_END_ENCODED: return std::make_shared<RunEndEncodedArray>(data);
    case Type::EXTENSION: return static_cast<const ExtensionType&>(*data->type).MakeArray(data);
    default: return std::make_shared<OpaqueArray>(data);
  }
}

}  // namespace arrow
