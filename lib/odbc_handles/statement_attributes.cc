// SQLSetStmtAttr and SQLGetStmtAttr. The driver offers a forward-only,
// read-only, non-scrollable cursor without bookmarks or asynchronous
// execution: a request for another cursor keeps the supported value with
// 01S02, or is refused with HYC00. The rowset and parameter-set attributes are
// header fields of the statement's descriptors.

#include <sqlext.h>

#include <cstdint>

#include "attribute_rejection.h"
#include "logger.h"
#include "odbc_handles/connection_handle.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "result_set_fetcher/result_set_fetcher_base.h"

namespace {

// The attributes that are header fields of one of the statement's descriptors.
struct DescriptorAttribute {
  // SetHeader chooses its cast by this form, so a wrong entry would hand the header a value of
  // another type.
  enum Form { Pointer, Size, BindType };  // stored as void*, 64-bit and 32-bit values
  SQLINTEGER attribute;
  // The attribute identifier of the descriptor itself, such as SQL_ATTR_APP_ROW_DESC, which is
  // what GetDescriptor takes.
  int kind;
  int field;
  Form form;
};

// A field has its meaning only together with its descriptor. SQL_DESC_ARRAY_STATUS_PTR appears
// four times: in the application descriptors it is the operation array, in the implementation
// descriptors the status array.
constexpr DescriptorAttribute kDescriptorAttributes[] = {
    {SQL_ATTR_ROW_BIND_TYPE, SQL_ATTR_APP_ROW_DESC, SQL_DESC_BIND_TYPE, DescriptorAttribute::BindType},
    {SQL_ATTR_PARAM_BIND_OFFSET_PTR, SQL_ATTR_APP_PARAM_DESC, SQL_DESC_BIND_OFFSET_PTR, DescriptorAttribute::Pointer},
    {SQL_ATTR_PARAM_BIND_TYPE, SQL_ATTR_APP_PARAM_DESC, SQL_DESC_BIND_TYPE, DescriptorAttribute::BindType},
    {SQL_ATTR_PARAM_OPERATION_PTR, SQL_ATTR_APP_PARAM_DESC, SQL_DESC_ARRAY_STATUS_PTR, DescriptorAttribute::Pointer},
    {SQL_ATTR_PARAM_STATUS_PTR, SQL_ATTR_IMP_PARAM_DESC, SQL_DESC_ARRAY_STATUS_PTR, DescriptorAttribute::Pointer},
    {SQL_ATTR_PARAMS_PROCESSED_PTR, SQL_ATTR_IMP_PARAM_DESC, SQL_DESC_ROWS_PROCESSED_PTR,
     DescriptorAttribute::Pointer},
    // Sizes above 1 are refused before they reach the descriptor.
    {SQL_ATTR_PARAMSET_SIZE, SQL_ATTR_APP_PARAM_DESC, SQL_DESC_ARRAY_SIZE, DescriptorAttribute::Size},
    {SQL_ATTR_ROW_BIND_OFFSET_PTR, SQL_ATTR_APP_ROW_DESC, SQL_DESC_BIND_OFFSET_PTR, DescriptorAttribute::Pointer},
    {SQL_ATTR_ROW_OPERATION_PTR, SQL_ATTR_APP_ROW_DESC, SQL_DESC_ARRAY_STATUS_PTR, DescriptorAttribute::Pointer},
    {SQL_ATTR_ROW_STATUS_PTR, SQL_ATTR_IMP_ROW_DESC, SQL_DESC_ARRAY_STATUS_PTR, DescriptorAttribute::Pointer},
    {SQL_ATTR_ROWS_FETCHED_PTR, SQL_ATTR_IMP_ROW_DESC, SQL_DESC_ROWS_PROCESSED_PTR, DescriptorAttribute::Pointer},
    {SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_APP_ROW_DESC, SQL_DESC_ARRAY_SIZE, DescriptorAttribute::Size},
};

// Null means that the attribute is not a header field, and both callers then go on to their own
// switch.
const DescriptorAttribute* FindDescriptorAttribute(SQLINTEGER attribute) {
  for (const DescriptorAttribute& entry : kDescriptorAttributes) {
    if (entry.attribute == attribute) return &entry;
  }
  return nullptr;
}

// Numbers arrive inside the pointer: a row array size of 100 comes as the address 100 and is
// stored as an unsigned long 100. Pointer attributes store the application's address without
// reading through it, and bind types keep the low 32 bits.
void SetHeader(Descriptor* descriptor, const DescriptorAttribute& entry, SQLPOINTER value) {
  const auto v = reinterpret_cast<std::uintptr_t>(value);
  DescriptorHeader& header = descriptor->GetHeader();
  switch (entry.form) {
    case DescriptorAttribute::Pointer:
      header.SetAttribute(entry.field, value);
      return;
    case DescriptorAttribute::Size:
      header.SetAttribute(entry.field, static_cast<unsigned long>(v));
      return;
    case DescriptorAttribute::BindType:
      header.SetAttribute(entry.field, static_cast<unsigned int>(v));
      return;
  }
}

// Bind types are 32-bit header fields; the attributes read them widened.
AttributeValue GetHeader(Descriptor* descriptor, const DescriptorAttribute& entry) {
  AttributeValue value = descriptor->GetHeader().CopyAttributeVariant(entry.field);
  // get_if gives null for any other type, so pointers and sizes are returned as they are.
  if (const unsigned int* narrow = std::get_if<unsigned int>(&value)) return static_cast<unsigned long>(*narrow);
  return value;
}

}  // namespace

// Takes and drops each descriptor's mutex in turn, which waits for a thread that holds one to
// finish. Nothing stays locked on return. Callers already hold statement_mutex_, so code that
// takes a descriptor mutex first and then the statement's could deadlock with this.
void Statement::SettleDescriptors() {
  for (int kind : {SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC, SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC}) {
    std::lock_guard<std::mutex> settle(GetDescriptor(kind)->GetMutex());
  }
}

// Stores before it throws, so the supported value is in force even when the caller gets the
// warning.
template <typename Attribute>
SQLRETURN Statement::SubstituteUnsupportedValue(std::uint64_t requested, std::uint64_t supported) {
  attributes_.Set<Attribute>(supported);
  if (requested != supported) ThrowOptionValueChanged(Attribute::kId);
  return SQL_SUCCESS;
}

// Checks before it stores, so a refused request leaves the earlier value in place, unlike
// SubstituteUnsupportedValue.
template <typename Attribute>
SQLRETURN Statement::StoreOnlySupportedValues(std::uint64_t value, std::initializer_list<std::uint64_t> supported) {
  if (!IsOneOf(value, supported)) ThrowOptionalFeatureNotImplemented(Attribute::kId);
  attributes_.Set<Attribute>(value);
  return SQL_SUCCESS;
}

// The size checks have to come before the descriptor lookup, which would otherwise store the
// refused sizes and return. Attributes found in the table never reach the switch.
SQLRETURN Statement::SetAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  SettleDescriptors();
  const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
  // Parameter arrays are refused when asked for, not at the execution that
  // would need them.
  if (attribute == SQL_ATTR_PARAMSET_SIZE && v > 1) ThrowOptionalFeatureNotImplemented(attribute);
  // A rowset of no rows would make every fetch end the result at once, as if
  // it were empty.
  if ((attribute == SQL_ATTR_ROW_ARRAY_SIZE || attribute == SQL_ROWSET_SIZE) && v == 0) {
    ThrowAttributeRejection("Invalid attribute value", "HY024", attribute, SQL_ERROR);
  }
  if (const DescriptorAttribute* entry = FindDescriptorAttribute(attribute)) {
    SetHeader(GetDescriptor(entry->kind), *entry, value);
    return SQL_SUCCESS;
  }
  switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY:
      // The first list holds the values ODBC defines and the second those the driver supports.
      // SQL_SENSITIVE is only in the first, so it is refused with HYC00 as unsupported, not as an
      // invalid value.
      ValidateAttributeValueIsOneOf(attribute, v, {SQL_UNSPECIFIED, SQL_INSENSITIVE, SQL_SENSITIVE});
      return StoreOnlySupportedValues<stmt_attr::CursorSensitivity>(v, {SQL_UNSPECIFIED, SQL_INSENSITIVE});
    case SQL_ATTR_CURSOR_SCROLLABLE:
      ValidateAttributeValueIsOneOf(attribute, v, {SQL_NONSCROLLABLE, SQL_SCROLLABLE});
      return StoreOnlySupportedValues<stmt_attr::CursorScrollable>(v, {SQL_NONSCROLLABLE});
    case SQL_ATTR_QUERY_TIMEOUT:
      // This and the next four attributes are stored as given, with no list of allowed values and
      // no substitution.
      attributes_.Set<stmt_attr::QueryTimeout>(v);
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_ROWS:
      attributes_.Set<stmt_attr::MaxRows>(v);
      return SQL_SUCCESS;
    case SQL_ATTR_NOSCAN:
      attributes_.Set<stmt_attr::NoScan>(v);
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
      attributes_.Set<stmt_attr::MaxLength>(v);
      return SQL_SUCCESS;
    case SQL_ATTR_RETRIEVE_DATA:
      attributes_.Set<stmt_attr::RetrieveData>(v);
      return SQL_SUCCESS;
    case SQL_ATTR_ASYNC_ENABLE:
      ValidateAttributeValueIsOneOf(attribute, v, {SQL_ASYNC_ENABLE_OFF, SQL_ASYNC_ENABLE_ON});
      // Asking for SQL_ASYNC_ENABLE_ON stores SQL_ASYNC_ENABLE_OFF and reports 01S02; asking for
      // OFF succeeds without a warning. Cursor type and concurrency work the same way.
      return SubstituteUnsupportedValue<stmt_attr::AsyncEnable>(v, SQL_ASYNC_ENABLE_OFF);
    case SQL_ATTR_CURSOR_TYPE:
      ValidateAttributeValueIsOneOf(
          attribute, v, {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC, SQL_CURSOR_STATIC});
      return SubstituteUnsupportedValue<stmt_attr::CursorType>(v, SQL_CURSOR_FORWARD_ONLY);
    case SQL_ATTR_CONCURRENCY:
      ValidateAttributeValueIsOneOf(attribute, v,
                                    {SQL_CONCUR_READ_ONLY, SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER, SQL_CONCUR_VALUES});
      return SubstituteUnsupportedValue<stmt_attr::Concurrency>(v, SQL_CONCUR_READ_ONLY);
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case 30:  // SQL_ATTR_ASYNC_STMT_PCALLBACK
    case 31:  // SQL_ATTR_ASYNC_STMT_PCONTEXT
      // Relies on the function not returning: there is no break, and control would otherwise run
      // on and store the value as the rowset size.
      ThrowOptionalFeatureNotImplemented(attribute);
    case SQL_ROWSET_SIZE:
      // Kept apart from SQL_ATTR_ROW_ARRAY_SIZE, which goes to the application row descriptor, so
      // setting one does not change the other.
      attributes_.Set<stmt_attr::RowsetSize>(static_cast<unsigned int>(v));
      return SQL_SUCCESS;
    case SQL_ATTR_USE_BOOKMARKS:
      ValidateAttributeValueIsOneOf(attribute, v, {SQL_UB_OFF, SQL_UB_ON, SQL_UB_VARIABLE});
      return StoreOnlySupportedValues<stmt_attr::UseBookmarks>(v, {SQL_UB_OFF});
    case SQL_GET_BOOKMARK:
    // Can be read through GetAttributes but not set.
    case SQL_ATTR_ROW_NUMBER:
    case 28:
      ThrowAttributeRejection(INVALID_ATTRIBUTE_OPTION_MESSAGE_, INVALID_ATTRIBUTE_OPTION_CODE_, attribute,
                              SQL_ERROR);
    case SQL_ATTR_ENABLE_AUTO_IPD:
      ValidateAttributeValueIsOneOf(attribute, v, {SQL_FALSE, SQL_TRUE});
      attributes_.Set<stmt_attr::EnableAutoIpd>(v);
      return SQL_SUCCESS;
    case 29:  // SQL_ATTR_ASYNC_STMT_EVENT
      ThrowAsyncNotificationNotSupported(attribute);
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
      // The value here is a descriptor handle, so the pointer is passed on and not the number made
      // from it.
      return SetDescriptor(attribute, value);
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      // The application cannot replace the implementation descriptors, though GetAttributes still
      // gives out their handles.
      OMBREL_THROW(INVALID_AUTO_DESCRIPTOR_USE_MESSAGE_, INVALID_AUTO_DESCRIPTOR_USE_CODE_, SQL_ERROR);
    case SQL_ATTR_METADATA_ID:
      ValidateAttributeValueIsOneOf(attribute, v, {SQL_FALSE, SQL_TRUE});
      attributes_.Set<stmt_attr::MetadataId>(v);
      return SQL_SUCCESS;
    default:
      ThrowUnknownAttributeIdentifier(attribute);
  }
}

// Leaves the result in request.value as a typed variant. The lookup order follows SetAttributes,
// so an attribute is read from the place where it was stored.
void Statement::GetAttributes(GetOdbcAttributeRequest& request) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  SettleDescriptors();
  if (const DescriptorAttribute* entry = FindDescriptorAttribute(request.attribute)) {
    request.value = GetHeader(GetDescriptor(entry->kind), *entry);
    return;
  }
  switch (request.attribute) {
    case SQL_ROWSET_SIZE:
      // Stored as an unsigned int and widened here, as GetHeader does for bind types.
      request.value = static_cast<unsigned long>(attributes_.Get<stmt_attr::RowsetSize>());
      return;
    case SQL_ATTR_ROW_NUMBER:
      // Meaningful only while a result is open and the last fetch filled its rowset.
      if (!current_fetcher_ || !current_fetcher_->IsResultSetExist() || !last_rowset_full_) {
        OMBREL_THROW(INVALID_CURSOR_STATE_MESSAGE_, INVALID_CURSOR_STATE_CODE_, SQL_ERROR);
      }
      request.value = attributes_.Get<stmt_attr::RowNumber>();
      return;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      request.value = GetDescriptor(request.attribute)->GetHandle();
      return;
    case SQL_ATTR_IMP_ROW_DESC:
      // The handle lets the application read the result's columns, so metadata that is due is
      // fetched before it is given out.
      if (IsResultSetMetadataDue()) {
        // A failed preflight is reported by the first read of the IRD's
        // fields, whose resolver runs it again; the handle is given regardless.
        try {
          QueryResultSetMetadata();
          // Set only once the query has returned, so a failure does not mark the metadata as
          // resolved.
          result_set_metadata_resolved_ = true;
        } catch (const std::exception& e) {
          OMBREL_LOG_INFO("Deferring result-metadata resolution failure to the first descriptor read: ", e.what());
        } catch (...) {
          OMBREL_LOG_INFO("Deferring unknown result-metadata resolution failure to the first descriptor read");
        }
      }
      request.value = ird_->GetHandle();
      return;
    default:
      // Attributes that SetAttributes keeps in attributes_ need a case above only when they must
      // be widened or depend on the cursor state.
      request.value = attributes_.CopyAttributeVariant(request.attribute);
      return;
  }
}
