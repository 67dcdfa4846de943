// Damaged streams: the Arrow reader checks a batch's structure but leaves
// dictionary indexes, union type codes and dense-union offsets, and the bytes
// of the engine's own types, to the cell readers. Every cell of every column
// of many damaged copies of the oracle stream goes through description, cell
// mapping, text rendering and the accessors of every C type: each either
// delivers or raises SqlException, and (under the sanitizers) never reads or
// writes outside its buffers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include "arrow_ipc_test_util.h"
#include "query/syntax/duckdb_type_vocabulary.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"
#include "result_set_fetcher/arrow_ipc/accessors/dictionary_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/text_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/arrow_column_description.h"
#include "result_set_fetcher/arrow_ipc/arrow_type_mapper.h"
#include "sql_exception.h"

namespace arrow_ipc_test {
namespace {

namespace acc = ombrel::arrow_ipc::accessors;

std::string OracleStream() {
  const char* root = std::getenv("OMBREL_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/lib/result_set_fetcher/arrow_ipc/fixtures/cells.arrows",
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs `step`; a SqlException is an accepted outcome.
template <typename F>
void Survives(F&& step) {
  try {
    step();
  } catch (const SqlException&) {
  }
}

void ExerciseColumn(const std::shared_ptr<arrow::Array>& column, const std::shared_ptr<arrow::Field>& field,
                    const acc::CellRenderOptions& options) {
  static const ombrel::query::syntax::DuckDbTypeVocabulary vocabulary;
  Survives([&] { ombrel::arrow_ipc::DescribeArrowColumn(*field, vocabulary); });
  std::shared_ptr<arrow::Array> served = column;
  try {
    if (served->type_id() == arrow::Type::DICTIONARY) {
      served = acc::DecodeDictionaryColumn(*served, arrow::default_memory_pool());
    }
    served = acc::DecodeUnionDictionaryMembers(served, arrow::default_memory_pool());
  } catch (const SqlException&) {
    served = column;
  }
  for (std::int64_t row = 0; row < column->length(); ++row) {
    Survives([&] { ombrel::arrow_ipc::MapCell(*column, row, options, field.get()); });
    Survives([&] { acc::RenderCellAsText(*column, row, options, field.get()); });
  }
  for (std::int16_t c_type : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_BIT, SQL_C_STINYINT, SQL_C_SSHORT,
                              SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_NUMERIC, SQL_C_TYPE_DATE,
                              SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP}) {
    std::unique_ptr<acc::Accessor> accessor;
    Survives([&] { accessor = acc::CreateAccessor(*served, c_type, options, field.get()); });
    if (accessor == nullptr) continue;
    // Fixed-size elements get room for the largest structure.
    const std::int64_t element = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY ? 7 : 19;
    std::vector<unsigned char> data(static_cast<std::size_t>(element * served->length()) + 32);
    std::vector<SQLLEN> indicators(static_cast<std::size_t>(served->length()) + 1);
    std::vector<std::uint16_t> statuses(static_cast<std::size_t>(served->length()) + 1);
    acc::ColumnBinding binding;
    binding.data = data.data();
    binding.length_indicator = indicators.data();
    binding.buffer_length = element;
    binding.c_type = c_type;
    binding.precision = 10;
    binding.scale = 2;
    DiagnosticManager diagnostics;
    Survives([&] {
      std::int64_t delivered = 0;
      accessor->GetColumnarData(binding, 0, static_cast<std::uint64_t>(served->length()), delivered, false,
                                diagnostics, statuses.data());
    });
    for (std::int64_t row = 0; row < served->length(); ++row) {
      std::int64_t delivered = 0;
      for (int piece = 0; piece < 4 && delivered >= 0; ++piece) {
        Survives([&] { accessor->GetColumnarData(binding, row, 1, delivered, true, diagnostics, statuses.data()); });
      }
    }
  }
}

TEST(DamagedStreams, EveryCellDeliversOrRaises) {
  const std::string original = OracleStream();
  ASSERT_GT(original.size(), 1000u);
  std::mt19937 random(424242);
  int decoded = 0;
  for (int attempt = 0; attempt < 400; ++attempt) {
    std::string bytes = original;
    // Damage the batch body, where the values are: the last bytes before the
    // end-of-stream marker (the body is some 3 KB; the metadata before it is
    // larger, and damage there is the reader's to refuse).
    const std::size_t body = bytes.size() - 8 - 3000;
    for (int k = 0, n = 1 + static_cast<int>(random() % 8); k < n; ++k) {
      const std::size_t at = body + random() % 3000;
      bytes[at] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
    }
    auto reader = arrow::ipc::RecordBatchStreamReader::Open(
        std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(bytes)));
    if (!reader.ok()) continue;
    std::shared_ptr<arrow::RecordBatch> batch;
    const arrow::Status read = (*reader)->ReadNext(&batch);
    if (!read.ok() || batch == nullptr) continue;
    ++decoded;
    acc::LosslessExtensionMap extensions;
    for (const auto& field : batch->schema()->fields()) {
      Survives([&] {
        const auto extension = acc::ResolveLosslessExtension(acc::DictionaryValueType(*field->type()), field.get(), "");
        if (extension != acc::LosslessExtension::None) extensions[field->metadata().get()] = extension;
      });
    }
    acc::CellRenderOptions options;
    options.lossless_extensions = &extensions;
    for (int i = 0; i < batch->num_columns(); ++i) {
      ExerciseColumn(arrow::MakeArray(batch->column_data(i)), batch->schema()->field(i), options);
    }
  }
  // Most damage leaves the structure intact and reaches the cell readers.
  EXPECT_GT(decoded, 100);
}

}  // namespace
}  // namespace arrow_ipc_test
