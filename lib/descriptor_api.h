#pragma once
// Dispatch functions of the descriptor calls: SQLGetDescField, SQLSetDescField,
// SQLGetDescRec, SQLSetDescRec and SQLCopyDesc.

#include <sql.h>
#include <sqlext.h>

namespace api {

SQLRETURN DriverGetDescField(SQLHANDLE descriptor, SQLSMALLINT record_number, SQLSMALLINT field_identifier,
                             SQLPOINTER value, SQLINTEGER buffer_length, SQLINTEGER* string_length, bool wide);
SQLRETURN DriverSetDescField(SQLHANDLE descriptor, SQLSMALLINT record_number, SQLSMALLINT field_identifier,
                             SQLPOINTER value, SQLINTEGER buffer_length, bool wide);
// CharT is unsigned char for the ANSI form; char16_t or char32_t for the wide
// form in the build's SQLWCHAR width.
template <typename CharT>
SQLRETURN DriverGetDescRec(SQLHANDLE descriptor, SQLSMALLINT record_number, CharT* name, SQLSMALLINT buffer_length,
                           SQLSMALLINT* string_length, SQLSMALLINT* type, SQLSMALLINT* sub_type, SQLLEN* length,
                           SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable);
SQLRETURN DriverSetDescRec(SQLHANDLE descriptor, SQLSMALLINT record_number, SQLSMALLINT type, SQLSMALLINT sub_type,
                           SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                           SQLLEN* string_length, SQLLEN* indicator);
SQLRETURN DriverCopyDesc(SQLHANDLE source, SQLHANDLE target);
// SQLFreeHandle on a descriptor: a statement's implicit descriptor cannot be
// freed by the application (HY017 on it); an explicit one is released.
SQLRETURN DriverFreeDescriptor(SQLHANDLE descriptor);

}  // namespace api
