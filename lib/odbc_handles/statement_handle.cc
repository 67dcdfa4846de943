// The statement handle: construction and destruction, implicit descriptors,
// the cursor name, the per-result reset, the statement mutex and cancellation.

#include "odbc_handles/statement_handle.h"

#include <sqlext.h>

#include "connection_settings.h"
#include "driver.h"
#include "engine/engine_profile.h"
#include "logger.h"
#include "odbc_handles/descriptor.h"
#include "result_set_fetcher/result_set_fetcher_base.h"

void StatementAttributes::SetDefaultValues() {
  std::lock_guard<OdbcAttributes> guard(*this);
  const auto store = [this](auto attribute, typename decltype(attribute)::Type value) {
    SetInternalAttribute(decltype(attribute)::kId, value);
  };
  store(stmt_attr::CursorType{}, SQL_CURSOR_FORWARD_ONLY);
  store(stmt_attr::RowsetSize{}, 1u);
  store(stmt_attr::MetadataId{}, SQL_FALSE);
  store(stmt_attr::UseBookmarks{}, SQL_UB_OFF);
  store(stmt_attr::RowNumber{}, 0);
  store(stmt_attr::RetrieveData{}, SQL_RD_ON);
  store(stmt_attr::QueryTimeout{}, 0);
  store(stmt_attr::NoScan{}, SQL_NOSCAN_OFF);
  store(stmt_attr::MaxRows{}, 0);
  store(stmt_attr::MaxLength{}, 0);
  store(stmt_attr::EnableAutoIpd{}, 0);
  store(stmt_attr::CursorSensitivity{}, SQL_UNSPECIFIED);
  store(stmt_attr::CursorScrollable{}, SQL_NONSCROLLABLE);
  store(stmt_attr::Concurrency{}, SQL_CONCUR_READ_ONLY);
  store(stmt_attr::AsyncEnable{}, SQL_ASYNC_ENABLE_OFF);
}

// ---- The statement mutex ----

void Statement::StatementMutex::lock() {
  {
    std::lock_guard<std::mutex> state(state_);
    ++waiters_;
  }
  try {
    main_.lock();
  } catch (...) {
    std::lock_guard<std::mutex> state(state_);
    --waiters_;
    throw;
  }
}

void Statement::StatementMutex::unlock() noexcept {
  std::unique_lock<std::mutex> state(state_);
  if (reset_on_unlock_ || end_data_cycle_on_unlock_) {
    // The reset runs without the state lock, so a cancellation arriving
    // meanwhile never waits for it.
    const bool reset = reset_on_unlock_;
    state.unlock();
    owner_.EndDataAtExecutionCycle();
    if (reset) {
      try {
        owner_.ResetFetcherNoLock();
      } catch (...) {
        OMBREL_LOG_WARN("Failed to finalize the cancelled statement result");
      }
    }
    state.lock();
    reset_on_unlock_ = false;
    end_data_cycle_on_unlock_ = false;
  }
  // A statement being freed keeps its flag raised, so that an operation that
  // was already waiting for the lock is cancelled too. Otherwise a
  // cancellation that reached an operation ends the reading of the result as
  // well, even when the operation finished before it noticed: the next fetch
  // fails with HY008 instead of reading on.
  if (!owner_.releasing_.load() && owner_.cancel_flag_.exchange(false)) owner_.CancelResultBeingRead();
  main_.unlock();
  --waiters_;
}

void Statement::StatementMutex::RequestCancellation(bool reset) {
  std::unique_lock<std::mutex> state(state_);
  end_data_cycle_on_unlock_ = true;
  if (reset) reset_on_unlock_ = true;
  if (waiters_ != 0) {
    // The running operation stops at its next cancellation point, and ends
    // the cycle (and resets) when it unlocks.
    owner_.cancel_flag_.exchange(true);
    owner_.cancel_flag_.notify_all();
    return;
  }
  // Nothing holds or waits for the main lock (a waiter would have counted
  // itself under the state lock), so this cannot block. try_lock keeps the
  // lock order of lock() and unlock() the only one.
  if (!main_.try_lock()) return;
  ++waiters_;
  state.unlock();
  // Between two fetches a result still being read is still being processed:
  // its readers keep receiving it, so the cancellation ends them.
  if (owner_.IsResultBeingRead()) owner_.cancel_flag_.store(true);
  unlock();
}

// ---- Construction and destruction ----

Statement::Statement(IStatementContext& context, ICatalogService& catalog_service, IQueryService& query_service,
                     IResultService& result_service, ConnectionSettings& settings)
    : context_(context),
      catalog_service_(catalog_service),
      query_service_(query_service),
      result_service_(result_service),
      settings_(settings) {
  attributes_.SetDefaultValues();
  OMBREL_LOG_INFO("Creating new ODBC Statement handle");
  try {
    const std::uint64_t timeout = settings_.GetQueryTimeoutSeconds();
    AllocateImplicitDescriptors();
    attributes_.SetDefaultValues();
    attributes_.Set<stmt_attr::QueryTimeout>(timeout);
    query_context_.cancel_flag = &cancel_flag_;
    odbc_version_ = static_cast<std::uint64_t>(settings_.GetOdbcVersion());
    cursor_name_ = "ACURSOR";
    Driver::instance().RegisterHandle(*this);
  } catch (...) {
    DeallocateImplicitDescriptors();
    throw;
  }
}

Statement::~Statement() {
  void* handle = GetHandle();
  bool locked = false;
  try {
    OMBREL_LOG_DEBUG("Destroying ODBC Statement with handle ID: ", handle, " - performing cleanup");
    AwaitDescriptorCalls();
    statement_mutex_.lock();
    locked = true;
    current_fetcher_.reset();
    DeallocateImplicitDescriptors();
    if (Driver* driver = Driver::TryInstance()) driver->UnregisterHandle(*this);
    OMBREL_LOG_INFO("Statement handle successfully unregistered and destroyed");
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Exception occurred during statement destruction: ", e.what(), " - Handle ID: ", handle);
  } catch (...) {
    OMBREL_LOG_ERROR("Unknown exception occurred during statement destruction - Handle ID: ", handle);
  }
  if (locked) statement_mutex_.unlock();
}

void Statement::DeallocateSelf() {
  IStatementContext& context = context_;
  context.DeallocateStatement(GetHandle());
  OMBREL_LOG_INFO("Statement handle deallocation completed successfully");
}

void Statement::OnReleaseRequested() noexcept {
  releasing_.store(true);
  cancel_flag_.exchange(true);
  cancel_flag_.notify_all();
}

// ---- Descriptors ----

void Statement::AllocateImplicitDescriptors() {
  OMBREL_LOG_DEBUG("Allocating Implicit Descriptors");
  ard_ = context_.AllocateDescriptor();
  ard_->SetAsArdDescriptor();
  apd_ = context_.AllocateDescriptor();
  apd_->SetAsApdDescriptor();
  ird_ = context_.AllocateDescriptor();
  ird_->SetAsIrdDescriptor();
  // A read of the IRD through its own handle describes the result first. It
  // counts as a call on the statement, so a concurrent SQLFreeHandle waits for
  // it; once the statement is gone or going, the read finds nothing to describe.
  ird_->SetResultSetMetadataResolver([this, handle = GetHandle()] {
    Driver* driver = Driver::TryInstance();
    std::shared_ptr<HandleCalls> calls = driver != nullptr ? driver->CallsOf(handle) : nullptr;
    HandleCallScope call(calls.get());
    if (call.entered()) EnsureResultSetMetadata();
  });
  ipd_ = context_.AllocateDescriptor();
  ipd_->SetAsIpdDescriptor();
}

void Statement::DeallocateImplicitDescriptors() {
  if (ird_) ird_->SetResultSetMetadataResolver(nullptr);
  for (std::shared_ptr<Descriptor>* descriptor : {&ard_, &apd_, &ird_, &ipd_}) {
    if (!*descriptor) continue;
    (*descriptor)->DeallocateSelf();
    descriptor->reset();
  }
}

void Statement::AwaitDescriptorCalls() {
  // The implicit descriptors go with the statement, so calls that other threads
  // have in progress on their handles finish first, and new ones are refused.
  // A read of the IRD that describes the result does not hold the statement
  // back meanwhile: the statement is being released, so it describes nothing.
  Driver* driver = Driver::TryInstance();
  if (driver == nullptr) return;
  for (const std::shared_ptr<Descriptor>* descriptor : {&ard_, &apd_, &ird_, &ipd_}) {
    if (!*descriptor) continue;
    std::shared_ptr<HandleCalls> calls = driver->CallsOf((*descriptor)->GetHandle());
    if (!calls) continue;
    calls->BeginRelease();
    calls->AwaitAtMost(0);
  }
}

Descriptor* Statement::GetDescriptor(int kind) {
  switch (kind) {
    case SQL_ATTR_APP_ROW_DESC:
      if (std::shared_ptr<Descriptor> explicit_ard = explicit_ard_.lock()) return explicit_ard.get();
      return ard_.get();
    case SQL_ATTR_APP_PARAM_DESC:
      if (std::shared_ptr<Descriptor> explicit_apd = explicit_apd_.lock()) return explicit_apd.get();
      return apd_.get();
    case SQL_ATTR_IMP_ROW_DESC:
      return ird_.get();
    case SQL_ATTR_IMP_PARAM_DESC:
      return ipd_.get();
    default:
      throw std::runtime_error("Unknown descriptor type.");
  }
}

// ---- Cursor name ----

std::string Statement::GetCursorName() {
  OMBREL_LOG_TRACE("Retrieving cursor name for statement");
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  return cursor_name_;
}

void Statement::SetCursorName(const std::string& name) {
  OMBREL_LOG_TRACE("Setting cursor name for statement");
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  cursor_name_ = name;
}

std::string Statement::CopyQueryId() {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  return query_context_.query_id;
}

// ---- Per-result state ----

void Statement::BumpFetchGeneration() {
  ++fetch_generation_;
  // Whatever moved on (a fetch, a new result, a closed cursor), the row that
  // SQLGetData read is no longer current.
  row_current_ = false;
  ResetLongDataRetrievalState();
}

void Statement::ResetLongDataRetrievalState() {
  wide_read_cache_.Reset();
  long_data_column_ = -1;
  long_data_offset_ = 0;
  long_data_finished_ = false;
}

void Statement::ResetFetcher() {
  OMBREL_LOG_INFO("Resetting statement fetcher and associated resources");
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  ResetFetcherNoLock();
}

void Statement::ResetFetcherNoLock() {
  // Destroyed when this function leaves, whatever happens below.
  std::unique_ptr<ResultSetFetcherBase> fetcher = std::move(current_fetcher_);
  BumpFetchGeneration();
  // A described result stays described until the text is prepared again, so
  // reading the IRD after the cursor closed sends nothing. Anything else
  // describes no result until the next execution or preflight.
  if (!result_set_metadata_resolved_ && ird_) {
    ird_->SetDescCount(0);
    ird_->SetMetadataReady(false);
  }
  if (fetcher) fetcher->FinalizeFetching();
  query_context_.paging_token.clear();
  attributes_.Set<stmt_attr::RowNumber>(0);
  last_rowset_size_ = 1;
  last_rowset_full_ = false;
}

// ---- Engine facts the fetchers read ----

const ombrel::engine::ResultRenderPolicy& Statement::GetResultRenderPolicy() const {
  return *settings_.GetEngineProfile().render_policy;
}

const ombrel::query::syntax::TypeVocabulary& Statement::GetResultTypeVocabulary() const {
  return *settings_.GetEngineProfile().vocabulary;
}

// ---- Cancellation ----

bool Statement::IsResultBeingRead() const noexcept {
  return current_fetcher_ && current_fetcher_->IsResultSetExist() && !current_fetcher_->ReachedEnd();
}

void Statement::CancelResultBeingRead() noexcept {
  if (IsResultBeingRead()) current_fetcher_->CancelFetching();
}

SQLRETURN Statement::CancelProcessing() {
  OMBREL_LOG_INFO("Processing statement cancellation request");
  statement_mutex_.RequestCancellation(odbc_version_ == SQL_OV_ODBC2);
  return SQL_SUCCESS;
}
