#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow/array.h"
#include "arrow/result.h"
#include "arrow/status.h"
#include "arrow/type.h"

namespace arrow {

// Equal-length columns under one schema.
class RecordBatch {
 public:
  RecordBatch(std::shared_ptr<Schema> schema, int64_t num_rows, std::vector<std::shared_ptr<ArrayData>> columns);

  static std::shared_ptr<RecordBatch> Make(std::shared_ptr<Schema> schema, int64_t num_rows,
                                           std::vector<std::shared_ptr<Array>> columns);
  static std::shared_ptr<RecordBatch> Make(std::shared_ptr<Schema> schema, int64_t num_rows,
                                           std::vector<std::shared_ptr<ArrayData>> columns);

  const std::shared_ptr<Schema>& schema() const { return schema_; }
  int64_t num_rows() const { return num_rows_; }
  int num_columns() const { return static_cast<int>(columns_.size()); }
  std::shared_ptr<Array> column(int i) const;
  const std::vector<std::shared_ptr<Array>>& columns() const;
  const std::shared_ptr<ArrayData>& column_data(int i) const { return columns_[static_cast<size_t>(i)]; }
  const std::vector<std::shared_ptr<ArrayData>>& column_data() const { return columns_; }
  const std::string& column_name(int i) const { return schema_->field(i)->name(); }
  std::shared_ptr<Array> GetColumnByName(const std::string& name) const;

  std::shared_ptr<RecordBatch> Slice(int64_t offset, int64_t length) const;

  // Column count, lengths and types against the schema, then each column's
  // structure (ValidateFull: every offset and text too).
  Status Validate() const;
  Status ValidateFull() const;

 private:
  std::shared_ptr<Schema> schema_;
  int64_t num_rows_;
  std::vector<std::shared_ptr<ArrayData>> columns_;
  mutable std::vector<std::shared_ptr<Array>> boxed_columns_;
};

// A source of record batches sharing one schema.
class RecordBatchReader {
 public:
  virtual ~RecordBatchReader() = default;
  virtual std::shared_ptr<Schema> schema() const = 0;
  // The next batch, or null at the end of the stream.
  virtual Status ReadNext(std::shared_ptr<RecordBatch>* batch) = 0;
  Result<std::shared_ptr<RecordBatch>> Next() {
    std::shared_ptr<RecordBatch> batch;
    ARROW_RETURN_NOT_OK(ReadNext(&batch));
    return batch;
  }
  virtual Status Close() { return Status::OK(); }
};

}  // namespace arrow
