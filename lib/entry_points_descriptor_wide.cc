// Exported descriptor calls, wide forms.
// First: it decides which declarations of the wide functions the ODBC headers give.
#include "entry_points_wide.h"
// Then the rest.
#include "descriptor_api.h"

extern "C" {

// Differs from SQLGetDescField only in the final true. Value is a void pointer in both forms, so a
// wrong flag would compile without complaint and make text be handled in the wrong width.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                 SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                 SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, StringLength,
                                 true);
}

// The wide twin of SQLSetDescField: same dispatch function, same argument order, with true marking
// text in Value as wide.
OMBREL_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                 SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                 SQLINTEGER BufferLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, true);
}

// Name is declared with the type the ODBC signature uses in this build, while the dispatch
// template works on OmbrelUnit.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, OmbrelWideChar* Name,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                               SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                                               SQLSMALLINT* Scale, SQLSMALLINT* Nullable) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  // The cast changes only the pointer's type: a static_assert keeps both units the same size. In
  // the UTF-16 build, for example, unsigned short becomes char16_t, two bytes each.
  return api::DriverGetDescRec<OmbrelUnit>(DescriptorHandle, RecNumber, reinterpret_cast<OmbrelUnit*>(Name),
                                           BufferLength, StringLength, Type, SubType, Length, Precision, Scale,
                                           Nullable);
}

}  // extern "C"
