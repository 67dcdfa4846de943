#include "arrow/record_batch.h"

#include <algorithm>

#include "validate_internal.h"

namespace arrow {

RecordBatch::RecordBatch(std::shared_ptr<Schema> schema, int64_t num_rows,
                         std::vector<std::shared_ptr<ArrayData>> columns)
    : schema_(std::move(schema)), num_rows_(num_rows), columns_(std::move(columns)) {
  boxed_columns_.resize(columns_.size());
}

std::shared_ptr<RecordBatch> RecordBatch::Make(std::shared_ptr<Schema> schema, int64_t num_rows,
                                               std::vector<std::shared_ptr<Array>> columns) {
  std::vector<std::shared_ptr<ArrayData>> data;
  data.reserve(columns.size());
  for (const auto& column : columns) data.push_back(column ? column->data() : nullptr);
  auto batch = std::make_shared<RecordBatch>(std::move(schema), num_rows, std::move(data));
  batch->boxed_columns_ = std::move(columns);
  return batch;
}

std::shared_ptr<RecordBatch> RecordBatch::Make(std::shared_ptr<Schema> schema, int64_t num_rows,
                                               std::vector<std::shared_ptr<ArrayData>> columns) {
  return std::make_shared<RecordBatch>(std::move(schema), num_rows, std::move(columns));
}

std::shared_ptr<Array> RecordBatch::column(int i) const {
  if (i < 0 || i >= num_columns() || !columns_[static_cast<size_t>(i)]) return nullptr;
  auto& boxed = boxed_columns_[static_cast<size_t>(i)];
  if (!boxed) boxed = MakeArray(columns_[static_cast<size_t>(i)]);
  return boxed;
}

const std::vector<std::shared_ptr<Array>>& RecordBatch::columns() const {
  for (int i = 0; i < num_columns(); ++i) (void)column(i);
  return boxed_columns_;
}

std::shared_ptr<Array> RecordBatch::GetColumnByName(const std::string& name) const {
  const int i = schema_->GetFieldIndex(name);
  return i < 0 ? nullptr : column(i);
}

std::shared_ptr<RecordBatch> RecordBatch::Slice(int64_t offset, int64_t length) const {
  std::vector<std::shared_ptr<ArrayData>> sliced;
  for (const auto& column : columns_) sliced.push_back(column->Slice(offset, length));
  const int64_t rows = sliced.empty() ? std::max<int64_t>(0, std::min(length, num_rows_ - offset)) : sliced[0]->length;
  return Make(schema_, rows, std::move(sliced));
}

static Status ValidateBatch(const RecordBatch& batch, const internal::ValidateOptions& options) {
  if (batch.num_columns() != batch.schema()->num_fields()) {
    return Status::Invalid("Number of columns did not match schema");
  }
  for (int i = 0; i < batch.num_columns(); ++i) {
    const auto& column = batch.column_data(i);
    if (!column || !column->type) return Status::Invalid("Column ", i, " is null");
    if (column->length != batch.num_rows()) {
      return Status::Invalid("Number of rows in column ", i, " did not match batch: ", column->length, " vs ",
                             batch.num_rows());
    }
    if (!column->type->Equals(*batch.schema()->field(i)->type())) {
      return Status::Invalid("Column ", i, " type not match schema: ", column->type->ToString(), " vs ",
                             batch.schema()->field(i)->type()->ToString());
    }
    ARROW_RETURN_NOT_OK(internal::ValidateArrayData(*column, options));
  }
  return Status::OK();
}

Status RecordBatch::Validate() const { return ValidateBatch(*this, internal::ValidateOptions{}); }

Status RecordBatch::ValidateFull() const {
  internal::ValidateOptions options;
  options.check_utf8 = true;
  return ValidateBatch(*this, options);
}

}  // namespace arrow
