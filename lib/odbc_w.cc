// Exported wide ODBC entry points, compiled once per SQLWCHAR width
// (OMBREL_WIDE_UTF16 is 1 for the UTF-16 library).
#include <type_traits>

#include "entry_points_wide.h"
#include "connection_api.h"
#include "descriptor_api.h"
#include "odbc_api.h"
#include "statement_api.h"
#include "catalog_api.h"

extern "C" {

// Forwards each wide ODBC call to its counterpart in namespace api and keeps no state of its own.
// A body runs OMBREL_ENTER first, then logs, then returns the result of a single api call
// unchanged. The character width travels in one of two ways: typed text pointers are cast to
// OmbrelUnit and the api function is instantiated for that unit, while a value that arrives as
// SQLPOINTER and may be text or a number is accompanied by a trailing true. Lengths are passed on
// as received, so telling characters from bytes is left to the api function.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                                 SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                                                 SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDiagField(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength,
                                 true);
}

// Sqlstate has no length argument: ODBC fixes it at five characters and a terminator, so the
// caller must provide six units, 12 bytes with 2-byte units and 24 with 4-byte ones. BufferLength
// describes MessageText alone and counts characters, whereas SQLGetDiagFieldW counts bytes.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                               OmbrelWideChar* Sqlstate, SQLINTEGER* NativeError,
                                               OmbrelWideChar* MessageText, SQLSMALLINT BufferLength,
                                               SQLSMALLINT* TextLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDiagRec<OmbrelUnit>(HandleType, Handle, RecNumber, reinterpret_cast<OmbrelUnit*>(Sqlstate),
                                           NativeError, reinterpret_cast<OmbrelUnit*>(MessageText), BufferLength,
                                           TextLength);
}

}  // extern "C"

// Wide connection calls.

extern "C" {

// Each length belongs to the pointer before it. ODBC counts them in characters, so a five-letter
// server name is passed as 5 whatever the unit width, or as SQL_NTS when it is terminated.
OMBREL_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC ConnectionHandle, OmbrelWideChar* ServerName,
                                            SQLSMALLINT NameLength1, OmbrelWideChar* UserName, SQLSMALLINT NameLength2,
                                            OmbrelWideChar* Authentication, SQLSMALLINT NameLength3) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverConnect<OmbrelUnit>(ConnectionHandle, reinterpret_cast<OmbrelUnit*>(ServerName), NameLength1,
                                        reinterpret_cast<OmbrelUnit*>(UserName), NameLength2,
                                        reinterpret_cast<OmbrelUnit*>(Authentication), NameLength3);
}

// The input string is read with StringLength1; BufferLength, in characters, limits the completed
// string written to OutConnectionString, whose length is reported through StringLength2Ptr.
// WindowHandle and DriverCompletion hold no text and pass as they are.
OMBREL_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC ConnectionHandle, SQLHWND WindowHandle,
                                                  OmbrelWideChar* InConnectionString, SQLSMALLINT StringLength1,
                                                  OmbrelWideChar* OutConnectionString, SQLSMALLINT BufferLength,
                                                  SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
  OMBREL_ENTER();
  OMBREL_LOG_DEBUG("Processing database connection request");
  return api::DriverDriverConnect<OmbrelUnit>(ConnectionHandle, WindowHandle,
                                              reinterpret_cast<OmbrelUnit*>(InConnectionString), StringLength1,
                                              reinterpret_cast<OmbrelUnit*>(OutConnectionString), BufferLength,
                                              StringLength2Ptr, DriverCompletion);
}

// An application may call this several times for one connection, adding attributes as long as the
// result is SQL_NEED_DATA. Nothing is remembered here between calls; whatever must survive belongs
// to the connection behind the handle.
OMBREL_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC ConnectionHandle, OmbrelWideChar* InConnectionString,
                                                  SQLSMALLINT StringLength1, OmbrelWideChar* OutConnectionString,
                                                  SQLSMALLINT BufferLength, SQLSMALLINT* StringLength2Ptr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  // Logs the handle and the two lengths. A connection string can contain a password, so its text
  // must stay out of the trace.
  OMBREL_LOG_TRACE("SQLBrowseConnectW called with handle: ", static_cast<void*>(ConnectionHandle),
                   ", connection_len: ", StringLength1, ", connection_out_len: ", BufferLength);
  return api::DriverBrowseConnect<OmbrelUnit>(ConnectionHandle, reinterpret_cast<OmbrelUnit*>(InConnectionString),
                                              StringLength1, reinterpret_cast<OmbrelUnit*>(OutConnectionString),
                                              BufferLength, StringLength2Ptr);
}

// Lengths are SQLINTEGER here, since statement text can exceed the 32767 characters that an
// SQLSMALLINT can express. Both count characters, and the output has its own size because
// translated text may differ in length from the input.
OMBREL_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC ConnectionHandle, OmbrelWideChar* InStatementText,
                                              SQLINTEGER TextLength1, OmbrelWideChar* OutStatementText,
                                              SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverNativeSql<OmbrelUnit>(ConnectionHandle, reinterpret_cast<OmbrelUnit*>(InStatementText),
                                          TextLength1, reinterpret_cast<OmbrelUnit*>(OutStatementText), BufferLength,
                                          TextLength2Ptr);
}

// Value points to a number or to a character buffer depending on Attribute, so its type cannot
// show the width. For text, ODBC counts BufferLength in bytes: a four-letter catalog name with its
// terminator needs 10 bytes with 2-byte units and 20 with 4-byte ones.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                   SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetConnectAttr(ConnectionHandle, Attribute, Value, BufferLength, StringLengthPtr, true);
}

// For integer attributes the number itself is carried in the pointer argument, so Value must not
// be dereferenced before Attribute has been examined. That choice is left to DriverSetConnectAttr.
OMBREL_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                   SQLINTEGER StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("Setting connection attribute");
  return api::DriverSetConnectAttr(ConnectionHandle, Attribute, Value, StringLength, true);
}


// Header fields such as SQL_DESC_COUNT have no use for RecNumber, while record fields are looked
// up by it. Value receives text only for some fields, SQL_DESC_NAME for example, which is why the
// width goes along as a flag and not as a template argument.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                 SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                 SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, StringLength,
                                 true);
}

// Value may be a number, a text or, for fields such as SQL_DESC_DATA_PTR, an address that is to be
// stored and not read. Only FieldIdentifier tells which, so the pointer goes on untouched.
OMBREL_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                 SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                 SQLINTEGER BufferLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, true);
}

// Name is the only text among the outputs, so unlike SQLGetDescFieldW this call can fix the width
// by template argument. BufferLength counts characters of Name; the remaining pointers receive
// plain numbers that do not depend on the width.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, OmbrelWideChar* Name,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                               SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                                               SQLSMALLINT* Scale, SQLSMALLINT* Nullable) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDescRec<OmbrelUnit>(DescriptorHandle, RecNumber, reinterpret_cast<OmbrelUnit*>(Name),
                                           BufferLength, StringLength, Type, SubType, Length, Precision, Scale,
                                           Nullable);
}

}  // extern "C"

// Wide statement text and attributes.

extern "C" {

// TextLength counts characters or is SQL_NTS. If bound parameters are marked data-at-execution,
// ODBC answers with SQL_NEED_DATA and the application goes on with SQLParamData and SQLPutData.
// Those have no wide form, because the bound C type, not the entry point, tells how their data is
// encoded.
OMBREL_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT StatementHandle, OmbrelWideChar* StatementText,
                                               SQLINTEGER TextLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverExecDirect<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(StatementText), TextLength);
}

// The statement text crosses the interface only here; SQLExecute later takes just the handle. The
// application may reuse its buffer as soon as this call returns, so later steps must not depend on
// the StatementText pointer.
OMBREL_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT StatementHandle, OmbrelWideChar* StatementText,
                                            SQLINTEGER TextLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverPrepare<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(StatementText), TextLength);
}

// Just the column name depends on the width, and BufferLength counts its characters, terminator
// included. NameLengthPtr reports characters as well, so a caller that allocates in bytes must
// multiply by the unit size.
OMBREL_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                                OmbrelWideChar* ColumnName, SQLSMALLINT BufferLength,
                                                SQLSMALLINT* NameLengthPtr, SQLSMALLINT* DataTypePtr,
                                                SQLULEN* ColumnSizePtr, SQLSMALLINT* DecimalDigitsPtr,
                                                SQLSMALLINT* NullablePtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverDescribeCol<OmbrelUnit>(StatementHandle, ColumnNumber, reinterpret_cast<OmbrelUnit*>(ColumnName),
                                            BufferLength, NameLengthPtr, DataTypePtr, ColumnSizePtr, DecimalDigitsPtr,
                                            NullablePtr);
}

// BufferLength includes the terminator, but the length reported through NameLengthPtr does not: a
// name of 8 characters needs a buffer of 9 units, which is 18 bytes when a unit has 2.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT StatementHandle, OmbrelWideChar* CursorName,
                                                  SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetCursorName<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(CursorName),
                                              BufferLength, NameLengthPtr);
}

// NameLength is in characters or SQL_NTS. SQLGetCursorNameW reads the name back in the same unit
// type, so the two must keep using OmbrelUnit together.
OMBREL_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT StatementHandle, OmbrelWideChar* CursorName,
                                                  SQLSMALLINT NameLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetCursorName<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(CursorName),
                                              NameLength);
}

// Neither a flag nor a unit type goes along, so nothing in the arguments tells DriverSetStmtAttr
// that the call was wide. That suits attributes that are numbers, pointers or descriptor handles,
// such as SQL_ATTR_APP_ROW_DESC; a text attribute would need its width passed as in
// SQLSetConnectAttrW.
OMBREL_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                SQLINTEGER StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetStmtAttr(StatementHandle, Attribute, Value, StringLength);
}

// As with the setter, the width is not passed on, so a text result could not be written in the
// caller's unit without an added argument.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetStmtAttr(StatementHandle, Attribute, Value, BufferLength, StringLengthPtr);
}

}  // extern "C"

extern "C" {

// A field yields either text or a number: text goes to CharacterAttributePtr, with BufferLength in
// bytes, and numbers to NumericAttributePtr. FieldIdentifier decides, and the trailing true
// concerns the text case. A name of 6 characters with its terminator takes 14 bytes at 2 bytes a
// unit.
OMBREL_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                                 SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttributePtr,
                                                 SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                                                 SQLLEN* NumericAttributePtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("SQLColAttributeW called with handle: ", StatementHandle);
  return api::DriverColAttribute(StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength,
                                 StringLengthPtr, NumericAttributePtr, true);
}

// No text passes: the wide form shares the narrow call's dispatch.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  OMBREL_ENTER();
  OMBREL_LOG_DEBUG("odbc handle", StatementHandle);
  return api::DriverGetTypeInfo(StatementHandle, DataType);
}

}  // extern "C"

// Wide catalog calls.

extern "C" {

// ODBC gives a null name and an empty one different meanings: null sets no restriction, while an
// empty string can select objects without a catalog or schema. The casts keep null as null, so the
// difference reaches DriverGetTables. TableType is a list of types, for instance TABLE,VIEW, and
// not a pattern.
OMBREL_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT StatementHandle, OmbrelWideChar* CatalogName,
                                           SQLSMALLINT NameLength1, OmbrelWideChar* SchemaName,
                                           SQLSMALLINT NameLength2, OmbrelWideChar* TableName, SQLSMALLINT NameLength3,
                                           OmbrelWideChar* TableType, SQLSMALLINT NameLength4) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetTables<OmbrelUnit>(
      StatementHandle, reinterpret_cast<OmbrelUnit*>(CatalogName), NameLength1,
      reinterpret_cast<OmbrelUnit*>(SchemaName), NameLength2, reinterpret_cast<OmbrelUnit*>(TableName), NameLength3,
      reinterpret_cast<OmbrelUnit*>(TableType), NameLength4);
}

// The last pair is a column name where SQLTablesW has a type list. The names share one pointer
// type, so a swapped pair would still compile; the order must remain catalog, schema, table,
// column.
OMBREL_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT StatementHandle, OmbrelWideChar* CatalogName,
                                            SQLSMALLINT NameLength1, OmbrelWideChar* SchemaName,
                                            SQLSMALLINT NameLength2, OmbrelWideChar* TableName,
                                            SQLSMALLINT NameLength3, OmbrelWideChar* ColumnName,
                                            SQLSMALLINT NameLength4) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetColumns<OmbrelUnit>(
      StatementHandle, reinterpret_cast<OmbrelUnit*>(CatalogName), NameLength1,
      reinterpret_cast<OmbrelUnit*>(SchemaName), NameLength2, reinterpret_cast<OmbrelUnit*>(TableName), NameLength3,
      reinterpret_cast<OmbrelUnit*>(ColumnName), NameLength4);
}

// Unique and Reserved are numeric options: the first chooses between unique indexes and all
// indexes, the second whether statistics may be approximate. TableName is a plain name here, not a
// search pattern.
OMBREL_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT StatementHandle, OmbrelWideChar* CatalogName,
                                               SQLSMALLINT NameLength1, OmbrelWideChar* SchemaName,
                                               SQLSMALLINT NameLength2, OmbrelWideChar* TableName,
                                               SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetStatistics<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(CatalogName), NameLength1,
                                              reinterpret_cast<OmbrelUnit*>(SchemaName), NameLength2,
                                              reinterpret_cast<OmbrelUnit*>(TableName), NameLength3, Unique, Reserved);
}

// Asks for the key of one table, so TableName has to name it and is not a pattern. Catalog and
// schema may be null, and the casts leave that visible to DriverGetPrimaryKeys.
OMBREL_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT StatementHandle, OmbrelWideChar* CatalogName,
                                                SQLSMALLINT NameLength1, OmbrelWideChar* SchemaName,
                                                SQLSMALLINT NameLength2, OmbrelWideChar* TableName,
                                                SQLSMALLINT NameLength3) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetPrimaryKeys<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(CatalogName), NameLength1,
                                               reinterpret_cast<OmbrelUnit*>(SchemaName), NameLength2,
                                               reinterpret_cast<OmbrelUnit*>(TableName), NameLength3);
}

// Two tables may be named, the primary key side first. With only that table given, ODBC lists the
// foreign keys that refer to it; with only the second, the foreign keys it holds itself; with
// both, the link between them. Exchanging the two groups would compile and answer a different
// question.
OMBREL_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT StatementHandle, OmbrelWideChar* PKCatalogName,
                                                SQLSMALLINT NameLength1, OmbrelWideChar* PKSchemaName,
                                                SQLSMALLINT NameLength2, OmbrelWideChar* PKTableName,
                                                SQLSMALLINT NameLength3, OmbrelWideChar* FKCatalogName,
                                                SQLSMALLINT NameLength4, OmbrelWideChar* FKSchemaName,
                                                SQLSMALLINT NameLength5, OmbrelWideChar* FKTableName,
                                                SQLSMALLINT NameLength6) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetForeignKeys<OmbrelUnit>(
      StatementHandle, reinterpret_cast<OmbrelUnit*>(PKCatalogName), NameLength1,
      reinterpret_cast<OmbrelUnit*>(PKSchemaName), NameLength2, reinterpret_cast<OmbrelUnit*>(PKTableName), NameLength3,
      reinterpret_cast<OmbrelUnit*>(FKCatalogName), NameLength4, reinterpret_cast<OmbrelUnit*>(FKSchemaName),
      NameLength5, reinterpret_cast<OmbrelUnit*>(FKTableName), NameLength6);
}

// TableName is an exact name, while ColumnName may be a search pattern that narrows the columns
// within that table.
OMBREL_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT StatementHandle, OmbrelWideChar* CatalogName,
                                                     SQLSMALLINT NameLength1, OmbrelWideChar* SchemaName,
                                                     SQLSMALLINT NameLength2, OmbrelWideChar* TableName,
                                                     SQLSMALLINT NameLength3, OmbrelWideChar* ColumnName,
                                                     SQLSMALLINT NameLength4) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetColumnPrivileges<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(CatalogName),
                                                    NameLength1, reinterpret_cast<OmbrelUnit*>(SchemaName), NameLength2,
                                                    reinterpret_cast<OmbrelUnit*>(TableName), NameLength3,
                                                    reinterpret_cast<OmbrelUnit*>(ColumnName), NameLength4);
}

// Here TableName may be a search pattern, so one result can span several tables, unlike
// SQLColumnPrivilegesW.
OMBREL_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT StatementHandle, OmbrelWideChar* CatalogName,
                                                    SQLSMALLINT NameLength1, OmbrelWideChar* SchemaName,
                                                    SQLSMALLINT NameLength2, OmbrelWideChar* TableName,
                                                    SQLSMALLINT NameLength3) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetTablePrivileges<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(CatalogName),
                                                   NameLength1, reinterpret_cast<OmbrelUnit*>(SchemaName), NameLength2,
                                                   reinterpret_cast<OmbrelUnit*>(TableName), NameLength3);
}

// ProcName takes the place that TableName has in SQLTablesW, and there is no type list. Schema and
// procedure names may be search patterns; the catalog name may not.
OMBREL_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT StatementHandle, OmbrelWideChar* CatalogName,
                                               SQLSMALLINT NameLength1, OmbrelWideChar* SchemaName,
                                               SQLSMALLINT NameLength2, OmbrelWideChar* ProcName,
                                               SQLSMALLINT NameLength3) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetProcedures<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(CatalogName), NameLength1,
                                              reinterpret_cast<OmbrelUnit*>(SchemaName), NameLength2,
                                              reinterpret_cast<OmbrelUnit*>(ProcName), NameLength3);
}

// ColumnName stands for a parameter or a result column of the procedure. It and ProcName may both
// be patterns, so one call can describe the columns of several procedures.
OMBREL_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT StatementHandle, OmbrelWideChar* CatalogName,
                                                     SQLSMALLINT NameLength1, OmbrelWideChar* SchemaName,
                                                     SQLSMALLINT NameLength2, OmbrelWideChar* ProcName,
                                                     SQLSMALLINT NameLength3, OmbrelWideChar* ColumnName,
                                                     SQLSMALLINT NameLength4) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetProcedureColumns<OmbrelUnit>(StatementHandle, reinterpret_cast<OmbrelUnit*>(CatalogName),
                                                    NameLength1, reinterpret_cast<OmbrelUnit*>(SchemaName), NameLength2,
                                                    reinterpret_cast<OmbrelUnit*>(ProcName), NameLength3,
                                                    reinterpret_cast<OmbrelUnit*>(ColumnName), NameLength4);
}

// IdentifierType asks either for the columns that best identify a row or for those updated
// whenever the row changes. It shares the type SQLUSMALLINT with Scope and Nullable, so the
// compiler would not notice if the numeric arguments were exchanged; keep their order in step with
// the api function.
OMBREL_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                                   OmbrelWideChar* CatalogName, SQLSMALLINT NameLength1,
                                                   OmbrelWideChar* SchemaName, SQLSMALLINT NameLength2,
                                                   OmbrelWideChar* TableName, SQLSMALLINT NameLength3,
                                                   SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", StatementHandle);
  return api::DriverGetSpecialColumns<OmbrelUnit>(
      StatementHandle, IdentifierType, reinterpret_cast<OmbrelUnit*>(CatalogName), NameLength1,
      reinterpret_cast<OmbrelUnit*>(SchemaName), NameLength2, reinterpret_cast<OmbrelUnit*>(TableName), NameLength3,
      Scope, Nullable);
}

}  // extern "C"

extern "C" {

// InfoType decides whether InfoValuePtr receives text or a number, so the buffer stays untyped and
// the trailing true asks for wide text. BufferLength is in bytes and matters for text only: an
// answer of 10 characters with its terminator needs 22 bytes with 2-byte units and 44 with 4-byte
// ones.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValuePtr,
                                            SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE("odbc handle", ConnectionHandle, "info type", InfoType);
  return api::DriverGetInfo(ConnectionHandle, InfoType, InfoValuePtr, BufferLength, StringLengthPtr, true);
}

}  // extern "C"
