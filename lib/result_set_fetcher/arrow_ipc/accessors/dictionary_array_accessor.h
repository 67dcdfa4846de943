#pragma once
// Dictionary-encoded Arrow columns: the checks on their arrays and indexes, the
// resolution of one cell to its dictionary row, and the expansion of a whole
// column into a plain array of the dictionary's value type.

#include <cstdint>
#include <memory>
#include <optional>

#include <arrow/array.h>
#include <arrow/memory_pool.h>

namespace ombrel::arrow_ipc::accessors {

// Follows nested dictionary types to the first type that is not one.
const arrow::DataType& DictionaryValueType(const arrow::DataType& type);

const arrow::DictionaryArray& CheckedDictionaryArray(const arrow::Array& array);
// The index of `row`, checked against the dictionary's length.
std::int64_t CheckedDictionaryValueIndex(const arrow::DictionaryArray& array, std::int64_t row);

struct DictionaryCell {
  const arrow::Array* value_array = nullptr;
  std::optional<std::int64_t> value_row;  // empty: NULL
};
DictionaryCell ResolveDictionaryCell(const arrow::Array& array, std::int64_t row);

// A new plain array with the dictionary's value for every row (NULL where the
// index or the value is NULL). HY001 when memory runs out, else HY000.
std::shared_ptr<arrow::Array> DecodeDictionaryColumn(const arrow::Array& array, arrow::MemoryPool* pool);

}  // namespace ombrel::arrow_ipc::accessors
