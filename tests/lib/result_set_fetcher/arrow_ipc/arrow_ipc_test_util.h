#pragma once
// Helpers of the Arrow result-path tests: arrays built from plain values, and
// the delivery of one cell or a run of cells the way the Arrow result set does
// it (an accessor where the factory offers one, else the conversion cell).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>

#include "conversion/column.h"
#include "result_set_fetcher/arrow_ipc/accessors/lossless_extensions.h"
#include "sql_exception.h"

namespace arrow_ipc_test {

using Metadata = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<arrow::Buffer> BufferOf(const std::string& bytes);
// The validity bitmap of the values, or none when all are present.
std::shared_ptr<arrow::Buffer> ValidityOf(const std::vector<bool>& valid);

template <typename T>
std::shared_ptr<arrow::Array> Fixed(const std::shared_ptr<arrow::DataType>& type,
                                    const std::vector<std::optional<T>>& values) {
  std::string bytes(values.size() * sizeof(T), '\0');
  std::vector<bool> valid;
  for (std::size_t i = 0; i < values.size(); ++i) {
    valid.push_back(values[i].has_value());
    const T v = values[i].value_or(T{});
    std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
  }
  return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<std::int64_t>(values.size()),
                                                 {ValidityOf(valid), BufferOf(bytes)}));
}

std::shared_ptr<arrow::Array> Booleans(const std::vector<std::optional<bool>>& values);
// STRING, LARGE_STRING, BINARY or LARGE_BINARY.
std::shared_ptr<arrow::Array> Texts(const std::vector<std::optional<std::string>>& values,
                                    const std::shared_ptr<arrow::DataType>& type = arrow::utf8());
std::shared_ptr<arrow::Array> FixedBinary(std::int32_t width, const std::vector<std::optional<std::string>>& values);
std::shared_ptr<arrow::Array> Decimals(std::int32_t precision, std::int32_t scale,
                                       const std::vector<std::optional<__int128>>& values);
// A list over `child` with these offsets (n + 1 of them) and validity.
std::shared_ptr<arrow::Array> ListOf(const std::shared_ptr<arrow::DataType>& type, const std::vector<std::int32_t>& offsets,
                                     const std::vector<bool>& valid, const std::shared_ptr<arrow::Array>& child);
std::shared_ptr<arrow::Array> StructOf(const std::shared_ptr<arrow::DataType>& type,
                                       const std::vector<std::shared_ptr<arrow::Array>>& children,
                                       const std::vector<bool>& valid);
std::shared_ptr<arrow::Array> DenseUnionOf(const std::shared_ptr<arrow::DataType>& type,
                                           const std::vector<std::int8_t>& codes, const std::vector<std::int32_t>& offsets,
                                           const std::vector<std::shared_ptr<arrow::Array>>& children);
std::shared_ptr<arrow::Array> SparseUnionOf(const std::shared_ptr<arrow::DataType>& type,
                                            const std::vector<std::int8_t>& codes,
                                            const std::vector<std::shared_ptr<arrow::Array>>& children);
std::shared_ptr<arrow::Array> DictionaryOf(const std::shared_ptr<arrow::Array>& indices,
                                           const std::shared_ptr<arrow::Array>& dictionary);

std::shared_ptr<arrow::Field> FieldOf(const std::string& name, const std::shared_ptr<arrow::DataType>& type,
                                      const Metadata& metadata = {}, bool nullable = true);

// The outcome of one delivery.
struct Delivered {
  SQLRETURN rc = SQL_SUCCESS;
  std::string state;    // of the error or warning
  std::string message;
  SQLLEN indicator = -999;
  std::string bytes;    // the buffer as written (buffer_length bytes)
  std::int64_t bytes_delivered = 0;
  bool data_complete = false;
};

// A single-cell SQLGetData read of (array, row) into `c_type`, continuing a
// piecewise read at `bytes_delivered`. Served as the Arrow result set serves it.
struct CellReader {
  std::shared_ptr<arrow::Array> array;
  std::shared_ptr<arrow::Field> field{};
  ombrel::arrow_ipc::accessors::CellRenderOptions options{};
  std::int16_t fraction_digits = 6;  // of the conversion context (second engine)
  bool utc_zone_text = false;
  std::int64_t bytes_delivered = 0;

  Delivered Read(std::int64_t row, std::int16_t c_type, std::int64_t buffer_length, bool with_indicator = true,
                 std::int16_t precision = 38, std::int16_t scale = 0);
};

// A column-wise run of `rows` cells from `first_row` through the factory's
// accessor (which must exist), with statuses unless `statuses` is false.
struct RunResult {
  std::int64_t written = 0;
  std::vector<std::uint16_t> statuses;
  std::vector<SQLLEN> indicators;
  std::vector<unsigned char> data;
  std::vector<std::pair<std::string, std::string>> records;  // state, message
  std::string thrown_state;
  std::string thrown_message;
};
RunResult ReadRun(const arrow::Array& array, const arrow::Field* field, std::int16_t c_type, std::int64_t element_length,
                  std::int64_t first_row, std::uint64_t rows, bool statuses = true, bool indicators = true);

std::string Hex(const std::string& bytes);

// "SQLSTATE message" of the SqlException the call throws; empty when none.
template <typename F>
std::string MessageOf(F&& call) {
  try {
    call();
  } catch (const SqlException& e) {
    return e.GetSqlState() + " " + e.what();
  }
  return "";
}

}  // namespace arrow_ipc_test
