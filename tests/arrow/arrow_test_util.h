#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/interfaces.h>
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

// A stream that cannot hand out slices, so reads go through the copying
// path; it delivers at most 7 bytes a call, as a network body might.
class CopyingStream : public arrow::io::InputStream {
 public:
  explicit CopyingStream(std::string bytes) : bytes_(std::move(bytes)) {}
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;
  arrow::Status Close() override { return arrow::Status::OK(); }
  arrow::Result<int64_t> Tell() const override { return position_; }
  bool closed() const override { return false; }

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

// Reads a whole stream through a CopyingStream; the first failure is returned.
arrow::Result<StreamContents> ReadStreamCopying(const std::string& bytes);

// The fixture generator's text of one cell (see tests/arrow/generator).
std::string CellText(const arrow::Array& array, int64_t row);

}  // namespace ombrel_arrow_test
