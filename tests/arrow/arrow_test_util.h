#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/ipc/reader.h>

namespace ombrel_arrow_test {

// The bytes of a committed fixture stream under tests/arrow/fixtures.
std::string LoadFixture(const std::string& file_name);

struct StreamContents {
  std::shared_ptr<arrow::Schema> schema;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  arrow::ipc::ReadStats stats;
};

// Reads a whole stream from memory; the first failure is returned.
arrow::Result<StreamContents> ReadStream(const std::string& bytes);

// The fixture generator's text of one cell (see tests/arrow/generator).
std::string CellText(const arrow::Array& array, int64_t row);

}  // namespace ombrel_arrow_test
