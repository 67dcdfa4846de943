#pragma once
// The Arrow result stream as one unbroken input stream: the body of the
// GetQueryResultStream call, asked again from the current offset (a byte-range
// request) whenever it breaks before its end. Opening and resuming retry with
// exponential backoff and full jitter, within a budget of attempts and summed
// sleep. Opening failures throw SqlException; reading failures come back as
// IOError statuses whose message starts "[SQLSTATE: 08S01] ".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <arrow/io/interfaces.h>

#include "client/result_stream.h"
#include "client/transport_failure.h"
#include "result_set_fetcher/arrow_ipc/content_range.h"

class IResultService;

namespace ombrel::stream {

inline constexpr std::string_view kSqlstateGeneralError = "HY000";
inline constexpr std::string_view kSqlstateCommunicationLinkFailure = ombrel::client::kCommunicationLinkFailure;

// A byte source as an Arrow input stream.
class ByteSourceInputStream : public arrow::io::InputStream {
 public:
  explicit ByteSourceInputStream(std::shared_ptr<ombrel::IByteSource> source);
  ~ByteSourceInputStream() override = default;

  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;
  arrow::Status Close() override;
  arrow::Result<int64_t> Tell() const override;
  bool closed() const override;

 private:
  std::shared_ptr<ombrel::IByteSource> source_;
  std::int64_t bytes_delivered_ = 0;
};

// Empty for an empty source.
std::shared_ptr<arrow::io::InputStream> WrapByteSource(std::shared_ptr<ombrel::IByteSource> source);

struct RetryBudget {
  std::int32_t max_attempts = 0;
  std::int64_t max_sleep_seconds = 0;
};

struct ServiceError {
  std::int32_t http_status = 0;
  std::string exception_name;
  std::string message;
  bool network_failure = false;
};

struct InitialResponse {
  std::int32_t status = 0;
  std::int64_t content_length = -1;  // below 1: unknown
  std::string content_type;
  bool accepts_ranges = false;
  std::shared_ptr<arrow::io::InputStream> body;
  std::optional<ServiceError> error;
};

struct ResumeResponse {
  std::int32_t status = 0;
  std::optional<ContentRange> content_range;
  std::string content_range_text;
  std::shared_ptr<arrow::io::InputStream> body;
  std::optional<ServiceError> error;
};

struct StreamOpenResult {
  std::int64_t content_length = -1;
  std::string content_type;
  bool accepts_ranges = false;
};

class IGetQueryResultStreamClient {
 public:
  virtual ~IGetQueryResultStreamClient() = default;
  virtual InitialResponse Open(const std::string& query_id) = 0;
  virtual ResumeResponse OpenRange(const std::string& query_id, std::int64_t start) = 0;
};

// Over the result service. A cancellation check, when given, ends a read that
// waits for bytes.
class NvxGetQueryResultStreamClient : public IGetQueryResultStreamClient {
 public:
  explicit NvxGetQueryResultStreamClient(IResultService& service, std::function<bool()> cancelled = {})
      : service_(service), cancelled_(std::move(cancelled)) {}
  InitialResponse Open(const std::string& query_id) override;
  ResumeResponse OpenRange(const std::string& query_id, std::int64_t start) override;

 private:
  std::shared_ptr<arrow::io::InputStream> Body(const std::shared_ptr<ombrel::IByteSource>& source) const;

  IResultService& service_;
  std::function<bool()> cancelled_;
};

// Full jitter: uniform in [0, backoff] from a per-thread generator.
std::int64_t DefaultJitter(std::int64_t backoff_ms);
void DefaultSleep(std::int64_t duration_ms);

class StreamSession : public arrow::io::InputStream {
 public:
  StreamSession(IGetQueryResultStreamClient& client, std::string query_id, RetryBudget budget,
                std::function<std::int64_t(std::int64_t)> jitter, std::function<void(std::int64_t)> sleep);
  ~StreamSession() override;

  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;
  arrow::Status Close() override;
  arrow::Result<int64_t> Tell() const override;
  bool closed() const override;

  // Once, before any read; throws SqlException when the stream cannot be opened.
  StreamOpenResult Open();
  // A broken body read while this answers true is not resumed: the read fails
  // with HY008 "Operation canceled".
  void SetCancellationCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  static bool IsRetryableServiceError(int http_status, const std::string& exception_name);
  std::int64_t NextBackoff() const;
  std::int64_t ApplyJitter(std::int64_t backoff_ms);
  void SleepFor(std::int64_t duration_ms);
  arrow::Status IssueResumeRequest();

 private:
  bool BudgetSpent() const;

  IGetQueryResultStreamClient& client_;
  std::string query_id_;
  RetryBudget budget_;
  std::function<std::int64_t(std::int64_t)> jitter_;
  std::function<void(std::int64_t)> sleep_;
  bool opened_ = false;
  bool closed_ = false;
  bool accepts_ranges_ = false;
  std::int64_t bytes_received_ = 0;
  std::int64_t total_ = -1;
  std::int32_t attempts_ = 0;
  std::int64_t slept_ms_ = 0;
  std::shared_ptr<arrow::io::InputStream> body_;
  std::optional<arrow::Status> latched_;
  std::function<bool()> cancelled_;
};

}  // namespace ombrel::stream
