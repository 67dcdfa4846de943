#include <nvx/core/utils/memory/NvxMemory.h>
#include <nvx/core/utils/stream/ResponsePipe.h>

#include <algorithm>
#include <stdexcept>

namespace Nvx {
namespace Utils {
namespace Stream {

namespace {

// What the reader is told of a body that ended without the transfer saying why.
constexpr const char* kBodyEndedEarly = "The response body ended before the transfer completed.";
const char kResponsePipeTag[] = "ResponsePipe";
// Small writes join the last queued chunk up to this size, so the reader takes few large chunks.
constexpr std::size_t kChunkJoinLimit = 64 * 1024;
// Read-through chunks kept for the writer: enough for the writer to fill the next ones while the
// reader holds one, small enough to add little beside the pipe's capacity.
constexpr std::size_t kMaxSpareChunks = 4;
// A chunk grown larger than this by one large write is freed, not kept.
constexpr std::size_t kMaxSpareCapacity = 2 * kChunkJoinLimit;
}  // namespace

ResponsePipeBuf::ResponsePipeBuf(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {
  setp(nullptr, nullptr);
  setg(nullptr, nullptr, nullptr);
  m_spares.reserve(kMaxSpareChunks);
}

void ResponsePipeBuf::Attach() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_attached = true;
}

void ResponsePipeBuf::FinishInput() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputEnded = true;
  }
  m_condition.notify_all();
}

void ResponsePipeBuf::FailInput(const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inputEnded) return;
    m_inputEnded = true;
    m_failed = true;
    // The body's destructor ends it so: keeping the usual text needs no memory (it is given at the read),
    // and a message that cannot be copied leaves that text.
    try {
      m_failure = message;
    } catch (...) {
      m_failure.clear();
    }
  }
  m_condition.notify_all();
}

void ResponsePipeBuf::CloseReading() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_chunks.clear();
    std::vector<std::string>().swap(m_spares);
    m_queued = 0;
    m_readerChunk = 0;
  }
  // Called by the reader: its chunk goes too.
  setg(nullptr, nullptr, nullptr);
  std::string().swap(m_current);
  m_condition.notify_all();
}

void ResponsePipeBuf::SetReaderInterrupt(std::function<bool()> check, std::string message,
                                         std::chrono::milliseconds interval) {
  m_interrupt = std::move(check);
  m_interruptMessage = std::move(message);
  m_interruptInterval = std::max(interval, std::chrono::milliseconds(1));
}

bool ResponsePipeBuf::InputEnded() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_inputEnded;
}

bool ResponsePipeBuf::ReadingClosed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

std::size_t ResponsePipeBuf::BytesHeld() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queued + m_readerChunk;
}

std::size_t ResponsePipeBuf::PeakBytesHeld() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_peakHeld;
}

std::uint64_t ResponsePipeBuf::BytesWritten() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_written;
}

std::size_t ResponsePipeBuf::SpareChunks() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_spares.size();
}

void ResponsePipeBuf::RecycleLocked(std::string& chunk) {
  if (!m_closed && chunk.capacity() >= kChunkJoinLimit && chunk.capacity() <= kMaxSpareCapacity &&
      m_spares.size() < kMaxSpareChunks) {
    chunk.clear();
    m_spares.push_back(std::move(chunk));
  }
  // Moved-from or not kept: either way the reader starts from an empty chunk.
  std::string().swap(chunk);
}

void ResponsePipeBuf::NoteHeldLocked() { m_peakHeld = std::max(m_peakHeld, m_queued + m_readerChunk); }

std::streamsize ResponsePipeBuf::xsputn(const char_type* s, std::streamsize n) {
  if (n <= 0) return 0;
  const auto count = static_cast<std::size_t>(n);
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_attached) {
      m_condition.wait(lock, [this] { return m_closed || m_inputEnded || m_queued < m_capacity; });
    }
    if (m_closed || m_inputEnded) return 0;
    if (!m_chunks.empty() && m_chunks.back().size() + count <= m_chunks.back().capacity()) {
      m_chunks.back().append(s, count);
    } else {
      // A spare from the reader is already mapped and touched: reusing it saves the allocation, the
      // page faults on fresh memory, and the heap shrinking and growing again at every chunk.
      if (!m_spares.empty()) {
        m_chunks.push_back(std::move(m_spares.back()));
        m_spares.pop_back();
        m_chunks.back().clear();
      } else {
        m_chunks.emplace_back();
      }
      // A chunk that small writes will join is made at its full size at once: grown write by write,
      // it would be copied again at every doubling.
      m_chunks.back().reserve(std::max(count, kChunkJoinLimit));
      m_chunks.back().append(s, count);
    }
    m_queued += count;
    m_written += count;
    NoteHeldLocked();
  }
  m_condition.notify_all();
  return n;
}

ResponsePipeBuf::int_type ResponsePipeBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char_type c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

ResponsePipeBuf::int_type ResponsePipeBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  std::string failure;
  bool failed = false;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The chunk read through is no longer held.
    m_readerChunk = 0;
    setg(nullptr, nullptr, nullptr);
    RecycleLocked(m_current);
    const auto ready = [this] { return m_closed || m_inputEnded || !m_chunks.empty(); };
    if (m_interrupt) {
      while (!ready()) {
        if (m_interrupt()) {
          lock.unlock();
          throw std::runtime_error(m_interruptMessage);
        }
        m_condition.wait_for(lock, m_interruptInterval);
      }
    } else {
      m_condition.wait(lock, ready);
    }
    if (!m_closed && !m_chunks.empty()) {
      m_current = std::move(m_chunks.front());
      m_chunks.pop_front();
      m_queued -= m_current.size();
      m_readerChunk = m_current.size();
      m_read += m_current.size();
    } else if (m_failed && !m_closed) {
      failed = true;
      failure = m_failure;
    }
  }
  m_condition.notify_all();
  if (failed) throw std::runtime_error(failure.empty() ? kBodyEndedEarly : failure);
  if (m_current.empty()) return traits_type::eof();
  char_type* begin = m_current.data();
  setg(begin, begin, begin + m_current.size());
  return traits_type::to_int_type(*begin);
}

std::streamsize ResponsePipeBuf::showmanyc() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_queued > 0) return static_cast<std::streamsize>(m_queued);
  return m_inputEnded || m_closed ? -1 : 0;
}

ResponsePipeBuf::pos_type ResponsePipeBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
  // Only the current positions are known: bytes written, and bytes read through.
  if (off != 0 || dir != std::ios_base::cur) return pos_type(off_type(-1));
  if (which == std::ios_base::out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return pos_type(static_cast<off_type>(m_written));
  }
  if (which == std::ios_base::in) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return pos_type(static_cast<off_type>(m_read) - static_cast<off_type>(egptr() - gptr()));
  }
  return pos_type(off_type(-1));
}

ResponsePipeBuf::pos_type ResponsePipeBuf::seekpos(pos_type, std::ios_base::openmode) {
  return pos_type(off_type(-1));
}

ResponsePipeStream::ResponsePipeStream(std::size_t capacity)
    : Nvx::IOStream(nullptr), m_pipe(std::make_shared<ResponsePipeBuf>(capacity)) {
  rdbuf(m_pipe.get());
}

ResponsePipeStream::~ResponsePipeStream() {
  // Unless the transfer ended it first: the body stopped short.
  m_pipe->FailInput(std::string());
  rdbuf(nullptr);
}

std::shared_ptr<ResponsePipeBuf> ResponsePipeOf(std::ios& stream) {
  auto* pipe = dynamic_cast<ResponsePipeStream*>(&stream);
  return pipe != nullptr ? pipe->GetPipe() : nullptr;
}

void EndResponsePipe(std::ios& stream, bool failed, const std::string& message) {
  const auto pipe = ResponsePipeOf(stream);
  if (!pipe) return;
  if (failed) {
    pipe->FailInput(message);
  } else {
    pipe->FinishInput();
  }
}

Nvx::IOStreamFactory ResponsePipeFactory(std::size_t capacity) {
  return [capacity]() -> Nvx::IOStream* { return Nvx::New<ResponsePipeStream>(kResponsePipeTag, capacity); };
}

}  // namespace Stream
}  // namespace Utils
}  // namespace Nvx
