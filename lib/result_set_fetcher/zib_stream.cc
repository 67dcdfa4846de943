/*
 * Presents a stored object as a stream buffer by fetching it block by block into one reused memory
 * buffer. The constructor learns the object's size, allocates the buffer and loads the first
 * block; after that underflow loads the next block whenever the reader has used up the current
 * one. Each load goes through FetchBlockWithRetry, which picks a single request or four parallel
 * ones, and context_.range_start moves forward only once a load has succeeded, so a retry asks for
 * the same bytes. The replaceable client maker and sleeper are process-wide and guarded by one
 * mutex, as worker threads use the maker too.
 */
#include "result_set_fetcher/zib_stream.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/memory/NvxMemory.h>
#include <nvx/core/utils/stream/SimpleStreamBuf.h>

#include <sql.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "logger.h"

namespace {

// Guards both functions below. They are copied out under the lock and called after it is released.
std::mutex g_seams_mutex;
ZibClientMaker g_client_maker;
ZibRetrySleeper g_retry_sleeper;

std::string Location(const ZibContext& context) { return "zib://" + context.bucket + "/" + context.key; }

}  // namespace

ZibClientMaker InstallZibClientMaker(ZibClientMaker maker) {
  std::lock_guard<std::mutex> lock(g_seams_mutex);
  // After the swap the parameter holds the former maker, which is returned so that a caller can
  // put it back later.
  std::swap(g_client_maker, maker);
  return maker;
}

ZibRetrySleeper InstallZibRetrySleeper(ZibRetrySleeper sleeper) {
  std::lock_guard<std::mutex> lock(g_seams_mutex);
  std::swap(g_retry_sleeper, sleeper);
  return sleeper;
}

std::unique_ptr<ZibClient> MakeZibClient(const ConnectionSettings& settings,
                                         const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials) {
  // Calling a copy outside the lock lets the parallel parts build their clients at the same time,
  // and lets a maker install another one without deadlock.
  ZibClientMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_seams_mutex);
    maker = g_client_maker;
  }
  if (maker) return maker(settings, credentials);
  return std::make_unique<ZibClient>(settings, credentials);
}

ZibInputStream::ZibInputStream(const ZibContext& context, const ConnectionSettings& settings,
                               const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials)
    : context_(context), settings_(settings), credentials_(credentials) {
  // During construction virtual calls reach this class's own versions, so a subclass's overrides
  // of the client, fetch and sleep hooks do not take part in the first block.
  client_ = CreateZibClient();
  try {
    // A negative length counts as 0; such an object is fully read after the first, empty load.
    context_.object_size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, client_->FetchZibFileLength(context_)));
    OMBREL_LOG_INFO("Zib result file located - ", Location(context_), " (", context_.object_size, " bytes)");
  } catch (const std::exception&) {
    OMBREL_LOG_DEBUG("Zib result file ", Location(context_),
                     " does not exist (this is expected for statements without query results like DDL, CTAS, "
                     "UNLOAD, etc.)");
    throw;
  }
  // The buffer size depends on object_size, and the first load writes into the buffer, so these
  // steps keep this order.
  AllocateBlockBufferForObject();
  FetchNextBlockAndAdjustPointers();
}

ZibInputStream::~ZibInputStream() = default;

std::string ZibInputStream::FetchProgress() const {
  return std::to_string(context_.range_start) + " of " + std::to_string(context_.object_size) + " bytes fetched";
}

void ZibInputStream::AllocateBlockBufferForObject() {
  // The buffer holds the whole object if it fits into one block, but at least 65536 bytes, and
  // never more than the configured span. With a 64 MiB span, a 1000-byte object gets 65536 bytes
  // and a 1 GiB object gets 67108864.
  std::uint64_t block = context_.object_size > ZIB_MIN_BLOCK_BUFFER ? context_.object_size : ZIB_MIN_BLOCK_BUFFER;
  block = std::min(block, context_.range_span);
  context_.range_span = block;
  buffer_.reset(new unsigned char[block + ZIB_BUFFER_SLACK]());
  setg(nullptr, nullptr, nullptr);
}

void ZibInputStream::FetchNextBlockAndAdjustPointers() {
  // Guards the unsigned subtraction, which would wrap to a huge length if the offset were past the
  // end.
  const std::uint64_t left = context_.object_size > context_.range_start ? context_.object_size - context_.range_start : 0;
  const std::uint64_t length = std::min(context_.range_span, left);
  const bool use_threads = settings_.GetAsBool("UseMultipleZibThreads");
  // The last offset is computed as signed, so an empty object logs -1 rather than a wrapped
  // number.
  OMBREL_LOG_DEBUG("Requesting Zib range bytes=", context_.range_start, "-",
                   static_cast<std::int64_t>(context_.range_start + length) - 1, " from ", Location(context_),
                   " (using ", (length > ZIB_PARALLEL_THRESHOLD - 1 && use_threads) ? "multi-thread" : "single-thread",
                   " fetch)");
  const auto started = std::chrono::steady_clock::now();
  const unsigned long n = FetchBlockWithRetry(length, length / ZIB_PARALLEL_PARTS, use_threads);
  // Advanced by the bytes actually loaded, which may be up to three fewer than asked for when the
  // block was split into four parts.
  context_.range_start += n;
  context_.fully_read = context_.range_start >= context_.object_size;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  OMBREL_LOG_INFO("Zib block fetched successfully - ", n, " bytes loaded in ", elapsed, " ms (", context_.range_start,
                  " of ", context_.object_size, " bytes total)");
  char* start = reinterpret_cast<char*>(buffer_.get());
  // Done last, because the new block overwrites the old one in place. If the load throws, the
  // pointers still mark the old block as used up.
  setg(start, start, start + n);
}

int ZibInputStream::underflow() {
  // Returns the current character without consuming it, as the streambuf contract requires; the
  // caller advances the pointer.
  if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (context_.fully_read) return traits_type::eof();
  FetchNextBlockAndAdjustPointers();
  // A block that leaves the object unfinished always holds a byte; this guards
  // against a stale read all the same.
  if (gptr() == egptr()) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

unsigned long ZibInputStream::FetchBlockData(unsigned long length, unsigned long quarter, bool use_threads) {
  // The single-thread fetch takes no length argument and reads it from this member.
  pending_length_ = length;
  // Blocks from 100000000 bytes on are split when threads are allowed. The test for a zero quarter
  // keeps quarter - 1 from wrapping.
  if (!use_threads || length < ZIB_PARALLEL_THRESHOLD || quarter == 0) return FetchNextBlockWithSingleThread();
  return FetchNextBlockWithMultipleThreads(quarter);
}

std::unique_ptr<ZibClient> ZibInputStream::CreateZibClient() { return MakeZibClient(settings_, credentials_); }

void ZibInputStream::RecreateZibClient() {
  // The new client is built before the swap, so client_ keeps the old one if building throws.
  std::unique_ptr<ZibClient> fresh = CreateZibClient();
  client_.swap(fresh);
}

int ZibInputStream::JitteredRetryDelay(int attempt) {
  // The SDK's per-thread generator, which keeps the driver's thread-local block small.
  Nvx::Utils::ThreadRandomBits bits;
  // Both bounds are inclusive: 0 to 1000 ms after the first failure, 0 to 2000 ms after the
  // second. The random spread keeps readers that failed together from retrying together.
  std::uniform_int_distribution<int> delay(0, attempt * ZIB_RETRY_JITTER_STEP_MS);
  return delay(bits);
}

void ZibInputStream::SleepBeforeRetry(int attempt) {
  int delay = JitteredRetryDelay(attempt);
  // A back-off never outlasts the thread's deadline.
  if (const auto left = Nvx::Http::RequestDeadlineRemainingMs()) delay = static_cast<int>(std::min<std::int64_t>(delay, *left));
  // Also covers a deadline that has already passed, which leaves zero or less.
  if (delay <= 0) return;
  // Copied under the lock and called outside it, so that a sleeping thread does not block the
  // others.
  ZibRetrySleeper sleeper;
  {
    std::lock_guard<std::mutex> lock(g_seams_mutex);
    sleeper = g_retry_sleeper;
  }
  if (sleeper) {
    sleeper(delay);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
}

unsigned long ZibInputStream::FetchNextBlockWithSingleThread() {
  ZibContext range = context_;
  // The span leads from the first to the last byte, so 65536 bytes need 65535. The length is at
  // least 1 here, as FetchBlockWithRetry returns early for 0.
  range.range_span = pending_length_ - 1;
  return FetchRangeIntoBuffer(*client_, range, buffer_.get());
}

unsigned long ZibInputStream::FetchNextBlockWithMultipleThreads(unsigned long quarter) {
  std::vector<std::future<unsigned long>> tasks;
  tasks.reserve(ZIB_PARALLEL_PARTS);
  for (std::uint64_t i = 0; i < ZIB_PARALLEL_PARTS; ++i) {
    ZibContext range = context_;
    // For a block of 100000003 bytes the quarter is 25000000 and the parts start 0, 25000000,
    // 50000000 and 75000000 bytes in. The 3 bytes left over are not requested here; the total
    // returned is 100000000, so the next block starts with them.
    range.range_start = context_.range_start + quarter * i;
    range.range_span = quarter - 1;
    // Each part writes to its own section of the buffer, so the threads need no lock.
    unsigned char* destination = buffer_.get() + quarter * i;
    // The parts are this thread's work: its deadline (a statement's query timeout) bounds them too.
    const auto deadline = Nvx::Http::CurrentRequestDeadline();
    tasks.push_back(std::async(std::launch::async, [this, range, destination, deadline]() {
      std::optional<Nvx::Http::ScopedRequestDeadline> bound;
      if (deadline) bound.emplace(*deadline);
      // Each part uses its own client instead of sharing client_ between threads.
      std::unique_ptr<ZibClient> client = CreateZibClient();
      return FetchRangeIntoBuffer(*client, range, destination);
    }));
  }
  // Every task is waited for before the first failure (in index order) goes on.
  for (auto& task : tasks) task.wait();
  unsigned long total = 0;
  // get() rethrows a part's exception, so one failed part fails the block and the retry reads all
  // four again.
  for (auto& task : tasks) total += task.get();
  return total;
}

unsigned long ZibInputStream::FetchRangeIntoBuffer(ZibClient& client, const ZibContext& range,
                                                   unsigned char* destination) {
  // Wraps the destination itself, so the bytes arrive in place without a second copy. Declared
  // before outcome, it outlives the response, whose stream refers to it.
  Nvx::Utils::Stream::PreallocatedStreamBuf body(destination, range.range_span + 1);
  // Each attempt of the SDK writes from the start of the range again.
  const ZibResponseStreamFactory factory = [&body]() -> Nvx::IOStream* {
    body.pubseekpos(0, std::ios_base::out);
    return Nvx::New<Nvx::IOStream>("odbc-stream", &body);
  };
  const ZibGetObjectOutcome outcome = client.FetchZibResultBlock(range, factory);
  return VerifiedBodySize(outcome.GetResult(), body, range);
}

unsigned long ZibInputStream::VerifiedBodySize(const Nvx::Zib::Model::GetObjectResult& result, std::streambuf& body,
                                               const ZibContext& range) {
  // The last range may reach past the object: with 100 bytes in total, offset 90 and a span of 49,
  // min(50, 10) expects 10 bytes.
  const std::uint64_t expected = range.object_size > range.range_start
                                     ? std::min<std::uint64_t>(range.range_span + 1, range.object_size - range.range_start)
                                     : 0;
  // The write position shows how many bytes the body received; a failed query of the position
  // counts as none.
  const std::streamoff put = body.pubseekoff(0, std::ios_base::cur, std::ios_base::out);
  const std::int64_t written = put < 0 ? 0 : static_cast<std::int64_t>(put);
  const std::int64_t content_length = result.GetContentLength();
  // Both the bytes written and the announced length must match the expectation, or a short body
  // would leave stale bytes of the previous block in the buffer.
  if (written == static_cast<std::int64_t>(expected) && content_length == written) {
    return static_cast<unsigned long>(content_length);
  }
  OMBREL_THROW("Zib returned " + std::to_string(written) + " of " + std::to_string(expected) +
                   " expected bytes for the block at offset " + std::to_string(range.range_start) +
                   " (Content-Length " + std::to_string(content_length) + ")",
               "HY000", SQL_ERROR, 0);
}

unsigned long ZibInputStream::FetchBlockWithRetry(unsigned long length, unsigned long quarter, bool use_threads) {
  // An empty object needs no request, and length - 1 would wrap further down.
  if (length == 0) return 0;
  std::string last_failure;
  // A block's transfer is not cut by time, but its failed attempts stop once
  // they have gone on for the retry total.
  const auto started = std::chrono::steady_clock::now();
  int attempt = 1;
  for (;; ++attempt) {
    try {
      return FetchBlockData(length, quarter, use_threads);
    } catch (const std::bad_alloc&) {
      // Running out of memory is not a transfer fault, so it goes straight to the caller.
      throw;
    } catch (const ZibObjectReadError& e) {
      const int status = e.GetHttpStatus();
      // Unauthorized, forbidden and not found will not change by repeating the request, so they
      // end the loop at once unless the error is marked retryable.
      if (!e.IsRetryable() && (status == 401 || status == 403 || status == 404)) throw;
      last_failure = e.GetDetail();
    } catch (const std::exception& e) {
      last_failure = std::string(": ") + e.what();
    }
    OMBREL_LOG_WARN("Zib block fetch at offset ", context_.range_start, " failed (attempt ", attempt, " of ",
                    ZIB_READ_ATTEMPTS, ")", last_failure);
    // Checked after a failure, so at least one attempt is made. The loop ends at the third
    // attempt, at the thread's deadline, or once the attempts have used up the client's retry
    // total.
    if (attempt >= ZIB_READ_ATTEMPTS || Nvx::Http::RequestDeadlinePassed() ||
        (client_ && std::chrono::steady_clock::now() - started >= client_->RetryTotal())) {
      break;
    }
    SleepBeforeRetry(attempt);
    // The next attempt starts with a new client rather than the one that just failed.
    RecreateZibClient();
  }
  // The break skips the increment, so attempt is the number of attempts made.
  const ZibObjectReadError error(context_, "the block at offset " + std::to_string(context_.range_start) +
                                               " could not be read after " + std::to_string(attempt) +
                                               (attempt == 1 ? " attempt (" : " attempts (") + FetchProgress() + "), last failure" + last_failure);
  LogSqlExceptionThrow(__FILE__, __LINE__, __func__, error);
  throw error;
}
