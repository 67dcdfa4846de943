/*
 * Runs one query from start to finish: builds the start request from the connection settings and
 * the statement's context, sends it, then polls the service until the query ends. ExecuteQuery
 * must store the query id in the context before it enters WaitForQueryExecution, because polling,
 * stopping and the log lines all use that id. The wait loop checks the cancel flag first, then the
 * deadline, then asks for the state, and sleeps in short slices between polls. Success copies the
 * result's details into the context; failure, timeout and cancellation all leave by throwing. The
 * last two use SQL states that depend on the connection's ODBC version.
 */
#include "query/ombrel_query_service.h"

#include <sql.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include <nvx/core/http/RequestDeadline.h>

#include "client/ombrel_api_client.h"
#include "client/transport_failure.h"
#include "connection_settings.h"
#include "logger.h"
#include "query/query_context.h"
#include "query/syntax/ascii_case.h"
#include "query/utils.h"
#include "setting_validation.h"
#include "sql_exception.h"

using namespace Nvx::Ombrel::Model;

namespace {

constexpr const char* OPERATION_CANCELED_MESSAGE_ = "Operation canceled";
// Each condition has an ODBC 3 state and an ODBC 2 state, the latter marked V2; OdbcStateFor picks
// between them when the error is thrown.
constexpr const char* OPERATION_CANCELED_CODE_ = "HY008";
constexpr const char* OPERATION_CANCELED_CODE_V2_ = "S1008";
constexpr const char* TIMEOUT_EXPIRED_MESSAGE_ = "Timeout expired";
constexpr const char* TIMEOUT_EXPIRED_CODE_ = "HYT00";
constexpr const char* TIMEOUT_EXPIRED_CODE_V2_ = "S1T00";
constexpr const char* CLIENT_ERROR_PREFIX_ = "[NorvexOmbrel][OmbrelClientError]: ";
// The largest whole number of seconds whose milliseconds fit a signed 64-bit integer.
constexpr std::uint64_t kMaxTimeoutSeconds = 9223372036854775ULL;
// The most a request to stop a query may take.
constexpr std::int64_t kStopRequestAllowanceMs = 1000;

// The cast drops the part below a millisecond, so 1.9 ms counts as 1.
std::int64_t WholeMilliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// For a call that got no usable answer, as opposed to a query that ended badly. An out-of-memory
// error is thrown in its own form first; otherwise `sqlstate` is what the caller proposes and
// StateOfFailedCall decides the state reported.
[[noreturn]] void ThrowOnFailureResponse(const Nvx::Ombrel::OmbrelError& error, const char* sqlstate) {
  ombrel::client::ThrowIfOutOfMemory(error);
  OMBREL_THROW(std::string(CLIENT_ERROR_PREFIX_) + "ExceptionName: " + error.GetExceptionName() + ", ErrorType: " +
                   std::to_string(static_cast<int>(error.GetErrorType())) + ", ExceptionMessage: " + error.GetMessage(),
               ombrel::client::StateOfFailedCall(error, sqlstate), SQL_ERROR, 0);
}

// A query that failed or was cancelled on the service.
[[noreturn]] void ThrowOnFailureResponse(const QueryExecutionStatus& status) {
  const int error_type = status.GetOmbrelError().GetErrorType();
  const std::string& error_message = status.GetOmbrelError().GetErrorMessage();
  // These error types are reported as 42000, the state for a syntax error or access violation; the
  // rest get the general HY000. The type itself also travels as the native error code, so the
  // application can still tell them apart.
  const bool user_error = error_type == 40 || error_type == 1006 || error_type == 1500 || error_type == 1501;
  // The service may give no error message; the reason of the state change then stands in, so that
  // the text is not left blank.
  OMBREL_THROW(std::string(CLIENT_ERROR_PREFIX_) + "ErrorType: " + std::to_string(error_type) +
                   ", ExceptionMessage: " + (error_message.empty() ? status.GetStateChangeReason() : error_message),
               user_error ? "42000" : "HY000", SQL_ERROR, error_type);
}

}  // namespace

namespace ombrel::query {

// Takes the base class's finished JSON body, parses it, adds the one field and writes it again.
// Without an engine version the base text is returned untouched and not parsed.
std::string EngineVersionStartQueryExecutionRequest::SerializePayload() const {
  std::string payload = StartQueryExecutionRequest::SerializePayload();
  if (engine_version_.empty()) return payload;
  Nvx::Utils::Json::JsonValue document(payload);
  document.WithString("EngineVersion", engine_version_);
  return document.View().WriteCompact(true);
}

}  // namespace ombrel::query

QueryPollingBackoff::QueryPollingBackoff(const ConnectionSettings& settings) {
  // An interval of 0 or less would stay 0 however often it is multiplied.
  current_ = std::max(1, settings.GetAsInteger("MinQueryExecutionPollingInterval"));
  // A multiplier that does not parse falls back to 1.25 instead of failing the query.
  multiplier_ = ParsePollMultiplier(settings.GetParameter("QueryExecutionPollingIntervalMultiplier")).value_or(1.25);
  cap_ = settings.IsParamMissing("MaxQueryExecutionPollingInterval")
             ? 5000.0
             : static_cast<double>(settings.GetAsInteger("MaxQueryExecutionPollingInterval"));
  // A cap below the starting interval wins: a minimum of 8000 with the default cap of 5000 polls
  // every 5000 ms from the first wait on.
  if (cap_ < current_) current_ = cap_;
}

// The interval is kept as a double and rounded only for the caller, so small steps are not lost.
// From 1 with multiplier 1.25 it goes 1, 1.25, 1.5625 and returns 1, 1, 2; rounding the stored
// value would hold it at 1 forever.
std::int64_t QueryPollingBackoff::NextSleepMs() {
  const auto now = static_cast<std::int64_t>(std::llround(current_));
  const double next = current_ * multiplier_;
  current_ = cap_ < next ? cap_ : next;
  return now;
}

void SleepOnCurrentThread(std::int64_t milliseconds) {
  if (milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::optional<std::string> EngineMismatchWarning(const std::string& effective_engine_version,
                                                 ombrel::engine::EngineVersion resolved) {
  if (effective_engine_version.empty()) return std::nullopt;
  // The two are compared as engines, not as text, so different version strings that map to the
  // same engine give no warning.
  if (ombrel::engine::EngineFromVersionString(effective_engine_version) == resolved) return std::nullopt;
  return "Query ran on '" + effective_engine_version + "' but the connection resolved engine '" +
         std::string(ombrel::engine::ProfileFor(resolved).name) +
         "'. Results are interpreted with the resolved engine's dialect.";
}

OmbrelQueryService::OmbrelQueryService(IOmbrelApiClient& client, ConnectionSettings& settings)
    : OmbrelQueryService(client, settings, &SleepOnCurrentThread) {}

OmbrelQueryService::OmbrelQueryService(IOmbrelApiClient& client, ConnectionSettings& settings, SleepFunction sleep)
    : OmbrelQueryService(client, settings, std::move(sleep), &std::chrono::steady_clock::now) {}

// The shorter constructors end here, filling in the real sleep and the steady clock. The client
// and the settings are held by reference and must outlive the service.
OmbrelQueryService::OmbrelQueryService(IOmbrelApiClient& client, ConnectionSettings& settings, SleepFunction sleep,
                                       NowFunction now)
    : client_(client), settings_(settings), sleep_(std::move(sleep)), now_(std::move(now)) {}

void OmbrelQueryService::ExecuteQuery(QueryContext& context) {
  // Taken before the request is built, so that preparing and sending it both count against the
  // query timeout.
  const auto start = now_();
  const std::string work_group = settings_.GetParameter("Workgroup");
  const std::string catalog = settings_.GetParameter("Catalog");
  OMBREL_LOG_INFO("Executing query, workgroup:", work_group, "catalog:", catalog);
  OMBREL_LOG_TRACE("Query:", context.query);

  QueryExecutionContext execution_context;
  // A context with its own catalog and schema overrides the connection's, and its catalog is sent
  // as given, even if it is the default one.
  if (context.use_own_catalog_and_schema) {
    execution_context.SetCatalog(context.catalog);
    execution_context.SetDatabase(context.schema);
  } else {
    // The default catalog is the service's own default: left out of the request.
    if (!ombrel::query::syntax::AsciiIEquals(catalog, "NvxDataCatalog")) execution_context.SetCatalog(catalog);
    execution_context.SetDatabase(settings_.GetParameter("Schema"));
  }

  ResultConfiguration result_configuration;
  if (!settings_.IsParamMissing("ZibOutputLocation")) {
    result_configuration.SetOutputLocation(settings_.GetParameter("ZibOutputLocation"));
  }
  BuildEncryptionConfiguration(result_configuration);

  ombrel::query::EngineVersionStartQueryExecutionRequest request;
  request.SetQueryString(context.query);
  request.SetQueryExecutionContext(std::move(execution_context));
  request.SetResultConfiguration(std::move(result_configuration));
  request.SetWorkGroup(work_group);
  if (!context.execution_parameters.empty()) request.SetExecutionParameters(context.execution_parameters);

  const bool reuse = settings_.GetAsBool("EnableResultReuse");
  const std::int32_t max_age = settings_.GetAsInteger("ReusedResultMaxAgeInMinutes");
  if (reuse) {
    ResultReuseByAgeConfiguration by_age;
    by_age.SetEnabled(true);
    by_age.SetMaxAgeInMinutes(max_age);
    ResultReuseConfiguration reuse_configuration;
    reuse_configuration.SetResultReuseByAgeConfiguration(std::move(by_age));
    request.SetResultReuseConfiguration(std::move(reuse_configuration));
  }
  const std::string engine_version = settings_.GetParameter("EngineVersion");
  if (!engine_version.empty()) request.SetEngineVersion(engine_version);

  const StartQueryExecutionOutcome outcome = client_.StartQueryExecution(request);
  if (!outcome.IsSuccess()) {
    const Nvx::Ombrel::OmbrelError& error = outcome.GetError();
    // A request the service rejects as invalid is proposed as 42000, a fault of the statement;
    // other failures are proposed as HY000.
    ThrowOnFailureResponse(error,
                           error.GetErrorType() == Nvx::Ombrel::OmbrelErrors::INVALID_REQUEST ? "42000" : "HY000");
  }
  context.query_id = outcome.GetResult().GetQueryExecutionId();
  // A token from an earlier run belongs to that run's result and must not be used with the new
  // query id.
  context.paging_token.clear();
  OMBREL_LOG_DEBUG("StartQueryExecution succeeded, Query ID:", context.query_id);
  WaitForQueryExecution(context, start);
}

// Leaves the configuration untouched when no encryption is asked for. The option names are
// compared without regard to ASCII case.
void OmbrelQueryService::BuildEncryptionConfiguration(ResultConfiguration& configuration) {
  const std::string text = settings_.GetParameter("ZibOutputEncOption");
  EncryptionOption option;
  bool has_key = true;
  if (text.empty() || ombrel::query::syntax::AsciiIEquals(text, "NOT_SET")) {
    return;
  } else if (ombrel::query::syntax::AsciiIEquals(text, "CSE_KMS")) {
    option = EncryptionOption::CSE_KMS;
  } else if (ombrel::query::syntax::AsciiIEquals(text, "SSE_KMS")) {
    option = EncryptionOption::SSE_KMS;
  } else if (ombrel::query::syntax::AsciiIEquals(text, "SSE_ZIB")) {
    option = EncryptionOption::SSE_ZIB;
    // This mode takes no key from the settings, so a configured KMS key is not sent with it.
    has_key = false;
  } else {
    // Never start a query unencrypted that the user asked to encrypt.
    OMBREL_THROW(
        "Unsupported ZibOutputEncOption value '" + text + "'. Supported values: NOT_SET, SSE_ZIB, SSE_KMS, CSE_KMS.",
        "HY000", SQL_ERROR, 0);
  }
  EncryptionConfiguration encryption;
  if (has_key) encryption.SetKmsKey(settings_.GetParameter("ZibOutputEncKMSKey"));
  encryption.SetEncryptionOption(option);
  configuration.SetEncryptionConfiguration(std::move(encryption));
}

std::string OmbrelQueryService::OdbcStateFor(const char* v3_state, const char* v2_state) const {
  return settings_.GetOdbcVersion() == 2 ? v2_state : v3_state;
}

// `start` is when the whole execution began; the loop's own clock starts later, at `loop_start`.
// MaxPollDuration bounds the polling alone, while the query timeout also covers the start request.
void OmbrelQueryService::WaitForQueryExecution(QueryContext& context, std::chrono::steady_clock::time_point start) {
  QueryPollingBackoff backoff(settings_);
  const std::int64_t max_poll = settings_.GetAsInteger("MaxPollDuration");
  GetQueryExecutionRequest request;
  request.SetQueryExecutionId(context.query_id);

  const auto loop_start = now_();
  std::int64_t deadline = max_poll;
  bool stop_on_timeout = false;
  // A timeout of 0 means none was set, and one above the limit would overflow when multiplied by
  // 1000; in both cases only MaxPollDuration bounds the wait.
  if (context.query_timeout >= 1 && context.query_timeout <= kMaxTimeoutSeconds) {
    // The time the start took counts against the statement's query timeout.
    const std::int64_t remaining =
        static_cast<std::int64_t>(context.query_timeout) * 1000 - WholeMilliseconds(loop_start - start);
    // With a 30 s timeout, a start that took 2000 ms and a MaxPollDuration of 60000, 28000 ms
    // remain and become the deadline. If the start used up the whole timeout, `remaining` is zero
    // or negative and the first pass times out without polling.
    deadline = remaining < max_poll ? remaining : max_poll;
    // True when the statement's own timeout is the bound that ends the wait, ties included. With a
    // MaxPollDuration of 10000 in the example above it is false, and running out of time then
    // sends no stop request.
    stop_on_timeout = remaining <= max_poll;
  }
  const auto elapsed = [&] { return WholeMilliseconds(now_() - loop_start); };

  for (;;) {
    ThrowIfCancelled(context);
    if (elapsed() >= deadline) {
      OMBREL_LOG_ERROR("Query timeout exceeded for Query ID:", context.query_id);
      if (stop_on_timeout) StopQueryExecution(context.query_id);
      OMBREL_THROW(TIMEOUT_EXPIRED_MESSAGE_, OdbcStateFor(TIMEOUT_EXPIRED_CODE_, TIMEOUT_EXPIRED_CODE_V2_), SQL_ERROR,
                   0);
    }
    OMBREL_LOG_DEBUG("Polling query execution, Query ID:", context.query_id);
    const GetQueryExecutionOutcome outcome = client_.GetQueryExecution(request);
    if (!outcome.IsSuccess()) {
      // If the flag was set during the call, the application gets the cancel error rather than the
      // failure of the call.
      ThrowIfCancelled(context);
      // The statement's time ran out while the service was being asked.
      if (stop_on_timeout && Nvx::Http::RequestDeadlinePassed()) {
        OMBREL_LOG_ERROR("Query timeout exceeded for Query ID:", context.query_id);
        StopQueryExecution(context.query_id);
        OMBREL_THROW(TIMEOUT_EXPIRED_MESSAGE_, OdbcStateFor(TIMEOUT_EXPIRED_CODE_, TIMEOUT_EXPIRED_CODE_V2_), SQL_ERROR,
                     0);
      }
      ThrowOnFailureResponse(outcome.GetError(), "HY000");
    }
    // Both references point into `outcome`, so they are valid only within this pass of the loop.
    const QueryExecution& execution = outcome.GetResult().GetQueryExecution();
    const QueryExecutionStatus& status = execution.GetStatus();
    const std::int64_t period = backoff.NextSleepMs();
    OMBREL_LOG_TRACE("Query state:", status.GetStateName(), "poll_period:", period, "ms");

    switch (status.GetState()) {
      case QueryExecutionState::SUCCEEDED: {
        SaveQueryInformation(context, execution);
        // A mismatch is only logged; the query still counts as succeeded.
        if (const std::optional<std::string> warning = EngineMismatchWarning(
                execution.GetEngineVersion().GetEffectiveEngineVersion(), settings_.GetEngineProfile().version)) {
          OMBREL_LOG_WARN(*warning, "Query ID:", context.query_id);
        }
        OMBREL_LOG_INFO("Query succeeded, Query ID:", context.query_id);
        return;
      }
      case QueryExecutionState::FAILED:
      case QueryExecutionState::CANCELLED:
        OMBREL_LOG_ERROR("Query failed/cancelled, Query ID:", context.query_id);
        // Does not return, so control cannot fall into the default case.
        ThrowOnFailureResponse(status);
      default:
        break;
    }

    const std::int64_t remaining = deadline - elapsed();
    // Goes back to the top, where the cancel flag is checked once more before the timeout is
    // thrown.
    if (remaining <= 0) continue;
    // The wait never runs past the deadline and lasts at least 1 ms, so a cap of 0 does not turn
    // the loop into a spin. It is cut into slices of up to 100 ms so that a cancel is noticed
    // quickly: a period of 250 with 180 ms remaining sleeps 100, then 80.
    for (std::int64_t n = std::min(remaining, std::max<std::int64_t>(period, 1)); n > 0; n -= 100) {
      // Leaves only the sleep; the next pass of the outer loop stops the query and throws.
      if (context.cancel_flag != nullptr && context.cancel_flag->load()) break;
      sleep_(std::min<std::int64_t>(n, 100));
    }
  }
}

// Called only for a succeeded query. Encryption fields the service left out are recorded as not
// set, with an empty key, so values from an earlier run do not linger in the context.
void OmbrelQueryService::SaveQueryInformation(QueryContext& context, const QueryExecution& execution) {
  const ombrel::engine::EngineProfile& profile = settings_.GetEngineProfile();
  context.reused_previous_result = execution.GetReusedPreviousResult();
  const ResultConfiguration& result = execution.GetResultConfiguration();
  context.output_location = result.GetOutputLocation();
  const EncryptionConfiguration& encryption = result.GetEncryptionConfiguration();
  const bool has_encryption = result.EncryptionConfigurationHasBeenSet();
  context.has_encryption_option = has_encryption && encryption.EncryptionOptionHasBeenSet();
  context.encryption_option = context.has_encryption_option
                                  ? static_cast<std::uint32_t>(encryption.GetEncryptionOption())
                                  : QueryContext::kEncryptionNotSet;
  context.has_encryption_key = has_encryption && encryption.KmsKeyHasBeenSet();
  context.encryption_key = context.has_encryption_key ? encryption.GetKmsKey() : std::string();
  context.service_substatement_type = execution.GetSubstatementType();
  // Starts as the service's own value but may be replaced below; service_substatement_type keeps
  // what the service sent.
  context.statement_type = execution.GetSubstatementType();
  context.service_statement_type = static_cast<std::uint32_t>(execution.GetStatementType());
  if (!IsKnownStatementType(context.statement_type)) {
    OMBREL_LOG_INFO("Service substatement type '" + context.statement_type +
                    "' is not mapped, classifying the statement text");
    // The text is read in the dialect of the resolved engine, even if the service reports that
    // another engine ran it.
    context.statement_type = ClassifyStatementTypeFromQuery(context.query, *profile.dialect);
  }
}

// A context without a flag cannot be cancelled. The stop request goes out before the throw, since
// nothing after the throw would send it.
void OmbrelQueryService::ThrowIfCancelled(const QueryContext& context) {
  if (context.cancel_flag == nullptr || !context.cancel_flag->load()) return;
  OMBREL_LOG_INFO("Query cancelled by the application, Query ID:", context.query_id);
  StopQueryExecution(context.query_id);
  OMBREL_THROW(OPERATION_CANCELED_MESSAGE_, OdbcStateFor(OPERATION_CANCELED_CODE_, OPERATION_CANCELED_CODE_V2_),
               SQL_ERROR, 0);
}

void OmbrelQueryService::StopQueryExecution(const std::string& query_id) {
  // Asked also once the statement's own time has run out: the request then gets
  // a short time of its own, so that the query does not run on unseen, and the
  // call still ends soon after its bound.
  std::optional<Nvx::Http::ScopedRequestDeadline> allowance;
  // A deadline that has not yet passed stays in force for the stop request. The allowance is
  // declared outside the try block so that it covers the whole call.
  if (Nvx::Http::RequestDeadlinePassed()) {
    allowance.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopRequestAllowanceMs),
                      Nvx::Http::ScopedRequestDeadline::Replacing{});
  }
  try {
    StopQueryExecutionRequest request;
    request.SetQueryExecutionId(query_id);
    const StopQueryExecutionOutcome outcome = client_.StopQueryExecution(request);
    if (!outcome.IsSuccess()) {
      OMBREL_LOG_WARN("StopQueryExecution failed, Query ID:", query_id,
                      "ExceptionMessage:", outcome.GetError().GetMessage());
    }
  } catch (const std::exception& e) {
    // Failures are logged and swallowed, because the callers go on to throw their own timeout or
    // cancel error, which an exception from here would replace.
    OMBREL_LOG_WARN("StopQueryExecution failed, Query ID:", query_id, "ExceptionMessage:", e.what());
  } catch (...) {
    OMBREL_LOG_WARN("StopQueryExecution failed, Query ID:", query_id, "ExceptionMessage:", "Unknown exception");
  }
}
