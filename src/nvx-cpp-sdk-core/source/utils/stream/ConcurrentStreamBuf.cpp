#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ConcurrentStreamBuf.h>

#include <chrono>
#include <thread>

namespace Nvx {
namespace Utils {
namespace Stream {

namespace {
const char kTag[] = "ConcurrentStreamBuf";

void SetEofBit(std::iostream* stream) {
  // The exception mask is left alone: the reader's stream decides what end-of-file means to it.
  try {
    stream->setstate(std::ios_base::eofbit);
  } catch (const std::ios_base::failure&) {
  }
}
}  // namespace

ConcurrentStreamBuf::ConcurrentStreamBuf(std::size_t bufferLength) : m_writeArea(bufferLength, 0) {
  m_readArea.reserve(bufferLength);
  m_handover.reserve(bufferLength);
  ResetPutArea(true);
  setg(nullptr, nullptr, nullptr);
}

void ConcurrentStreamBuf::ResetPutArea(bool open) {
  if (!open) {
    // No put area after the end of input or the close: every later write reaches overflow and is refused.
    setp(nullptr, nullptr);
    return;
  }
  char* begin = reinterpret_cast<char*>(m_writeArea.data());
  setp(begin, begin + m_writeArea.size());
}

bool ConcurrentStreamBuf::WriterMayGoOnLocked(std::size_t pending) const {
  return m_inputEnded || m_closed || m_handover.capacity() - m_handover.size() >= pending;
}

bool ConcurrentStreamBuf::HandOverLocked() {
  // A closed stream has no reader left: what the writer still holds is dropped.
  if (!m_closed) {
    m_handover.insert(m_handover.end(), reinterpret_cast<unsigned char*>(pbase()),
                      reinterpret_cast<unsigned char*>(pptr()));
  }
  return !m_closed;
}

bool ConcurrentStreamBuf::HandOverPutArea() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  bool open;
  bool taken = true;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (pending > 0) {
      m_condition.wait(lock, [this, pending] { return WriterMayGoOnLocked(pending); });
      taken = HandOverLocked();
    }
    open = !m_inputEnded && !m_closed;
    taken = taken && !m_closed;
  }
  if (pending > 0) {
    m_condition.notify_one();
    ResetPutArea(open);
  }
  return taken;
}

void ConcurrentStreamBuf::FlushPutArea() { HandOverPutArea(); }

ConcurrentStreamBuf::int_type ConcurrentStreamBuf::overflow(int_type ch) {
  if (!HandOverPutArea()) {
    ResetPutArea(false);
    return traits_type::eof();
  }
  if (traits_type::eq_int_type(ch, traits_type::eof())) {
    return traits_type::eof();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // A buffer built with length 0 has no put area at all: the byte cannot be taken.
  if (m_inputEnded || m_closed || pptr() == epptr()) {
    return traits_type::eof();
  }
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

int ConcurrentStreamBuf::sync() { return HandOverPutArea() ? 0 : -1; }

void ConcurrentStreamBuf::MarkClosedLocked() {
  m_closed = true;
  if (m_eofTarget != nullptr) {
    SetEofBit(m_eofTarget);
    m_eofTarget = nullptr;
  }
}

ConcurrentStreamBuf::int_type ConcurrentStreamBuf::underflow() {
  std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    return kNoData;
  }
  if (m_inputEnded && m_handover.empty()) {
    m_condition.notify_one();
    lock.unlock();
    CloseStream();
    return traits_type::eof();
  }
  m_readArea.clear();
  m_readArea.insert(m_readArea.end(), m_handover.begin(), m_handover.end());
  m_handover.clear();
  // Bytes moved into the get area are not read yet: the writer ending the input must not take the
  // empty hand-over for a drained stream before this reader has published its progress.
  if (!m_readArea.empty()) {
    m_getAreaDrained.store(false);
  }
  m_condition.notify_one();
  lock.unlock();
  char* begin = reinterpret_cast<char*>(m_readArea.data());
  setg(begin, begin, begin + m_readArea.size());
  PublishReadProgress();
  if (m_readArea.empty()) {
    return kNoData;
  }
  return traits_type::to_int_type(*gptr());
}

ConcurrentStreamBuf::int_type ConcurrentStreamBuf::uflow() {
  if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
    return traits_type::eof();
  }
  if (gptr() < egptr()) {
    const int_type c = traits_type::to_int_type(*gptr());
    gbump(1);
    PublishReadProgress();
    return c;
  }
  return traits_type::eof();
}

std::streamsize ConcurrentStreamBuf::xsgetn(char_type* s, std::streamsize n) {
  const std::streamsize got = std::streambuf::xsgetn(s, n);
  PublishReadProgress();
  return got;
}

std::streamsize ConcurrentStreamBuf::showmanyc() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::size_t available = m_handover.size();
  if (available > 0) {
    NVX_LOGSTREAM_TRACE(kTag, "Stream characters in buffer: " << available);
  }
  return static_cast<std::streamsize>(available);
}

ConcurrentStreamBuf::pos_type ConcurrentStreamBuf::seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) {
  return pos_type(off_type(-1));
}

ConcurrentStreamBuf::pos_type ConcurrentStreamBuf::seekpos(pos_type, std::ios_base::openmode) {
  return pos_type(off_type(-1));
}

void ConcurrentStreamBuf::SetEofInput(std::iostream* stream) {
  {
    // The pending bytes join the hand-over in the same step that ends the input, so a reader can never
    // see the end of input while bytes are still on their way.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputEnded = true;
    if (pptr() > pbase()) {
      m_handover.insert(m_handover.end(), reinterpret_cast<unsigned char*>(pbase()),
                        reinterpret_cast<unsigned char*>(pptr()));
    }
    if (stream != nullptr) {
      m_eofTarget = stream;
      // The reader's stream is told at once only when the reader has already found the end or has
      // read everything; otherwise the reader marks the end itself when it next finds the hand-over
      // empty, after its last bytes.
      if (m_closed || (m_handover.empty() && m_getAreaDrained.load())) {
        MarkClosedLocked();
      }
    }
  }
  ResetPutArea(false);
  m_condition.notify_all();
}

void ConcurrentStreamBuf::CloseStream() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    MarkClosedLocked();
  }
  m_condition.notify_all();
}

bool ConcurrentStreamBuf::WaitForDrain(int64_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Hand over what the writer still holds, with room or without.
  bool hadBytes;
  bool open = true;
  do {
    hadBytes = pptr() > pbase();
    if (hadBytes) {
      const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait_until(lock, deadline, [this, pending] { return WriterMayGoOnLocked(pending); });
        HandOverLocked();
        open = !m_inputEnded && !m_closed;
      }
      m_condition.notify_one();
      ResetPutArea(open);
    }
  } while (hadBytes && std::chrono::steady_clock::now() < deadline);

  // Wait for the reader to take the hand-over.
  for (;;) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (pptr() > pbase() || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    m_condition.wait_until(lock, deadline, [this] { return m_closed || m_handover.empty(); });
    if (m_closed) {
      return true;
    }
    if (m_handover.empty()) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The reader never took what was handed over: that is not drained.
      return false;
    }
  }

  // Wait for the reader to read its last get area to the end.
  for (;;) {
    if (m_getAreaDrained.load()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace Stream
}  // namespace Utils
}  // namespace Nvx
