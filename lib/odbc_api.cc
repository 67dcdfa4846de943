#include "odbc_api.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <variant>

#include "descriptor_api.h"
#include "driver.h"
#include "odbc_handles/connection_handle.h"
#include "odbc_handles/environment_handle.h"
#include "odbc_handles/statement_handle.h"
#include "text_encoding.h"
#include "user_buffer.h"
#include "wide_unit.h"

namespace api {

namespace {

const char* AllocatedLine(SQLSMALLINT handle_type) {
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      return "Environment handle allocated successfully";
    case SQL_HANDLE_DBC:
      return "Connection handle allocated successfully";
    case SQL_HANDLE_STMT:
      return "Statement handle allocated successfully";
    default:
      return "Descriptor handle allocated successfully";
  }
}

const char* DeallocatedLine(SQLSMALLINT handle_type) {
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      return "Environment handle deallocated successfully";
    case SQL_HANDLE_DBC:
      return "Connection handle deallocated successfully";
    case SQL_HANDLE_STMT:
      return "Statement handle deallocated successfully";
    default:
      return "Descriptor handle deallocated successfully";
  }
}

// The frame of the one call that has no handle to look up and none to hold a
// record (creating an environment): a failure is only logged, as the handle
// frame logs it.
template <typename Op>
SQLRETURN call(Op&& op) noexcept {
  try {
    return op();
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR(std::string("Exception: ") + e.what());
  } catch (...) {
    OMBREL_LOG_ERROR("Unknown exception.");
  }
  return SQL_ERROR;
}

// Runs a creation on a connection or environment and writes the new handle, or
// a null handle after a failure recorded on the input handle.
template <typename Owner, typename Create>
SQLRETURN AllocateChild(SQLSMALLINT owner_kind, SQLHANDLE owner, SQLHANDLE* output_handle, const char* owner_label,
                        const char* failure_line, Create&& create) {
  auto op = [&](Owner& parent) -> SQLRETURN {
    OMBREL_LOG_TRACE(owner_label, parent.GetHandle());
    *output_handle = create(parent);
    return SQL_SUCCESS;
  };
  SQLRETURN rc = Driver::instance().call(op, owner_kind, owner, true);
  if (rc == SQL_ERROR) {
    OMBREL_LOG_ERROR(failure_line);
    *output_handle = SQL_NULL_HANDLE;
  }
  return rc;
}

}  // namespace

SQLRETURN DriverAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input_handle, SQLHANDLE* output_handle) {
  OMBREL_LOG_TRACE("handle_type:", handle_type, "input_handle:", input_handle);
  if (output_handle == nullptr) {
    OMBREL_LOG_ERROR("Invalid use of null pointer.");
    return SQL_ERROR;
  }
  SQLRETURN rc;
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      rc = DriverAllocEnv(output_handle) == SQL_SUCCESS ? SQL_SUCCESS : SQL_ERROR;
      break;
    case SQL_HANDLE_DBC:
      rc = DriverAllocCon(input_handle, output_handle);
      break;
    case SQL_HANDLE_STMT:
      rc = DriverAllocStmt(input_handle, output_handle);
      break;
    case SQL_HANDLE_DESC:
      rc = DriverAllocDesc(input_handle, output_handle);
      break;
    default:
      OMBREL_LOG_ERROR("Invalid attribute/option identifier:", handle_type);
      return SQL_ERROR;
  }
  if (rc == SQL_SUCCESS) OMBREL_LOG_INFO(AllocatedLine(handle_type));
  return rc;
}

SQLRETURN DriverAllocEnv(SQLHANDLE* output_handle) {
  const SQLRETURN rc = call([output_handle]() -> SQLRETURN {
    OMBREL_LOG_TRACE();
    *output_handle = Driver::instance().allocateEnvironment()->GetHandle();
    return SQL_SUCCESS;
  });
  if (rc == SQL_SUCCESS) return rc;
  OMBREL_LOG_ERROR("Failed to allocate environment.");
  *output_handle = SQL_NULL_HANDLE;
  return SQL_ERROR;
}

SQLRETURN DriverAllocCon(SQLHANDLE environment, SQLHANDLE* output_handle) {
  return AllocateChild<Environment>(SQL_HANDLE_ENV, environment, output_handle, "Environment handle:",
                                    "Failed to allocate connection.",
                                    [](Environment& env) -> SQLHANDLE { return env.allocateConnection()->GetHandle(); });
}

SQLRETURN DriverAllocStmt(SQLHANDLE connection, SQLHANDLE* output_handle) {
  // A handle value is the address of its object.
  return AllocateChild<Connection>(SQL_HANDLE_DBC, connection, output_handle, "Connection handle:",
                                   "Failed to allocate statement.", [](Connection& dbc) -> SQLHANDLE {
                                     return static_cast<SQLHANDLE>(dbc.allocateStatement());
                                   });
}

SQLRETURN DriverAllocDesc(SQLHANDLE connection, SQLHANDLE* output_handle) {
  return AllocateChild<Connection>(SQL_HANDLE_DBC, connection, output_handle, "Connection handle:",
                                   "Failed to allocate descriptor.", [](Connection& dbc) -> SQLHANDLE {
                                     return static_cast<SQLHANDLE>(dbc.allocateDesciptor().get());
                                   });
}

template <typename T>
SQLRETURN DriverFreeHandles(SQLHANDLE handle, SQLSMALLINT handle_type) {
  // The object is gone when DeallocateSelf returns; nothing touches it after.
  // Calls that other threads have in progress on the handle are let finish
  // first (a statement is asked to cancel what it runs), and calls arriving
  // meanwhile find the handle invalid: the object is never destroyed under a
  // call.
  auto op = [handle](OdbcHandle& object) -> SQLRETURN {
    std::shared_ptr<HandleCalls> calls = Driver::instance().CallsOf(handle);
    // Another thread's release got there first: to this call it is gone.
    if (!calls || !calls->BeginRelease()) return SQL_INVALID_HANDLE;
    if constexpr (std::is_same_v<T, Statement>) {
      // A statement with a call in progress on another thread (its execution, a fetch) is not freed
      // under it, as a disconnect refuses while a statement runs: HY010 for the free, and the running
      // call goes on untouched. The record joins the statement's area without clearing it, since the
      // running call's records are there.
      if (calls->Active() > 1) {
        calls->CancelRelease();
        auto* statement = dynamic_cast<Statement*>(&object);
        object.InsertDiagnosticRecord(statement != nullptr ? statement->SequenceErrorState() : "HY010",
                                      FUNCTION_SEQUENCE_ERROR_MESSAGE_, 0);
        return SQL_ERROR;
      }
    }
    object.OnReleaseRequested();
    calls->AwaitAtMost(1);  // this call's own
    object.DeallocateSelf();
    return SQL_SUCCESS;
  };
  SQLRETURN rc = Driver::instance().call(op, handle_type, handle, false);
  if (rc == SQL_SUCCESS) OMBREL_LOG_INFO(DeallocatedLine(handle_type));
  return rc;
}

template SQLRETURN DriverFreeHandles<Environment>(SQLHANDLE, SQLSMALLINT);
template SQLRETURN DriverFreeHandles<Connection>(SQLHANDLE, SQLSMALLINT);
template SQLRETURN DriverFreeHandles<Statement>(SQLHANDLE, SQLSMALLINT);
template SQLRETURN DriverFreeHandles<Descriptor>(SQLHANDLE, SQLSMALLINT);

SQLRETURN DriverFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  OMBREL_LOG_TRACE("handle_type:", handle_type, "input_handle:", handle);
  if (handle == nullptr) {
    OMBREL_LOG_ERROR("Invalid use of null pointer.");
    return SQL_ERROR;
  }
  switch (handle_type) {
    case SQL_HANDLE_ENV:
      return DriverFreeHandles<Environment>(handle, handle_type);
    case SQL_HANDLE_DBC:
      return DriverFreeHandles<Connection>(handle, handle_type);
    case SQL_HANDLE_STMT:
      return DriverFreeHandles<Statement>(handle, handle_type);
    case SQL_HANDLE_DESC:
      return DriverFreeDescriptor(handle);
    default:
      OMBREL_LOG_ERROR("Invalid attribute/option identifier:", handle_type);
      return SQL_ERROR;
  }
}

SQLRETURN DriverCancelConnection(SQLHANDLE connection) {
  auto op = [](Connection&) -> SQLRETURN { return SQL_SUCCESS; };
  return Driver::instance().call(op, SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverGetEnvAttr(SQLHANDLE environment, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                           SQLINTEGER* string_length) {
  auto op = [&](Environment& env) -> SQLRETURN {
    return env.GetEnvAttributes(attribute, value, buffer_length, string_length);
  };
  return Driver::instance().call(op, SQL_HANDLE_ENV, environment, true);
}

SQLRETURN DriverSetEnvAttr(SQLHANDLE environment, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length) {
  auto op = [&](Environment& env) -> SQLRETURN { return env.SetEnvAttributes(attribute, value, string_length); };
  return Driver::instance().call(op, SQL_HANDLE_ENV, environment, true);
}

SQLRETURN DriverGetFunctions(SQLHANDLE connection, SQLUSMALLINT function_id, SQLUSMALLINT* supported) {
  OMBREL_LOG_TRACE("handle", connection, "function_id", function_id);
  auto op = [&](Connection&) -> SQLRETURN {
    const ombrel::ExportedFunctions& functions = ombrel::ExportedFunctions::Get();
    if (function_id == SQL_API_ALL_FUNCTIONS) {
      if (supported != nullptr) functions.FillOdbc2Table(supported);
    } else if (function_id == SQL_API_ODBC3_ALL_FUNCTIONS) {
      if (supported != nullptr) functions.FillOdbc3Bitmap(supported);
    } else {
      const bool present = functions.Has(function_id);
      if (!present) OMBREL_LOG_TRACE("Function id is not supported:", function_id);
      if (supported != nullptr) *supported = present ? SQL_TRUE : SQL_FALSE;
    }
    return SQL_SUCCESS;
  };
  return Driver::instance().call(op, SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverGetInfo(SQLHANDLE connection, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                        SQLSMALLINT* string_length, bool wide) {
  return DriverGetInfo(connection, info_type, value, buffer_length, string_length, wide,
                       [](Connection& dbc, GetGeneralInfoRequest& request) { return dbc.RetrieveInformation(request); });
}

SQLRETURN DriverGetInfo(SQLHANDLE connection, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                        SQLSMALLINT* string_length, bool wide, const InformationSource& retrieve) {
  auto op = [&](Connection& dbc) -> SQLRETURN {
    GetGeneralInfoRequest request;
    request.info_type = info_type;
    const SQLRETURN rc = retrieve(dbc, request);
    if (rc != SQL_SUCCESS) return rc;
    // A truncated text arrives as the 01004 exception; any other outcome of
    // the writer is SQL_SUCCESS.
    UserBufferVisitor<short, short> writer{value, buffer_length, string_length, FillScheme::Bytes, wide, false};
    std::visit(writer, request.value);
    return rc;
  };
  return Driver::instance().call(op, SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record_number,
                             SQLSMALLINT diag_identifier, SQLPOINTER diag_info, SQLSMALLINT buffer_length,
                             SQLSMALLINT* string_length, bool wide) {
  auto op = [&](OdbcHandle& object) -> SQLRETURN {
    GetDiagFieldRequest request;
    request.record_number = record_number;
    request.diag_identifier = diag_identifier;
    request.handle_type = handle_type;
    // Written to the application's buffer straight from the record, under the
    // area's lock: reading a diagnostic needs no memory, which may be what ran out.
    UserBufferVisitor<short, short> writer{diag_info, buffer_length, string_length, FillScheme::Bytes, wide, false};
    return object.ReadDiagnosticInfo(request, [&](const auto& value) { std::visit(writer, value); });
  };
  return Driver::instance().call(op, handle_type, handle, false);
}

template <typename CharT>
SQLRETURN DriverGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record_number, CharT* sql_state,
                           SQLINTEGER* native_error, CharT* message, SQLSMALLINT buffer_length,
                           SQLSMALLINT* text_length) {
  constexpr bool kWide = !std::is_same_v<CharT, unsigned char>;
  auto op = [&](OdbcHandle& object) -> SQLRETURN {
    if (buffer_length < 0) {
      // Still SQL_NO_DATA past the last record and SQL_ERROR below the first.
      const SQLRETURN found = object.VisitRecord(record_number, [](const StatusRecordView&) {});
      return found == SQL_SUCCESS ? SQL_ERROR : found;
    }
    // Copied into the application's buffers straight from the record, under the
    // area's lock: reading a record needs no memory, which may be what ran out.
    TextCopyResult text{0, false};
    const SQLRETURN found = object.VisitRecord(record_number, [&](const StatusRecordView& record) {
      if (native_error != nullptr) *native_error = record.native_error;
      const std::string_view state = record.sql_state.substr(0, 5);
      if constexpr (kWide) {
        CopyWideText(state, sql_state, 6, FillScheme::Characters);
        text = CopyWideText(record.message_text, message, buffer_length, FillScheme::Characters);
      } else {
        if (sql_state != nullptr) {
          std::memcpy(sql_state, state.data(), state.size());
          sql_state[state.size()] = '\0';
        }
        text = CopyNarrowText(record.message_text, message, buffer_length);
      }
    });
    if (found != SQL_SUCCESS) return found;
    if (text_length != nullptr) *text_length = static_cast<SQLSMALLINT>(text.length);
    return message != nullptr && text.truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  };
  return Driver::instance().call(op, handle_type, handle, false);
}

template SQLRETURN DriverGetDiagRec<unsigned char>(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, unsigned char*, SQLINTEGER*,
                                                   unsigned char*, SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN DriverGetDiagRec<char16_t>(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, char16_t*, SQLINTEGER*, char16_t*,
                                              SQLSMALLINT, SQLSMALLINT*);
template SQLRETURN DriverGetDiagRec<char32_t>(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, char32_t*, SQLINTEGER*, char32_t*,
                                              SQLSMALLINT, SQLSMALLINT*);

}  // namespace api

namespace ombrel {

namespace {

struct FunctionName {
  SQLUSMALLINT id;
  const char* name;
};

// Every ODBC function id with the name of its ANSI entry point.
constexpr FunctionName kFunctionNames[] = {
    {1, "SQLAllocConnect"},      {2, "SQLAllocEnv"},          {3, "SQLAllocStmt"},
    {4, "SQLBindCol"},           {5, "SQLCancel"},            {6, "SQLColAttribute"},
    {7, "SQLConnect"},           {8, "SQLDescribeCol"},       {9, "SQLDisconnect"},
    {10, "SQLError"},            {11, "SQLExecDirect"},       {12, "SQLExecute"},
    {13, "SQLFetch"},            {14, "SQLFreeConnect"},      {15, "SQLFreeEnv"},
    {16, "SQLFreeStmt"},         {17, "SQLGetCursorName"},    {18, "SQLNumResultCols"},
    {19, "SQLPrepare"},          {20, "SQLRowCount"},         {21, "SQLSetCursorName"},
    {22, "SQLSetParam"},         {23, "SQLTransact"},         {24, "SQLBulkOperations"},
    {40, "SQLColumns"},          {41, "SQLDriverConnect"},    {42, "SQLGetConnectOption"},
    {43, "SQLGetData"},          {44, "SQLGetFunctions"},     {45, "SQLGetInfo"},
    {46, "SQLGetStmtOption"},    {47, "SQLGetTypeInfo"},      {48, "SQLParamData"},
    {49, "SQLPutData"},          {50, "SQLSetConnectOption"}, {51, "SQLSetStmtOption"},
    {52, "SQLSpecialColumns"},   {53, "SQLStatistics"},       {54, "SQLTables"},
    {55, "SQLBrowseConnect"},    {56, "SQLColumnPrivileges"}, {57, "SQLDataSources"},
    {59, "SQLExtendedFetch"},    {60, "SQLForeignKeys"},
    {61, "SQLMoreResults"},      {62, "SQLNativeSql"},        {63, "SQLNumParams"},
    {64, "SQLParamOptions"},     {65, "SQLPrimaryKeys"},      {66, "SQLProcedureColumns"},
    {67, "SQLProcedures"},       {69, "SQLSetScrollOptions"}, {70, "SQLTablePrivileges"},
    {71, "SQLDrivers"},          {72, "SQLBindParameter"},    {73, "SQLAllocHandleStd"},
    {1001, "SQLAllocHandle"},    {1002, "SQLBindParam"},      {1003, "SQLCloseCursor"},
    {1004, "SQLCopyDesc"},       {1005, "SQLEndTran"},        {1006, "SQLFreeHandle"},
    {1007, "SQLGetConnectAttr"}, {1008, "SQLGetDescField"},   {1009, "SQLGetDescRec"},
    {1010, "SQLGetDiagField"},   {1011, "SQLGetDiagRec"},     {1012, "SQLGetEnvAttr"},
    {1014, "SQLGetStmtAttr"},    {1016, "SQLSetConnectAttr"}, {1017, "SQLSetDescField"},
    {1018, "SQLSetDescRec"},     {1019, "SQLSetEnvAttr"},     {1020, "SQLSetStmtAttr"},
    {1021, "SQLFetchScroll"},    {1022, "SQLCancelHandle"},
    // SQLDescribeParam (58) and SQLSetPos (68) are exported only to refuse, so
    // they are never listed: an application told they work relies on them.
};

// The dynamic symbols of the shared object that holds this code. Outside a
// shared library (a test executable) nothing is exported and nothing is found.
bool LookupOwnExport(const char* name) {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&LookupOwnExport), &self) == 0 || self.dli_fname == nullptr) return false;
  void* library = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return false;
  void* symbol = dlsym(library, name);
  bool ours = false;
  if (symbol != nullptr) {
    Dl_info found{};
    ours = dladdr(symbol, &found) != 0 && found.dli_fbase == self.dli_fbase;
  }
  dlclose(library);
  return ours;
}

}  // namespace

ExportedFunctions::ExportedFunctions(const SymbolLookup& lookup) {
  for (const FunctionName& function : kFunctionNames) {
    if (lookup(function.name)) present_.set(function.id);
  }
}

const ExportedFunctions& ExportedFunctions::Get() {
  static const ExportedFunctions functions(&LookupOwnExport);
  return functions;
}

void ExportedFunctions::FillOdbc2Table(SQLUSMALLINT* table) const noexcept {
  for (SQLUSMALLINT id = 0; id < 100; ++id) table[id] = Has(id) ? SQL_TRUE : SQL_FALSE;
}

void ExportedFunctions::FillOdbc3Bitmap(SQLUSMALLINT* bitmap) const noexcept {
  for (std::size_t word = 0; word < kBitmapWords; ++word) {
    SQLUSMALLINT bits = 0;
    for (std::size_t bit = 0; bit < 16; ++bit) {
      if (present_.test(word * 16 + bit)) bits = static_cast<SQLUSMALLINT>(bits | (1u << bit));
    }
    bitmap[word] = bits;
  }
}

}  // namespace ombrel
