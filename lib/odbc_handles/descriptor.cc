/*
 * Holds the header and records of an ODBC descriptor and serves the calls that read, set and copy
 * them. A descriptor has one role at a time (ARD, APD, IRD or IPD), kept as a table of member
 * functions; the four field and record calls dispatch through it under the descriptor's mutex to a
 * function for that role, which refuses what the role does not allow and hands the rest to shared
 * getters and setters. Records are built on first touch, so SQL_DESC_COUNT, not the length of the
 * sequence, says how many exist. The descriptor's mutex is taken before that of the header or a
 * record.
 */
#include "odbc_handles/descriptor.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "conversion/interval.h"
#include "driver.h"
#include "logger.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_handles/connection_handle.h"
#include "shared_constants.h"
#include "wide_unit.h"

namespace {

// The concise interval codes run without a gap from 101 to 113 and are the same for SQL and C
// types. The verbose SQL_INTERVAL (10) is outside the range.
bool IsIntervalCode(int type) { return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND; }

// SQL_DATE is not listed, but it has the same value as SQL_DATETIME (9), so a caller that maps
// these codes to SQL_DATETIME gets 9 for it anyway. SQL_TIME shares the value 10 with
// SQL_INTERVAL, so a caller must sort out SQL_INTERVAL before it asks here.
bool IsDateTimeCode(int type) {
  return type == SQL_TIME || type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME ||
         type == SQL_TYPE_TIMESTAMP;
}

// Every SQL type a record may carry, long types included.
bool InSqlTypeList(int type) {
  // Date and time types are left out: ConsistencyCheck judges them through the verbose type
  // SQL_DATETIME.
  switch (type) {
    case SQL_CHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_BIGINT:
    case SQL_TINYINT:
    case SQL_BIT:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_GUID:
      return true;
    default:
      return IsIntervalCode(type);
  }
}

// SQL_C_WCHAR is not here because it equals SQL_WCHAR, which InSqlTypeList holds. SQL_C_DEFAULT is
// accepted by a separate test in ConsistencyCheck.
bool InCTypeList(int type) {
  switch (type) {
    case SQL_C_CHAR:
    case SQL_C_NUMERIC:
    case SQL_C_LONG:
    case SQL_C_SHORT:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_C_BINARY:
    case SQL_C_TINYINT:
    case SQL_C_BIT:
    case SQL_C_GUID:
    case SQL_C_SSHORT:
    case SQL_C_SLONG:
    case SQL_C_USHORT:
    case SQL_C_ULONG:
    case SQL_C_SBIGINT:
    case SQL_C_STINYINT:
    case SQL_C_UBIGINT:
    case SQL_C_UTINYINT:
      return true;
    default:
      return IsIntervalCode(type);
  }
}

// Identifier 0 counts as a header field, and GetDescHeaderField reads it as SQL_DESC_COUNT.
bool IsHeaderField(int identifier) {
  switch (identifier) {
    case 0:
    case SQL_DESC_COUNT:
    case SQL_DESC_ALLOC_TYPE:
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_ROWS_PROCESSED_PTR:
      return true;
    default:
      return false;
  }
}

// Integer values travel in the value pointer of SQLSetDescField.
std::intptr_t ValueOf(const SetDescFieldRequest& request) { return reinterpret_cast<std::intptr_t>(request.value_ptr); }
// An application may widen a small integer into the pointer with or without its sign; keeping the
// low bits gives one answer for both. 0xFFF8 and 0xFFFFFFFFFFFFFFF8 both become -8.
short Low16(std::intptr_t v) { return static_cast<short>(static_cast<std::uint16_t>(v & 0xFFFF)); }
// The same for 32-bit fields: 0xFFFFFFFF becomes -1 whatever the upper half of the pointer holds.
int Low32(std::intptr_t v) { return static_cast<int>(static_cast<std::uint32_t>(v & 0xFFFFFFFF)); }

// Macros rather than functions, so that the throw's TRACE line names the
// function that refuses the call.
#define OMBREL_THROW_INVALID_INDEX() OMBREL_THROW(INVALID_INDEX_MESSAGE_, INVALID_INDEX_CODE_, SQL_ERROR)
#define OMBREL_THROW_INVALID_FIELD() OMBREL_THROW(INVALID_DESCRIPTOR_MESSAGE_, INVALID_DESCRIPTOR_CODE_, SQL_ERROR)
#define OMBREL_THROW_MODIFY_IRD() OMBREL_THROW(MODIFY_IRD_ERROR_MESSAGE_, MODIFY_IRD_ERROR_CODE_, SQL_ERROR)

// A record count an application gives must fit SQL_DESC_COUNT, a 16-bit field.
bool IsRepresentableCount(std::intptr_t value) {
  // The whole pointer-sized value is tested rather than its low 16 bits, which would take 65537
  // for 1.
  return value >= 0 && static_cast<std::uint64_t>(value) <= MAX_DESCRIPTOR_RECORDS;
}

short ReadShort(const OdbcAttributes& attributes, int id) { return attributes.GetAttribute<short>(id); }

}  // namespace

// Does not return. Callers rely on that: after a failed check they go on as if the type were
// valid.
void ThrowInconsistentDescriptor() {
  OMBREL_THROW(INCONSISTENT_DESCRIPTOR_MESSAGE_, INCONSISTENT_DESCRIPTOR_CODE_, SQL_ERROR);
}

// Returns quietly when the identifier is not in the set. `ird` chooses between the "cannot modify
// an IRD" error and the plain invalid-field error; reads of an IRD pass false, since they modify
// nothing.
void ThrowOnUnsupportedField(const FieldSet& set, int identifier, bool ird) {
  if (set.count(identifier) == 0) return;
  OMBREL_LOG_TRACE("Unsupported field:", identifier);
  if (ird) OMBREL_THROW_MODIFY_IRD();
  OMBREL_THROW_INVALID_FIELD();
}

// Copies the bytes as they are, without converting them. SQL_NTS is itself negative, so it has to
// be tested before the check that turns zero and other negative lengths into an empty string.
std::string ConvertToUTF8(const unsigned char* text, std::int64_t length) {
  if (text == nullptr) return {};
  if (length == SQL_NTS) return std::string(reinterpret_cast<const char*>(text));
  if (length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// For wide text `length` counts bytes, while the conversion takes units: 10 bytes of 2-byte units
// are 5 units, and an odd last byte is dropped by the division. SQL_NTS is passed on undivided.
std::string ConvertSqlPointerToString(const void* pointer, std::int32_t length, bool is_wide) {
  if (pointer == nullptr) return {};
  if (!is_wide) return ConvertToUTF8(static_cast<const unsigned char*>(pointer), length);
  if (length == SQL_NTS) return ombrel::wide::ToUtf8(pointer, SQL_NTS);
  if (length <= 0) return {};
  return ombrel::wide::ToUtf8(pointer, static_cast<long>(length / static_cast<std::int32_t>(ombrel::wide::UnitSize())));
}

// ---- DescriptorRecord ----

DescriptorRecord::DescriptorRecord(const DescriptorRecord& other) : OdbcAttributes(other) {
  // The base class's copy constructor has run by now; the two flags belong to this class and are
  // copied here under both mutexes.
  std::scoped_lock both(GetMutex(), other.GetMutex());
  bound_ = other.bound_;
  explicit_precision_ = other.explicit_precision_;
}

// Overwrites the record in place, so references to it stay valid; CopyDescriptor depends on this.
// The self test must come first, since locking one mutex twice would hang, and scoped_lock keeps
// two opposite assignments from deadlocking.
DescriptorRecord& DescriptorRecord::operator=(const DescriptorRecord& other) {
  if (this == &other) return *this;
  std::scoped_lock both(GetMutex(), other.GetMutex());
  AssignInternal(other);
  bound_ = other.bound_;
  explicit_precision_ = other.explicit_precision_;
  return *this;
}

// Brings the record to the state of one never touched. A missing slot is treated as equal to this
// state throughout, so a field added to the record needs its default here. The C++ type of each
// value matters as well: it is the type later reads ask for, such as long for
// SQL_DESC_OCTET_LENGTH.
void DescriptorRecord::SetDefaultValues() {
  std::lock_guard<std::mutex> guard(GetMutex());
  SetInternalAttribute(SQL_DESC_DATA_PTR, static_cast<void*>(nullptr));
  SetInternalAttribute(SQL_DESC_INDICATOR_PTR, static_cast<void*>(nullptr));
  SetInternalAttribute(SQL_DESC_OCTET_LENGTH_PTR, static_cast<void*>(nullptr));
  SetInternalAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, short{0});
  SetInternalAttribute(SQL_DESC_NAME, std::string());
  SetInternalAttribute(SQL_DESC_BASE_TABLE_NAME, std::string());
  SetInternalAttribute(SQL_DESC_CATALOG_NAME, std::string());
  SetInternalAttribute(SQL_DESC_SCHEMA_NAME, std::string());
  SetInternalAttribute(SQL_DESC_TABLE_NAME, std::string());
  SetInternalAttribute(SQL_DESC_LITERAL_PREFIX, std::string());
  SetInternalAttribute(SQL_DESC_LITERAL_SUFFIX, std::string());
  SetInternalAttribute(SQL_DESC_TYPE_NAME, std::string());
  SetInternalAttribute(SQL_DESC_LENGTH, 0ul);
  SetInternalAttribute(SQL_DESC_DISPLAY_SIZE, 0l);
  SetInternalAttribute(SQL_DESC_OCTET_LENGTH, 0l);
  SetInternalAttribute(SQL_DESC_CASE_SENSITIVE, 0);
  SetInternalAttribute(SQL_DESC_NUM_PREC_RADIX, 0);
  SetInternalAttribute(SQL_DESC_AUTO_UNIQUE_VALUE, 0);
  SetInternalAttribute(SQL_DESC_DATETIME_INTERVAL_PRECISION, 2);
  // The SQL_DEFAULT pair marks a record whose type nobody has set. ConsistencyCheck accepts it,
  // which lets an application bind a pointer on a fresh ARD or APD record, while the IPD refuses
  // it.
  SetInternalAttribute(SQL_DESC_TYPE, short{SQL_DEFAULT});
  SetInternalAttribute(SQL_DESC_CONCISE_TYPE, short{SQL_DEFAULT});
  SetInternalAttribute(SQL_DESC_SCALE, short{0});
  SetInternalAttribute(SQL_DESC_PRECISION, short{38});
  SetInternalAttribute(SQL_DESC_SEARCHABLE, short{0});
  SetInternalAttribute(SQL_DESC_UNNAMED, short{SQL_NAMED});
  SetInternalAttribute(SQL_DESC_UNSIGNED, short{0});
  SetInternalAttribute(SQL_DESC_UPDATABLE, short{0});
  SetInternalAttribute(SQL_DESC_FIXED_PREC_SCALE, short{0});
  SetInternalAttribute(SQL_DESC_NULLABLE, short{SQL_NO_NULLS});
  SetInternalAttribute(SQL_DESC_PARAMETER_TYPE, short{SQL_PARAM_INPUT});
  bound_ = false;
  // The precision of 38 above is a default and not the application's choice, so the flag is off.
  explicit_precision_ = false;
}

// Gives the record an SQL type and derives again the fields that follow from it: sub code, length,
// radix, octet length, precision and scale. Values set earlier for these are lost, so a caller
// sets the type first and its own values afterwards, as SetImpDescriptorRecord does.
void DescriptorRecord::SetSqlDescType(std::int16_t t) {
  std::lock_guard<std::mutex> guard(GetMutex());
  const bool datetime = IsDateTimeCode(t);
  SetInternalAttribute(SQL_DESC_TYPE, static_cast<short>(datetime ? SQL_DATETIME : t));
  // ODBC 2 codes are stored as their ODBC 3 counterparts, 82 higher: SQL_DATE 9 becomes 91,
  // SQL_TIME 10 becomes 92 and SQL_TIMESTAMP 11 becomes 93.
  const bool odbc2_datetime = t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP;
  SetInternalAttribute(SQL_DESC_CONCISE_TYPE, static_cast<short>(odbc2_datetime ? t + 82 : t));
  SetInternalAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, static_cast<short>(GetDateTimeSubCode(t)));
  SetInternalAttribute(SQL_DESC_LENGTH, static_cast<unsigned long>(static_cast<long>(GetSqlTypeDescLength(t))));
  int radix = 0;
  if (t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE) {
    radix = 2;
  } else if (t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIGINT ||
             t == SQL_TINYINT) {
    radix = 10;
  }
  SetInternalAttribute(SQL_DESC_NUM_PREC_RADIX, radix);
  SetInternalAttribute(SQL_DESC_OCTET_LENGTH, static_cast<long>(GetSqlTypeOctetLength(t)));
  SetInternalAttribute(SQL_DESC_PRECISION, static_cast<short>(GetSqlTypeDescPrecision(t)));
  // The precision just stored comes from the type, so an earlier explicit one no longer counts.
  explicit_precision_ = false;
  SetInternalAttribute(SQL_DESC_SCALE, static_cast<short>(GetSqlTypeDescScale(t)));
  // A buffer bound for the old type must not be used with the new one, so a type change drops the
  // data pointer. bound_ is left as it is.
  SetInternalAttribute(SQL_DESC_DATA_PTR, static_cast<void*>(nullptr));
}

// The C type counterpart of SetSqlDescType, with the same rule that the type goes first.
// SQL_DESC_TYPE gets the verbose type and SQL_DESC_CONCISE_TYPE the code as given: 102 is stored
// as SQL_INTERVAL with 102, and 93 as SQL_DATETIME with 93. ODBC 2 codes are not raised here, so
// 11 stays 11 in the concise type. A type of 0 is stored too, and ConsistencyCheck then reports
// the record as inconsistent.
void DescriptorRecord::SetCDescType(std::int16_t t) {
  std::lock_guard<std::mutex> guard(GetMutex());
  const bool interval = IsIntervalCode(t);
  short type = t;
  if (interval) {
    type = SQL_INTERVAL;
  } else if (IsDateTimeCode(t)) {
    type = SQL_DATETIME;
  }
  SetInternalAttribute(SQL_DESC_TYPE, type);
  SetInternalAttribute(SQL_DESC_CONCISE_TYPE, static_cast<short>(t));
  SetInternalAttribute(SQL_DESC_DATETIME_INTERVAL_CODE,
                       interval ? static_cast<short>(GetIntervalSubType(t)) : GetDateTimeSubCode(t));
  SetInternalAttribute(SQL_DESC_LENGTH, static_cast<unsigned long>(static_cast<long>(GetCtypeDescLengthDefault(t))));
  // C integer types keep a radix of 0, unlike SQL_INTEGER and its kin in SetSqlDescType, which get
  // 10.
  int radix = 0;
  if (t == SQL_C_NUMERIC) {
    radix = 10;
  } else if (t == SQL_C_FLOAT || t == SQL_C_DOUBLE) {
    radix = 2;
  }
  SetInternalAttribute(SQL_DESC_NUM_PREC_RADIX, radix);
  SetInternalAttribute(SQL_DESC_OCTET_LENGTH, 0l);
  SetInternalAttribute(SQL_DESC_PRECISION, static_cast<short>(GetCtypeDescPrecision(t)));
  explicit_precision_ = false;
  // Just an interval type puts the interval precision back to its default of 2; with other types
  // the field keeps its last value.
  if (interval) SetInternalAttribute(SQL_DESC_DATETIME_INTERVAL_PRECISION, 2);
  SetInternalAttribute(SQL_DESC_SCALE, short{0});
  SetInternalAttribute(SQL_DESC_DATA_PTR, static_cast<void*>(nullptr));
}

// Stores the precision and marks it as chosen by the caller, under one lock so that the two agree.
// The next type change clears the mark, so this call has to follow the type.
void DescriptorRecord::SetExplicitPrecision(std::int16_t precision) {
  std::lock_guard<std::mutex> guard(GetMutex());
  SetInternalAttribute(SQL_DESC_PRECISION, static_cast<short>(precision));
  explicit_precision_ = true;
}

// Returns 0 when the verbose type, concise type and sub code fit together and -1 when they do not,
// except that a bad interval throws here directly. The callers in this file turn -1 into the same
// error. The three fields are copied under one lock so that they belong to the same moment.
std::int16_t DescriptorRecord::ConsistencyCheck() const {
  short type, concise, code;
  {
    std::lock_guard<std::mutex> guard(GetMutex());
    type = GetInternalAttribute<short>(SQL_DESC_TYPE);
    concise = GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
    code = GetInternalAttribute<short>(SQL_DESC_DATETIME_INTERVAL_CODE);
  }
  if (type == SQL_INTERVAL) {
    if (IsIntervalCode(concise) && GetIntervalSubType(concise) == static_cast<SQLINTERVAL>(code)) return 0;
    OMBREL_THROW(INCONSISTENT_DESCRIPTOR_MESSAGE_, INCONSISTENT_DESCRIPTOR_CODE_, SQL_ERROR);
  }
  // Both types must come from one list, SQL or C, but need not be equal. An interval code stored
  // in SQL_DESC_TYPE itself, as SetSqlDescType does, passes here, since both lists include the
  // interval codes.
  if ((InSqlTypeList(type) && InSqlTypeList(concise)) || (InCTypeList(type) && InCTypeList(concise))) return 0;
  if (type == SQL_DATETIME) {
    const bool concise_ok = concise == SQL_DATE || concise == SQL_TIME || concise == SQL_TIMESTAMP ||
                            concise == SQL_TYPE_DATE || concise == SQL_TYPE_TIME || concise == SQL_TYPE_TIMESTAMP;
    // The whole conjunction is the condition of the ?: operator. A sub code outside 1 to 3 makes a
    // date or time record inconsistent even when its concise type is right.
    return concise_ok && code >= 1 && code <= 3 ? 0 : -1;
  }
  if (type == SQL_DEFAULT && concise == SQL_DEFAULT) return 0;
  return -1;
}

bool DescriptorRecord::IsBound() const {
  std::lock_guard<std::mutex> guard(GetMutex());
  return bound_;
}

// A flag of its own: setting a type or a data pointer does not touch it, SetDefaultValues clears
// it, and copying a record carries it along.
void DescriptorRecord::SetBound(bool bound) {
  std::lock_guard<std::mutex> guard(GetMutex());
  bound_ = bound;
}

bool DescriptorRecord::HasExplicitPrecision() const {
  std::lock_guard<std::mutex> guard(GetMutex());
  return explicit_precision_;
}

// The array size starts at 1 and not 0, in line with SetDescHeaderField, which refuses 0. The
// allocation type starts as implicit; CopyDescriptor keeps each descriptor's own.
void DescriptorHeader::SetDefaultValues() {
  std::lock_guard<std::mutex> guard(GetMutex());
  SetInternalAttribute(SQL_DESC_ALLOC_TYPE, short{SQL_DESC_ALLOC_AUTO});
  SetInternalAttribute(SQL_DESC_COUNT, short{0});
  SetInternalAttribute(SQL_DESC_BIND_TYPE, static_cast<unsigned int>(SQL_BIND_BY_COLUMN));
  SetInternalAttribute(SQL_DESC_ARRAY_SIZE, 1ul);
  SetInternalAttribute(SQL_DESC_ROWS_PROCESSED_PTR, static_cast<void*>(nullptr));
  SetInternalAttribute(SQL_DESC_ARRAY_STATUS_PTR, static_cast<void*>(nullptr));
  SetInternalAttribute(SQL_DESC_BIND_OFFSET_PTR, static_cast<void*>(nullptr));
}

// ---- Descriptor: construction, roles, records ----

namespace {
constexpr std::int32_t kNoRole = DESCRIPTOR_KIND_NONE;
}  // namespace

// The ARD functions are installed first and the kind is then set back to none, so a descriptor
// without a role answers calls as an application descriptor while GetKind reports that it has no
// role. Registration comes last, once the header and the function table are filled in.
Descriptor::Descriptor(Connection* owner, const ConnectionSettings& settings) : owner_(owner), settings_(settings) {
  header_.SetDefaultValues();
  SetAsArdDescriptor();
  kind_ = kNoRole;
  Driver::instance().RegisterHandle(*this);
}

// Without an owner, DeallocateSelf has nobody to ask, so whoever holds such a descriptor frees it.
Descriptor::Descriptor(const ConnectionSettings& settings) : Descriptor(nullptr, settings) {}

// Taking the mutex lets a call in progress leave first. TryInstance may give null, in which case
// there is nothing to unregister from. Exceptions are caught because one leaving a destructor
// would end the process.
Descriptor::~Descriptor() {
  try {
    std::lock_guard<std::mutex> guard(mutex_);
    if (Driver* driver = Driver::TryInstance()) {
      driver->UnregisterHandle(*this);
      OMBREL_LOG_INFO("Descriptor handle successfully unregistered and destroyed");
    }
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Exception occurred during descriptor destruction: ", e.what());
  } catch (...) {
    OMBREL_LOG_ERROR("Unknown exception occurred during descriptor destruction");
  }
}

// The owner drops its reference, and if that was the last one this object is destroyed inside the
// call. Nothing may touch a member afterwards, so the log line comes first.
void Descriptor::DeallocateSelf() {
  OMBREL_LOG_INFO("Descriptor handle deallocation completed successfully");
  if (owner_ != nullptr) owner_->deallocateDescriptor(GetHandle());
}

// The kind and the function table change under one lock, so a call that holds the mutex sees a
// matching pair.
void Descriptor::AssignRole(std::int32_t kind, const RoleOperations& operations) {
  std::lock_guard<std::mutex> guard(mutex_);
  kind_ = kind;
  operations_ = operations;
}

// The entries are positional: set header, get header, set field, get field, set record, get
// record. The header and field setters have the same signature, as do the getters, so two swapped
// entries would still compile.
void Descriptor::SetAsArdDescriptor() {
  AssignRole(DESCRIPTOR_KIND_ARD,
             {&Descriptor::SetArdDescHeaderField, &Descriptor::GetArdDescHeaderField, &Descriptor::SetArdDescRecordField,
              &Descriptor::GetArdDescRecordField, &Descriptor::SetAppDescriptorRecord,
              &Descriptor::GetAppDescriptorRecord});
}

void Descriptor::SetAsApdDescriptor() {
  AssignRole(DESCRIPTOR_KIND_APD,
             {&Descriptor::SetApdDescHeaderField, &Descriptor::GetApdDescHeaderField, &Descriptor::SetApdDescRecordField,
              &Descriptor::GetApdDescRecordField, &Descriptor::SetAppDescriptorRecord,
              &Descriptor::GetAppDescriptorRecord});
}

// The whole-record setter is shared with the IPD; it looks at the kind itself and refuses the IRD.
void Descriptor::SetAsIrdDescriptor() {
  AssignRole(DESCRIPTOR_KIND_IRD,
             {&Descriptor::SetIrdDescHeaderField, &Descriptor::GetIrdDescHeaderField, &Descriptor::SetIrdDescRecordField,
              &Descriptor::GetIrdDescRecordField, &Descriptor::SetImpDescriptorRecord,
              &Descriptor::GetImpDescriptorRecord});
}

void Descriptor::SetAsIpdDescriptor() {
  AssignRole(DESCRIPTOR_KIND_IPD,
             {&Descriptor::SetIpdDescHeaderField, &Descriptor::GetIpdDescHeaderField, &Descriptor::SetIpdDescRecordField,
              &Descriptor::GetIpdDescRecordField, &Descriptor::SetImpDescriptorRecord,
              &Descriptor::GetImpDescriptorRecord});
}

// Takes the mutex, so it must not be called while that is held; methods that hold it read kind_
// directly. The cast is there because the method is const and the mutex is not mutable.
std::int32_t Descriptor::GetKind() const {
  std::lock_guard<std::mutex> guard(const_cast<std::mutex&>(mutex_));
  return kind_;
}

// For use with the mutex already held, where GetDescCount would lock it a second time and hang.
std::int16_t Descriptor::ReadCount() { return ReadShort(header_, SQL_DESC_COUNT); }

// Built once, on first use, and then copied for each new record. Initialization of a local static
// is thread-safe in C++, so it needs no lock of its own.
const DescriptorRecord& DescriptorRecord::Defaults() {
  static const DescriptorRecord defaults = [] {
    DescriptorRecord record;
    record.SetDefaultValues();
    return record;
  }();
  return defaults;
}

// Raises SQL_DESC_COUNT to n and never lowers it: with a count of 5, n = 3 changes nothing and n =
// 8 makes it 8.
void Descriptor::RaiseCountTo(std::uint64_t n) {
  // Record numbers come from 16-bit fields; this bound keeps a bad number from
  // growing the sequence without limit.
  if (n > MAX_DESCRIPTOR_RECORDS) OMBREL_THROW_INVALID_INDEX();
  // Nothing is built: a record past the end of the sequence reads as the
  // defaults until someone touches it, so a large SQL_DESC_COUNT costs nothing.
  std::lock_guard<std::mutex> guard(header_.GetMutex());
  // The comparison and the write share one hold of the header mutex, so no other change to the
  // count can fall between them.
  const short count = header_.GetInternalAttribute<short>(SQL_DESC_COUNT);
  const std::uint64_t widened = static_cast<std::uint64_t>(static_cast<std::int64_t>(count));
  if (n > widened) header_.SetAttributeLocked(SQL_DESC_COUNT, static_cast<short>(n));
}

// Returns record n, building it if needed, with the mutex held by the caller. Asking for a record
// past the count raises the count, so readers check the count first. The index is the record
// number itself, with slot 0 for record 0, hence the size of n + 1; records sit behind pointers,
// so growing the sequence does not move them.
DescriptorRecord& Descriptor::GetRecord(std::uint64_t n) {
  RaiseCountTo(n);
  if (records_.size() <= n) records_.resize(n + 1);
  std::unique_ptr<DescriptorRecord>& slot = records_[n];
  if (!slot) slot = std::make_unique<DescriptorRecord>(DescriptorRecord::Defaults());
  return *slot;
}

// The reference is used after the lock is gone. That works because records are reset and never
// destroyed while the descriptor lives, and because each record guards its fields with its own
// mutex.
DescriptorRecord& Descriptor::GetDescriptorRecord(std::uint64_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  return GetRecord(n);
}

// Unlike GetRecord, this never changes the count: record 0 and records past the count give null. A
// record within the count may still be unbuilt, because raising the count builds nothing, so it is
// built here.
DescriptorRecord* Descriptor::RecordWithinCount(std::uint64_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  const std::int16_t count = ReadCount();
  if (n == 0 || count <= 0 || n > static_cast<std::uint64_t>(count)) return nullptr;
  if (records_.size() <= n) records_.resize(n + 1);
  std::unique_ptr<DescriptorRecord>& slot = records_[n];
  if (!slot) slot = std::make_unique<DescriptorRecord>(DescriptorRecord::Defaults());
  return slot.get();
}

// Lowers the count to n and resets the records above it: with a count of 5 and n = 2, records 3 to
// 5 take the defaults. Without the reset, raising the count again would bring their old bindings
// back. It does nothing when n is not below the count, and it takes no descriptor lock;
// UpdateDescCount calls it with the mutex held.
void Descriptor::UnbindRecords(std::uint64_t n) {
  const short count = ReadCount();
  if (count <= 0 || static_cast<std::uint64_t>(count) <= n) return;
  // The count may reach past the built sequence, so the loop stops at the end of either.
  for (std::uint64_t i = n + 1; i <= static_cast<std::uint64_t>(count) && i < records_.size(); ++i) {
    if (records_[i]) records_[i]->SetDefaultValues();
  }
  header_.SetAttribute(SQL_DESC_COUNT, static_cast<short>(n));
}

// Sets the count in either direction, for callers that hold the mutex; SetDescCount is the same
// with the lock.
SQLRETURN Descriptor::UpdateDescCount(std::uint64_t n) {
  const short count = ReadCount();
  if (count > 0 && static_cast<std::uint64_t>(count) > n) {
    UnbindRecords(n);
  } else {
    RaiseCountTo(n);
  }
  return SQL_SUCCESS;
}

SQLRETURN Descriptor::SetDescCount(std::uint64_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  return UpdateDescCount(n);
}

// Lowers the count without resetting anything: going from 5 to 2 hides records 3 to 5, and they
// come back with their fields once the count is raised again. RaiseCountTo runs first because it
// refuses a number above the limit before anything is written.
void Descriptor::SetDescCountKeepingRecords(std::uint64_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  RaiseCountTo(n);
  header_.SetAttribute(SQL_DESC_COUNT, static_cast<short>(n));
}

// Shrinks the count after its last record has been unbound, and acts just when n is the current
// count. It looks for the highest lower record that still holds a data, length or indicator
// pointer: with n = 5 and pointers in records 1 and 3, the count becomes 3. Record n itself is not
// examined, and with no pointer found the count becomes 0.
void Descriptor::DecreaseDescCount(std::uint64_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  const short count = ReadCount();
  if (count < 0 || static_cast<std::uint64_t>(count) != n) return;
  short new_count = 0;
  // Visits n - 1 down to 0. The index is unsigned, so it is tested before the decrement; a test
  // for i >= 0 would never end the loop.
  for (std::uint64_t i = n; i-- > 0;) {
    // A record never touched holds no pointers.
    if (i >= records_.size() || !records_[i]) continue;
    const DescriptorRecord& record = *records_[i];
    // Held across the three reads so that they describe one moment of the record.
    std::lock_guard<std::mutex> record_guard(record.GetMutex());
    if (record.GetInternalAttribute<void*>(SQL_DESC_DATA_PTR) != nullptr ||
        record.GetInternalAttribute<void*>(SQL_DESC_OCTET_LENGTH_PTR) != nullptr ||
        record.GetInternalAttribute<void*>(SQL_DESC_INDICATOR_PTR) != nullptr) {
      new_count = static_cast<short>(i);
      break;
    }
  }
  header_.SetAttribute(SQL_DESC_COUNT, new_count);
}

// Resets record 0 as well as the numbered ones. Apart from the count, the header fields stay as
// they are.
void Descriptor::ResetRecords() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Records are reset rather than destroyed: references to them stay valid
  // for the descriptor's life.
  for (const std::unique_ptr<DescriptorRecord>& record : records_) {
    if (record) record->SetDefaultValues();  // a slot never touched holds the defaults already
  }
  header_.SetAttribute(SQL_DESC_COUNT, short{0});
}

std::int16_t Descriptor::GetDescCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return ReadCount();
}

void Descriptor::SetResultSetMetadataResolver(std::function<void()> resolver) {
  std::lock_guard<std::mutex> guard(resolver_mutex_);
  resolver_ = std::move(resolver);
}

// The resolver is copied out and run with no lock held, so it may fill this descriptor through its
// locking methods or even replace itself. For the same reason the caller must not hold the
// descriptor's mutex. Without a resolver nothing happens.
void Descriptor::ResolveResultSetMetadata() {
  std::function<void()> resolver;
  {
    std::lock_guard<std::mutex> guard(resolver_mutex_);
    resolver = resolver_;
  }
  if (resolver) resolver();
}

// Guarded by the header's mutex and not the descriptor's, so methods that already hold the latter
// can ask. It must not be called with the header's mutex held.
bool Descriptor::IsMetadataReady() const {
  std::lock_guard<std::mutex> guard(header_.GetMutex());
  return metadata_ready_;
}

void Descriptor::SetMetadataReady(bool ready) {
  std::lock_guard<std::mutex> guard(header_.GetMutex());
  metadata_ready_ = ready;
}

// An IRD has nothing to report until its metadata is there, so reads that depend on it fail with
// "statement is not prepared" rather than return defaults.
void Descriptor::ThrowIfIrdNotReady() const {
  if (!IsMetadataReady()) {
    OMBREL_THROW(STATEMENT_IS_NOT_PREPARED_MESSAGE_, STATEMENT_IS_NOT_PREPARED_CODE_, SQL_ERROR);
  }
}

// Passing this test just routes the identifier to the role's field function; the role's
// unsupported set or the setter's switch may still refuse it. An identifier that is neither here
// nor a header field is refused at once.
bool Descriptor::IsRecordField(std::int16_t id) {
  return id == 2 || id == 3 || id == 4 || id == 5 || id == 6 || (id >= 8 && id <= 18) || id == 22 || id == 23 ||
         (id >= 26 && id <= 29) || id == 32 || id == 33 || id == 35 || (id >= 1002 && id <= 1013);
}

// ---- The four calls ----

SQLRETURN Descriptor::GetDescField(GetDescFieldRequest& request) {
  // Held for the whole call, so the functions reached from here use the helpers that do not lock.
  // A negative record number is refused even for a header field, which otherwise ignores the
  // number.
  std::lock_guard<std::mutex> guard(mutex_);
  if (request.record_number < 0) OMBREL_THROW_INVALID_INDEX();
  if (IsHeaderField(request.field_identifier)) return (this->*operations_.get_header)(request);
  if (IsRecordField(request.field_identifier)) return (this->*operations_.get_record)(request);
  OMBREL_LOG_WARN("GetDescField: unsupported field identifier ", request.field_identifier, " for record ",
                  request.record_number);
  OMBREL_THROW_INVALID_FIELD();
}

// Routes like GetDescField, but a write to a record past the count is allowed and raises the
// count.
SQLRETURN Descriptor::SetDescField(SetDescFieldRequest& request) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (request.record_number < 0) OMBREL_THROW_INVALID_INDEX();
  if (IsHeaderField(request.field_identifier)) return (this->*operations_.set_header)(request);
  if (IsRecordField(request.field_identifier)) return (this->*operations_.set_record)(request);
  OMBREL_THROW_INVALID_FIELD();
}

SQLRETURN Descriptor::GetDescRecord(GetDescRecordRequest& request) {
  if (request.record_number < 0) OMBREL_THROW_INVALID_INDEX();
  std::lock_guard<std::mutex> guard(mutex_);
  // Being past the last record is the normal end of a loop over records, not an error. Returning
  // here also keeps GetRecord from raising the count during a read. Record 0 passes whatever the
  // count is.
  if (request.record_number > ReadCount()) return SQL_NO_DATA;
  return (this->*operations_.get_desc_record)(request);
}

// The record number is not compared with the count, because setting a record past the end is how
// an application adds one.
SQLRETURN Descriptor::SetDescRecord(SetDescRecordRequest& request) {
  if (request.record_number < 0) OMBREL_THROW_INVALID_INDEX();
  std::lock_guard<std::mutex> guard(mutex_);
  return (this->*operations_.set_desc_record)(request);
}

// ---- Header fields ----

SQLRETURN Descriptor::GetArdDescHeaderField(GetDescFieldRequest& request) {
  ThrowOnUnsupportedField(ARD_UNSUPPORTED_GET_HEAD_FIELDS, request.field_identifier, false);
  return GetDescHeaderField(request);
}

SQLRETURN Descriptor::GetApdDescHeaderField(GetDescFieldRequest& request) { return GetArdDescHeaderField(request); }

// The count of an IRD needs ready metadata, and a count of zero, as for a statement without a
// result set, is answered with SQL_NO_DATA instead of 0. The other header fields can be read
// before that.
SQLRETURN Descriptor::GetIrdDescHeaderField(GetDescFieldRequest& request) {
  if (request.field_identifier == SQL_DESC_COUNT || request.field_identifier == 0) {
    ThrowIfIrdNotReady();
    if (ReadCount() == 0) return SQL_NO_DATA;
  }
  ThrowOnUnsupportedField(IPD_UNSUPPORTED_GET_HEAD_FIELDS, request.field_identifier, false);
  return GetDescHeaderField(request);
}

SQLRETURN Descriptor::GetIpdDescHeaderField(GetDescFieldRequest& request) {
  ThrowOnUnsupportedField(IPD_UNSUPPORTED_GET_HEAD_FIELDS, request.field_identifier, false);
  return GetDescHeaderField(request);
}

SQLRETURN Descriptor::GetDescHeaderField(GetDescFieldRequest& request) {
  const int id = request.field_identifier == 0 ? SQL_DESC_COUNT : request.field_identifier;
  request.value = header_.CopyAttributeVariant(id);
  return SQL_SUCCESS;
}

SQLRETURN Descriptor::SetArdDescHeaderField(SetDescFieldRequest& request) {
  ThrowOnUnsupportedField(ARD_UNSUPPORTED_SET_HEAD_FIELDS, request.field_identifier, false);
  return SetDescHeaderField(request);
}

SQLRETURN Descriptor::SetApdDescHeaderField(SetDescFieldRequest& request) { return SetArdDescHeaderField(request); }

SQLRETURN Descriptor::SetIrdDescHeaderField(SetDescFieldRequest& request) {
  ThrowOnUnsupportedField(IRD_UNSUPPORTED_SET_HEAD_FIELDS, request.field_identifier, true);
  return SetDescHeaderField(request);
}

SQLRETURN Descriptor::SetIpdDescHeaderField(SetDescFieldRequest& request) {
  ThrowOnUnsupportedField(IPD_UNSUPPORTED_SET_HEAD_FIELDS, request.field_identifier, false);
  return SetDescHeaderField(request);
}

// Runs with the descriptor's mutex held. SQL_DESC_ALLOC_TYPE and identifier 0 pass as header
// fields but have no case here, so an application cannot set them.
SQLRETURN Descriptor::SetDescHeaderField(SetDescFieldRequest& request) {
  const std::intptr_t v = ValueOf(request);
  switch (request.field_identifier) {
    case SQL_DESC_ARRAY_SIZE:
      // An array of no rows would make a fetch end a result that still has rows.
      if (v == 0) OMBREL_THROW("Invalid attribute value", "HY024", SQL_ERROR);
      header_.SetAttribute(SQL_DESC_ARRAY_SIZE, static_cast<unsigned long>(v));
      break;
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_ROWS_PROCESSED_PTR:
      header_.SetAttribute(request.field_identifier, request.value_ptr);
      break;
    case SQL_DESC_BIND_TYPE:
      header_.SetAttribute(SQL_DESC_BIND_TYPE, static_cast<unsigned int>(Low32(v)));
      break;
    case SQL_DESC_COUNT:
      if (!IsRepresentableCount(v)) OMBREL_THROW_INVALID_INDEX();
      // Not SetDescCount, which would lock the mutex again. A lower count unbinds the records
      // above it.
      UpdateDescCount(static_cast<std::uint64_t>(v));
      break;
    default:
      OMBREL_LOG_TRACE("Unknown field:", request.field_identifier);
      OMBREL_THROW_INVALID_FIELD();
  }
  return SQL_SUCCESS;
}

// ---- Record fields ----

SQLRETURN Descriptor::GetArdDescRecordField(GetDescFieldRequest& request) {
  ThrowOnUnsupportedField(ARD_UNSUPPORTED_REC_FIELDS, request.field_identifier, false);
  return GetDescRecordField(request);
}

SQLRETURN Descriptor::GetApdDescRecordField(GetDescFieldRequest& request) { return GetArdDescRecordField(request); }

SQLRETURN Descriptor::GetIrdDescRecordField(GetDescFieldRequest& request) {
  // Comes before the check for unsupported fields, so an unprepared statement is reported first.
  ThrowIfIrdNotReady();
  ThrowOnUnsupportedField(IRD_UNSUPPORTED_GET_REC_FIELDS, request.field_identifier, false);
  return GetDescRecordField(request);
}

SQLRETURN Descriptor::GetIpdDescRecordField(GetDescFieldRequest& request) {
  ThrowOnUnsupportedField(IPD_UNSUPPORTED_GET_REC_FIELDS, request.field_identifier, false);
  return GetDescRecordField(request);
}

SQLRETURN Descriptor::GetDescRecordField(GetDescFieldRequest& request) {
  // Must come before GetRecord, which would raise the count to the number asked for.
  if (request.record_number > ReadCount()) return SQL_NO_DATA;
  DescriptorRecord& record = GetRecord(static_cast<std::uint64_t>(request.record_number));
  int id = request.field_identifier;
  // Several identifiers are other names for one stored field. They are translated before the
  // lookup, so a single value answers both names and the two cannot drift apart.
  switch (id) {
    case SQL_COLUMN_LENGTH:
      id = SQL_DESC_OCTET_LENGTH;
      break;
    case SQL_COLUMN_SCALE:
      id = SQL_DESC_SCALE;
      break;
    case SQL_DESC_LOCAL_TYPE_NAME:
      id = SQL_DESC_TYPE_NAME;
      break;
    case SQL_DESC_BASE_COLUMN_NAME:
      id = SQL_DESC_NAME;
      break;
    case SQL_COLUMN_PRECISION: {
      // For the approximate types the answer is the length derived from the type, even if the
      // application has set another SQL_DESC_LENGTH; other types report the stored length. The
      // value is made an unsigned long so that both ways give the same C++ type.
      const short concise = record.GetAttribute<short>(SQL_DESC_CONCISE_TYPE);
      if (concise == SQL_FLOAT || concise == SQL_REAL || concise == SQL_DOUBLE) {
        request.value = static_cast<unsigned long>(static_cast<long>(GetSqlTypeDescLength(concise)));
        return SQL_SUCCESS;
      }
      id = SQL_DESC_LENGTH;
      break;
    }
    default:
      break;
  }
  request.value = record.CopyAttributeVariant(id);
  return SQL_SUCCESS;
}

SQLRETURN Descriptor::SetArdDescRecordField(SetDescFieldRequest& request) {
  ThrowOnUnsupportedField(ARD_UNSUPPORTED_REC_FIELDS, request.field_identifier, false);
  return SetDescRecordField(request);
}

SQLRETURN Descriptor::SetApdDescRecordField(SetDescFieldRequest& request) { return SetArdDescRecordField(request); }

// Refuses every record field without looking at it, since the IRD describes the result and is not
// the application's to change.
SQLRETURN Descriptor::SetIrdDescRecordField(SetDescFieldRequest& request) {
  OMBREL_LOG_TRACE("Unsupported field:", request.field_identifier);
  OMBREL_THROW_MODIFY_IRD();
}

SQLRETURN Descriptor::SetIpdDescRecordField(SetDescFieldRequest& request) {
  ThrowOnUnsupportedField(IPD_UNSUPPORTED_SET_REC_FIELDS, request.field_identifier, false);
  return SetDescRecordField(request);
}

// Shared by the ARD, APD and IPD. The IPD carries SQL types and the other two C types, so each
// type change picks between SetSqlDescType and SetCDescType, and either one resets the fields
// derived from the type.
SQLRETURN Descriptor::SetDescRecordField(SetDescFieldRequest& request) {
  const bool ipd = kind_ == DESCRIPTOR_KIND_IPD;
  // Setting a field of a record past the count adds that record: with a count of 2, record 5 makes
  // the count 5.
  DescriptorRecord& record = GetRecord(static_cast<std::uint64_t>(request.record_number));
  const std::intptr_t v = ValueOf(request);
  switch (request.field_identifier) {
    case SQL_DESC_CONCISE_TYPE:
      if (ipd) {
        record.SetSqlDescType(Low16(v));
      } else {
        record.SetCDescType(Low16(v));
      }
      break;
    case SQL_DESC_TYPE: {
      const short type = Low16(v);
      if (ipd) {
        record.SetSqlDescType(type);
      } else if (IsIntervalCode(type)) {
        ThrowInconsistentDescriptor();
      } else if (type == SQL_INTERVAL) {
        // SQL_INTERVAL alone does not say which interval. A record that is already an interval
        // keeps its kind, so sub code 2 stays 102. Otherwise the concise type becomes 0, and the
        // record stays inconsistent until SQL_DESC_DATETIME_INTERVAL_CODE names the interval.
        short c = 0;
        if (record.GetAttribute<short>(SQL_DESC_TYPE) == SQL_INTERVAL) {
          c = ConvertIntervalToCType(static_cast<SQLINTERVAL>(record.GetAttribute<short>(SQL_DESC_DATETIME_INTERVAL_CODE)));
        }
        record.SetCDescType(IsIntervalCode(c) ? c : 0);
        // Needed because SetCDescType(0) has stored 0 as the verbose type. SetCDescType cannot be
        // given SQL_INTERVAL itself, as it would read the value 10 as SQL_TIME.
        record.SetAttribute(SQL_DESC_TYPE, short{SQL_INTERVAL});
      } else {
        record.SetCDescType(type);
      }
      break;
    }
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX:
      record.SetAttribute(request.field_identifier, Low32(v));
      break;
    case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_SCALE:
    case SQL_DESC_UNNAMED:
      record.SetAttribute(request.field_identifier, Low16(v));
      break;
    case SQL_DESC_LENGTH:
      record.SetAttribute(SQL_DESC_LENGTH, static_cast<unsigned long>(v));
      break;
    case SQL_DESC_OCTET_LENGTH:
      record.SetAttribute(SQL_DESC_OCTET_LENGTH, static_cast<long>(v));
      break;
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
      record.SetAttribute(request.field_identifier, request.value_ptr);
      break;
    case SQL_DESC_PRECISION:
      record.SetExplicitPrecision(Low16(v));
      break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: {
      const short code = Low16(v);
      // What the sub code means depends on the verbose type, so an application sets SQL_DESC_TYPE
      // first. For an interval or a date and time type, a valid code completes the concise type
      // and derives the other fields again.
      const short type = record.GetAttribute<short>(SQL_DESC_TYPE);
      if (!ipd && type == SQL_INTERVAL) {
        const short c = ConvertIntervalToCType(static_cast<SQLINTERVAL>(code));
        if (!IsIntervalCode(c)) ThrowInconsistentDescriptor();
        record.SetCDescType(c);
      } else if (type == SQL_DATETIME) {
        if (code >= SQL_CODE_DATE && code <= SQL_CODE_TIMESTAMP) {
          // Sub codes 1 to 3 map to the concise types 91 to 93: 2, a time, gives 92.
          const short concise = static_cast<short>(code + 90);
          if (ipd) {
            record.SetSqlDescType(concise);
          } else {
            record.SetCDescType(concise);
          }
        } else {
          // The code names no date or time type. It is stored all the same, but with a concise
          // type of 0, so ConsistencyCheck fails and a data pointer cannot be bound until the type
          // is put right.
          record.SetAttribute(SQL_DESC_CONCISE_TYPE, short{0});
          record.SetAttribute(SQL_DESC_DATA_PTR, static_cast<void*>(nullptr));
          record.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, code);
        }
      } else {
        record.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, code);
      }
      break;
    }
    case SQL_DESC_DATA_PTR:
      if (ipd) {
        // The parameter's data lives in the APD; the IPD only checks the type.
        if (record.GetAttribute<short>(SQL_DESC_TYPE) == SQL_DEFAULT || record.ConsistencyCheck() != 0) {
          ThrowInconsistentDescriptor();
        }
      } else {
        // A null pointer unbinds the column or parameter and is accepted whatever the type; a real
        // one needs a consistent type.
        if (request.value_ptr != nullptr && record.ConsistencyCheck() != 0) ThrowInconsistentDescriptor();
        record.SetAttribute(SQL_DESC_DATA_PTR, request.value_ptr);
      }
      break;
    case SQL_DESC_NAME:
      record.SetAttribute(SQL_DESC_NAME,
                          ConvertSqlPointerToString(request.value_ptr, request.buffer_length, request.is_wide));
      break;
    default:
      // SQL_COLUMN_LENGTH, SQL_COLUMN_PRECISION and SQL_COLUMN_SCALE are read-only
      // ODBC 2 names.
      OMBREL_LOG_TRACE("Unknown identifier:", request.field_identifier);
      OMBREL_THROW_INVALID_FIELD();
  }
  return SQL_SUCCESS;
}

// ---- Whole records ----

SQLRETURN Descriptor::GetAppDescriptorRecord(GetDescRecordRequest& request) {
  // GetDescRecord has already compared the number with the count, so this does not add a record.
  DescriptorRecord& record = GetRecord(static_cast<std::uint64_t>(request.record_number));
  request.length = record.GetAttribute<long>(SQL_DESC_OCTET_LENGTH);
  request.precision = record.GetAttribute<short>(SQL_DESC_PRECISION);
  request.scale = record.GetAttribute<short>(SQL_DESC_SCALE);
  request.type = record.GetAttribute<short>(SQL_DESC_TYPE);
  request.sub_type = record.GetAttribute<short>(SQL_DESC_DATETIME_INTERVAL_CODE);
  return SQL_SUCCESS;
}

SQLRETURN Descriptor::GetImpDescriptorRecord(GetDescRecordRequest& request) {
  DescriptorRecord& record = GetRecord(static_cast<std::uint64_t>(request.record_number));
  // Name and nullability are filled in for the IRD and IPD alone; an application descriptor leaves
  // both as they are in the request. The remaining fields are common to the roles.
  request.nullable = record.GetAttribute<short>(SQL_DESC_NULLABLE);
  request.name = record.GetAttribute<std::string>(SQL_DESC_NAME);
  return GetAppDescriptorRecord(request);
}

SQLRETURN Descriptor::SetAppDescriptorRecord(SetDescRecordRequest& request) {
  // The concise C type to store: SQL_INTERVAL with sub type 2 gives 102, SQL_DATETIME with sub
  // type 3 gives 93, and other types stand for themselves. SQL_DATETIME with a sub type out of
  // range gives 0, which the trial below refuses.
  short c = request.type;
  if (request.type == SQL_INTERVAL) {
    c = ConvertIntervalToCType(static_cast<SQLINTERVAL>(request.sub_type));
    if (!IsIntervalCode(c)) ThrowInconsistentDescriptor();
  } else if (request.type == SQL_DATETIME) {
    c = request.sub_type >= SQL_CODE_DATE && request.sub_type <= SQL_CODE_TIMESTAMP
            ? static_cast<short>(request.sub_type + 90)
            : 0;
  }
  // For these types the caller's sub type replaces the derived code, so it has to be valid too:
  // SQL_TYPE_DATE with sub type 0 fails the trial, because the code must be 1 to 3.
  const bool stores_sub_type = request.type == SQL_DATETIME || request.type == SQL_TIMESTAMP ||
                               request.type == SQL_TYPE_DATE || request.type == SQL_TYPE_TIMESTAMP;
  {
    // Try the type on a scratch record first so that a refusal changes nothing.
    DescriptorRecord trial;
    trial.SetDefaultValues();
    trial.SetCDescType(c);
    if (stores_sub_type) trial.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, request.sub_type);
    if (trial.ConsistencyCheck() != 0) ThrowInconsistentDescriptor();
  }
  DescriptorRecord& record = GetRecord(static_cast<std::uint64_t>(request.record_number));
  // The type goes first, because it clears the data pointer and overwrites the precision, scale
  // and octet length that the following lines set.
  record.SetCDescType(c);
  if (stores_sub_type) record.SetAttribute(SQL_DESC_DATETIME_INTERVAL_CODE, request.sub_type);
  record.SetAttribute(SQL_DESC_OCTET_LENGTH_PTR, static_cast<void*>(request.octet_length_ptr));
  record.SetAttribute(SQL_DESC_INDICATOR_PTR, static_cast<void*>(request.indicator_ptr));
  record.SetAttribute(SQL_DESC_DATA_PTR, request.data_ptr);
  record.SetExplicitPrecision(request.precision);
  record.SetAttribute(SQL_DESC_SCALE, request.scale);
  record.SetAttribute(SQL_DESC_OCTET_LENGTH, static_cast<long>(request.length));
  return SQL_SUCCESS;
}

SQLRETURN Descriptor::SetImpDescriptorRecord(SetDescRecordRequest& request) {
  if (kind_ == DESCRIPTOR_KIND_IRD) OMBREL_THROW_MODIFY_IRD();
  // The IPD describes the parameter's SQL type; its data pointers live in the APD.
  short concise = request.type;
  // Turns the verbose type and sub type into a concise one: SQL_DATETIME with 2 gives 92, and
  // SQL_INTERVAL with 1 to 13 gives 101 to 113. In other cases the type is used as given.
  if (request.type == SQL_DATETIME && request.sub_type >= SQL_CODE_DATE && request.sub_type <= SQL_CODE_TIMESTAMP) {
    concise = static_cast<short>(request.sub_type + 90);
  } else if (request.type == SQL_INTERVAL && request.sub_type >= 1 && request.sub_type <= 13) {
    concise = static_cast<short>(request.sub_type + 100);
  }
  DescriptorRecord& record = GetRecord(static_cast<std::uint64_t>(request.record_number));
  // Before the length, precision and scale, which it would otherwise overwrite with the defaults
  // of the type.
  record.SetSqlDescType(concise);
  record.SetAttribute(SQL_DESC_OCTET_LENGTH, static_cast<long>(request.length));
  record.SetExplicitPrecision(request.precision);
  record.SetAttribute(SQL_DESC_SCALE, request.scale);
  return SQL_SUCCESS;
}

// ---- Copy ----

SQLRETURN Descriptor::CopyDescriptor(Descriptor& target) {
  // Asked before the locks are taken, since GetKind locks the target itself. An IRD is refused as
  // a target even when it is copied onto itself.
  if (target.GetKind() == DESCRIPTOR_KIND_IRD) OMBREL_THROW_MODIFY_IRD();
  // Beyond saving work, this keeps the lock below from taking one mutex twice.
  if (&target == this) return SQL_SUCCESS;
  // Taken together, so that two threads copying between the same descriptors in opposite
  // directions do not deadlock.
  std::scoped_lock both(mutex_, target.mutex_);
  if (kind_ == DESCRIPTOR_KIND_IRD && !IsMetadataReady()) {
    OMBREL_THROW(STATEMENT_IS_NOT_PREPARED_MESSAGE_, STATEMENT_IS_NOT_PREPARED_CODE_, SQL_ERROR);
  }
  // How the target was allocated is a fact about the target, so it is saved before the header is
  // overwritten and put back afterwards.
  const short alloc_type = ReadShort(target.header_, SQL_DESC_ALLOC_TYPE);
  {
    std::scoped_lock headers(target.header_.GetMutex(), header_.GetMutex());
    target.header_.AssignFromLocked(header_);
  }
  target.header_.SetAttribute(SQL_DESC_ALLOC_TYPE, alloc_type);
  // Records are copied into the target's existing objects, never replaced, so
  // a reference to a target record stays valid. A target record without a
  // source counterpart takes the defaults, which is what a record built later
  // would hold.
  std::vector<std::unique_ptr<DescriptorRecord>>& into = target.records_;
  // The target's sequence grows but never shrinks. With 3 slots in the source and 5 in the target,
  // slots 3 and 4 are reset to the defaults by the loop.
  if (into.size() < records_.size()) into.resize(records_.size());
  for (std::size_t i = 0; i < into.size(); ++i) {
    const DescriptorRecord* from = i < records_.size() ? records_[i].get() : nullptr;
    // When neither side has built the record, the slot stays empty, which already means the
    // defaults.
    if (into[i]) {
      *into[i] = from != nullptr ? *from : DescriptorRecord::Defaults();
    } else if (from != nullptr) {
      into[i] = std::make_unique<DescriptorRecord>(*from);
    }
  }
  // Readiness travels with the contents. The target keeps its own role and resolver, which are not
  // copied.
  target.SetMetadataReady(IsMetadataReady());
  return SQL_SUCCESS;
}
