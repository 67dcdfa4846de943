// Bound columns and parameters: SQLBindCol and SQLBindParameter write
// descriptor records, SQLFreeStmt releases them, an explicitly allocated
// descriptor can serve as the ARD or APD; at submission the bound parameters
// become literals; data-at-execution values arrive through SQLParamData and
// SQLPutData.

#include <sqlext.h>

#include <cstring>

#include "connection_settings.h"
#include "driver.h"
#include "engine/engine_profile.h"
#include "logger.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "query/syntax/sql_dialect.h"
#include "unaligned.h"

namespace {

// Carries bound parameters from the application's buffers to the literals a query is submitted
// with. Binding writes descriptor records; at execution each APD and IPD pair becomes a
// ConversionContext, its value is converted into an ExecutionParameter, and the list is rendered
// in the engine dialect. execution_parameters_ and parameter_contexts_ run in parallel, with
// parameter n at index n - 1. Data-at-execution values take a detour: SQLParamData names the first
// one still missing, SQLPutData fills it, and the SQLParamData call that finds none missing
// submits the query.
constexpr const char* MISSING_DESCRIPTOR_RECORD_MESSAGE_ =
    "Expected descriptor record does not exist during query execution.";
constexpr const char* COUNT_FIELD_INCORRECT_MESSAGE_ = "COUNT field incorrect.";
constexpr const char* DESCRIPTOR_CODE_ = "07002";
constexpr const char* INDEX_OUT_OF_RANGE_MESSAGE_ = "Index value out of range.";
constexpr const char* GENERAL_ERROR_CODE_ = "HY000";
constexpr const char* INVALID_USE_OF_NULL_PTR_MESSSAGE_ = "Invalid use of null pointer";
constexpr const char* INVALID_USE_OF_NULL_PTR_CODE_ = "HY009";
constexpr const char* INVALID_SEND_LONG_DATA_MESSAGE_ = "Non-character and non-binary data sent in pieces.";
constexpr const char* INVALID_SEND_LONG_DATA_CODE_ = "HY019";
constexpr const char* NULL_VALUE_CONCAT_MESSAGE_ = "Attempt to concatenate a null value.";
constexpr const char* NULL_VALUE_CONCAT_CODE_ = "HY020";

// SQL_DATA_AT_EXEC is -2, and SQL_LEN_DATA_AT_EXEC(n) yields -100 - n: a length of 0 gives -100,
// 20 gives -120. Testing below -99 takes in that whole range and leaves out SQL_NULL_DATA (-1),
// SQL_NTS (-3) and SQL_DEFAULT_PARAM (-5).
bool IsDataAtExecution(SQLLEN indicator) { return indicator == SQL_DATA_AT_EXEC || indicator < -99; }

// Works for C type codes too, since SQL_C_CHAR equals SQL_CHAR and SQL_C_WCHAR equals SQL_WCHAR.
// BindParameter asks about an SQL type, the SQLPutData path about a C type.
bool IsCharacterParameterType(std::int16_t type) {
  return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
         type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

// The codes whose values may arrive in pieces: character and binary.
bool IsCharacterOrBinary(std::int16_t type) { return IsCharacterParameterType(type) || type == SQL_BINARY; }

bool IsDateTimeType(std::int16_t type) {
  return type == SQL_DATETIME || type == SQL_TIME || type == SQL_TIMESTAMP || type == SQL_TYPE_DATE ||
         type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP;
}

// The offset is in bytes. Null stays null, because an offset added to it would give an address
// that later null checks let through.
void* OffsetParameterPointer(void* pointer, std::int64_t offset) {
  return pointer == nullptr ? nullptr : static_cast<char*>(pointer) + offset;
}

}  // namespace

// Merges the two halves of a parameter into one context. The field names read the other way round
// from what they hold: c_type receives the IPD's concise type, which is the SQL type, and sql_type
// the APD's, which is the C type of the buffer. Checks such as
// IsCharacterOrBinary(context.sql_type) thus ask about the application's data. Each record is
// locked in its own block, so this function does not hold both mutexes together.
ConversionContext BuildConversionContextForParameter(DescriptorRecord& apd, DescriptorRecord& ipd,
                                                     std::int64_t bind_offset) {
  ConversionContext context;
  {
    std::lock_guard<std::mutex> guard(ipd.GetMutex());
    context.c_type = ipd.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
    context.buffer_length = static_cast<std::int64_t>(ipd.GetInternalAttribute<unsigned long>(SQL_DESC_LENGTH));
    context.precision = ipd.GetInternalAttribute<short>(SQL_DESC_PRECISION);
    // An interval's precision is its leading precision, which binding leaves
    // at its default; SQL_DESC_PRECISION (0 after binding) would refuse every
    // value.
    if (context.c_type >= SQL_INTERVAL_YEAR && context.c_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
      context.precision = static_cast<std::int16_t>(ipd.GetInternalAttribute<int>(SQL_DESC_DATETIME_INTERVAL_PRECISION));
    }
    context.scale = ipd.GetInternalAttribute<short>(SQL_DESC_SCALE);
  }
  {
    std::lock_guard<std::mutex> guard(apd.GetMutex());
    context.sql_type = apd.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
    // One offset moves the value and its indicator alike: with 64, both are read 64 bytes past
    // their bound addresses.
    context.data = OffsetParameterPointer(apd.GetInternalAttribute<void*>(SQL_DESC_DATA_PTR), bind_offset);
    context.length_indicator =
        static_cast<SQLLEN*>(OffsetParameterPointer(apd.GetInternalAttribute<void*>(SQL_DESC_INDICATOR_PTR), bind_offset));
  }
  context.seconds_precision = 6;
  context.fraction_digits = 3;
  context.keep_fraction = true;
  context.checked_parse = false;
  return context;
}

// A verbose SQL_DATETIME without a concise code does not say whether the value is a date, a time
// or a timestamp, so no conversion can be chosen for it.
bool HasUnresolvedDatetimeType(DescriptorRecord& record) {
  std::lock_guard<std::mutex> guard(record.GetMutex());
  return record.GetInternalAttribute<short>(SQL_DESC_TYPE) == SQL_DATETIME &&
         record.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE) == 0;
}

// Checks one SQLPutData call before anything is converted. Of the negative lengths only -1, -3 and
// -5 (null, null-terminated, default) pass; -2 or -4 is refused. A null data pointer is accepted
// for SQL_NULL_DATA and SQL_DEFAULT_PARAM, which carry no bytes, and for length 0 with character
// or binary data, which is an empty value. Null with SQL_NTS is refused.
void ValidateDataAndIndexPointerForDataAtExec(const void* data, std::int64_t length, std::int16_t c_type) {
  if (length < SQL_NULL_DATA && length != SQL_DEFAULT_PARAM && length != SQL_NTS) {
    OMBREL_THROW(INVALID_LENGTH_MESSAGE_, INVALID_LENGTH_CODE_, SQL_ERROR);
  }
  if (data != nullptr || length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM) return;
  if (length == 0 && IsCharacterOrBinary(c_type)) return;
  OMBREL_THROW(INVALID_USE_OF_NULL_PTR_MESSSAGE_, INVALID_USE_OF_NULL_PTR_CODE_, SQL_ERROR);
}

// ---- Binding ----

SQLRETURN Statement::BindColumn(const BindColumnRequest& request) {
  OMBREL_LOG_TRACE("column_number:", request.column_number, "target_type:", request.target_type);
  // Bookmarks are not offered: column 0 names no column.
  if (request.column_number == 0) OMBREL_THROW(INVALID_INDEX_MESSAGE_, INVALID_INDEX_CODE_, SQL_ERROR);
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  Descriptor* ard = GetDescriptor(SQL_ATTR_APP_ROW_DESC);
  DescriptorRecord& record = ard->GetDescriptorRecord(request.column_number);
  // Two null pointers are how SQLBindCol unbinds a column. A null buffer with an indicator does
  // not take this branch: the record stays bound, with a null data pointer.
  if (request.target_value == nullptr && request.length_indicator == nullptr) {
    record.SetDefaultValues();
    ard->DecreaseDescCount(request.column_number);
    return SQL_SUCCESS;
  }
  record.SetCDescType(request.target_type);
  record.SetAttribute(SQL_DESC_DATA_PTR, request.target_value);
  // One buffer serves as length and indicator.
  record.SetAttribute(SQL_DESC_INDICATOR_PTR, static_cast<void*>(request.length_indicator));
  record.SetAttribute(SQL_DESC_OCTET_LENGTH_PTR, static_cast<void*>(request.length_indicator));
  record.SetAttribute(SQL_DESC_OCTET_LENGTH,
                      static_cast<long>(GetBufferLenghtForCType(request.target_type, request.buffer_length)));
  record.SetBound(true);
  return SQL_SUCCESS;
}

// Splits one SQLBindParameter call into an APD record for the application's buffer and an IPD
// record for the SQL parameter. Only addresses are stored; value and indicator are read at
// execution, so both buffers must stay valid until then. The APD may be an explicit descriptor,
// while the IPD used here is the statement's own.
SQLRETURN Statement::BindParameter(const BindParamRequest& request) {
  OMBREL_LOG_TRACE("param_number:", request.parameter_number, "type:", request.input_output_type,
                   "c_type:", request.value_type, "sql_type:", request.parameter_type);
  if (request.parameter_number == 0) OMBREL_THROW(INVALID_INDEX_MESSAGE_, INVALID_INDEX_CODE_, SQL_ERROR);
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  DescriptorRecord& apd = GetDescriptor(SQL_ATTR_APP_PARAM_DESC)->GetDescriptorRecord(request.parameter_number);
  DescriptorRecord& ipd = ipd_->GetDescriptorRecord(request.parameter_number);
  const std::int16_t c_type =
      request.value_type == SQL_C_DEFAULT ? GetDefaultCTypeFromSqlType(request.parameter_type) : request.value_type;

  apd.SetCDescType(c_type);
  apd.SetAttribute(SQL_DESC_OCTET_LENGTH, static_cast<long>(request.buffer_length));
  apd.SetAttribute(SQL_DESC_DATA_PTR, request.parameter_value);
  apd.SetAttribute(SQL_DESC_INDICATOR_PTR, static_cast<void*>(request.length_indicator));
  apd.SetAttribute(SQL_DESC_OCTET_LENGTH_PTR, static_cast<void*>(request.length_indicator));
  apd.SetBound(true);

  const std::int16_t s = request.parameter_type;
  // Date and time types are stored in parts: for SQL_TYPE_TIMESTAMP (93) SQL_DESC_TYPE becomes
  // SQL_DATETIME (9), SQL_DESC_CONCISE_TYPE keeps 93 and the interval code holds the subtype. For
  // SQL_INTEGER both types are 4.
  const std::int16_t type = IsDateTimeType(s) ? static_cast<std::int16_t>(SQL_DATETIME) : s;
  ipd.SetAttribute(SQL_DESC_TYPE, static_cast<short>(type));
  ipd.SetAttribute(SQL_DESC_CONCISE_TYPE, static_cast<short>(s));
  ipd.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, static_cast<short>(GetDateTimeSubCode(s)));
  ipd.SetAttribute(SQL_DESC_PARAMETER_TYPE, static_cast<short>(request.input_output_type));
  // Zeroed ahead of the switch below, so that a parameter rebound from DECIMAL(10,2) to VARCHAR
  // does not keep the precision 10. Types without a case there, intervals among them, end with 0.
  ipd.SetAttribute(SQL_DESC_PRECISION, short{0});
  ipd.SetAttribute(SQL_DESC_NULLABLE, static_cast<short>(SQL_NULLABLE));
  ipd.SetAttribute(SQL_DESC_TYPE_NAME, GetSqlTypeName(s));
  const bool is_signed = type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_INTEGER || type == SQL_SMALLINT ||
                         type == SQL_FLOAT || type == SQL_REAL || type == SQL_DOUBLE || type == SQL_TINYINT ||
                         type == SQL_BIGINT;
  // Types that are not numeric, such as SQL_VARCHAR, are reported as unsigned, which is the ODBC
  // convention for this field.
  ipd.SetAttribute(SQL_DESC_UNSIGNED, static_cast<short>(is_signed ? SQL_FALSE : SQL_TRUE));
  ipd.SetBound(true);
  if (IsCharacterParameterType(s) || s == SQL_BINARY || s == SQL_VARBINARY || s == SQL_LONGVARBINARY) {
    ipd.SetAttribute(SQL_DESC_LENGTH, static_cast<unsigned long>(request.column_size));
  }
  // Column size and decimal digits change meaning with the type. DECIMAL(10,2) stores precision 10
  // and scale 2, while a timestamp with 6 decimal digits stores 6 as its precision.
  switch (s) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      ipd.SetAttribute(SQL_DESC_PRECISION, static_cast<short>(request.column_size));
      ipd.SetAttribute(SQL_DESC_SCALE, static_cast<short>(request.decimal_digits));
      break;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      ipd.SetAttribute(SQL_DESC_PRECISION, static_cast<short>(request.column_size));
      break;
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      ipd.SetAttribute(SQL_DESC_PRECISION, static_cast<short>(request.decimal_digits));
      break;
    default:
      break;
  }
  return SQL_SUCCESS;
}

// Serves the two SQLFreeStmt options that release bindings; other values change nothing and still
// return SQL_SUCCESS.
SQLRETURN Statement::UnbindParameters(std::uint16_t option) {
  OMBREL_LOG_TRACE("option:", option);
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  if (option == SQL_RESET_PARAMS) {
    GetDescriptor(SQL_ATTR_APP_PARAM_DESC)->SetDescCount(0);
    // Values sent earlier through SQLPutData go with the bindings.
    EndDataAtExecutionCycle();
    AllocateExecutionParameters(query_context_.parameters);
  } else if (option == SQL_UNBIND) {
    GetDescriptor(SQL_ATTR_APP_ROW_DESC)->SetDescCount(0);
  }
  return SQL_SUCCESS;
}

// Makes an explicitly allocated descriptor the ARD or APD, or returns to the implicit one when the
// handle is null or that implicit descriptor itself. An attribute other than SQL_ATTR_APP_ROW_DESC
// is treated as the APD, so callers must pass one of the two. The link is a weak_ptr: the
// statement does not keep the descriptor alive.
SQLRETURN Statement::SetDescriptor(SQLINTEGER attribute, void* handle) {
  const bool row = attribute == SQL_ATTR_APP_ROW_DESC;
  std::weak_ptr<Descriptor>& explicit_descriptor = row ? explicit_ard_ : explicit_apd_;
  const std::shared_ptr<Descriptor>& own = row ? ard_ : apd_;
  if (handle == nullptr || handle == own->GetHandle()) {
    explicit_descriptor.reset();
    return SQL_SUCCESS;
  }
  // The matching role has already returned above, so a hit means another of this statement's
  // implicit descriptors, for example its IRD offered as the ARD.
  for (const std::shared_ptr<Descriptor>* other : {&ard_, &apd_, &ird_, &ipd_}) {
    if ((*other)->GetHandle() == handle) {
      OMBREL_THROW(INVALID_AUTO_DESCRIPTOR_USE_MESSAGE_, INVALID_AUTO_DESCRIPTOR_USE_CODE_, SQL_ERROR);
    }
  }
  // The descriptor is pinned like a call on it, so it cannot go away while
  // it is adopted.
  Driver& driver = Driver::instance();
  // Declared before the pin, so the pin is released first and the object it refers to outlives it.
  // A scope that cannot be entered is treated like an unknown handle.
  std::shared_ptr<HandleCalls> calls = driver.CallsOf(handle);
  HandleCallScope pin(calls.get());
  Descriptor* descriptor = pin.entered() ? driver.FindDescriptor(handle) : nullptr;
  if (descriptor == nullptr) {
    OMBREL_THROW(INVALID_ATTRIBUTE_VALUE_MESSAGE_, INVALID_ATTRIBUTE_VALUE_CODE_, SQL_ERROR);
  }
  // Another statement's implicit descriptor keeps its role with that statement.
  if (descriptor->GetHeader().GetAttribute<short>(SQL_DESC_ALLOC_TYPE) == SQL_DESC_ALLOC_AUTO) {
    OMBREL_THROW(INVALID_AUTO_DESCRIPTOR_USE_MESSAGE_, INVALID_AUTO_DESCRIPTOR_USE_CODE_, SQL_ERROR);
  }
  explicit_descriptor = descriptor->shared_from_this();
  if (row) {
    descriptor->SetAsArdDescriptor();
  } else {
    descriptor->SetAsApdDescriptor();
  }
  return SQL_SUCCESS;
}

// ---- Execution parameters ----

std::uint64_t Statement::GetExecParamSize() const {
  if (execution_parameters_.size() != parameter_contexts_.size()) {
    OMBREL_THROW("Incorrect parameters size.", GENERAL_ERROR_CODE_, SQL_ERROR);
  }
  return execution_parameters_.size();
}

// Confirms that the APD and the value vectors reach as far as the marker count, then returns the
// bind offset in bytes, or 0 if none is set. The offset is read through its pointer on each call,
// so the application can change it between executions without rebinding. That address comes from
// the application and need not be aligned, hence LoadUnaligned.
std::int64_t Statement::CheckParameterDescriptors() {
  Descriptor* apd = GetDescriptor(SQL_ATTR_APP_PARAM_DESC);
  const std::uint64_t n = query_context_.parameters;
  // The sign is tested first: a count of -1 cast to uint64_t would be huge and pass the
  // comparison.
  if (apd->GetDescCount() < 0 || static_cast<std::uint64_t>(apd->GetDescCount()) < n) {
    OMBREL_THROW(MISSING_DESCRIPTOR_RECORD_MESSAGE_, DESCRIPTOR_CODE_, SQL_ERROR);
  }
  if (GetExecParamSize() < n) OMBREL_THROW(INDEX_OUT_OF_RANGE_MESSAGE_, GENERAL_ERROR_CODE_, SQL_ERROR);
  void* offset = apd->GetHeader().GetAttribute<void*>(SQL_DESC_BIND_OFFSET_PTR);
  return offset == nullptr ? 0 : LoadUnaligned<SQLLEN>(offset);
}

// Finds the first data-at-execution parameter whose value has not arrived, as a 0-based index with
// its bound pointer, or -1 and null if none is left. Each call scans from parameter 1; progress
// lives only in data_received. If parameters 2 and 4 are sent later, successive calls return 1, 3
// and -1. Records passed on the way are checked for binding and type too.
std::pair<std::int32_t, void*> Statement::FindNextApplicationIndex() {
  const std::int64_t offset = CheckParameterDescriptors();
  Descriptor* apd = GetDescriptor(SQL_ATTR_APP_PARAM_DESC);
  for (std::uint64_t j = 1; j <= query_context_.parameters; ++j) {
    DescriptorRecord& apd_record = apd->GetDescriptorRecord(j);
    DescriptorRecord& ipd_record = ipd_->GetDescriptorRecord(j);
    if (!apd_record.IsBound() || !ipd_record.IsBound()) {
      OMBREL_THROW(COUNT_FIELD_INCORRECT_MESSAGE_, DESCRIPTOR_CODE_, SQL_ERROR);
    }
    if (HasUnresolvedDatetimeType(apd_record) || HasUnresolvedDatetimeType(ipd_record)) {
      OMBREL_THROW(DATA_TYPE_VIOLATION_MESSAGE_, DATA_TYPE_VIOLATION_CODE_, SQL_ERROR);
    }
    const ConversionContext context = BuildConversionContextForParameter(apd_record, ipd_record, offset);
    if (context.length_indicator != nullptr && IsDataAtExecution(LoadUnaligned<SQLLEN>(context.length_indicator)) &&
        !execution_parameters_[j - 1].data_received) {
      return {static_cast<std::int32_t>(j - 1), apd_record.GetAttribute<void*>(SQL_DESC_DATA_PTR)};
    }
  }
  return {-1, nullptr};
}

void Statement::BuildConversionContextForParameters() {
  const std::int64_t offset = CheckParameterDescriptors();
  Descriptor* apd = GetDescriptor(SQL_ATTR_APP_PARAM_DESC);
  for (std::uint64_t i = 0; i < query_context_.parameters; ++i) {
    DescriptorRecord& apd_record = apd->GetDescriptorRecord(i + 1);
    DescriptorRecord& ipd_record = ipd_->GetDescriptorRecord(i + 1);
    if (!apd_record.IsBound() || !ipd_record.IsBound()) {
      OMBREL_THROW(COUNT_FIELD_INCORRECT_MESSAGE_, DESCRIPTOR_CODE_, SQL_ERROR);
    }
    ConversionContext context = BuildConversionContextForParameter(apd_record, ipd_record, offset);
    // Its value and context are the ones SQLPutData built.
    if (context.length_indicator != nullptr && IsDataAtExecution(LoadUnaligned<SQLLEN>(context.length_indicator))) {
      FinishWidePieces(execution_parameters_[i]);
      continue;
    }
    parameter_contexts_[i] = context;
    // A null data pointer is legal only when the indicator says null or default; with an indicator
    // of 0, or none, it ends in HY009. The data-at-execution branch has to come before this test,
    // because there the bound pointer is just a token and may be null.
    if (context.data == nullptr && (context.length_indicator == nullptr ||
                                    (LoadUnaligned<SQLLEN>(context.length_indicator) != SQL_NULL_DATA &&
                                     LoadUnaligned<SQLLEN>(context.length_indicator) != SQL_DEFAULT_PARAM))) {
      OMBREL_THROW(INVALID_USE_OF_NULL_PTR_MESSSAGE_, INVALID_USE_OF_NULL_PTR_CODE_, SQL_ERROR);
    }
    BuildExecutionParameterData(execution_parameters_[i], parameter_contexts_[i]);
  }
}

// has_value starts false and stays so for SQL_NULL_DATA, which takes no branch. SQL_DEFAULT_PARAM
// sets it without assigning data. Without an indicator the value is taken as present and
// converted.
void Statement::BuildExecutionParameterData(ExecutionParameter& parameter, ConversionContext& context) {
  BuildDataColumn(parameter.column, context.sql_type, true);
  parameter.column.has_value = false;
  const SQLLEN* indicator = context.length_indicator;
  if (context.put_data && indicator != nullptr && LoadUnaligned<SQLLEN>(indicator) == 0 &&
      IsCharacterOrBinary(context.sql_type)) {
    parameter.column.has_value = true;
    return;
  }
  if (indicator == nullptr) {
    AssignSqlDataToColumn(parameter, context);
  } else if (LoadUnaligned<SQLLEN>(indicator) == SQL_DEFAULT_PARAM) {
    parameter.column.has_value = true;
  } else if (LoadUnaligned<SQLLEN>(indicator) != SQL_NULL_DATA) {
    AssignSqlDataToColumn(parameter, context);
  }
}

std::vector<ParameterConversionWarning> Statement::BuildExecutionParameters(QueryContext& context) {
  OMBREL_LOG_DEBUG("Building execution parameters");
  if (context.parameters == 0) return {};
  BuildConversionContextForParameters();
  ExecutionParameterLiterals built = ContructExecutionParameters(execution_parameters_, parameter_contexts_,
                                                                 settings_.GetEngineProfile().dialect->literals());
  if (context.parameter_order.empty()) {
    context.execution_parameters = std::move(built.literals);
  } else {
    // The rewritten text may take the application's markers in another order.
    std::vector<std::string> ordered;
    ordered.reserve(context.parameter_order.size());
    // Indexes are 0-based positions in the application's order: literals 5 and 'a' with order 1, 0
    // come out as 'a', 5. They are copied, not moved, so an index may occur twice; at() throws on
    // one past the end.
    for (const std::uint64_t index : context.parameter_order) ordered.push_back(built.literals.at(index));
    context.execution_parameters = std::move(ordered);
  }
  return built.warnings;
}

// Drops the values received through SQLPutData and closes the cycle, so that SQLParamData and
// SQLPutData are refused again. Values read from bound buffers have data_received false and are
// kept. A context is cleared with its parameter because its length_indicator points at that
// parameter's length. Two callers run this inside a catch block before rethrowing, so it must not
// throw itself.
void Statement::EndDataAtExecutionCycle() noexcept {
  for (std::size_t i = 0; i < execution_parameters_.size(); ++i) {
    if (!execution_parameters_[i].data_received) continue;
    execution_parameters_[i] = ExecutionParameter{};
    if (i < parameter_contexts_.size()) parameter_contexts_[i] = ConversionContext{};
  }
  current_data_at_execution_parameter_ = -1;
  awaiting_parameter_data_ = false;
}

// ---- Data at execution ----

SQLRETURN Statement::GetExecutionParamData(SQLPOINTER* token) {
  OMBREL_LOG_DEBUG("retrieving Execution Paramter data");
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  // Only an execution that asked for data continues here.
  if (query_context_.parameters == 0 || !awaiting_parameter_data_) {
    OMBREL_THROW(FUNCTION_SEQUENCE_ERROR_MESSAGE_, SequenceErrorState(), SQL_ERROR);
  }
  std::pair<std::int32_t, void*> next;
  try {
    next = FindNextApplicationIndex();
  } catch (...) {
    EndDataAtExecutionCycle();
    throw;
  }
  const auto [index, data] = next;
  // The same index again means SQLParamData was called twice with no SQLPutData in between. This
  // throw lies outside the try block, so the cycle stays open and the application can still send
  // the value.
  if (index == current_data_at_execution_parameter_) {
    OMBREL_THROW(FUNCTION_SEQUENCE_ERROR_MESSAGE_, SequenceErrorState(), SQL_ERROR);
  }
  current_data_at_execution_parameter_ = index;
  if (index == -1) return SubmitQueryForExecution();
  if (token != nullptr) *token = data;
  return SQL_NEED_DATA;
}

SQLRETURN Statement::PutExecutionParamData(SQLPOINTER data, SQLLEN length) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  OMBREL_LOG_TRACE("query_context_.parameters", query_context_.parameters, "Next parameter",
                   current_data_at_execution_parameter_);
  // An index of -1 means no parameter is currently named by SQLParamData. The test also keeps -1
  // from being cast to a huge index below.
  if (query_context_.parameters == 0 || current_data_at_execution_parameter_ == -1) {
    OMBREL_THROW(FUNCTION_SEQUENCE_ERROR_MESSAGE_, SequenceErrorState(), SQL_ERROR);
  }
  const auto index = static_cast<std::size_t>(current_data_at_execution_parameter_);
  if (index >= execution_parameters_.size() || index >= parameter_contexts_.size()) {
    OMBREL_THROW("Invalid index detected.", GENERAL_ERROR_CODE_, SQL_ERROR);
  }
  // A refused piece ends the cycle, as the driver managers take it: the next
  // execution asks for every value again instead of sending what arrived.
  try {
    return PutExecutionParamPiece(index, data, length);
  } catch (...) {
    EndDataAtExecutionCycle();
    throw;
  }
}

// The first piece builds the parameter from its descriptors, later pieces append to it;
// data_received tells the two cases apart.
SQLRETURN Statement::PutExecutionParamPiece(std::size_t index, SQLPOINTER data, SQLLEN length) {
  ExecutionParameter& parameter = execution_parameters_[index];
  if (parameter.data_received) {
    ConversionContext& context = parameter_contexts_[index];
    // Other types must arrive whole: a second call for an SQL_C_SLONG value gives HY019.
    if (!IsCharacterOrBinary(context.sql_type)) {
      OMBREL_THROW(INVALID_SEND_LONG_DATA_MESSAGE_, INVALID_SEND_LONG_DATA_CODE_, SQL_ERROR);
    }
    // Null and default have no bytes to extend, so neither may follow or precede another piece. An
    // empty piece after a null is refused as well, since length 0 is only looked at further down.
    if (length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM || parameter.length == SQL_NULL_DATA ||
        parameter.length == SQL_DEFAULT_PARAM) {
      OMBREL_THROW(NULL_VALUE_CONCAT_MESSAGE_, NULL_VALUE_CONCAT_CODE_, SQL_ERROR);
    }
    ValidateDataAndIndexPointerForDataAtExec(data, length, context.sql_type);
    if (length == 0) return SQL_SUCCESS;
    // Appended first: a refused piece leaves the value and length as they were.
    SQLLEN piece_length = length;
    ConversionContext piece = context;
    piece.length_indicator = &piece_length;
    piece.data = data;
    AssignSqlDataToColumn(parameter, piece);
    // Holds the length of the latest piece, not the total: pieces of 4 and 3 bytes leave 3. The
    // context must point here and not at piece_length, which ends with this block.
    parameter.length = length;
    context.data = data;
    context.length_indicator = &parameter.length;
    return SQL_SUCCESS;
  }

  Descriptor* apd = GetDescriptor(SQL_ATTR_APP_PARAM_DESC);
  DescriptorRecord& apd_record = apd->GetDescriptorRecord(index + 1);
  DescriptorRecord& ipd_record = ipd_->GetDescriptorRecord(index + 1);
  // Offset 0 is enough, because the data pointer and the indicator taken from the descriptor are
  // both replaced by those of this call.
  ConversionContext context = BuildConversionContextForParameter(apd_record, ipd_record, 0);
  ValidateDataAndIndexPointerForDataAtExec(data, length, context.sql_type);
  context.data = data;
  context.put_data = true;
  // Filled as a local first, so a conversion that throws leaves the stored parameter as it was.
  ExecutionParameter filled;
  filled.length = length;
  context.length_indicator = &filled.length;
  BuildDataColumn(filled.column, context.sql_type, true);
  if (length == 0 && IsCharacterOrBinary(context.sql_type)) {
    filled.column.has_value = true;
  } else if (length == SQL_DEFAULT_PARAM) {
    filled.column.has_value = true;
  } else if (length != SQL_NULL_DATA) {
    AssignSqlDataToColumn(filled, context);
  }
  parameter.column = std::move(filled.column);
  parameter.wide_carry = std::move(filled.wide_carry);
  parameter.length = length;
  parameter.data = apd_record.GetAttribute<void*>(SQL_DESC_DATA_PTR);
  parameter.data_at_execution = true;
  parameter.data_received = true;
  // Until here the context pointed at filled.length, which ends with this function. It now refers
  // to an element of execution_parameters_, so that vector must not be resized while the context
  // is in use.
  context.length_indicator = &parameter.length;
  parameter_contexts_[index] = context;
  return SQL_SUCCESS;
}
