#pragma once
// The failure of a read of a result object in the Zib object store: a ranged
// read or size request refused by the store, or a fault the object-storage
// fetchers find in what they read. It carries the store's error kind, so that
// fetcher creation can decide whether another result transport may take over,
// the HTTP status and whether the store called the failure retryable.

#include <cstdint>
#include <string>

#include "sql_exception.h"

// The location of one result object.
struct ZibContext {
  std::string bucket;
  std::string key;
  std::int64_t start = 0;  // first byte of a block read
  std::int64_t size = 0;   // a block covers start through start + size inclusive
};

// The error kind of a failure the store did not classify (the SDK's numbering;
// the kinds that permit a fallback are with the result routes).
inline constexpr std::int32_t kZibNotClassified = 100;

class ZibObjectReadError : public SqlException {
 public:
  // The SQLSTATE of the second constructor, spelled out at the call so that a
  // text argument never selects that constructor by accident.
  struct SqlState {
    explicit SqlState(const char* state) : code(state) {}
    const char* code;
  };

  // A refused store operation: HY000, "Cannot read the result object
  // zib://<bucket>/<key> (<operation>, HTTP <status>): <detail>".
  ZibObjectReadError(const ZibContext& context, const std::string& operation, const std::string& detail,
                     std::int32_t http_status, std::int32_t error_kind, bool retryable);
  // The message is "Cannot read the result object zib://<bucket>/<key>"
  // followed by `detail`.
  ZibObjectReadError(const ZibContext& context, const std::string& detail, SqlState sql_state,
                     std::int32_t error_kind, std::int32_t http_status, bool retryable);
  // A fault found by the reader itself: 08S01, kind 100, status 0, not retryable.
  ZibObjectReadError(const ZibContext& context, const std::string& text);

  const std::string& GetDetail() const noexcept { return detail_; }
  std::int32_t GetErrorKind() const noexcept { return error_kind_; }
  std::int32_t GetHttpStatus() const noexcept { return http_status_; }
  bool IsRetryable() const noexcept { return retryable_; }

 private:
  std::string detail_;
  std::int32_t error_kind_;
  std::int32_t http_status_;
  bool retryable_;
};
