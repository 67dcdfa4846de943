#pragma once
// The object store as the result fetchers reach it: a ranged read of a result
// object into a stream the caller supplies, and a size request. Every refused
// request ends in ZibObjectReadError, which carries the store's error kind, so
// that fetcher creation can decide whether another result transport may take
// over, the HTTP status and whether the store called the failure retryable.

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/stream/ResponseStream.h>
#include <nvx/zib/ZibClient.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sql_exception.h"

class ConnectionSettings;

// One result object and a byte range in it.
struct ZibContext {
  std::string bucket;
  std::string key;
  std::string metadata_key;  // key + ".metadata"
  // First byte of the range; in a stream's own context the bytes already delivered.
  std::uint64_t range_start = 0;
  // Last byte minus first byte (a read covers span + 1 bytes); in a stream's
  // and a fetcher's own context the block length instead.
  std::uint64_t range_span = 0;
  std::uint64_t object_size = 0;  // 0 until the size was asked for
  bool fully_read = false;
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

using ZibGetObjectOutcome = Nvx::Zib::Model::GetObjectOutcome;
using ZibResponseStreamFactory = Nvx::IOStreamFactory;

class ZibClient {
 public:
  // Builds the store's SDK client from the connection's settings.
  ZibClient(const ConnectionSettings& settings, const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials);
  // Takes over a client already made (a substitute); builds nothing.
  ZibClient(const ConnectionSettings& settings, std::unique_ptr<Nvx::Zib::ZibClient> client);
  virtual ~ZibClient();
  ZibClient(const ZibClient&) = delete;
  ZibClient& operator=(const ZibClient&) = delete;

  Nvx::Client::ClientConfiguration BuildZibConfiguration() const;

  // One GetObject of bucket and key with "Range: bytes=<start>-<start + span>",
  // the body written into the stream the factory makes. Virtual so that tests
  // can stand in for the store.
  virtual ZibGetObjectOutcome FetchZibResultBlock(const ZibContext& context,
                                                  const ZibResponseStreamFactory& factory);
  // The object's size from a HeadObject (0 without a Content-Length).
  virtual std::int64_t FetchZibFileLength(const ZibContext& context);
  // How long one request with its retries may go on failing (see client/call_time_limit.h).
  std::chrono::milliseconds RetryTotal() const { return retry_total_; }

 protected:
  const ConnectionSettings& settings_;
  std::unique_ptr<Nvx::Zib::ZibClient> client_;
  std::chrono::milliseconds retry_total_{0};
};
