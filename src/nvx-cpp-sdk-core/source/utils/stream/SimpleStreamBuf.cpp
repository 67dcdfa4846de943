/*
 * Provides two in-memory stream buffers. SimpleStreamBuf owns its memory and doubles it when a
 * write finds it full, and its readable bytes end where writing stands. PreallocatedStreamBuf
 * works in place on a range supplied by the caller. Both measure positions from the start of the
 * memory and not from pbase(), because their setp calls can move pbase() forward. In both,
 * relative seeks are turned into absolute ones and checked by seekpos.
 */
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>
#include <nvx/core/utils/stream/SimpleStreamBuf.h>

#include <algorithm>
#include <cstring>

namespace Nvx {
namespace Utils {
namespace Stream {

namespace {
const char kSimpleStreamBufTag[] = "SimpleStreamBufTag";
constexpr std::size_t kDefaultBufferSize = 100;
}  // namespace

SimpleStreamBuf::SimpleStreamBuf()
    : m_buffer(static_cast<char*>(Nvx::Malloc(kSimpleStreamBufTag, kDefaultBufferSize))), m_capacity(kDefaultBufferSize) {
  if (m_buffer == nullptr) {
    m_capacity = 0;
  }
  setp(m_buffer, m_buffer + m_capacity);
  setg(m_buffer, m_buffer, m_buffer);
}

// Starts with the value already written and the put position behind it, so later writes append. A
// 30-byte value gets the default 100 bytes with 70 free, while a 250-byte value gets exactly 250
// and the next write grows the buffer. If the allocation fails, the buffer stays empty with
// capacity zero.
SimpleStreamBuf::SimpleStreamBuf(const std::string& value) : m_buffer(nullptr), m_capacity(0) {
  const std::size_t size = std::max(kDefaultBufferSize, value.size());
  m_buffer = static_cast<char*>(Nvx::Malloc(kSimpleStreamBufTag, size));
  if (m_buffer != nullptr) {
    m_capacity = size;
    std::memcpy(m_buffer, value.data(), value.size());
    setp(m_buffer + value.size(), m_buffer + m_capacity);
  } else {
    setp(nullptr, nullptr);
  }
  setg(m_buffer, m_buffer, m_buffer);
}

SimpleStreamBuf::~SimpleStreamBuf() {
  Nvx::Free(m_buffer);
  m_buffer = nullptr;
  m_capacity = 0;
}

// Replaces the memory but leaves the stream pointers aimed at the freed block, so the caller must
// set both areas again. On failure the old buffer is untouched. A capacity of zero cannot be
// doubled and counts as failure.
bool SimpleStreamBuf::GrowBuffer() {
  const std::size_t newSize = m_capacity * 2;
  if (newSize == 0) {
    return false;
  }
  char* newBuffer = static_cast<char*>(Nvx::Malloc(kSimpleStreamBufTag, newSize));
  if (newBuffer == nullptr) {
    return false;
  }
  if (m_capacity > 0) {
    if (m_buffer != nullptr) {
      std::memcpy(newBuffer, m_buffer, m_capacity);
    } else {
      NVX_LOGSTREAM_FATAL(kSimpleStreamBufTag, "Unexpected nullptr m_buffer");
      NVX_LOG_FLUSH();
    }
  }
  Nvx::Free(m_buffer);
  m_buffer = newBuffer;
  m_capacity = newSize;
  return true;
}

SimpleStreamBuf::int_type SimpleStreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::eof();
  }
  // Taken as offsets before growing, since the pointers do not survive it. With 100 bytes full,
  // putOffset is 100; the capacity becomes 200, c goes to index 100 and the put area starts at
  // 101.
  const std::size_t putOffset = static_cast<std::size_t>(pptr() - m_buffer);
  const std::size_t readOffset = static_cast<std::size_t>(gptr() - m_buffer);
  const std::size_t getEndOffset = static_cast<std::size_t>(egptr() - m_buffer);
  if (!GrowBuffer()) {
    return traits_type::eof();
  }
  setp(m_buffer + putOffset + 1, m_buffer + m_capacity);
  setg(m_buffer, m_buffer + readOffset, m_buffer + getEndOffset);
  m_buffer[putOffset] = traits_type::to_char_type(c);
  return c;
}

// Copies what fits and lets overflow grow the buffer by storing one byte. With 90 of 100 bytes
// used, a write of 20 copies 10, grows to 200 through overflow with the next byte, then copies the
// last 9. If growing fails, the count stored so far is returned.
std::streamsize SimpleStreamBuf::xsputn(const char_type* s, std::streamsize n) {
  std::streamsize taken = 0;
  while (taken < n) {
    if (pptr() < epptr()) {
      const std::size_t room = static_cast<std::size_t>(epptr() - pptr());
      const std::size_t count = std::min(room, static_cast<std::size_t>(n - taken));
      std::memcpy(pptr(), s + taken, count);
      char* newPut = pptr() + count;
      // Moves the put position with setp because pbump takes only an int.
      setp(newPut, epptr());
      setg(m_buffer, gptr(), newPut);
      taken += static_cast<std::streamsize>(count);
    } else {
      if (traits_type::eq_int_type(overflow(traits_type::to_int_type(s[taken])), traits_type::eof())) {
        break;
      }
      ++taken;
    }
  }
  return taken;
}

// Single characters stored through sputc move pptr() without calling this class, so the end of the
// get area can lag behind and is brought up to date here before end of file is reported.
SimpleStreamBuf::int_type SimpleStreamBuf::underflow() {
  // The readable bytes end where writing stands; reading never passes it.
  if (egptr() != pptr() || gptr() > pptr()) {
    setg(m_buffer, std::min(gptr(), pptr()), pptr());
  }
  if (gptr() >= pptr()) {
    return traits_type::eof();
  }
  return traits_type::to_int_type(*gptr());
}

SimpleStreamBuf::pos_type SimpleStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
  off_type target;
  if (dir == std::ios_base::beg) {
    target = off;
  } else if (dir == std::ios_base::cur) {
    if (which == std::ios_base::in) {
      target = off + static_cast<off_type>(gptr() - m_buffer);
    } else {
      target = off + static_cast<off_type>(pptr() - m_buffer);
    }
  } else if (dir == std::ios_base::end) {
    target = static_cast<off_type>(pptr() - m_buffer) - off;
  } else {
    return pos_type(off_type(-1));
  }
  return seekpos(pos_type(target), which);
}

SimpleStreamBuf::pos_type SimpleStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  const std::size_t writtenLength = static_cast<std::size_t>(pptr() - m_buffer);
  // A negative position becomes a huge unsigned value, so the one comparison below rejects it too.
  // A position equal to the written length is allowed.
  const std::size_t position = static_cast<std::size_t>(static_cast<off_type>(pos));
  if (position > writtenLength) {
    return pos_type(off_type(-1));
  }
  if (which == std::ios_base::out) {
    // Moving the put position back drops what followed it, so the get area
    // shrinks with it and a read position past it moves back to it.
    setp(m_buffer + position, m_buffer + m_capacity);
    setg(m_buffer, std::min(gptr(), pptr()), pptr());
  } else if (which == std::ios_base::in) {
    setg(m_buffer, m_buffer + position, pptr());
  }
  return pos;
}

// Returns everything written up to the put position, including bytes already read.
std::string SimpleStreamBuf::str() const {
  if (m_buffer == nullptr) {
    return std::string();
  }
  return std::string(m_buffer, static_cast<std::size_t>(pptr() - m_buffer));
}

// Rewinds both areas and writes the value from the start, keeping the current memory and growing
// it only if the value does not fit.
void SimpleStreamBuf::str(const std::string& value) {
  setp(m_buffer, m_buffer + m_capacity);
  setg(m_buffer, m_buffer, m_buffer);
  xsputn(value.data(), static_cast<std::streamsize>(value.size()));
}

// The memory is used without a copy, so it must outlive this object. The whole range is readable
// from the start, whether or not anything was written through the stream.
PreallocatedStreamBuf::PreallocatedStreamBuf(unsigned char* buffer, uint64_t lengthToRead)
    : m_range(buffer), m_rangeLength(lengthToRead) {
  char* begin = reinterpret_cast<char*>(m_range);
  setg(begin, begin, begin + m_rangeLength);
  setp(begin, begin + m_rangeLength);
}

PreallocatedStreamBuf::pos_type PreallocatedStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                               std::ios_base::openmode which) {
  char* begin = reinterpret_cast<char*>(m_range);
  off_type target;
  if (dir == std::ios_base::beg) {
    target = off;
  } else if (dir == std::ios_base::cur) {
    if (which == std::ios_base::in) {
      target = off + static_cast<off_type>(gptr() - begin);
    } else {
      target = off + static_cast<off_type>(pptr() - begin);
    }
  } else if (dir == std::ios_base::end) {
    target = static_cast<off_type>(m_rangeLength) - off;
  } else {
    return pos_type(off_type(-1));
  }
  return seekpos(pos_type(target), which);
}

PreallocatedStreamBuf::pos_type PreallocatedStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  const uint64_t position = static_cast<uint64_t>(static_cast<off_type>(pos));
  if (position > m_rangeLength) {
    return pos_type(off_type(-1));
  }
  char* begin = reinterpret_cast<char*>(m_range);
  if (which == std::ios_base::out) {
    // Moving the put position leaves the get area alone, unlike in SimpleStreamBuf, because the
    // readable range here is fixed.
    setp(begin + position, begin + m_rangeLength);
  } else if (which == std::ios_base::in) {
    setg(begin, begin + position, begin + m_rangeLength);
  }
  return pos;
}

}  // namespace Stream
}  // namespace Utils
}  // namespace Nvx
