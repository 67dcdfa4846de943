#pragma once
// The ODBC statement handle. Owned by its connection; holds what one statement
// needs between calls: the connection's services, the current query
// (QueryContext), the parameters prepared for execution, its four implicit
// descriptors, the row source of the current result, the cursor name and the
// statement attributes.
//
// Every operation runs under the statement mutex. SQLCancel is the one call
// meant to arrive from another thread while an operation runs: it never waits
// for the mutex, it raises the cancel flag that the query service's poll loop
// watches (and, for an ODBC 2 application, closes the cursor when the running
// operation releases the mutex).

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <exception>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "conversion/column.h"
#include "conversion/delivery.h"
#include "engine/result_transport.h"
#include "metadata_fetcher/catalog_service.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_attributes.h"
#include "odbc_handle.h"
#include "odbc_handles/statement_context.h"
#include "query/execution_parameters.h"
#include "query/query_context.h"

class ConnectionSettings;
class Descriptor;
class ICatalogService;
class IQueryService;
class IResultService;
class CatalogServiceFactory;
class ResultSetFetcherBase;
struct GetOdbcAttributeRequest;
struct GetDescFieldRequest;
struct ColumnDefinition;

namespace ombrel::engine {
struct ResultRenderPolicy;
}
namespace ombrel::query::syntax {
class TypeVocabulary;
}

inline constexpr const char* INVALID_CURSOR_STATE_MESSAGE_ = "Invalid cursor state";
inline constexpr const char* INVALID_CURSOR_STATE_CODE_ = "24000";
inline constexpr const char* INVALID_AUTO_DESCRIPTOR_USE_MESSAGE_ =
    "Invalid use of an automatically allocated descriptor handle";
inline constexpr const char* INVALID_AUTO_DESCRIPTOR_USE_CODE_ = "HY017";
inline constexpr const char* FUNCTION_SEQUENCE_ERROR_MESSAGE_ = "Function sequence error";
inline constexpr const char* FUNCTION_SEQUENCE_ERROR_CODE_ = "HY010";
inline constexpr const char* INVALID_ATTRIBUTE_VALUE_MESSAGE_ = "Invalid attribute value";
inline constexpr const char* INVALID_ATTRIBUTE_VALUE_CODE_ = "HY024";

// SQLBindCol and SQLBindParameter as the dispatch layer hands them over.
struct BindColumnRequest {
  std::uint16_t column_number = 0;
  std::int16_t target_type = 0;
  void* target_value = nullptr;
  std::int64_t buffer_length = 0;
  SQLLEN* length_indicator = nullptr;
};

struct BindParamRequest {
  std::uint16_t parameter_number = 0;
  std::int16_t input_output_type = SQL_PARAM_INPUT;
  std::int16_t value_type = 0;
  std::int16_t parameter_type = 0;
  std::int16_t decimal_digits = 0;
  std::uint64_t column_size = 0;
  std::int64_t buffer_length = 0;
  void* parameter_value = nullptr;
  SQLLEN* length_indicator = nullptr;
};

class DescriptorRecord;

// The conversion request of one parameter: the IPD record gives the SQL type
// (`c_type`, the target), length, precision and scale; the APD record the C
// type (`sql_type`, the source) and the buffers, each moved by `bind_offset`.
ConversionContext BuildConversionContextForParameter(DescriptorRecord& apd, DescriptorRecord& ipd,
                                                     std::int64_t bind_offset);
// A record typed SQL_DATETIME without a subtype.
bool HasUnresolvedDatetimeType(DescriptorRecord& record);
// The checks of one SQLPutData piece: HY090 for a bad length, HY009 for a
// null pointer where data is needed.
void ValidateDataAndIndexPointerForDataAtExec(const void* data, std::int64_t length, std::int16_t c_type);

// One attribute of the statement's store: its identifier and the one type its
// value is stored and read as, fixed together so that a read can only ask for
// the type the value was written with.
template <int Id, typename T>
struct StoredStatementAttribute {
  static constexpr int kId = Id;
  using Type = T;
};

namespace stmt_attr {
using QueryTimeout = StoredStatementAttribute<SQL_ATTR_QUERY_TIMEOUT, unsigned long>;
using MaxRows = StoredStatementAttribute<SQL_ATTR_MAX_ROWS, unsigned long>;
using NoScan = StoredStatementAttribute<SQL_ATTR_NOSCAN, unsigned long>;
using MaxLength = StoredStatementAttribute<SQL_ATTR_MAX_LENGTH, unsigned long>;
using AsyncEnable = StoredStatementAttribute<SQL_ATTR_ASYNC_ENABLE, unsigned long>;
using CursorType = StoredStatementAttribute<SQL_ATTR_CURSOR_TYPE, unsigned long>;
using Concurrency = StoredStatementAttribute<SQL_ATTR_CONCURRENCY, unsigned long>;
// The ODBC 2 rowset size of SQLExtendedFetch: a 32-bit value.
using RowsetSize = StoredStatementAttribute<SQL_ROWSET_SIZE, unsigned int>;
using RetrieveData = StoredStatementAttribute<SQL_ATTR_RETRIEVE_DATA, unsigned long>;
using UseBookmarks = StoredStatementAttribute<SQL_ATTR_USE_BOOKMARKS, unsigned long>;
using RowNumber = StoredStatementAttribute<SQL_ATTR_ROW_NUMBER, unsigned long>;
using EnableAutoIpd = StoredStatementAttribute<SQL_ATTR_ENABLE_AUTO_IPD, unsigned long>;
using MetadataId = StoredStatementAttribute<SQL_ATTR_METADATA_ID, unsigned long>;
using CursorSensitivity = StoredStatementAttribute<SQL_ATTR_CURSOR_SENSITIVITY, unsigned long>;
using CursorScrollable = StoredStatementAttribute<SQL_ATTR_CURSOR_SCROLLABLE, unsigned long>;
}  // namespace stmt_attr

// The statement attributes kept by the statement itself (the rowset and
// parameter-set attributes live in its descriptors). Values are read and
// written only through the typed accessors, one per attribute.
class StatementAttributes : private OdbcAttributes {
 public:
  void SetDefaultValues();

  template <typename Attribute>
  typename Attribute::Type Get() const {
    return GetAttribute<typename Attribute::Type>(Attribute::kId);
  }
  template <typename Attribute>
  void Set(typename Attribute::Type value) {
    SetAttribute(Attribute::kId, value);
  }
  // SQLGetStmtAttr of an attribute the store holds, as stored; HY092 for any
  // other identifier.
  using OdbcAttributes::CopyAttributeVariant;
};

class Statement : public OdbcHandle {
 public:
  // The statement's cancellation-aware lock: held for the whole of every
  // statement operation, including the wait for a running query.
  class StatementMutex {
   public:
    explicit StatementMutex(Statement& owner) : owner_(owner) {}
    StatementMutex(const StatementMutex&) = delete;
    StatementMutex& operator=(const StatementMutex&) = delete;

    void lock();
    // Resets the owner's fetcher first when a cancellation asked for it, then
    // clears the cancel flag and releases the lock; never throws.
    void unlock() noexcept;
    // Raises the cancel flag for the operation that holds or waits for the
    // lock. With `reset` the owner's fetcher is also reset: when the running
    // operation releases the lock, or at once when nothing runs. Never waits
    // behind a running operation.
    void RequestCancellation(bool reset);
    // SQLCancel also ends a data-at-execution cycle: at once when nothing
    // runs, else when the running operation releases the lock.

   private:
    Statement& owner_;
    std::mutex main_;
    std::mutex state_;
    std::uint64_t waiters_ = 0;    // holders of main_ and threads about to wait for it
    bool reset_on_unlock_ = false;
    bool end_data_cycle_on_unlock_ = false;
  };

  Statement(IStatementContext& context, ICatalogService& catalog_service, IQueryService& query_service,
            IResultService& result_service, ConnectionSettings& settings);
  ~Statement() override;

  // SQLFreeHandle: the connection removes and destroys the statement.
  void DeallocateSelf() override;
  // Raises the cancel flag for good: whatever runs or waits on the statement
  // stops at its next cancellation point, and nothing new is sent.
  void OnReleaseRequested() noexcept override;

  void AllocateImplicitDescriptors();
  void DeallocateImplicitDescriptors();
  // The current descriptor of a kind (SQL_ATTR_APP_ROW_DESC .. SQL_ATTR_IMP_PARAM_DESC):
  // the explicit ARD or APD while it lives, else the implicit one.
  Descriptor* GetDescriptor(int kind);

  std::string GetCursorName();
  void SetCursorName(const std::string& name);

  // SQLCloseCursor: drops the fetcher and the per-result state.
  void ResetFetcher();
  void ResetFetcherNoLock();
  // Under the statement lock: whether a result is open and not yet read to
  // its end, and its cancellation.
  bool IsResultBeingRead() const noexcept;
  void CancelResultBeingRead() noexcept;
  void ResetLongDataRetrievalState();

  const ombrel::engine::ResultRenderPolicy& GetResultRenderPolicy() const;
  const ombrel::query::syntax::TypeVocabulary& GetResultTypeVocabulary() const;

  // SQLCancel.
  SQLRETURN CancelProcessing();

  // Execution.
  SQLRETURN ExecuteQuery(const std::string& query);
  SQLRETURN PrepareQuery(const std::string& query, bool result_metadata_known);
  SQLRETURN PrepareQueryForExecution(const std::string& query, bool result_metadata_known);
  SQLRETURN SubmitQuery();
  SQLRETURN SubmitQueryForExecution();
  void SetContextQueryAndType(const std::string& query);
  void AllocateExecutionParameters(std::uint64_t count);

  // Binding (SQLBindCol, SQLBindParameter, SQLFreeStmt with SQL_UNBIND or
  // SQL_RESET_PARAMS, SQL_ATTR_APP_ROW_DESC and SQL_ATTR_APP_PARAM_DESC).
  SQLRETURN BindColumn(const BindColumnRequest& request);
  SQLRETURN BindParameter(const BindParamRequest& request);
  SQLRETURN UnbindParameters(std::uint16_t option);
  SQLRETURN SetDescriptor(SQLINTEGER attribute, void* handle);

  // Execution parameters: the bound values as literals of the engine's
  // dialect, in marker order; returns the conversion warnings.
  std::vector<ParameterConversionWarning> BuildExecutionParameters(QueryContext& context);
  void BuildConversionContextForParameters();
  void BuildExecutionParameterData(ExecutionParameter& parameter, ConversionContext& context);
  std::uint64_t GetExecParamSize() const;
  // The next data-at-execution parameter still without data, with the token
  // the application bound for it; (-1, null) when none waits.
  std::pair<std::int32_t, void*> FindNextApplicationIndex();

  // Data at execution: SQLParamData and SQLPutData.
  SQLRETURN GetExecutionParamData(SQLPOINTER* token);
  SQLRETURN PutExecutionParamData(SQLPOINTER data, SQLLEN length);

  // Row fetching (SQLFetch, SQLFetchScroll, SQLExtendedFetch).
  SQLRETURN FetchNextRowScroll(SQLSMALLINT orientation, SQLLEN offset);
  SQLRETURN FetchNextRowExtended(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* row_count,
                                 SQLUSMALLINT* row_status);
  enum class RowsetSource { Descriptors, ExtendedFetch };
  SQLRETURN FetchRowset(SQLSMALLINT orientation, RowsetSource source, SQLULEN* row_count, SQLUSMALLINT* row_status);
  // One rowset with explicit parameters; the caller holds the statement mutex.
  SQLRETURN FetchNextRow(SQLULEN* rows_fetched, SQLUSMALLINT* row_status, std::uint64_t rowset_size,
                         std::uint32_t bind_type, std::int64_t bind_offset);
  void CheckFetchConstraintsAndThrow(SQLSMALLINT orientation);
  std::uint64_t AdjustRowsetSize(std::uint64_t requested);
  // SQLGetData.
  SQLRETURN GetColumnData(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN buffer_length,
                          SQLLEN* length_indicator);
  // One cell of the current row (0-based) for the row road; posts its warning
  // with the row's number in the rowset.
  SQLRETURN GetColumnData(std::int32_t column_index, ConversionContext& context, SQLLEN row_number);

  // Result counts.
  SQLRETURN GetColumnsCount(SQLSMALLINT* count);
  SQLRETURN GetParamsCount(SQLSMALLINT* count);
  SQLRETURN DescribeParameter(SQLUSMALLINT number);
  SQLRETURN GetRowCount(SQLLEN* count);
  // SQLColAttribute: one IRD field of a result column.
  SQLRETURN GetColumnAttribute(GetDescFieldRequest& request);
  // SQLMoreResults: a statement has one result at most.
  SQLRETURN MoveToNextResult();
  SQLRETURN RetrieveTypeInfo(SQLSMALLINT data_type);

  // ---- Catalog functions ----
  // Each installs a catalog result as the current result; nothing is asked of
  // a service until the application fetches. SQLTables and SQLColumns refuse
  // an open result set (24000); the others replace it.
  SQLRETURN RetrieveTables(const std::string& catalog, const std::string& schema, const std::string& table,
                           const std::string& table_types);
  SQLRETURN RetrieveColumns(const std::string& catalog, const std::string& schema, const std::string& table,
                            const std::string& column);
  // The catalog functions that always answer with no rows.
  SQLRETURN RetrieveStatistics(const std::string& catalog, const std::string& schema, const std::string& table,
                               const std::uint16_t& unique, const std::uint16_t& reserved);
  SQLRETURN RetrievePrimaryKeys(const std::string& catalog, const std::string& schema, const std::string& table);
  SQLRETURN RetrieveForeignKeys(const std::string& pk_catalog, const std::string& pk_schema,
                                const std::string& pk_table, const std::string& fk_catalog,
                                const std::string& fk_schema, const std::string& fk_table);
  SQLRETURN RetrieveColumnPrivileges(const std::string& catalog, const std::string& schema, const std::string& table,
                                     const std::string& column);
  SQLRETURN RetrieveTablePrivileges(const std::string& catalog, const std::string& schema, const std::string& table);
  SQLRETURN RetrieveSpecialColumns(const std::int16_t& identifier_type, const std::string& catalog,
                                   const std::string& schema, const std::string& table, const std::int16_t& scope,
                                   const std::int16_t& nullable);
  SQLRETURN RetrieveProcedureColumns(const std::string& catalog, const std::string& schema,
                                     const std::string& procedure, const std::string& column);
  SQLRETURN RetrieveProcedures(const std::string& catalog, const std::string& schema, const std::string& procedure);
  // Make a catalog result the current one, as if a query with that result had
  // run; the caller holds the statement mutex.
  SQLRETURN InstallCatalogResult(std::unique_ptr<ResultSetFetcherBase> fetcher);
  SQLRETURN InstallEmptyCatalogResult(std::vector<ColumnDefinition> columns);

  // Result-fetcher creation.
  std::unique_ptr<ResultSetFetcherBase> CreateResultSetFetcher(QueryContext& context);
  std::unique_ptr<ResultSetFetcherBase> OpenResultTransport(ombrel::engine::ResultTransport transport,
                                                            QueryContext& context);
  // Writes what a newly opened result learned into the diagnostics header and
  // the IRD, and gives the result the IRD's column types.
  void ApplyLearnedResult(ResultSetFetcherBase& fetcher);

  // Describe before execute.
  void QueryResultSetMetadata();
  void EnsureResultSetMetadata();
  void EnsureResultSetMetadataNoLock();
  void MarkEmptyResultSetMetadata();

  // SQLDescribeCol; CharT is unsigned char for the ANSI form, the build's wide
  // unit otherwise. The name length and the buffer length count characters.
  template <typename CharT>
  SQLRETURN DescribeColumn(SQLUSMALLINT column, CharT* name, SQLSMALLINT buffer_length, SQLSMALLINT* name_length,
                           SQLSMALLINT* data_type, SQLULEN* column_size, SQLSMALLINT* decimal_digits,
                           SQLSMALLINT* nullable);

  // SQLSetStmtAttr and SQLGetStmtAttr.
  SQLRETURN SetAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
  void GetAttributes(GetOdbcAttributeRequest& request);
  template <typename Attribute>
  SQLRETURN SubstituteUnsupportedValue(std::uint64_t requested, std::uint64_t supported);
  template <typename Attribute>
  SQLRETURN StoreOnlySupportedValues(std::uint64_t value, std::initializer_list<std::uint64_t> supported);

  // ---- Catalog listings behind SQLTables and SQLColumns ----
  // The catalogs every catalog walk starts from: the query service's first
  // catalog page and the data-catalog service's additional catalogs, whose
  // failure travels in the listing until a request decides whether it matters.
  struct SharedCatalogListing {
    std::vector<OmbrelCatalogInfo> catalogs;
    std::string next_token;
    std::vector<OmbrelCatalogInfo> sub_catalogs;
    std::exception_ptr sub_catalog_failure;
  };
  struct CatalogListing {
    std::vector<OmbrelCatalogInfo> catalogs;
    std::vector<OmbrelCatalogInfo> sub_catalogs;
    std::string next_token;
  };
  // Region, work group, both endpoint overrides and the credential identity,
  // each of the first four followed by a line feed; empty without a
  // credentials provider.
  std::string CatalogListingCacheKey();
  SharedCatalogListing FetchSharedCatalogListing();
  CatalogListing ListCatalogsPage(const MetadataParameters& parameters, const std::string& token);
  std::vector<OmbrelCatalogInfo> ResolveDrevoSubCatalogFailure(const MetadataParameters& parameters,
                                                               const std::vector<OmbrelCatalogInfo>& catalogs,
                                                               const std::string& token, std::exception_ptr failure);
  // Pages of one shape for the catalog result sets' providers.
  PagedResult<std::pair<std::string, std::string>> RetrieveCatalogEntriesPage(const MetadataParameters& parameters,
                                                                              bool single_catalog,
                                                                              const std::string& configured_catalog,
                                                                              const std::string& token);
  PagedResult<std::string> RetrieveCatalogNamesPage(const MetadataParameters& parameters, const std::string& token);
  PagedResult<std::string> RetrieveSchemasPage(const std::string& catalog, const std::string& token);
  // SQLTables' tables page: (name, table type) pairs without columns.
  PagedResult<std::pair<std::string, std::string>> RetrieveTablesPage(const std::string& catalog,
                                                                      const std::string& catalog_type,
                                                                      const std::string& schema,
                                                                      const std::string& table_pattern,
                                                                      const std::string& token);
  // SQLColumns' tables page. With `direct_lookup` the first page asks for the
  // one table the request names and lists only when that fails.
  PagedResult<TableWithColumns> RetrieveTablesWithColumnsPage(const MetadataParameters& parameters,
                                                              bool direct_lookup, const std::string& catalog,
                                                              const std::string& catalog_type,
                                                              const std::string& schema,
                                                              const std::string& table_pattern,
                                                              const std::string& token);
  std::vector<ColumnInfo> RetrieveTableColumns(const std::string& catalog, const std::string& schema,
                                               const std::string& table);

  // The query id of the current query, copied under the statement mutex.
  std::string CopyQueryId();
  std::uint64_t GetOdbcVersion() const noexcept { return odbc_version_; }
  // The state of a function sequence error as the application's ODBC version names it: S1010 for an
  // ODBC 2 application, HY010 for the others.
  const char* SequenceErrorState() const noexcept {
    return odbc_version_ == SQL_OV_ODBC2 ? "S1010" : FUNCTION_SEQUENCE_ERROR_CODE_;
  }
  void SetCatalogServiceFactory(CatalogServiceFactory* factory) noexcept { catalog_service_factory_ = factory; }
  StatementMutex& GetStatementMutex() noexcept { return statement_mutex_; }
  // The current row source, or null; the caller holds the statement mutex.
  ResultSetFetcherBase* GetCurrentFetcher() const noexcept { return current_fetcher_.get(); }
  const QueryContext& GetQueryContext() const noexcept { return query_context_; }
  StatementAttributes& GetStatementAttributes() noexcept { return attributes_; }
  ConnectionSettings& GetConnectionSettings() const noexcept { return settings_; }
  // The connection's credentials provider; empty before the first connect.
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> GetCredentialProvider() const {
    return context_.GetCredentialProvider();
  }

 private:
  // The preflight is due: a prepared statement, not yet described, with no result.
  bool IsResultSetMetadataDue() const;
  SQLRETURN FetchNextRowImpl(SQLULEN* rows_fetched, SQLUSMALLINT* row_status, std::uint64_t rowset_size,
                             std::uint32_t bind_type, std::int64_t bind_offset);
  SQLRETURN FinishRowsetFetch(std::uint64_t rows, std::uint64_t error_rows, std::uint64_t info_rows,
                              std::uint64_t rows_asked, SQLULEN* rows_fetched);
  void PrepareForLongDataRetrieval(ConversionContext& context, std::int32_t column);
  void FinishLongDataRetrieval(const ConversionContext& context, SQLRETURN rc, std::int32_t column);
  // 07009 (S1002 for an ODBC 2 application) for a column the result lacks.
  [[noreturn]] void ThrowInvalidColumnNumber() const;
  // HY010 before any statement was prepared or executed.
  void ThrowIfNoStatement() const;
  // 24000 while the current result has an open result set.
  void ThrowIfResultSetOpen() const;
  // The empty result of the layout for the application's ODBC version.
  SQLRETURN InstallEmptyCatalogShape(std::vector<ColumnDefinition> (*odbc3)(),
                                     std::vector<ColumnDefinition> (*odbc2)());
  // Lets calls in progress on the implicit descriptors finish; refuses new ones.
  void AwaitDescriptorCalls();
  void BumpFetchGeneration();
  // Takes the IRD's, the IPD's, the current ARD's and the current APD's mutex
  // in turn, so a descriptor operation in progress finishes first.
  void SettleDescriptors();
  // The parameter checks shared by every walk over the bound parameters;
  // returns the APD's bind offset.
  std::int64_t CheckParameterDescriptors();
  // The one end of a data-at-execution cycle, whether its query was sent, or
  // it was cancelled, failed or replaced: every piece it received is
  // forgotten, so the next execution asks for every such value again.
  void EndDataAtExecutionCycle() noexcept;
  // SQL_ATTR_PARAMS_PROCESSED_PTR and SQL_ATTR_PARAM_STATUS_PTR after a
  // submission of the statement's one parameter set; `processed` is 0 for a
  // set that was skipped.
  void ReportParameterSetOutcome(SQLUSMALLINT outcome, SQLULEN processed = 1) noexcept;
  // Whether SQL_ATTR_PARAM_OPERATION_PTR marks the one parameter set
  // SQL_PARAM_IGNORE.
  bool IsParameterSetIgnored();
  // One SQLPutData piece for the named parameter.
  SQLRETURN PutExecutionParamPiece(std::size_t index, SQLPOINTER data, SQLLEN length);

  IStatementContext& context_;
  ICatalogService& catalog_service_;
  IQueryService& query_service_;
  IResultService& result_service_;
  ConnectionSettings& settings_;
  CatalogServiceFactory* catalog_service_factory_ = nullptr;
  StatementMutex statement_mutex_{*this};
  QueryContext query_context_;
  bool result_set_metadata_resolved_ = false;
  std::unique_ptr<ResultSetFetcherBase> current_fetcher_;
  StatementAttributes attributes_;
  std::shared_ptr<Descriptor> ard_;
  std::shared_ptr<Descriptor> apd_;
  std::shared_ptr<Descriptor> ird_;
  std::shared_ptr<Descriptor> ipd_;
  std::weak_ptr<Descriptor> explicit_ard_;
  std::weak_ptr<Descriptor> explicit_apd_;
  std::string cursor_name_ = "ACURSOR";
  std::uint64_t last_rowset_size_ = 1;
  bool last_rowset_full_ = false;
  // A fetch delivered a row that SQLGetData reads: false before the first
  // fetch of a result and after a fetch that found no row.
  bool row_current_ = false;
  // SQL_ATTR_MAX_LENGTH as the rowset being fetched read it.
  std::uint64_t max_length_ = 0;
  std::uint64_t odbc_version_ = SQL_OV_ODBC3;
  // Piecewise SQLGetData.
  std::int32_t long_data_column_ = -1;
  SQLSMALLINT long_data_c_type_ = 0;
  std::int64_t long_data_offset_ = 0;
  bool long_data_finished_ = false;
  std::uint64_t fetch_generation_ = 0;
  WideReadCache wide_read_cache_;
  std::vector<ExecutionParameter> execution_parameters_;
  std::vector<ConversionContext> parameter_contexts_;
  std::int32_t current_data_at_execution_parameter_ = -1;
  // An execution returned SQL_NEED_DATA and has not been submitted yet.
  bool awaiting_parameter_data_ = false;
  std::atomic<bool> cancel_flag_{false};
  // Set once the application frees the statement: the cancel flag then stays raised.
  std::atomic<bool> releasing_{false};
};
