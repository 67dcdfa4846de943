#pragma once
// Base of every row source a statement reads: the result of an executed query
// or of a catalog call. The statement creates one through the transport
// registry, makes it current and drops it when the cursor closes.
//
// A row source never writes into its statement: what it learns when it opens
// (the row counts of the diagnostics header, the column descriptions) it
// hands back as a LearnedResult, which the statement applies; the statement
// then tells it the SQL types its IRD gave the columns.
//
// The base runs the fetch loop over four row-source hooks, holds the column
// descriptions and the current row as one conversion cell per column, latches
// the first fetch failure and hands cells to the conversion layer with the
// engine's text-rendering choices.

#include <sql.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/ombrel_model.h"
#include "conversion/column.h"
#include "result_set_fetcher/column_description.h"
#include "result_set_fetcher/tab_delimited.h"

struct QueryContext;
class Statement;

namespace ombrel::engine {
struct ResultRenderPolicy;
}
namespace ombrel::query::syntax {
class TypeVocabulary;
}

// One bound column of a column-wise rowset request.
struct BoundColumnRequest {
  std::uint64_t column = 0;  // 0-based
  ConversionContext* context = nullptr;
  // SQL_ATTR_MAX_LENGTH of the fetch (0: no limit).
  std::uint64_t max_length = 0;
};

struct BoundRowsetOutcome {
  std::uint64_t rows = 0;
  std::uint64_t info_rows = 0;
  std::uint64_t error_rows = 0;
};

using ServiceColumnInfo = Nvx::Ombrel::Model::ColumnInfo;

// What a row source learned about its result when it opened.
struct LearnedResult {
  // SQL_DIAG_ROW_COUNT and SQL_DIAG_CURSOR_ROW_COUNT of the diagnostics header.
  std::optional<SQLLEN> row_count;
  std::optional<SQLLEN> cursor_row_count;
  // The result has no columns: the IRD is ready and describes none.
  bool describes_no_columns = false;
  // The result's columns, for the IRD.
  std::optional<std::vector<ColumnDescription>> columns;
  DatetimeMetadataPolicy policy = DatetimeMetadataPolicy::TypeDefaults;
};

// A column's SQL type and scale as the IRD describes it: what its cell converts from.
struct DescribedColumnType {
  std::int16_t concise_type = 0;
  std::int16_t scale = 0;
};

class ResultSetFetcherBase {
 public:
  static constexpr int MAX_CONSECUTIVE_EMPTY_BLOCKS = 1000;

  // A row source that manages its cells itself (tests, catalog shapes).
  ResultSetFetcherBase();
  ResultSetFetcherBase(QueryContext& context, Statement& statement);
  ResultSetFetcherBase(const ResultSetFetcherBase&) = delete;
  ResultSetFetcherBase& operator=(const ResultSetFetcherBase&) = delete;
  virtual ~ResultSetFetcherBase() = default;

  // True once the row source has established a result with columns (described
  // in the statement's IRD); false for a result that is only an update count.
  virtual bool IsResultSetExist() const { return result_set_exist_; }
  // Called by the statement before it drops the fetcher when the cursor closes.
  virtual void FinalizeFetching() {}
  // Rows the statement changed.
  std::int64_t GetUpdateCount() const noexcept { return update_count_; }

  // Converts cell `column` (0-based, already checked) of the current row.
  virtual SQLRETURN GetData(std::uint16_t column, ConversionContext& context);
  // GetData with SQL_ATTR_MAX_LENGTH: a character or binary column read as
  // character or binary data gives at most `max_length` bytes of its value
  // (0: no limit), as if the value ended there.
  SQLRETURN GetDataAtMost(std::uint16_t column, ConversionContext& context, std::uint64_t max_length);
  // True where GetDataAtMost cuts the value: a limit is set and a character
  // or binary column is read as character or binary data.
  static bool MaxLengthApplies(const ConversionContext& context, std::uint64_t max_length);
  // A fetcher that converts whole column slices takes the rowset here; empty
  // tells the statement to fetch row by row.
  virtual std::optional<BoundRowsetOutcome> FetchColumnWiseBoundRowset(const std::vector<BoundColumnRequest>& requests,
                                                                       std::uint64_t row_count,
                                                                       SQLUSMALLINT* row_status);
  virtual std::int16_t FractionTextDigits(std::uint64_t column, std::int16_t requested) const;

  // SQL_SUCCESS with a new current row, SQL_NO_DATA at the end; a failure is
  // latched and rethrown by every later fetch (one for want of memory as the
  // result lost, HY000: see FailFetching).
  SQLRETURN FetchNextRow();
  // A rowset of several rows leaves its first row current (the driver cannot
  // position within a rowset): the statement marks the first row once it is
  // fetched and rewinds to it after the last. A source that does not hold its
  // rows in `current_row_` overrides both.
  virtual void MarkRowsetStart();
  virtual void RewindToRowsetStart();
  void ThrowIfFetchFailed() const;
  // Latches the exception being handled; memory that ran out is latched as the
  // result lost, which the statement must be executed again to read.
  void FailFetching();
  // The statement was cancelled while this result was still being read: every
  // later fetch fails with HY008 and the route stops receiving rows. Nothing
  // happens once the result has ended or has failed otherwise.
  void CancelFetching() noexcept;
  // Fails with HY008 (latched) when the statement's cancel flag is raised and
  // the result is still being read.
  void ThrowIfCancelled();
  // Whether a fetch has met the end of the result.
  bool ReachedEnd() const noexcept { return reached_end_; }
  void NoteEnd() noexcept { reached_end_ = true; }
  [[noreturn]] void ThrowEmptyPageCapExceeded() const;

  void InitializeMetadata(const std::vector<ServiceColumnInfo>& infos);
  void InitializeMetadata(std::vector<ColumnDescription> columns, DatetimeMetadataPolicy policy);

  // What the source learned since it opened, handed over once.
  LearnedResult TakeLearnedResult();
  // The IRD's types of the columns learned (one per column): the cells are
  // made to convert from them.
  void SetDescribedColumnTypes(const std::vector<DescribedColumnType>& types);

  const ombrel::engine::ResultRenderPolicy& RenderPolicy() const;
  bool TimestampTextCarriesUtcZone(std::uint64_t column) const;
  void ApplyTextRenderPolicy(ConversionContext& context, std::uint64_t column) const;

  std::uint64_t ColumnCount() const noexcept { return current_row_.size(); }
  std::uint64_t RowsReceived() const noexcept { return rows_received_; }

 protected:
  // Row-source hooks of the fetch loop. A source without rows keeps the defaults.
  virtual bool MoveToNextLine() { return false; }
  virtual void GetNextResultBlock() {}
  virtual void ProccessCurrentLine() {}
  virtual bool IsNextBlockPending() const { return false; }
  // Ends the transfer of the rest of the result (background readers, bodies
  // being received); the rows already held may stay.
  virtual void StopReceiving() {}
  // The cell GetData converts. A source that overrides GetData overrides this
  // too, or returns null to have its values delivered uncut.
  virtual const ColumnW* CurrentCell(std::uint16_t column);

  // Marks the result as an update count: diagnostic header, empty IRD ready.
  void InstallUpdateCount(std::int64_t count);
  // Marks a result without rows or columns whose row count is `count`.
  void InstallResultWithoutColumns(std::int64_t count);
  // Diagnostic row counts of a result set.
  void MarkResultSetRowCounts();
  const std::string& QueryId() const;

  std::uint64_t rows_received_ = 0;
  QueryContext* context_ = nullptr;
  Statement* statement_ = nullptr;
  std::vector<ColumnW> current_row_;
  std::vector<ColumnW> rowset_start_row_;
  std::vector<ColumnDescription> columns_;
  bool result_set_exist_ = false;
  bool reached_end_ = false;
  std::int64_t update_count_ = 0;
  std::exception_ptr fetch_failure_;
  // The result was lost for want of memory: later fetches throw the error
  // kept for that, in place of `fetch_failure_`.
  bool result_lost_ = false;
  std::vector<std::int16_t> column_fraction_digits_;
  LearnedResult learned_;
  // The statement's render policy, found on first use (see RenderPolicy).
  mutable const ombrel::engine::ResultRenderPolicy* render_policy_ = nullptr;
};

// The service's column records as descriptions in the engine's vocabulary.
std::vector<ColumnDescription> DescribeGqrColumns(const std::vector<ServiceColumnInfo>& infos,
                                                  const ombrel::query::syntax::TypeVocabulary& vocabulary);
