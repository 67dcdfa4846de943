#pragma once
// The ODBC descriptor handle: one header and a sequence of records (record 0
// is the bookmark record), playing the ARD, APD, IRD or IPD role for a
// statement, or allocated explicitly by the application.

#include <sql.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "odbc_attributes.h"
#include "odbc_handle.h"
#include "odbc_handles/descriptor_field_sets.h"
#include "result_set_fetcher/column_description.h"

class Connection;
class ConnectionSettings;

inline constexpr const char* INCONSISTENT_DESCRIPTOR_MESSAGE_ = "Inconsistent descriptor information";
inline constexpr const char* INCONSISTENT_DESCRIPTOR_CODE_ = "HY021";
inline constexpr const char* STATEMENT_IS_NOT_PREPARED_MESSAGE_ = "Associated statement is not prepared";
inline constexpr const char* STATEMENT_IS_NOT_PREPARED_CODE_ = "HY007";
inline constexpr const char* INVALID_DESCRIPTOR_MESSAGE_ = "Invalid descriptor field identifier";
inline constexpr const char* INVALID_DESCRIPTOR_CODE_ = "HY091";
inline constexpr const char* MODIFY_IRD_ERROR_MESSAGE_ = "Cannot modify an implementation row descriptor";
inline constexpr const char* MODIFY_IRD_ERROR_CODE_ = "HY016";
inline constexpr const char* INVALID_INDEX_MESSAGE_ = "Invalid descriptor index";
inline constexpr const char* INVALID_INDEX_CODE_ = "07009";

// Descriptor roles: the statement attribute identifier of each role.
inline constexpr std::int32_t DESCRIPTOR_KIND_NONE = 1012;
inline constexpr std::int32_t DESCRIPTOR_KIND_ARD = SQL_ATTR_APP_ROW_DESC;
inline constexpr std::int32_t DESCRIPTOR_KIND_APD = SQL_ATTR_APP_PARAM_DESC;
inline constexpr std::int32_t DESCRIPTOR_KIND_IRD = SQL_ATTR_IMP_ROW_DESC;
inline constexpr std::int32_t DESCRIPTOR_KIND_IPD = SQL_ATTR_IMP_PARAM_DESC;

// SQL_DESC_COUNT is a 16-bit field: the largest record number a descriptor holds.
inline constexpr std::uint64_t MAX_DESCRIPTOR_RECORDS = 32767;

[[noreturn]] void ThrowInconsistentDescriptor();

class DescriptorRecord : public OdbcAttributes {
 public:
  DescriptorRecord() = default;
  DescriptorRecord(const DescriptorRecord& other);
  DescriptorRecord& operator=(const DescriptorRecord& other);

  // Sets the record's SQL data type and every field derived from it (IPD).
  void SetSqlDescType(std::int16_t type);
  // Sets the record's C data type and every field derived from it (ARD, APD).
  void SetCDescType(std::int16_t type);
  void SetExplicitPrecision(std::int16_t precision);
  // 0 when the type fields agree, -1 when they do not; an interval record that
  // does not agree raises HY021 itself.
  std::int16_t ConsistencyCheck() const;
  // Restores the defaults and clears both flags.
  void SetDefaultValues();
  // A record as it is created: the defaults, both flags cleared.
  static const DescriptorRecord& Defaults();

  bool IsBound() const;
  void SetBound(bool bound);
  bool HasExplicitPrecision() const;

 private:
  bool bound_ = false;
  bool explicit_precision_ = false;
};

class DescriptorHeader : public OdbcAttributes {
 public:
  void SetDefaultValues();
  // Both take effect with the header mutex already held by the caller.
  void SetAttributeLocked(int id, AttributeValue value) { SetInternalAttribute(id, std::move(value)); }
  void AssignFromLocked(const DescriptorHeader& other) { AssignInternal(other); }
};

// Requests of the four descriptor calls, built by the dispatch layer.
struct GetDescFieldRequest {
  std::int16_t record_number = 0;
  std::int16_t field_identifier = 0;
  AttributeValue value{static_cast<void*>(nullptr)};
};

struct SetDescFieldRequest {
  std::int16_t record_number = 0;
  std::int16_t field_identifier = 0;
  void* value_ptr = nullptr;
  std::int32_t buffer_length = 0;
  bool is_wide = false;
};

struct GetDescRecordRequest {
  std::int16_t record_number = 0;
  std::string name;
  std::int16_t type = 0;
  std::int16_t sub_type = 0;
  std::int64_t length = 0;
  std::int16_t precision = 0;
  std::int16_t scale = 0;
  std::int16_t nullable = 0;
};

struct SetDescRecordRequest {
  std::int16_t record_number = 0;
  std::int16_t type = 0;
  std::int16_t sub_type = 0;
  std::int64_t length = 0;
  std::int16_t precision = 0;
  std::int16_t scale = 0;
  void* data_ptr = nullptr;
  SQLLEN* octet_length_ptr = nullptr;
  SQLLEN* indicator_ptr = nullptr;
};

// Narrow application text as given to a descriptor field: null or a length of
// 0 or below other than SQL_NTS gives empty text, SQL_NTS stops at the first
// NUL, a positive length takes exactly that many bytes.
std::string ConvertToUTF8(const unsigned char* text, std::int64_t length);
// The text of an SQL_DESC_NAME write, narrow or in the build's wide units.
std::string ConvertSqlPointerToString(const void* pointer, std::int32_t length, bool is_wide);

// Refuses an identifier in `set`: HY016 for an IRD header write, HY091 otherwise.
void ThrowOnUnsupportedField(const FieldSet& set, int identifier, bool ird);

class Descriptor : public OdbcHandle, public std::enable_shared_from_this<Descriptor> {
 public:
  Descriptor(Connection* owner, const ConnectionSettings& settings);
  explicit Descriptor(const ConnectionSettings& settings);
  ~Descriptor() override;

  void DeallocateSelf() override;

  // Roles.
  void SetAsArdDescriptor();
  void SetAsApdDescriptor();
  void SetAsIrdDescriptor();
  void SetAsIpdDescriptor();
  std::int32_t GetKind() const;

  // The four descriptor calls.
  SQLRETURN GetDescField(GetDescFieldRequest& request);
  SQLRETURN SetDescField(SetDescFieldRequest& request);
  SQLRETURN GetDescRecord(GetDescRecordRequest& request);
  SQLRETURN SetDescRecord(SetDescRecordRequest& request);
  // SQLCopyDesc: copies this descriptor into `target`.
  SQLRETURN CopyDescriptor(Descriptor& target);

  static bool IsRecordField(std::int16_t identifier);

  // Records and count. A record is built when first touched; a reference to
  // it stays valid for the descriptor's life.
  DescriptorRecord& GetRecord(std::uint64_t record_number);
  DescriptorRecord& GetDescriptorRecord(std::uint64_t record_number);
  // Record `record_number` when it lies within SQL_DESC_COUNT (from 1), else
  // null; the count is left as it is. One lookup for the per-cell read path.
  DescriptorRecord* RecordWithinCount(std::uint64_t record_number);
  DescriptorHeader& GetHeader() noexcept { return header_; }
  void UnbindRecords(std::uint64_t count);
  SQLRETURN SetDescCount(std::uint64_t count);
  SQLRETURN UpdateDescCount(std::uint64_t count);
  void SetDescCountKeepingRecords(std::uint64_t count);
  void DecreaseDescCount(std::uint64_t column);
  // Every record back to its defaults and SQL_DESC_COUNT 0.
  void ResetRecords();
  std::int16_t GetDescCount();

  // Deferred result metadata of an IRD.
  void SetResultSetMetadataResolver(std::function<void()> resolver);
  void ResolveResultSetMetadata();
  bool IsMetadataReady() const;
  void SetMetadataReady(bool ready);

  // Fills the IRD from the result's column descriptions.
  void SetupIrdResultSetInformation(const std::vector<ColumnDescription>& columns, DatetimeMetadataPolicy policy);

  std::mutex& GetMutex() noexcept { return mutex_; }

 private:
  using HeaderGetter = SQLRETURN (Descriptor::*)(GetDescFieldRequest&);
  using HeaderSetter = SQLRETURN (Descriptor::*)(SetDescFieldRequest&);
  using RecordSetter = SQLRETURN (Descriptor::*)(SetDescRecordRequest&);
  using RecordGetter = SQLRETURN (Descriptor::*)(GetDescRecordRequest&);

  struct RoleOperations {
    HeaderSetter set_header;
    HeaderGetter get_header;
    HeaderSetter set_record;
    HeaderGetter get_record;
    RecordSetter set_desc_record;
    RecordGetter get_desc_record;
  };

  void AssignRole(std::int32_t kind, const RoleOperations& operations);
  std::int16_t ReadCount();
  // Raises SQL_DESC_COUNT to at least `n` without building a record.
  void RaiseCountTo(std::uint64_t n);
  void ThrowIfIrdNotReady() const;

  // Role operations.
  SQLRETURN SetArdDescHeaderField(SetDescFieldRequest& request);
  SQLRETURN SetApdDescHeaderField(SetDescFieldRequest& request);
  SQLRETURN SetIrdDescHeaderField(SetDescFieldRequest& request);
  SQLRETURN SetIpdDescHeaderField(SetDescFieldRequest& request);
  SQLRETURN GetArdDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN GetApdDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN GetIrdDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN GetIpdDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN SetArdDescRecordField(SetDescFieldRequest& request);
  SQLRETURN SetApdDescRecordField(SetDescFieldRequest& request);
  SQLRETURN SetIrdDescRecordField(SetDescFieldRequest& request);
  SQLRETURN SetIpdDescRecordField(SetDescFieldRequest& request);
  SQLRETURN GetArdDescRecordField(GetDescFieldRequest& request);
  SQLRETURN GetApdDescRecordField(GetDescFieldRequest& request);
  SQLRETURN GetIrdDescRecordField(GetDescFieldRequest& request);
  SQLRETURN GetIpdDescRecordField(GetDescFieldRequest& request);
  SQLRETURN SetAppDescriptorRecord(SetDescRecordRequest& request);
  SQLRETURN GetAppDescriptorRecord(GetDescRecordRequest& request);
  SQLRETURN SetImpDescriptorRecord(SetDescRecordRequest& request);
  SQLRETURN GetImpDescriptorRecord(GetDescRecordRequest& request);

  // Shared operations.
  SQLRETURN GetDescHeaderField(GetDescFieldRequest& request);
  SQLRETURN SetDescHeaderField(SetDescFieldRequest& request);
  SQLRETURN GetDescRecordField(GetDescFieldRequest& request);
  SQLRETURN SetDescRecordField(SetDescFieldRequest& request);

  void FillIrdRecords(const std::vector<ColumnDescription>& columns, DatetimeMetadataPolicy policy);

  Connection* owner_;
  const ConnectionSettings& settings_;
  std::mutex mutex_;
  std::mutex resolver_mutex_;
  std::function<void()> resolver_;
  DescriptorHeader header_;
  // Indexed by record number; a null slot, or one past the end, is a record
  // never touched, which reads as the defaults.
  std::vector<std::unique_ptr<DescriptorRecord>> records_;
  std::int32_t kind_ = DESCRIPTOR_KIND_NONE;
  bool metadata_ready_ = false;
  RoleOperations operations_{};
};
