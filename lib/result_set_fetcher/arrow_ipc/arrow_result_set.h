#pragma once
// The row source of a result that arrives as an Arrow IPC stream. At
// construction it reads the schema and decides what the query produced: rows
// (described from the Arrow fields), a write's update count (read from the
// stream at once) or nothing (DDL). Rows are served one record batch at a
// time, through column accessors that copy Arrow values straight into bound
// buffers, or through the row's cells where no accessor serves the C type.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/record_batch.h>

#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/lossless_extensions.h"
#include "result_set_fetcher/arrow_ipc/arrow_ipc_consumer.h"
#include "result_set_fetcher/result_set_fetcher_base.h"
#include "sql_exception.h"

namespace ombrel::arrow_ipc {

namespace accessors {
struct ResolvedValueCell;
}

class ArrowResultSet : public ResultSetFetcherBase {
 public:
  ArrowResultSet(QueryContext& context, Statement& statement, std::unique_ptr<ArrowIpcConsumer> consumer);
  ~ArrowResultSet() override;

  SQLRETURN GetData(std::uint16_t column, ConversionContext& context) override;
  std::optional<BoundRowsetOutcome> FetchColumnWiseBoundRowset(const std::vector<BoundColumnRequest>& requests,
                                                               std::uint64_t row_count,
                                                               SQLUSMALLINT* row_status) override;
  std::int16_t FractionTextDigits(std::uint64_t column, std::int16_t requested) const override;
  void MarkRowsetStart() override;
  void RewindToRowsetStart() override;

  struct AccessorSlot {
    std::shared_ptr<arrow::Array> decoded_array;
    std::unique_ptr<accessors::Accessor> accessor;
    std::int16_t c_type = 0;
    bool built = false;
  };

 protected:
  bool MoveToNextLine() override;
  void GetNextResultBlock() override;
  void ProccessCurrentLine() override;
  bool IsNextBlockPending() const override;
  void StopReceiving() override;
  // The current row's cell, made from the batch: what SQL_ATTR_MAX_LENGTH cuts.
  const ColumnW* CurrentCell(std::uint16_t column) override;

 private:
  void DecodeSchemaAndInitializeMetadata();
  void ReadUpdateCount();
  [[noreturn]] void RaiseDecodeError(const DecodeResult& result);
  SQLRETURN GetMaterializedData(std::uint16_t column, ConversionContext& context);
  SQLRETURN ServeUnionDecimalMemberAsNumeric(const accessors::ResolvedValueCell& cell, ConversionContext& context);
  accessors::Accessor* GetOrCreateAccessor(std::uint16_t column, std::int16_t c_type);
  void EnsureCellMaterialized(std::uint16_t column);
  void DeliverCellsOneByOne(const BoundColumnRequest& request, std::int64_t first_row, std::uint64_t rowset_row,
                            std::uint64_t count, std::uint16_t* statuses);
  accessors::CellRenderOptions RenderOptions() const;
  void DropActiveBatch();
  bool AdvanceToRowsAvailable();

  std::unique_ptr<ArrowIpcConsumer> consumer_;
  std::shared_ptr<arrow::RecordBatch> active_batch_;
  std::int64_t row_index_ = -1;
  bool end_of_stream_ = false;
  std::optional<SqlException> latched_decode_error_;
  // Cells are made from the batch one column at a time, when a reader needs
  // the general conversion: a cell is current while its generation is the row's.
  std::uint64_t row_generation_ = 1;
  std::vector<std::uint64_t> cell_generation_;
  std::vector<AccessorSlot> accessor_slots_;
  std::string truncation_sqlstate_;
  std::string truncation_message_;
  std::vector<bool> nanosecond_columns_;
  // After a fetch of several rows the rowset's first row is current. Its cells
  // are made on demand from its batch; a rowset that goes on into the next
  // batch makes them all before its first batch is let go.
  std::shared_ptr<arrow::RecordBatch> rowset_first_batch_;
  std::int64_t rowset_first_index_ = -1;
  bool rowset_first_row_current_ = false;
  std::vector<ColumnW> rowset_first_cells_;
  std::vector<bool> rowset_first_cells_made_;
  void MarkRowsetFirstRow(std::int64_t index);
  ColumnW& RowsetFirstCell(std::uint16_t column);
  void LeaveRowsetFirstRow();
};

}  // namespace ombrel::arrow_ipc
