// Exported descriptor calls, narrow forms.
#include <sql.h>
#include <sqlext.h>

#include "descriptor_api.h"
#include "entry_points.h"

extern "C" {

// The trailing false tells the shared dispatch function that text behind the untyped Value is
// narrow. SQLGetDescFieldW makes the same call with true, so a change to the argument list has to
// be made in both.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                                                SQLINTEGER* StringLength) {
  // Must stay the first statement: it returns SQL_INVALID_HANDLE from this function when there is
  // no driver, so neither the trace nor the dispatch runs without one.
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, StringLength,
                                 false);
}

// Value carries numbers, pointers or text depending on FieldIdentifier, so its type cannot show
// the character width; the false flag does.
OMBREL_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                SQLINTEGER BufferLength) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, false);
}

// Name is the only text here and has a typed pointer, so the template argument selects the narrow
// form instead of a flag.
OMBREL_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                              SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                                              SQLSMALLINT* Scale, SQLSMALLINT* Nullable) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverGetDescRec<unsigned char>(DescriptorHandle, RecNumber, Name, BufferLength, StringLength, Type,
                                              SubType, Length, Precision, Scale, Nullable);
}

// Takes no text, so it needs neither a width flag nor a template argument.
OMBREL_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                              SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision,
                                              SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN* StringLength,
                                              SQLLEN* Indicator) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverSetDescRec(DescriptorHandle, RecNumber, Type, SubType, Length, Precision, Scale, Data,
                               StringLength, Indicator);
}

// Only the driver's existence is checked here; both handles go to the dispatch function as
// received, source first and target second.
OMBREL_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  OMBREL_ENTER();
  OMBREL_LOG_TRACE();
  return api::DriverCopyDesc(SourceDescHandle, TargetDescHandle);
}

}  // extern "C"
