/*
 * Exercises a byte stream that survives broken connections by asking for the rest from the offset
 * it reached. A fake client hands StreamSession scripted first answers and range answers, whose
 * bodies end or fail at a chosen byte, and records what was requested. Jitter and sleeping are
 * injected, so backoff is checked as a list of waits and no test really sleeps. The remaining
 * tests cover the pieces around the session: parsing Content-Range, wrapping a byte source as an
 * Arrow stream, and adapting the result service to the client interface.
 */
#include "result_set_fetcher/arrow_ipc/result_byte_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <arrow/io/memory.h>

#include "result_set_fetcher/result_service.h"
#include "sql_exception.h"

namespace {

using ombrel::stream::ContentRange;
using ombrel::stream::InitialResponse;
using ombrel::stream::ParseContentRange;
using ombrel::stream::ResumeResponse;
using ombrel::stream::RetryBudget;
using ombrel::stream::ServiceError;
using ombrel::stream::StreamSession;

// The letters repeat only every 26 bytes, because 7 and 26 share no factor. A resume that repeats
// or skips bytes therefore shows up in a comparison unless the slip is a multiple of 26.
std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
  return out;
}

// A body that hands out its bytes and then either ends or fails.
class CutBody : public arrow::io::InputStream {
 public:
  CutBody(std::string bytes, bool fail_at_end) : bytes_(std::move(bytes)), fail_(fail_at_end) {}
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override {
    if (closed_) return arrow::Status::Invalid("closed");
    // The last read may come back short, and the failure appears only on the read after it: 4096
    // bytes read 3000 at a time give 3000, 1096, then the IOError.
    const auto n = std::min<int64_t>(nbytes, static_cast<int64_t>(bytes_.size() - pos_));
    if (n == 0) {
      if (fail_) return arrow::Status::IOError("SDK response stream read failed");
      return 0;
    }
    std::memcpy(out, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return n;
  }
  // Only the overload that fills the caller's memory is served; code that reads a body through
  // this one gets NotImplemented.
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t) override { return arrow::Status::NotImplemented("x"); }
  arrow::Status Close() override {
    closed_ = true;
    return arrow::Status::OK();
  }
  arrow::Result<int64_t> Tell() const override { return static_cast<int64_t>(pos_); }
  bool closed() const override { return closed_; }

 private:
  std::string bytes_;
  bool fail_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

// Scripted answers, and what was asked.
class FakeClient : public ombrel::stream::IGetQueryResultStreamClient {
 public:
  // The last answer is never popped, so a single scripted failure serves any number of retries. At
  // least one answer must be scripted beforehand. The copy returned shares its body, and so the
  // read position, with the scripted one.
  InitialResponse Open(const std::string& id) override {
    opened_ids.push_back(id);
    InitialResponse r = opens.front();
    if (opens.size() > 1) opens.pop_front();
    return r;
  }
  // Unlike Open, each answer is used up, so a test must script one for every resume it expects.
  ResumeResponse OpenRange(const std::string&, std::int64_t start) override {
    range_starts.push_back(start);
    EXPECT_FALSE(ranges.empty());
    ResumeResponse r = ranges.front();
    ranges.pop_front();
    return r;
  }
  std::deque<InitialResponse> opens;
  std::deque<ResumeResponse> ranges;
  std::vector<std::string> opened_ids;
  std::vector<std::int64_t> range_starts;
};

// Sets no content length, so the session cannot tell from it how many bytes are due. With ranges
// false, a broken body may not be resumed.
InitialResponse Ok(std::shared_ptr<arrow::io::InputStream> body, bool ranges = true) {
  InitialResponse r;
  r.status = 200;
  r.content_type = "application/vnd.apache.arrow.stream";
  r.accepts_ranges = ranges;
  r.body = std::move(body);
  return r;
}

// Status 0 is used for failures that carry no HTTP status; then the exception name or the network
// flag alone classifies them.
InitialResponse Failed(int status, std::string name = "", bool network = false) {
  InitialResponse r;
  r.status = status;
  r.error = ServiceError{status, std::move(name), "", network};
  return r;
}

// Runs the real parser but also keeps the raw text, so a malformed header arrives as an absent
// range whose text can still be quoted in the error.
ResumeResponse Partial(const std::string& range, std::shared_ptr<arrow::io::InputStream> body) {
  ResumeResponse r;
  r.status = 206;
  r.content_range = ParseContentRange(range);
  r.content_range_text = range;
  r.body = std::move(body);
  return r;
}

ResumeResponse RangeFailed(int status, std::string name = "", std::string message = "") {
  ResumeResponse r;
  r.status = status;
  r.error = ServiceError{status, std::move(name), std::move(message), false};
  return r;
}

// Must outlive the sessions it makes and stay in place, since their sleep callback writes to
// sleeps through this pointer.
struct Harness {
  FakeClient client;
  std::vector<std::int64_t> sleeps;
  std::unique_ptr<StreamSession> Session(RetryBudget budget = {5, 30}, bool zero_jitter = false) {
    // The default jitter returns its bound unchanged, so the recorded waits are the full backoff
    // steps. Both branches name std::function because two different lambdas have no common type
    // for the conditional.
    auto jitter = zero_jitter ? std::function<std::int64_t(std::int64_t)>([](std::int64_t) { return 0; })
                              : std::function<std::int64_t(std::int64_t)>([](std::int64_t b) { return b; });
    return std::make_unique<StreamSession>(client, "q-1", budget, jitter,
                                           [this](std::int64_t ms) { sleeps.push_back(ms); });
  }
};

// Reads everything in chunks of `chunk`; the status of the first failure, if any.
arrow::Status ReadAll(arrow::io::InputStream& stream, std::string& out, int64_t chunk = 1000) {
  std::vector<char> buffer(static_cast<std::size_t>(chunk));
  for (;;) {
    auto got = stream.Read(chunk, buffer.data());
    if (!got.ok()) return got.status();
    out.append(buffer.data(), static_cast<std::size_t>(*got));
    // A short read counts as the end, so the session has to fill a chunk even across a resume;
    // returning early at a break would cut the result off here. A stream that is an exact multiple
    // of the chunk ends with one more read of 0 bytes.
    if (*got < chunk) return arrow::Status::OK();
  }
}

// Compares state and message exactly, so rewording an error breaks these tests. Other exception
// types are not caught here and fail the test through gtest.
void ExpectThrows(const std::function<void()>& f, const std::string& state, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), state);
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(ParseContentRange, AcceptsTheHeaderForms) {
  const auto a = ParseContentRange("bytes 100-199/1000");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, 100);
  EXPECT_EQ(a->last, 199);
  EXPECT_EQ(a->total, 1000);
  EXPECT_TRUE(a->total_known);
  // The unit is matched without regard to case, and blanks around the numbers are tolerated.
  const auto b = ParseContentRange("  BYTES   100 - 199 / 1000 \t");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->last, 199);
  // An unknown total is reported as 0, so callers have to look at total_known before using it.
  const auto c = ParseContentRange("bytes 100-199/*");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->total_known);
  EXPECT_EQ(c->total, 0);
  // The largest total a signed 64-bit integer holds; the last position is one below it because
  // positions count from 0.
  const auto big = ParseContentRange("bytes 0-9223372036854775806/9223372036854775807");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->total, 9223372036854775807LL);
}

TEST(ParseContentRange, RefusesMalformedRanges) {
  // Among the refusals are a last position before the first, one at or past the total (in 1000
  // bytes the last is 999), a total one above the 64-bit maximum, and trailing characters after an
  // otherwise complete range.
  for (const char* text : {"", "   ", "bytes", "bytes ", "bytes=100-199/1000", "bytes 200-100/1000",
                           "bytes 100-1000/1000", "bytes 100-/1000", "items 1-2/3", "bytes 1/2-3", "bytes 1-2",
                           "bytes -1-2/3", "bytes 1-2/", "bytes 0-1/9223372036854775808", "bytes 1-2/3x",
                           "bytes 0x1-2/3", "bytes 1-2/**"}) {
    EXPECT_FALSE(ParseContentRange(text)) << text;
  }
}

TEST(StreamSessionOpen, RetriesRetryableStatusesWithinTheBudget) {
  Harness h;
  h.client.opens = {Failed(503)};
  auto session = h.Session({5, 30}, true);
  ExpectThrows([&] { session->Open(); }, "08S01",
               "GetQueryResultStream stream resumption budget exhausted: byte offset 0, retry attempts 5, elapsed 0s. "
               "Underlying cause: GetQueryResultStream initial request failed with HTTP 503");
  // The first request counts as an attempt: a budget of 5 means five requests in total, not one
  // plus five retries.
  EXPECT_EQ(h.client.opened_ids.size(), 5u);
  EXPECT_TRUE(h.sleeps.empty());  // a jitter of 0 sleeps not at all
}

TEST(StreamSessionOpen, WaitsWithExponentialBackoff) {
  Harness h;
  // The third failure has no HTTP status and is retried because of its exception name. Each wait
  // doubles: 100, 200, then 400 ms before the request that succeeds.
  h.client.opens = {Failed(500), Failed(429), Failed(0, "ThrottlingException"), Ok(std::make_shared<CutBody>("x", false))};
  auto session = h.Session();
  const auto opened = session->Open();
  EXPECT_EQ(opened.content_type, "application/vnd.apache.arrow.stream");
  EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{100, 200, 400}));
}

TEST(StreamSessionOpen, NonRetryableFailuresThrowAtOnce) {
  struct Case {
    InitialResponse response;
    std::string state;
    std::string message;
  };
  // Being a 5xx is not enough to be retried, as 501 shows. A network failure on the first request
  // is not retried either, although it is reported with the link state 08S01.
  const std::vector<Case> cases = {
      {Failed(501), "HY000", "GetQueryResultStream initial request failed with HTTP 501"},
      {Failed(403, "AccessDeniedException"), "42000",
       "GetQueryResultStream initial request failed with HTTP 403 (AccessDeniedException)"},
      {Failed(0, "", true), "08S01", "GetQueryResultStream initial request failed"},
      {Failed(400, "InvalidRequestException"), "HY000",
       "GetQueryResultStream initial request failed with HTTP 400 (InvalidRequestException)"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.client.opens = {c.response};
    auto session = h.Session();
    ExpectThrows([&] { session->Open(); }, c.state, c.message);
    // The fake would repeat its answer for as long as it was asked, so a count of one proves there
    // was no retry.
    EXPECT_EQ(h.client.opened_ids.size(), 1u);
  }
  Harness h;
  // A success status with neither body nor error must still be refused, or later reads would have
  // nothing to read from.
  InitialResponse empty;
  empty.status = 200;
  h.client.opens = {empty};
  ExpectThrows([&] { h.Session()->Open(); }, "HY000", "GetQueryResultStream returned HTTP 200 with no response body");
}

TEST(StreamSessionOpen, OpensOnlyOnce) {
  Harness h;
  h.client.opens = {Ok(std::make_shared<CutBody>("abc", false))};
  auto session = h.Session();
  session->Open();
  ExpectThrows([&] { session->Open(); }, "HY000", "StreamSession::Open called more than once");
  auto fresh = h.Session();
  char c;
  // Misuse of Read comes back as an Arrow status, whereas Open throws SqlException.
  EXPECT_EQ(fresh->Read(1, &c).status().message(), "StreamSession::Read called before Open() succeeded");
}

TEST(StreamSessionRead, ResumesABrokenBodyFromTheOffsetReached) {
  const std::string whole = Pattern(10000);
  Harness h;
  // The break falls inside the second 3000-byte read, which has to join 1096 bytes of the old body
  // to 1904 of the resumed one.
  h.client.opens = {Ok(std::make_shared<CutBody>(whole.substr(0, 4096), true))};
  h.client.ranges = {Partial("bytes 4096-9999/10000", std::make_shared<CutBody>(whole.substr(4096), false))};
  auto session = h.Session();
  session->Open();
  std::string got;
  ASSERT_TRUE(ReadAll(*session, got, 3000).ok());
  EXPECT_EQ(got, whole);
  EXPECT_EQ(h.client.range_starts, (std::vector<std::int64_t>{4096}));
  EXPECT_EQ(*session->Tell(), 10000);
  EXPECT_TRUE(h.sleeps.empty());  // the first resume after bytes arrived goes at once
}

TEST(StreamSessionRead, EveryBreakAfterNewBytesGetsAFreshBudget) {
  const std::string whole = Pattern(600);
  Harness h;
  h.client.opens = {Ok(std::make_shared<CutBody>(whole.substr(0, 100), true))};
  // Each round answers one 503 and then 100 more bytes, using both attempts of the budget of 2.
  // Without a reset on new bytes the second break would already exhaust it. All five breaks fall
  // within a single Read of 1000 bytes, so progress is what renews the budget, not a new call.
  for (int i = 1; i < 6; ++i) {
    const bool last = i == 5;
    h.client.ranges.push_back(RangeFailed(503));
    h.client.ranges.push_back(Partial("bytes " + std::to_string(i * 100) + "-599/*",
                                      std::make_shared<CutBody>(whole.substr(i * 100, 100), !last)));
  }
  auto session = h.Session({2, 30});
  session->Open();
  std::string got;
  ASSERT_TRUE(ReadAll(*session, got).ok());
  EXPECT_EQ(got, whole);
  // The backoff restarts too: five separate waits of 100 ms rather than a doubling series.
  EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>(5, 100)));
}

TEST(StreamSessionRead, AnEarlyEndWithoutFailureIsTheEndWhenTheTotalIsUnknown) {
  Harness h;
  h.client.opens = {Ok(std::make_shared<CutBody>("short", false))};
  auto session = h.Session();
  session->Open();
  std::string got;
  ASSERT_TRUE(ReadAll(*session, got).ok());
  EXPECT_EQ(got, "short");
  EXPECT_TRUE(h.client.range_starts.empty());
}

TEST(StreamSessionRead, InconsistentResumeAnswersFailTheStreamForGood) {
  const std::string prefix = "[SQLSTATE: 08S01] GetQueryResultStream resume request returned an inconsistent response: ";
  struct Case {
    ResumeResponse answer;
    bool accepts_ranges;
    std::string detail;
  };
  ResumeResponse ok200 = Partial("bytes 4096-9999/10000", std::make_shared<CutBody>("", false));
  // Only the status differs from a valid answer, so no other check can be the one that refuses it.
  ok200.status = 200;
  // An empty header and an unparseable one both leave the range absent; the raw text tells them
  // apart, hence two messages.
  ResumeResponse no_range = Partial("", std::make_shared<CutBody>("", false));
  ResumeResponse bad_range = Partial("bytes=4096-", std::make_shared<CutBody>("", false));
  ResumeResponse no_body = Partial("bytes 4096-9999/10000", nullptr);
  const std::vector<Case> cases = {
      {Partial("bytes 4096-9999/10000", nullptr), false,
       "the service did not advertise byte-range resumption (Accept-Ranges: bytes) so the interrupted stream cannot "
       "be resumed"},
      {Partial("bytes 0-99/100", std::make_shared<CutBody>("", false)), true,
       "Content-Range start 0 does not match bytes_received_ 4096"},
      {ok200, true, "expected HTTP 206 Partial Content, got 200"},
      {no_range, true, "missing Content-Range header on 206 response"},
      {bad_range, true, "unparseable Content-Range header on 206 response: 'bytes=4096-'"},
      {no_body, true, "no body on 206 response"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.client.opens = {Ok(std::make_shared<CutBody>(Pattern(4096), true), c.accepts_ranges)};
    h.client.ranges = {c.answer};
    auto session = h.Session();
    session->Open();
    std::string got;
    // Asking for 5000 makes the first read meet the break at 4096. It returns the failure instead
    // of a short count, so the caller does not mistake the cut for the end.
    const arrow::Status status = ReadAll(*session, got, 5000);
    EXPECT_TRUE(status.IsIOError());
    EXPECT_EQ(status.message(), prefix + c.detail + ". Byte offset reached: 4096.");
    // Without advertised range support the session fails before sending any resume request,
    // leaving the scripted answer unused.
    EXPECT_EQ(h.client.range_starts.size(), c.accepts_ranges ? 1u : 0u);
    // Latched: the same failure again, also after Close.
    char byte;
    EXPECT_EQ(session->Read(1, &byte).status().message(), status.message());
    ASSERT_TRUE(session->Close().ok());
    EXPECT_EQ(session->Read(1, &byte).status().message(), status.message());
  }
}

TEST(StreamSessionRead, ResumeFailuresAreRetriedThenReported) {
  {
    Harness h;
    h.client.opens = {Ok(std::make_shared<CutBody>(Pattern(50), true))};
    // The first resume goes at once and the next two wait 100 and 200 ms. The message reports 0.3s
    // although the fake sleeper returns immediately, so the requested waits count towards the
    // elapsed time. The cause quoted is that of the last failure, the 504.
    h.client.ranges = {RangeFailed(503), RangeFailed(502), RangeFailed(504, "", "gateway")};
    auto session = h.Session({3, 30});
    session->Open();
    std::string got;
    const auto status = ReadAll(*session, got);
    EXPECT_EQ(status.message(),
              "[SQLSTATE: 08S01] GetQueryResultStream stream resumption budget exhausted: byte offset 50, retry "
              "attempts 3, elapsed 0.3s. Underlying cause: GetQueryResultStream initial request failed with HTTP 504: "
              "gateway");
    EXPECT_EQ(h.sleeps, (std::vector<std::int64_t>{100, 200}));
  }
  {
    Harness h;
    h.client.opens = {Ok(std::make_shared<CutBody>(Pattern(50), true))};
    // A 416 is not retryable, so one answer is enough and the message has the non-retryable form
    // instead of the exhausted budget.
    h.client.ranges = {RangeFailed(416, "InvalidRequestException", "bad range")};
    auto session = h.Session();
    session->Open();
    std::string got;
    EXPECT_EQ(ReadAll(*session, got).message(),
              "[SQLSTATE: 08S01] GetQueryResultStream resume request failed (non-retryable) with HTTP 416 "
              "(InvalidRequestException): bad range. Byte offset reached: 50.");
  }
}

TEST(StreamSessionRead, ACancelledReadIsNotResumed) {
  Harness h;
  h.client.opens = {Ok(std::make_shared<CutBody>(Pattern(10), true))};
  auto session = h.Session();
  // The check is already true when Open runs, and Open still succeeds; the cancellation surfaces
  // in the read, where it takes the place of a resume.
  session->SetCancellationCheck([] { return true; });
  session->Open();
  std::string got;
  EXPECT_EQ(ReadAll(*session, got).message(), "[SQLSTATE: HY008] Operation canceled");
  EXPECT_TRUE(h.client.range_starts.empty());
}

// A body that broke because memory ran out is not resumed: a new request would
// only run out again, and the failure is reported as memory (HY001), not as a link.
TEST(StreamSessionRead, ABodyOutOfMemoryIsNotResumed) {
  class OutOfMemoryBody : public CutBody {
   public:
    OutOfMemoryBody() : CutBody("", false) {}
    arrow::Result<int64_t> Read(int64_t, void*) override { return arrow::Status::OutOfMemory("Memory allocation error"); }
  };
  Harness h;
  h.client.opens = {Ok(std::make_shared<OutOfMemoryBody>())};
  auto session = h.Session();
  session->Open();
  std::string got;
  const arrow::Status status = ReadAll(*session, got);
  EXPECT_TRUE(status.IsOutOfMemory()) << status.ToString();
  EXPECT_TRUE(h.client.range_starts.empty());
  EXPECT_TRUE(h.sleeps.empty());
  // And it stays failed.
  char c;
  // The second read must report memory again, not a generic or link failure, so callers see the
  // same cause however often they ask.
  EXPECT_TRUE(session->Read(1, &c).status().IsOutOfMemory());
}

TEST(StreamSessionRead, ReadsAfterCloseAreRefusedAndTheBodyIsClosed) {
  Harness h;
  auto body = std::make_shared<CutBody>("abc", false);
  h.client.opens = {Ok(body)};
  auto session = h.Session();
  session->Open();
  ASSERT_TRUE(session->Close().ok());
  EXPECT_TRUE(body->closed());
  EXPECT_TRUE(session->closed());
  char c;
  // A healthy stream gets this message after Close, while one that had already failed keeps
  // reporting its first failure.
  EXPECT_EQ(session->Read(1, &c).status().message(), "StreamSession::Read called after Close()");
}

// A byte source over a text, failing or closing on request.
class TextSource : public ombrel::IByteSource {
 public:
  explicit TextSource(std::string text, bool fail = false) : text_(std::move(text)), fail_(fail) {}
  ombrel::ByteSourceReadResult Read(std::int64_t count, void* out) override {
    if (closed_) return {ombrel::ByteSourceStatus::kClosed, 0, "stream is closed"};
    const auto n = std::min<std::int64_t>(count, static_cast<std::int64_t>(text_.size() - pos_));
    // The failure comes only once the text is used up; without the fail flag the same point yields
    // kOk with 0 bytes, which is the end of the stream.
    if (n == 0 && fail_) return {ombrel::ByteSourceStatus::kIoError, 0, "SDK response stream read failed"};
    std::memcpy(out, text_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return {ombrel::ByteSourceStatus::kOk, n, ""};
  }
  void Close() override { closed_ = true; }
  bool IsClosed() const override { return closed_; }
  void SetReadInterrupt(std::function<bool()> check) override { interrupt = std::move(check); }
  // Public so that a test can call the check that was installed and see what it answers.
  std::function<bool()> interrupt;

 private:
  std::string text_;
  bool fail_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

TEST(ByteSourceInputStream, MapsTheSourcesStatuses) {
  // A null source gives a null stream rather than a wrapper that would fail on its first read.
  EXPECT_EQ(ombrel::stream::WrapByteSource(nullptr), nullptr);
  auto source = std::make_shared<TextSource>("hello", true);
  auto stream = ombrel::stream::WrapByteSource(source);
  auto buffer = stream->Read(3);
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ((*buffer)->ToString(), "hel");
  EXPECT_EQ(*stream->Tell(), 3);
  char tail[8];
  // Two of the five bytes are left, so a request for 8 returns 2 and the source's failure waits
  // for the next read.
  EXPECT_EQ(*stream->Read(8, tail), 2);
  const auto failed = stream->Read(8, tail);
  EXPECT_TRUE(failed.status().IsIOError());
  EXPECT_EQ(failed.status().message(), "SDK response stream read failed");
  ASSERT_TRUE(stream->Close().ok());
  EXPECT_TRUE(stream->closed());
  const auto closed = stream->Read(1, tail);
  // Closed maps to Invalid and not to IOError, which keeps a read after Close distinct from a
  // broken transfer; the source's own text is passed on in both cases.
  EXPECT_TRUE(closed.status().IsInvalid());
  EXPECT_EQ(closed.status().message(), "stream is closed");
}

TEST(ByteSourceInputStream, AMemoryFailureStaysOne) {
  class OutOfMemorySource : public TextSource {
   public:
    OutOfMemorySource() : TextSource("") {}
    ombrel::ByteSourceReadResult Read(std::int64_t, void*) override {
      return {ombrel::ByteSourceStatus::kOutOfMemory, 0, "Memory allocation error"};
    }
  };
  auto stream = ombrel::stream::WrapByteSource(std::make_shared<OutOfMemorySource>());
  char buffer[4];
  // The status code has to survive the wrapper because the session decides by it: running out of
  // memory ends the stream, whereas an IOError would be resumed.
  EXPECT_TRUE(stream->Read(4, buffer).status().IsOutOfMemory());
}

// The result service's answers as scripted outcomes.
class ScriptedService : public IResultService {
 public:
  // Records the start as given, so an initial request (no start) can be told from a range request.
  // The outcome is copied but its body is shared between calls.
  ombrel::GetQueryResultStreamOutcome OpenResultStream(const std::string& id, std::optional<long long> start) override {
    calls.emplace_back(id, start);
    return outcome;
  }
  ombrel::GetQueryResultStreamOutcome outcome;
  std::vector<std::pair<std::string, std::optional<long long>>> calls;
};

TEST(NvxGetQueryResultStreamClient, AdaptsTheServiceOutcome) {
  ScriptedService service;
  bool cancelled = false;
  ombrel::stream::NvxGetQueryResultStreamClient client(service, [&] { return cancelled; });
  auto source = std::make_shared<TextSource>("abc");
  service.outcome.success = true;
  service.outcome.content_type = "application/vnd.apache.arrow.stream";
  service.outcome.body = source;
  // Only the exact lower-case token enables resuming; "Bytes" and " bytes" do not, which is
  // stricter than the Content-Range parser.
  for (const auto& [value, accepted] : std::vector<std::pair<std::string, bool>>{
           {"bytes", true}, {"Bytes", false}, {" bytes", false}, {"none", false}, {"", false}}) {
    service.outcome.accept_ranges = value;
    const auto opened = client.Open("q-7");
    EXPECT_EQ(opened.status, 200);
    EXPECT_EQ(opened.accepts_ranges, accepted) << value;
    // -1 marks a length that is not known, so the end of the body is taken as the end of the data.
    EXPECT_EQ(opened.content_length, -1);
    ASSERT_NE(opened.body, nullptr);
  }
  ASSERT_TRUE(source->interrupt);
  // Changed only after Open, to show that the installed check reads the caller's current state and
  // not a value captured when the stream was opened.
  cancelled = true;
  EXPECT_TRUE(source->interrupt());
  service.outcome.content_range = "bytes 5-9/10";
  const auto resumed = client.OpenRange("q-7", 5);
  // A successful outcome is turned into 206 for a range request and 200 for an initial one, the
  // statuses the session checks for.
  EXPECT_EQ(resumed.status, 206);
  ASSERT_TRUE(resumed.content_range);
  EXPECT_EQ(resumed.content_range->first, 5);
  EXPECT_EQ(service.calls.back(), (std::pair<std::string, std::optional<long long>>{"q-7", 5}));
  EXPECT_EQ(service.calls.front().second, std::nullopt);

  // A fresh outcome, so nothing of the earlier success, its body included, carries over into the
  // refused case.
  ombrel::GetQueryResultStreamOutcome failed;
  failed.http_status = 0;
  failed.error_name = "NetworkError";
  failed.is_network_error = true;
  service.outcome = failed;
  const auto refused = client.Open("q-7");
  EXPECT_EQ(refused.status, 0);
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->network_failure);
  EXPECT_EQ(refused.error->exception_name, "NetworkError");
  EXPECT_EQ(refused.body, nullptr);
}

}  // namespace
