// Exported narrow ODBC entry points. Each obtains the driver, may write one
// trace line, and forwards to its dispatch function.
#include <sql.h>
#include <sqlext.h>

#include "entry_points.h"
#include "connection_api.h"
#include "descriptor_api.h"
#include "odbc_api.h"
#include "statement_api.h"
#include "catalog_api.h"

extern "C" {

OMBREL_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                                               SQLHANDLE* OutputHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverAllocHandle(HandleType, InputHandle, OutputHandle);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* EnvironmentHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, reinterpret_cast<SQLHANDLE*>(EnvironmentHandle));
}

OMBREL_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC* ConnectionHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverAllocHandle(SQL_HANDLE_DBC, EnvironmentHandle, reinterpret_cast<SQLHANDLE*>(ConnectionHandle));
}

OMBREL_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT* StatementHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverAllocHandle(SQL_HANDLE_STMT, ConnectionHandle, reinterpret_cast<SQLHANDLE*>(StatementHandle));
}

OMBREL_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverFreeHandle(HandleType, Handle);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV EnvironmentHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverFreeHandle(SQL_HANDLE_ENV, EnvironmentHandle);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC ConnectionHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverFreeHandle(SQL_HANDLE_DBC, ConnectionHandle);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetEnvAttr(EnvironmentHandle, Attribute, Value, BufferLength, StringLength);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetEnvAttr(EnvironmentHandle, Attribute, Value, StringLength);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                                SQLUSMALLINT* Supported) {
  OMBREL_ENTER();
  return api::DriverGetFunctions(ConnectionHandle, FunctionId, Supported);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDiagField(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength,
                                 false);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                              SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDiagRec<unsigned char>(HandleType, Handle, RecNumber, Sqlstate, NativeError, MessageText,
                                              BufferLength, TextLength);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) {
  OMBREL_ENTER();
  // Queries run outside transactions: there is nothing to commit or roll back.
  OMBREL_LOG_TRACE("Not supported by Norvex Ombrel!");
  return SQL_SUCCESS;
}

OMBREL_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("Not implemented.");
  return SQL_ERROR;
}

}  // extern "C"

// Connection calls: connects, SQL translation, attributes and disconnect.

extern "C" {

OMBREL_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                                           SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                           SQLSMALLINT NameLength3) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverConnect<unsigned char>(ConnectionHandle, ServerName, NameLength1, UserName, NameLength2,
                                           Authentication, NameLength3);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                                 SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                                 SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                                 SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverDriverConnect<unsigned char>(ConnectionHandle, WindowHandle, InConnectionString, StringLength1,
                                                 OutConnectionString, BufferLength, StringLength2Ptr,
                                                 DriverCompletion);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC ConnectionHandle, SQLCHAR* InConnectionString,
                                                 SQLSMALLINT StringLength1, SQLCHAR* OutConnectionString,
                                                 SQLSMALLINT BufferLength, SQLSMALLINT* StringLength2Ptr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverBrowseConnect<unsigned char>(ConnectionHandle, InConnectionString, StringLength1,
                                                 OutConnectionString, BufferLength, StringLength2Ptr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                                             SQLCHAR* OutStatementText, SQLINTEGER BufferLength,
                                             SQLINTEGER* TextLength2Ptr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverNativeSql<unsigned char>(ConnectionHandle, InStatementText, TextLength1, OutStatementText,
                                             BufferLength, TextLength2Ptr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                  SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetConnectAttr(ConnectionHandle, Attribute, Value, BufferLength, StringLengthPtr, false);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                  SQLINTEGER StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetConnectAttr(ConnectionHandle, Attribute, Value, StringLength, false);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverDisconnect(ConnectionHandle);
}


OMBREL_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                                                SQLINTEGER* StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, StringLength,
                                 false);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                SQLINTEGER BufferLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, false);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                              SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                                              SQLSMALLINT* Scale, SQLSMALLINT* Nullable) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDescRec<unsigned char>(DescriptorHandle, RecNumber, Name, BufferLength, StringLength, Type,
                                              SubType, Length, Precision, Scale, Nullable);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                              SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision,
                                              SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN* StringLength,
                                              SQLLEN* Indicator) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetDescRec(DescriptorHandle, RecNumber, Type, SubType, Length, Precision, Scale, Data,
                               StringLength, Indicator);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverCopyDesc(SourceDescHandle, TargetDescHandle);
}

}  // extern "C"

// Statement text, attributes and cancellation.

extern "C" {

OMBREL_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverExecDirect<unsigned char>(StatementHandle, StatementText, TextLength);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverPrepare<unsigned char>(StatementHandle, StatementText, TextLength);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr,
                                               SQLSMALLINT* DataTypePtr, SQLULEN* ColumnSizePtr,
                                               SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverDescribeCol<unsigned char>(StatementHandle, ColumnNumber, ColumnName, BufferLength, NameLengthPtr,
                                               DataTypePtr, ColumnSizePtr, DecimalDigitsPtr, NullablePtr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                                 SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetCursorName<unsigned char>(StatementHandle, CursorName, BufferLength, NameLengthPtr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                                 SQLSMALLINT NameLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetCursorName<unsigned char>(StatementHandle, CursorName, NameLength);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetStmtAttr(StatementHandle, Attribute, Value, StringLength);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetStmtAttr(StatementHandle, Attribute, Value, BufferLength, StringLengthPtr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverCancel(StatementHandle);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLCancelHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverCancelHandle(HandleType, InputHandle);
}

}  // extern "C"

// Statement operations: binding, execution, fetching and counts.

extern "C" {

OMBREL_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                           SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverBindColumn(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                                 SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                                                 SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                                 SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValuePtr,
                                                 SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverBindParameter(StatementHandle, ParameterNumber, InputOutputType, ValueType, ParameterType,
                                  ColumnSize, DecimalDigits, ParameterValuePtr, BufferLength, StrLen_or_IndPtr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverCloseCursor(StatementHandle);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  switch (Option) {
    case SQL_CLOSE:
      return api::DriverCloseCursor(StatementHandle);
    case SQL_DROP:
      return api::DriverFreeHandle(SQL_HANDLE_STMT, StatementHandle);
    case SQL_UNBIND:
    case SQL_RESET_PARAMS:
      return api::DriverUnbindParams(StatementHandle, Option);
    default:
      OMBREL_LOG_TRACE("Option is not supported:", Option);
      return SQL_ERROR;
  }
}

OMBREL_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverExecute(StatementHandle);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  OMBREL_ENTER();
  return api::DriverFetch(StatementHandle);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                               SQLLEN FetchOffset) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverFetchScroll(StatementHandle, FetchOrientation, FetchOffset);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchOrientation,
                                                 SQLLEN FetchOffset, SQLULEN* RowCountPtr,
                                                 SQLUSMALLINT* RowStatusArray) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverExtendedFetch(StatementHandle, FetchOrientation, FetchOffset, RowCountPtr, RowStatusArray);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT Col_or_Param_Num,
                                           SQLSMALLINT TargetType, SQLPOINTER TargetValuePtr, SQLLEN BufferLength,
                                           SQLLEN* StrLen_or_IndPtr) {
  OMBREL_ENTER();
  return api::DriverGetData(StatementHandle, Col_or_Param_Num, TargetType, TargetValuePtr, BufferLength,
                            StrLen_or_IndPtr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER DataPtr, SQLLEN StrLen_or_Ind) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverPutParamData(StatementHandle, DataPtr, StrLen_or_Ind);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* ValuePtrPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetParamData(StatementHandle, ValuePtrPtr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCountPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverNumResultCols(StatementHandle, ColumnCountPtr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCountPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverNumParams(StatementHandle, ParameterCountPtr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber, SQLSMALLINT*,
                                                 SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverDescribeParam(StatementHandle, ParameterNumber);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCountPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetRowCount(StatementHandle, RowCountPtr);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetTypeInfo(StatementHandle, DataType);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                                SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                                SQLLEN* NumericAttributePtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverColAttribute(StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength,
                                 StringLengthPtr, NumericAttributePtr, false);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetMoreResults(StatementHandle);
}

}  // extern "C"

// Catalog calls.

extern "C" {

OMBREL_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                          SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                          SQLSMALLINT NameLength3, SQLCHAR* TableType, SQLSMALLINT NameLength4) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetTables<unsigned char>(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                                             TableName, NameLength3, TableType, NameLength4);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                           SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                           SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetColumns<unsigned char>(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                                              TableName, NameLength3, ColumnName, NameLength4);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                              SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                              SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetStatistics<unsigned char>(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                                                 TableName, NameLength3, Unique, Reserved);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                               SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                               SQLSMALLINT NameLength3) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetPrimaryKeys<unsigned char>(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                                                  TableName, NameLength3);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName,
                                               SQLSMALLINT NameLength1, SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2,
                                               SQLCHAR* PKTableName, SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName,
                                               SQLSMALLINT NameLength4, SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5,
                                               SQLCHAR* FKTableName, SQLSMALLINT NameLength6) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetForeignKeys<unsigned char>(StatementHandle, PKCatalogName, NameLength1, PKSchemaName,
                                                  NameLength2, PKTableName, NameLength3, FKCatalogName, NameLength4,
                                                  FKSchemaName, NameLength5, FKTableName, NameLength6);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                    SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                    SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                                    SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                                                    SQLSMALLINT NameLength4) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetColumnPrivileges<unsigned char>(StatementHandle, CatalogName, NameLength1, SchemaName,
                                                       NameLength2, TableName, NameLength3, ColumnName, NameLength4);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                   SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                   SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                                   SQLSMALLINT NameLength3) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetTablePrivileges<unsigned char>(StatementHandle, CatalogName, NameLength1, SchemaName,
                                                      NameLength2, TableName, NameLength3);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                              SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                              SQLSMALLINT NameLength3) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetProcedures<unsigned char>(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                                                 ProcName, NameLength3);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                    SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                    SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3,
                                                    SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetProcedureColumns<unsigned char>(StatementHandle, CatalogName, NameLength1, SchemaName,
                                                       NameLength2, ProcName, NameLength3, ColumnName, NameLength4);
}

OMBREL_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                                  SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                  SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                                  SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetSpecialColumns<unsigned char>(StatementHandle, IdentifierType, CatalogName, NameLength1,
                                                     SchemaName, NameLength2, TableName, NameLength3, Scope, Nullable);
}

}  // extern "C"

extern "C" {

OMBREL_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValuePtr,
                                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", ConnectionHandle, "info type", InfoType);
  return api::DriverGetInfo(ConnectionHandle, InfoType, InfoValuePtr, BufferLength, StringLengthPtr, false);
}

}  // extern "C"
