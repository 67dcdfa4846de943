// libFuzzer target: any byte string given to the result stream's consumer ends
// in batches, an end of stream or a latched decode error, never a crash or a
// wild read. Every batch that comes out is handed to the column accessors the
// way a fetch does (bound arrays of several C types, single cells for
// SQLGetData) and to the cell mapper that serves the other C types, so that a
// batch that passed the reader's validation is shown to be safe to read.
//
// Rows read per input are bounded, and a column whose values hold more nested
// cells than a budget is not rendered: a few hundred bytes can claim millions
// of elements of a null-typed or zero-width child, and rendering all of them
// as one text would measure the renderer's patience, not the reader's safety
// (the stream reader's own target walks such batches within a budget).
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/io/memory.h>

#include "diagnostics.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"
#include "result_set_fetcher/arrow_ipc/accessors/dictionary_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/arrow_ipc_consumer.h"
#include "result_set_fetcher/arrow_ipc/arrow_type_mapper.h"
#include "sql_exception.h"

namespace {

namespace acc = ombrel::arrow_ipc::accessors;

constexpr std::int64_t kRowsPerBatch = 256;  // rows of each batch read
constexpr int kMaxBatches = 16;
constexpr std::int64_t kWidth = 64;  // bytes per text or binary element
constexpr std::int64_t kNestedCellBudget = 1 << 16;  // child cells of one column that may be rendered

// The C types a fetch asks of an accessor: text, the fixed-size numbers, the
// date and time structures and the exact numeric.
constexpr std::array<std::int16_t, 9> kCTypes = {SQL_C_CHAR,   SQL_C_WCHAR,          SQL_C_BINARY,
                                                 SQL_C_SBIGINT, SQL_C_DOUBLE,        SQL_C_BIT,
                                                 SQL_C_NUMERIC, SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_DATE};

struct Buffers {
  std::vector<unsigned char> data = std::vector<unsigned char>(kRowsPerBatch * kWidth);
  std::vector<SQLLEN> lengths = std::vector<SQLLEN>(kRowsPerBatch);
  std::vector<std::uint16_t> statuses = std::vector<std::uint16_t>(kRowsPerBatch);
};

std::int64_t ElementSize(std::int16_t c_type) {
  switch (c_type) {
    case SQL_C_CHAR: case SQL_C_WCHAR: case SQL_C_BINARY: return kWidth;
    case SQL_C_SBIGINT: case SQL_C_DOUBLE: return 8;
    case SQL_C_BIT: return 1;
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    default: return kWidth;
  }
}

// The cells below an array's own (children and dictionaries, at every depth),
// counted up to the budget.
std::int64_t NestedCells(const arrow::ArrayData& data, int depth = 0) {
  if (depth > 64) return kNestedCellBudget;
  std::int64_t cells = 0;
  const auto add = [&](const std::shared_ptr<arrow::ArrayData>& child) {
    if (child && cells < kNestedCellBudget) cells += child->length + NestedCells(*child, depth + 1);
  };
  for (const auto& child : data.child_data) add(child);
  add(data.dictionary);
  return std::min(cells, kNestedCellBudget);
}

void ReadColumn(const arrow::Array& array, const arrow::Field* field, const acc::CellRenderOptions& options,
                std::int64_t rows, Buffers& buffers) {
  for (const std::int16_t c_type : kCTypes) {
    std::unique_ptr<acc::Accessor> accessor;
    try {
      accessor = acc::CreateAccessor(array, c_type, options, field);
    } catch (const SqlException&) {
      continue;
    }
    if (!accessor) continue;
    acc::ColumnBinding binding;
    binding.data = buffers.data.data();
    binding.length_indicator = buffers.lengths.data();
    binding.buffer_length = ElementSize(c_type);
    binding.c_type = c_type;
    binding.precision = 18;
    binding.scale = 4;
    binding.fraction_digits = 6;
    DiagnosticManager diagnostics;
    // A bound rowset: every row at once, with per-row statuses.
    try {
      std::int64_t delivered = 0;
      const std::int64_t n = accessor->GetColumnarData(binding, 0, static_cast<std::uint64_t>(rows), delivered,
                                                       false, diagnostics, buffers.statuses.data());
      if (n < 0 || n > rows) std::abort();
    } catch (const SqlException&) {
    }
    // SQLGetData on the first rows, in small pieces where the type allows.
    binding.buffer_length = std::min<std::int64_t>(ElementSize(c_type), 9);
    for (std::int64_t row = 0; row < std::min<std::int64_t>(rows, 4); ++row) {
      std::int64_t delivered = 0;
      for (int piece = 0; piece < 8; ++piece) {
        try {
          if (accessor->GetColumnarData(binding, row, 1, delivered, true, diagnostics, nullptr) != 1) break;
        } catch (const SqlException&) {
          break;
        }
        if (buffers.lengths[0] == SQL_NULL_DATA || buffers.lengths[0] <= binding.buffer_length) break;
      }
    }
  }
  // The cell mapper serves every C type no accessor covers.
  for (std::int64_t row = 0; row < std::min<std::int64_t>(rows, 8); ++row) {
    try {
      (void)ombrel::arrow_ipc::MapCell(array, row, options, field);
    } catch (const SqlException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = std::make_shared<arrow::io::BufferReader>(
      std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::int64_t>(size)));
  ombrel::arrow_ipc::ArrowIpcConsumer consumer(input);
  using Kind = ombrel::arrow_ipc::DecodeResult::Kind;
  const auto schema = consumer.DecodeSchema();
  if (schema.kind == Kind::kError) {
    if (schema.message.empty()) std::abort();
    return 0;
  }
  acc::CellRenderOptions options;
  options.lossless_extensions = &consumer.LosslessExtensions();
  Buffers buffers;
  for (int b = 0; b < kMaxBatches; ++b) {
    const auto next = consumer.DecodeNextBatch();
    if (next.kind == Kind::kError) {
      if (next.message.empty()) std::abort();
      // A latched failure stays latched.
      if (consumer.DecodeNextBatch().kind != Kind::kError) std::abort();
      break;
    }
    if (next.kind != Kind::kBatch) break;
    if (!next.batch) std::abort();
    const auto& batch = *next.batch;
    const std::int64_t rows = std::min(batch.num_rows(), kRowsPerBatch);
    for (int c = 0; c < batch.num_columns(); ++c) {
      std::shared_ptr<arrow::Array> array = batch.column(c);
      if (!array || array->length() < rows) std::abort();
      const arrow::Field* field = batch.schema()->field(c).get();
      // Dictionary and union members are expanded first, as a fetch does.
      try {
        const arrow::Type::type id = array->type()->id();
        if (id == arrow::Type::DICTIONARY || acc::IsUnionTypeId(id)) {
          auto decoded = id == arrow::Type::DICTIONARY
                             ? acc::DecodeDictionaryColumn(*array, arrow::default_memory_pool())
                             : array;
          array = acc::DecodeUnionDictionaryMembers(decoded, arrow::default_memory_pool());
        }
      } catch (const SqlException&) {
        continue;
      }
      if (!array || NestedCells(*array->data()) >= kNestedCellBudget) continue;
      ReadColumn(*array, field, options, std::min(rows, array->length()), buffers);
    }
  }
  return 0;
}
