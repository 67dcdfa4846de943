/*
 * Carries the ODBC descriptor calls from the driver's entry points to Descriptor objects. Each
 * operation is packed in a lambda and given to Driver::call with the handle and SQL_HANDLE_DESC,
 * and the lambda works on the Descriptor it receives. The reading calls settle result set metadata
 * first, let the descriptor fill a request structure, then copy the answer into the application's
 * buffers. Copying involves a second handle, which is looked up separately, and freeing runs in
 * two stages.
 */
#include "descriptor_api.h"

#include <type_traits>
#include <variant>

#include "driver.h"
#include "odbc_api.h"
#include "odbc_handles/descriptor.h"
#include "user_buffer.h"

// Gives null for an unregistered handle and for a handle of another kind. The index comparison has
// to come before the static_cast, which checks nothing at run time.
Descriptor* Driver::FindDescriptor(void* handle) {
  std::optional<RegistryEntry> entry = Lookup(handle);
  if (!entry || entry->index != HandleIndex<Descriptor>()) return nullptr;
  return static_cast<Descriptor*>(entry->object);
}

namespace api {

SQLRETURN DriverGetDescField(SQLHANDLE descriptor, SQLSMALLINT record_number, SQLSMALLINT field_identifier,
                             SQLPOINTER value, SQLINTEGER buffer_length, SQLINTEGER* string_length, bool wide) {
  auto op = [&](Descriptor& desc) -> SQLRETURN {
    desc.ResolveResultSetMetadata();
    // The value starts as the variant's pointer alternative; the alternative it holds after
    // GetDescField decides how the visitor writes it out.
    GetDescFieldRequest request{record_number, field_identifier, static_cast<void*>(nullptr)};
    SQLRETURN rc = desc.GetDescField(request);
    // Any code but SQL_SUCCESS, SQL_SUCCESS_WITH_INFO and SQL_NO_DATA included, returns here
    // before the application's buffer is written.
    if (rc != SQL_SUCCESS) return rc;
    // Lengths count bytes in this call, whereas DriverGetDescRec counts characters for the name.
    UserBufferVisitor<SQLINTEGER, SQLINTEGER> visitor{value, buffer_length, string_length, FillScheme::Bytes, wide,
                                                      false};
    return std::visit(visitor, request.value);
  };
  return Driver::instance().call(op, SQL_HANDLE_DESC, descriptor, true);
}

SQLRETURN DriverSetDescField(SQLHANDLE descriptor, SQLSMALLINT record_number, SQLSMALLINT field_identifier,
                             SQLPOINTER value, SQLINTEGER buffer_length, bool wide) {
  auto op = [&](Descriptor& desc) -> SQLRETURN {
    // The value pointer is passed on unread, together with its length and the wide flag, since its
    // meaning depends on the field.
    SetDescFieldRequest request{record_number, field_identifier, value, buffer_length, wide};
    return desc.SetDescField(request);
  };
  return Driver::instance().call(op, SQL_HANDLE_DESC, descriptor, true);
}

template <typename CharT>
SQLRETURN DriverGetDescRec(SQLHANDLE descriptor, SQLSMALLINT record_number, CharT* name, SQLSMALLINT buffer_length,
                           SQLSMALLINT* string_length, SQLSMALLINT* type, SQLSMALLINT* sub_type, SQLLEN* length,
                           SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  constexpr bool kWide = !std::is_same_v<CharT, unsigned char>;
  auto op = [&](Descriptor& desc) -> SQLRETURN {
    desc.ResolveResultSetMetadata();
    GetDescRecordRequest request;
    request.record_number = record_number;
    SQLRETURN rc = desc.GetDescRecord(request);
    if (rc != SQL_SUCCESS) return rc;
    // Null output pointers are skipped. These fields are stored before the name, so they are
    // already set whatever result the name's delivery returns.
    if (length != nullptr) *length = request.length;
    if (type != nullptr) *type = request.type;
    if (sub_type != nullptr) *sub_type = request.sub_type;
    if (precision != nullptr) *precision = request.precision;
    if (scale != nullptr) *scale = request.scale;
    if (nullable != nullptr) *nullable = request.nullable;
    UserBufferVisitor<SQLSMALLINT, SQLSMALLINT> visitor{name, buffer_length, string_length, FillScheme::Characters,
                                                        kWide, false};
    return visitor(request.name);
  };
  return Driver::instance().call(op, SQL_HANDLE_DESC, descriptor, true);
}

// The template's body is visible only in this source file, so each character type that callers use
// needs an explicit instantiation here; another type would fail to link.
template SQLRETURN DriverGetDescRec<unsigned char>(SQLHANDLE, SQLSMALLINT, unsigned char*, SQLSMALLINT, SQLSMALLINT*,
                                                   SQLSMALLINT*, SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*,
                                                   SQLSMALLINT*);
template SQLRETURN DriverGetDescRec<char16_t>(SQLHANDLE, SQLSMALLINT, char16_t*, SQLSMALLINT, SQLSMALLINT*,
                                              SQLSMALLINT*, SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*,
                                              SQLSMALLINT*);
template SQLRETURN DriverGetDescRec<char32_t>(SQLHANDLE, SQLSMALLINT, char32_t*, SQLSMALLINT, SQLSMALLINT*,
                                              SQLSMALLINT*, SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*,
                                              SQLSMALLINT*);

SQLRETURN DriverSetDescRec(SQLHANDLE descriptor, SQLSMALLINT record_number, SQLSMALLINT type, SQLSMALLINT sub_type,
                           SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                           SQLLEN* string_length, SQLLEN* indicator) {
  auto op = [&](Descriptor& desc) -> SQLRETURN {
    SetDescRecordRequest request{record_number, type, sub_type, length, precision, scale, data, string_length,
                                 indicator};
    return desc.SetDescRecord(request);
  };
  return Driver::instance().call(op, SQL_HANDLE_DESC, descriptor, true);
}

SQLRETURN DriverCopyDesc(SQLHANDLE source, SQLHANDLE target) {
  // The call runs on the target handle, so the source must be resolved by hand inside it.
  auto op = [&](Descriptor& target_desc) -> SQLRETURN {
    Descriptor* source_desc = Driver::instance().FindDescriptor(source);
    if (source_desc == nullptr) return SQL_INVALID_HANDLE;
    // Must precede the copy, which reads from the source.
    source_desc->ResolveResultSetMetadata();
    return source_desc->CopyDescriptor(target_desc);
  };
  return Driver::instance().call(op, SQL_HANDLE_DESC, target, true);
}

SQLRETURN DriverFreeDescriptor(SQLHANDLE descriptor) {
  // Checked in a call of its own that owns the diagnostics: the release below
  // destroys the object, so nothing may be stored on it afterwards.
  auto check = [](Descriptor& desc) -> SQLRETURN {
    if (desc.GetHeader().GetAttribute<short>(SQL_DESC_ALLOC_TYPE) == SQL_DESC_ALLOC_AUTO) {
      OMBREL_THROW("Invalid use of an automatically allocated descriptor handle", "HY017", SQL_ERROR);
    }
    return SQL_SUCCESS;
  };
  SQLRETURN rc = Driver::instance().call(check, SQL_HANDLE_DESC, descriptor, true);
  // Only SQL_SUCCESS from the check lets the release go ahead.
  if (rc != SQL_SUCCESS) return rc;
  return DriverFreeHandles<Descriptor>(descriptor, SQL_HANDLE_DESC);
}

}  // namespace api
