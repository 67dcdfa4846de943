/*
 * Reads dictionary-encoded columns either one cell at a time or by expanding the whole column.
 * Both routes first check the array's structure, then test the index for NULL, and only then read
 * it and check it against the dictionary length. The value it points at may itself be NULL, which
 * is tested separately, with union values treated apart. Structural faults and bad indexes are
 * thrown as errors, while NULLs are passed on as data.
 */
#include "result_set_fetcher/arrow_ipc/accessors/dictionary_array_accessor.h"

#include <limits>
#include <string>

#include <arrow/builder.h>
#include <arrow/scalar.h>

#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"
#include "sql_exception.h"

namespace ombrel::arrow_ipc::accessors {

namespace {

[[noreturn]] void ThrowDictionaryError(const std::string& message, const char* state = "HY000") {
  OMBREL_THROW(message, state, SQL_ERROR, 0);
}

bool IsIntegerIndexType(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::UINT8:
    case arrow::Type::INT8:
    case arrow::Type::UINT16:
    case arrow::Type::INT16:
    case arrow::Type::UINT32:
    case arrow::Type::INT32:
    case arrow::Type::UINT64:
    case arrow::Type::INT64:
      return true;
    default:
      return false;
  }
}

template <typename ArrayType>
std::int64_t IndexAt(const arrow::Array& indices, std::int64_t row) {
  return static_cast<std::int64_t>(static_cast<const ArrayType&>(indices).Value(row));
}

}  // namespace

// The returned reference points into `type`, or is `type` itself, and so is valid only as long as
// that type lives.
const arrow::DataType& DictionaryValueType(const arrow::DataType& type) {
  const arrow::DataType* current = &type;
  while (current->id() == arrow::Type::DICTIONARY) {
    const auto& value_type = static_cast<const arrow::DictionaryType&>(*current).value_type();
    if (value_type == nullptr) {
      ThrowDictionaryError("Dictionary type has no value type.");
    }
    current = value_type.get();
  }
  return *current;
}

// The other functions dereference the dictionary and the indices without testing them, and rely on
// this check having run. It returns the same array under its concrete type, not a copy.
const arrow::DictionaryArray& CheckedDictionaryArray(const arrow::Array& array) {
  const std::string type_text = array.type() ? array.type()->ToString() : std::string("null");
  // The null test has to come first, because type_id() reads through the type pointer.
  if (array.type() == nullptr || array.type_id() != arrow::Type::DICTIONARY) {
    ThrowDictionaryError("Arrow column of type " + type_text + " is not dictionary-encoded.");
  }
  const auto& dictionary_array = static_cast<const arrow::DictionaryArray&>(array);
  const std::shared_ptr<arrow::Array>& dictionary = dictionary_array.dictionary();
  if (dictionary == nullptr || dictionary->type() == nullptr) {
    ThrowDictionaryError("Dictionary-encoded column of type " + type_text + " is missing its dictionary values.");
  }
  // Only one level of encoding is accepted here, although DictionaryValueType looks through
  // several.
  if (dictionary->type_id() == arrow::Type::DICTIONARY) {
    ThrowDictionaryError("Dictionary-encoded column of type " + type_text +
                         " has dictionary-encoded values, which is not supported.");
  }
  const std::shared_ptr<arrow::Array>& indices = dictionary_array.indices();
  if (indices == nullptr || indices->type() == nullptr || !IsIntegerIndexType(indices->type_id())) {
    ThrowDictionaryError("Dictionary-encoded column of type " + type_text + " does not carry an integer index vector.");
  }
  return dictionary_array;
}

// The caller must have ruled out a NULL index: the slot under a NULL may hold any number and could
// fail the range check for no reason.
std::int64_t CheckedDictionaryValueIndex(const arrow::DictionaryArray& array, std::int64_t row) {
  const arrow::Array& indices = *array.indices();
  std::int64_t index = 0;
  switch (indices.type_id()) {
    case arrow::Type::UINT8:
      index = IndexAt<arrow::UInt8Array>(indices, row);
      break;
    case arrow::Type::INT8:
      index = IndexAt<arrow::Int8Array>(indices, row);
      break;
    case arrow::Type::UINT16:
      index = IndexAt<arrow::UInt16Array>(indices, row);
      break;
    case arrow::Type::INT16:
      index = IndexAt<arrow::Int16Array>(indices, row);
      break;
    case arrow::Type::UINT32:
      index = IndexAt<arrow::UInt32Array>(indices, row);
      break;
    case arrow::Type::INT32:
      index = IndexAt<arrow::Int32Array>(indices, row);
      break;
    case arrow::Type::INT64:
      index = IndexAt<arrow::Int64Array>(indices, row);
      break;
    case arrow::Type::UINT64: {
      const std::uint64_t raw = static_cast<const arrow::UInt64Array&>(indices).Value(row);
      // An index too large for a signed 64-bit integer is pinned to the maximum. No dictionary is
      // longer than that, so the range check below still rejects it, and the message shows a large
      // index instead of a negative one.
      index = raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? std::numeric_limits<std::int64_t>::max()
                  : static_cast<std::int64_t>(raw);
      break;
    }
    default:
      ThrowDictionaryError("Dictionary index vector of type " + indices.type()->ToString() +
                           " is not an integer type.");
  }
  const std::int64_t length = array.dictionary()->length();
  // With a dictionary of length 3, indexes 0 to 2 pass, while -1 and 3 throw.
  if (index < 0 || index >= length) {
    ThrowDictionaryError("Dictionary index " + std::to_string(index) + " at row " + std::to_string(row) +
                         " is outside the dictionary of length " + std::to_string(length) + ".");
  }
  return index;
}

// Also accepts plain arrays, which resolve to themselves and the same row, so a caller can treat
// both kinds alike. The result points into `array` or its dictionary and owns nothing.
DictionaryCell ResolveDictionaryCell(const arrow::Array& array, std::int64_t row) {
  if (array.type_id() == arrow::Type::DICTIONARY) {
    const arrow::DictionaryArray& dictionary_array = CheckedDictionaryArray(array);
    const arrow::Array& dictionary = *dictionary_array.dictionary();
    if (dictionary_array.indices()->IsNull(row)) {
      return {&dictionary, std::nullopt};
    }
    const std::int64_t index = CheckedDictionaryValueIndex(dictionary_array, row);
    // Arrow unions have no validity bitmap of their own; their NULLs sit in the child arrays. The
    // row is therefore returned as present, and whoever reads the union has to look for the NULL
    // inside it.
    if (IsUnionTypeId(dictionary.type_id()) || dictionary.IsValid(index)) {
      return {&dictionary, index};
    }
    return {&dictionary, std::nullopt};
  }
  if (IsUnionTypeId(array.type_id()) || array.IsValid(row)) {
    return {&array, row};
  }
  return {&array, std::nullopt};
}

std::shared_ptr<arrow::Array> DecodeDictionaryColumn(const arrow::Array& array, arrow::MemoryPool* pool) {
  const arrow::DictionaryArray& dictionary_array = CheckedDictionaryArray(array);
  const arrow::Array& dictionary = *dictionary_array.dictionary();
  const bool union_values = IsUnionTypeId(dictionary.type_id());
  // Throws on every call, so the code after a failed status is not reached.
  const auto fail = [&](const arrow::Status& status) {
    ThrowDictionaryError("Failed to decode dictionary column of type " + array.type()->ToString() + ": " +
                             status.message(),
                         status.IsOutOfMemory() ? "HY001" : "HY000");
  };
  std::unique_ptr<arrow::ArrayBuilder> builder;
  // The exact-index variant keeps the index width of a dictionary nested inside the value type, so
  // the built array has the type that was asked for.
  arrow::Status status = arrow::MakeBuilderExactIndex(pool, dictionary.type(), &builder);
  if (!status.ok()) fail(status);
  status = builder->Reserve(array.length());
  if (!status.ok()) fail(status);
  for (std::int64_t row = 0; row < array.length(); ++row) {
    // Tested before the index is read. For the dictionary [a, b], the indexes [1, NULL, 0] expand
    // to [b, NULL, a].
    if (dictionary_array.indices()->IsNull(row)) {
      status = builder->AppendNull();
      if (!status.ok()) fail(status);
      continue;
    }
    const std::int64_t index = CheckedDictionaryValueIndex(dictionary_array, row);
    // A union value has to be resolved down to its child to learn whether it is NULL; other types
    // answer from the dictionary itself.
    const bool valid =
        union_values ? ResolveValueCell(dictionary, index, nullptr).value_row.has_value() : dictionary.IsValid(index);
    if (!valid) {
      status = builder->AppendNull();
      if (!status.ok()) fail(status);
      continue;
    }
    arrow::Result<std::shared_ptr<arrow::Scalar>> scalar = dictionary.GetScalar(index);
    if (!scalar.ok()) fail(scalar.status());
    // The value is copied into the builder, so the finished column does not depend on the
    // dictionary staying alive.
    status = builder->AppendScalar(**scalar);
    if (!status.ok()) fail(status);
  }
  std::shared_ptr<arrow::Array> out;
  status = builder->Finish(&out);
  if (!status.ok()) fail(status);
  return out;
}

}  // namespace ombrel::arrow_ipc::accessors
