/*
 * Reads a query result over HTTP and carries on after a broken body by requesting the remaining
 * bytes. The client adapter turns service outcomes into plain response structs, with each body
 * wrapped as an Arrow input stream. StreamSession::Open must succeed before Read; Read then drains
 * the current body and, when it stops early, has IssueResumeRequest fetch a replacement starting
 * at bytes_received_. Opening and resuming draw on the same attempts_ and slept_ms_, which go back
 * to zero when bytes arrive. A failure that ends reading is latched and returned by later reads.
 */
#include "result_set_fetcher/arrow_ipc/result_byte_stream.h"

#include <sql.h>

#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/utils/UUID.h>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "result_set_fetcher/result_service.h"
#include "sql_exception.h"

namespace ombrel::stream {

namespace {

// The state travels inside the message text, because an Arrow status of this kind has no field of
// its own for it.
arrow::Status MakeSqlstateStatus(std::string_view sqlstate, const std::string& message) {
  return arrow::Status::IOError("[SQLSTATE: " + std::string(sqlstate) + "] " + message);
}

// Parts that are absent are left out: status 503, name ThrottlingException and message "busy" end
// the text with "with HTTP 503 (ThrottlingException): busy".
std::string FormatInitialErrorMessage(std::int32_t status, const std::string& name, const std::string& message) {
  std::string out = "GetQueryResultStream initial request failed";
  if (status != 0) out += " with HTTP " + std::to_string(status);
  if (!name.empty()) out += " (" + name + ")";
  if (!message.empty()) out += ": " + message;
  return out;
}

// The elapsed figure is the sum of the back-off waits, not wall-clock time; 1500 ms prints as
// 1.5s.
std::string FormatBudgetExhaustedMessage(std::int64_t offset, std::int32_t attempts, std::int64_t slept_ms,
                                         const std::string& cause) {
  std::ostringstream out;
  out << "GetQueryResultStream stream resumption budget exhausted: "
      << "byte offset " << offset << ", retry attempts " << attempts << ", elapsed "
      << static_cast<double>(slept_ms) / 1000.0 << "s"
      << ". Underlying cause: " << (cause.empty() ? "(no further detail available)" : cause);
  return out.str();
}

std::string FormatProtocolErrorMessage(const std::string& detail, std::int64_t offset) {
  return "GetQueryResultStream resume request returned an inconsistent " + std::string("response: ") + detail +
         ". Byte offset reached: " + std::to_string(offset) + ".";
}

ServiceError ErrorOf(const ombrel::GetQueryResultStreamOutcome& outcome, std::int32_t status) {
  return ServiceError{status, outcome.error_name, outcome.error_message, outcome.is_network_error};
}

}  // namespace

ByteSourceInputStream::ByteSourceInputStream(std::shared_ptr<ombrel::IByteSource> source)
    : source_(std::move(source)) {}

// Keeps out-of-memory apart from the other failures, because StreamSession::Read resumes after an
// IOError but not after that one. The position advances only on a successful read.
arrow::Result<int64_t> ByteSourceInputStream::Read(int64_t nbytes, void* out) {
  const ombrel::ByteSourceReadResult result = source_->Read(nbytes, out);
  switch (result.status) {
    case ombrel::ByteSourceStatus::kOk:
      bytes_delivered_ += result.bytes_read;
      return result.bytes_read;
    case ombrel::ByteSourceStatus::kClosed:
      return arrow::Status::Invalid(result.message);
    case ombrel::ByteSourceStatus::kOutOfMemory:
      return arrow::Status::OutOfMemory(result.message);
    default:
      return arrow::Status::IOError(result.message);
  }
}

arrow::Result<std::shared_ptr<arrow::Buffer>> ByteSourceInputStream::Read(int64_t nbytes) {
  // A negative request would be an invalid allocation size, so it is clamped to zero here.
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(std::max<int64_t>(nbytes, 0)));
  ARROW_ASSIGN_OR_RAISE(const int64_t got, Read(nbytes, buffer->mutable_data()));
  // Cuts the buffer to the bytes really read, so that its size never covers unwritten memory, and
  // lets the spare capacity go.
  ARROW_RETURN_NOT_OK(buffer->Resize(got, true));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

arrow::Status ByteSourceInputStream::Close() {
  source_->Close();
  return arrow::Status::OK();
}

arrow::Result<int64_t> ByteSourceInputStream::Tell() const { return bytes_delivered_; }

bool ByteSourceInputStream::closed() const { return source_->IsClosed(); }

std::shared_ptr<arrow::io::InputStream> WrapByteSource(std::shared_ptr<ombrel::IByteSource> source) {
  if (!source) return nullptr;
  return std::make_shared<ByteSourceInputStream>(std::move(source));
}

// The interrupt is set on the source before wrapping, since the Arrow interface offers no way to
// reach it afterwards.
std::shared_ptr<arrow::io::InputStream> NvxGetQueryResultStreamClient::Body(
    const std::shared_ptr<ombrel::IByteSource>& source) const {
  if (source && cancelled_) source->SetReadInterrupt(cancelled_);
  return WrapByteSource(source);
}

InitialResponse NvxGetQueryResultStreamClient::Open(const std::string& query_id) {
  const ombrel::GetQueryResultStreamOutcome outcome = service_.OpenResultStream(query_id, std::nullopt);
  InitialResponse response;
  // An outcome without an HTTP status counts as 200 on success, which is what StreamSession::Open
  // demands; on failure it stays 0, meaning no HTTP answer is known.
  response.status = outcome.http_status != 0 ? outcome.http_status : (outcome.success ? 200 : 0);
  if (outcome.success) {
    response.content_length = outcome.content_length;
    response.content_type = outcome.content_type;
    // Any other value, an empty one included, makes a later break of the stream final.
    response.accepts_ranges = outcome.accept_ranges == "bytes";
    response.body = Body(outcome.body);
  } else {
    response.error = ErrorOf(outcome, response.status);
  }
  return response;
}

// Success without a status counts as 206 here, the only status a resume accepts. The raw header
// text is kept beside the parsed range so that a refusal can quote what could not be parsed.
ResumeResponse NvxGetQueryResultStreamClient::OpenRange(const std::string& query_id, std::int64_t start) {
  const ombrel::GetQueryResultStreamOutcome outcome = service_.OpenResultStream(query_id, start);
  ResumeResponse response;
  response.status = outcome.http_status != 0 ? outcome.http_status : (outcome.success ? 206 : 0);
  if (outcome.success) {
    response.content_range = ParseContentRange(outcome.content_range);
    response.content_range_text = outcome.content_range;
    response.body = Body(outcome.body);
  } else {
    response.error = ErrorOf(outcome, response.status);
  }
  return response;
}

std::int64_t DefaultJitter(std::int64_t backoff_ms) {
  if (backoff_ms < 1) return 0;
  // The SDK's per-thread generator: a thread-local generator of its own would grow
  // the driver's thread-local block past what the C library places statically.
  Nvx::Utils::ThreadRandomBits bits;
  return std::uniform_int_distribution<std::int64_t>(0, backoff_ms)(bits);
}

void DefaultSleep(std::int64_t duration_ms) {
  // A back-off never outlasts the thread's deadline.
  if (const auto left = Nvx::Http::RequestDeadlineRemainingMs()) duration_ms = std::min(duration_ms, *left);
  if (duration_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
}

// An empty jitter or sleep function is replaced by the default, so both members can be called
// without a check. The client is held by reference and must outlive the session.
StreamSession::StreamSession(IGetQueryResultStreamClient& client, std::string query_id, RetryBudget budget,
                             std::function<std::int64_t(std::int64_t)> jitter, std::function<void(std::int64_t)> sleep)
    : client_(client),
      query_id_(std::move(query_id)),
      budget_(budget),
      jitter_(jitter ? std::move(jitter) : std::function<std::int64_t(std::int64_t)>(DefaultJitter)),
      sleep_(sleep ? std::move(sleep) : std::function<void(std::int64_t)>(DefaultSleep)) {}

StreamSession::~StreamSession() {
  (void)Close();
  body_.reset();
}

// Either the status or the name is enough, so a throttling error is retried even when its status
// is 400 or 0. The network-failure flag is not consulted.
bool StreamSession::IsRetryableServiceError(int http_status, const std::string& exception_name) {
  switch (http_status) {
    case 500: case 502: case 503: case 504: case 408: case 429:
      return true;
    default:
      break;
  }
  return exception_name == "TooManyRequestsException" || exception_name == "ThrottlingException" ||
         exception_name == "InternalServerException";
}

// Doubles from 100 ms with each attempt: 1 gives 100, 2 gives 200, 7 gives 6400. From 8 on it is
// capped at 10000, which also keeps the shift small.
std::int64_t StreamSession::NextBackoff() const {
  if (attempts_ <= 1) return 100;
  if (attempts_ >= 8) return 10000;
  return std::int64_t{100} << (attempts_ - 1);
}

std::int64_t StreamSession::ApplyJitter(std::int64_t backoff_ms) { return backoff_ms < 1 ? 0 : jitter_(backoff_ms); }

void StreamSession::SleepFor(std::int64_t duration_ms) {
  if (duration_ms >= 1) sleep_(duration_ms);
}

// Whichever limit is reached first ends the retrying: attempts, summed sleep or the thread's
// request deadline. A budget of zero attempts is spent from the start.
bool StreamSession::BudgetSpent() const {
  return attempts_ >= budget_.max_attempts || slept_ms_ >= budget_.max_sleep_seconds * 1000 ||
         Nvx::Http::RequestDeadlinePassed();
}

StreamOpenResult StreamSession::Open() {
  // Only a successful Open sets opened_, so this refuses a second Open after success and an Open
  // after Close.
  if (opened_ || closed_) OMBREL_THROW("StreamSession::Open called more than once", "HY000", SQL_ERROR, 0);
  for (;;) {
    InitialResponse response = client_.Open(query_id_);
    if (response.status == 200 && !response.error) {
      if (!response.body) {
        OMBREL_THROW("GetQueryResultStream returned HTTP 200 with no response body", "HY000", SQL_ERROR, 0);
      }
      opened_ = true;
      // A length below 1 means unknown; Read then has to take a clean end of the body as the end
      // of the stream.
      total_ = response.content_length;
      accepts_ranges_ = response.accepts_ranges;
      body_ = std::move(response.body);
      return StreamOpenResult{response.content_length, response.content_type, response.accepts_ranges};
    }
    // A body that came with a failed answer is not read.
    if (response.body) (void)response.body->Close();
    // An answer that carries no error but is not a 200 is treated as a failure with just its
    // status.
    const ServiceError error = response.error ? *response.error : ServiceError{response.status, "", "", false};
    const std::string cause = FormatInitialErrorMessage(error.http_status, error.exception_name, error.message);
    if (!IsRetryableServiceError(error.http_status, error.exception_name)) {
      // A network failure that is not retryable by status or name is reported at once as a link
      // failure, and a 403 gets the access state 42000.
      const char* state = error.network_failure ? "08S01" : (error.http_status == 403 ? "42000" : "HY000");
      OMBREL_THROW(cause, state, SQL_ERROR, 0);
    }
    // Counted after the request, so the first request is made even with an empty budget. With
    // max_attempts 3 there are at most three requests and two waits, the third failure throwing
    // without a wait.
    ++attempts_;
    if (BudgetSpent()) {
      OMBREL_THROW(FormatBudgetExhaustedMessage(0, attempts_, slept_ms_, cause), "08S01", SQL_ERROR, 0);
    }
    const std::int64_t wait = ApplyJitter(NextBackoff());
    SleepFor(wait);
    // The full wait is charged even if the sleep function returned sooner, as DefaultSleep does
    // near a deadline.
    slept_ms_ += wait;
  }
}

// Replaces body_ with one that continues at bytes_received_, or returns an error status and leaves
// body_ as it was. Retryable service errors loop within the budget; an answer that contradicts
// what is already known of the stream fails at once.
arrow::Status StreamSession::IssueResumeRequest() {
  if (!accepts_ranges_) {
    return MakeSqlstateStatus(
        kSqlstateCommunicationLinkFailure,
        FormatProtocolErrorMessage("the service did not advertise byte-range resumption (Accept-Ranges: bytes) so the "
                                   "interrupted stream cannot be resumed",
                                   bytes_received_));
  }
  const auto protocol = [this](const std::string& detail) {
    return MakeSqlstateStatus(kSqlstateCommunicationLinkFailure, FormatProtocolErrorMessage(detail, bytes_received_));
  };
  std::string last_cause;
  for (;;) {
    // Checked before each request, unlike in Open, so a spent budget sends nothing. Failed opening
    // attempts still count here if no byte has arrived since.
    if (BudgetSpent()) {
      return MakeSqlstateStatus(kSqlstateCommunicationLinkFailure,
                                FormatBudgetExhaustedMessage(bytes_received_, attempts_, slept_ms_, last_cause));
    }
    // The first resume after progress goes out without delay, as attempts_ is then 0.
    if (attempts_ > 0) {
      const std::int64_t wait = ApplyJitter(NextBackoff());
      SleepFor(wait);
      slept_ms_ += wait;
    }
    ++attempts_;
    ResumeResponse response = client_.OpenRange(query_id_, bytes_received_);
    if (response.error) {
      const ServiceError& error = *response.error;
      if (IsRetryableServiceError(error.http_status, error.exception_name)) {
        last_cause = FormatInitialErrorMessage(error.http_status, error.exception_name, error.message);
        continue;
      }
      std::string text = "GetQueryResultStream resume request failed (non-retryable) with HTTP " +
                         std::to_string(error.http_status);
      if (!error.exception_name.empty()) text += " (" + error.exception_name + ")";
      if (!error.message.empty()) text += ": " + error.message;
      text += ". Byte offset reached: " + std::to_string(bytes_received_) + ".";
      return MakeSqlstateStatus(kSqlstateCommunicationLinkFailure, text);
    }
    // Whatever is wrong with the answer, its body is not read.
    auto refuse = [&](const std::string& detail) {
      if (response.body) (void)response.body->Close();
      return protocol(detail);
    };
    // A 200 would carry the whole result from byte 0, and appending it would repeat bytes already
    // handed out.
    if (response.status != 206) return refuse("expected HTTP 206 Partial Content, got " + std::to_string(response.status));
    if (!response.content_range) {
      return refuse(response.content_range_text.empty()
                        ? std::string("missing Content-Range header on 206 response")
                        : "unparseable Content-Range header on 206 response: '" + response.content_range_text + "'");
    }
    const ContentRange& range = *response.content_range;
    // After 4096 received bytes the range must start at 4096; a lower start would repeat data and
    // a higher one would leave a gap.
    if (range.first != bytes_received_) {
      return refuse("Content-Range start " + std::to_string(range.first) + " does not match bytes_received_ " +
                    std::to_string(bytes_received_));
    }
    // A different total means the answer is not for the same content. The check needs both totals,
    // so it is skipped if either is unknown.
    if (total_ > 0 && range.total_known && range.total != total_) {
      return refuse("Content-Range total " + std::to_string(range.total) + " does not match initial Content-Length " +
                    std::to_string(total_));
    }
    if (!response.body) return protocol("no body on 206 response");
    // The old body is closed only once its replacement has passed every check.
    if (body_) (void)body_->Close();
    body_ = std::move(response.body);
    return arrow::Status::OK();
  }
}

// Fills the whole request across as many bodies as it takes, so a short count means the end of the
// stream. On failure the bytes this call already copied are not reported, although bytes_received_
// includes them.
arrow::Result<int64_t> StreamSession::Read(int64_t nbytes, void* out) {
  // Tested before closed_, so the original failure is still what a read reports after Close.
  if (latched_) return *latched_;
  if (closed_) return arrow::Status::Invalid("StreamSession::Read called after Close()");
  if (!opened_ || !body_) return arrow::Status::Invalid("StreamSession::Read called before Open() succeeded");
  if (nbytes <= 0) return 0;
  std::int64_t done = 0;
  auto* dest = static_cast<std::uint8_t*>(out);
  while (done < nbytes) {
    arrow::Result<int64_t> got = body_->Read(nbytes - done, dest + done);
    if (got.ok() && *got > 0) {
      done += *got;
      bytes_received_ += *got;
      // Only delivered bytes renew the budget. A resume that succeeds but yields an empty body
      // leaves the counts standing, so a run of such answers ends instead of looping forever.
      attempts_ = 0;
      slept_ms_ = 0;
      continue;
    }
    // With a known total the byte count decides: at 1000 of 1000 even an error from the body is a
    // normal end, while an empty read at 600 leads to a resume from offset 600.
    if (total_ > 0 && bytes_received_ >= total_) return done;
    // Without a total, an empty read is the only sign of the end; an error still goes on to the
    // resume.
    if (total_ <= 0 && got.ok()) return done;
    // A cancelled statement's read ends here; nothing more is asked of the service.
    if (cancelled_ && cancelled_()) {
      latched_ = MakeSqlstateStatus("HY008", "Operation canceled");
      return *latched_;
    }
    // Memory that ran out is no broken link: resuming would only run out again.
    if (!got.ok() && got.status().IsOutOfMemory()) {
      latched_ = got.status();
      return *latched_;
    }
    arrow::Status resumed = IssueResumeRequest();
    if (!resumed.ok()) {
      latched_ = resumed;
      return resumed;
    }
  }
  return done;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> StreamSession::Read(int64_t nbytes) {
  ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(std::max<int64_t>(nbytes, 0)));
  ARROW_ASSIGN_OR_RAISE(const int64_t got, Read(nbytes, buffer->mutable_data()));
  // Sets the size without shrinking the allocation, which avoids a possible copy after a short
  // read.
  ARROW_RETURN_NOT_OK(buffer->Resize(got, false));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

arrow::Status StreamSession::Close() {
  if (closed_) return arrow::Status::OK();
  // Set before the body is closed, so a failure there is reported once and later calls return OK.
  closed_ = true;
  if (!body_) return arrow::Status::OK();
  arrow::Status status = body_->Close();
  body_.reset();
  return status;
}

// Counts across all bodies, so it is the position in the whole result and also the offset the next
// resume asks for.
arrow::Result<int64_t> StreamSession::Tell() const { return bytes_received_; }

// Reflects Close alone; a stream that has ended or failed still counts as open.
bool StreamSession::closed() const { return closed_; }

}  // namespace ombrel::stream
