#include <nvx/crt/io/Stream.h>

#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/io/io.h>

#include <istream>
#include <new>

namespace Nvx {
namespace Crt {
namespace Io {

const nvx_input_stream_vtable InputStream::s_vtable = {
    &InputStream::s_Seek,      &InputStream::s_Read,    &InputStream::s_GetStatus,
    &InputStream::s_GetLength, &InputStream::s_Acquire, &InputStream::s_Release,
};

InputStream::InputStream(Allocator* allocator) : m_allocator(allocator), m_underlying_stream{} {
  m_underlying_stream.impl = this;
  m_underlying_stream.vtable = &s_vtable;
}

InputStream::~InputStream() = default;

namespace {

InputStream* Of(nvx_input_stream* stream) { return static_cast<InputStream*>(stream->impl); }

}  // namespace

// Called from the runtime's C code: an exception of the implementation (a stream that ran out of memory)
// is the read's or seek's failure.
int InputStream::s_Read(nvx_input_stream* stream, nvx_byte_buf* dest) {
  nvx_reset_error();
  try {
    if (Of(stream)->ReadImpl(*dest)) {
      return NVX_OP_SUCCESS;
    }
  } catch (const std::bad_alloc&) {
    return nvx_raise_error(NVX_ERROR_OOM);
  } catch (...) {
    return nvx_raise_error(NVX_IO_STREAM_READ_FAILED);
  }
  if (nvx_last_error() == 0) {
    nvx_raise_error(NVX_IO_STREAM_READ_FAILED);
  }
  return NVX_OP_ERR;
}

int InputStream::s_Seek(nvx_input_stream* stream, int64_t offset, nvx_stream_seek_basis basis) {
  nvx_reset_error();
  try {
    if (Of(stream)->SeekImpl(offset, static_cast<StreamSeekBasis>(basis))) {
      return NVX_OP_SUCCESS;
    }
  } catch (const std::bad_alloc&) {
    return nvx_raise_error(NVX_ERROR_OOM);
  } catch (...) {
    return nvx_raise_error(NVX_IO_STREAM_SEEK_FAILED);
  }
  if (nvx_last_error() == 0) {
    nvx_raise_error(NVX_IO_STREAM_SEEK_FAILED);
  }
  return NVX_OP_ERR;
}

int InputStream::s_GetStatus(nvx_input_stream* stream, nvx_stream_status* status) {
  *status = Of(stream)->GetStatusImpl();
  return NVX_OP_SUCCESS;
}

int InputStream::s_GetLength(nvx_input_stream* stream, int64_t* outLength) {
  int64_t length = -1;
  try {
    length = Of(stream)->GetLengthImpl();
  } catch (...) {
    length = -1;
  }
  if (length < 0) {
    return nvx_raise_error(NVX_IO_STREAM_READ_FAILED);
  }
  *outLength = length;
  return NVX_OP_SUCCESS;
}

void InputStream::s_Acquire(nvx_input_stream* stream) { Of(stream)->AcquireRef(); }

void InputStream::s_Release(nvx_input_stream* stream) { Of(stream)->ReleaseRef(); }

void InputStream::AcquireRef() {
  std::lock_guard<std::mutex> lock(m_refMutex);
  if (m_refCount++ == 0) {
    // The runtime may hold the stream only while a shared owner exists.
    std::shared_ptr<InputStream> self = weak_from_this().lock();
    NVX_FATAL_ASSERT(self != nullptr);
    m_strongSelf = std::move(self);
  }
}

void InputStream::ReleaseRef() {
  std::shared_ptr<InputStream> last;
  {
    std::lock_guard<std::mutex> lock(m_refMutex);
    NVX_FATAL_ASSERT(m_refCount > 0);
    if (--m_refCount == 0) {
      last = std::move(m_strongSelf);
    }
  }
  // Dropped outside the lock: it may destroy this stream, mutex included.
}

StdIOStreamInputStream::StdIOStreamInputStream(std::shared_ptr<std::basic_istream<char>> stream,
                                               Allocator* allocator) noexcept
    : InputStream(allocator), m_stream(std::move(stream)) {}

bool StdIOStreamInputStream::IsValid() const noexcept { return GetStatusImpl().is_valid; }

bool StdIOStreamInputStream::ReadImpl(ByteBuf& buffer) noexcept {
  m_stream->read(reinterpret_cast<char*>(buffer.buffer + buffer.len),
                 static_cast<std::streamsize>(buffer.capacity - buffer.len));
  const auto read = m_stream->gcount();
  buffer.len += static_cast<size_t>(read);
  if (read > 0 || m_stream->eof()) {
    return true;
  }
  return IsValid() && !m_stream->eof();
}

bool StdIOStreamInputStream::ReadSomeImpl(ByteBuf& buffer) noexcept {
  const auto read = m_stream->readsome(reinterpret_cast<char*>(buffer.buffer + buffer.len),
                                       static_cast<std::streamsize>(buffer.capacity - buffer.len));
  buffer.len += static_cast<size_t>(read);
  if (read > 0 || m_stream->eof()) {
    return true;
  }
  return IsValid() && !m_stream->eof();
}

StreamStatus StdIOStreamInputStream::GetStatusImpl() const noexcept {
  StreamStatus status{};
  status.is_end_of_stream = m_stream->eof();
  // A read that reaches the end sets the fail state together with end-of-file: that stream is
  // finished, not broken (a reader that checks validity before the end would otherwise refuse every
  // body read to its end, the request signer's payload hash among them).
  status.is_valid = !m_stream->bad() && (!m_stream->fail() || m_stream->eof());
  return status;
}

int64_t StdIOStreamInputStream::GetLengthImpl() const noexcept {
  const auto currentPosition = m_stream->tellg();
  m_stream->seekg(0, std::ios_base::end);
  int64_t length = -1;
  if (m_stream->good()) {
    length = static_cast<int64_t>(m_stream->tellg());
  }
  m_stream->seekg(currentPosition, std::ios_base::beg);
  return length;
}

bool StdIOStreamInputStream::SeekImpl(int64_t offset, StreamSeekBasis seekBasis) noexcept {
  m_stream->clear();
  std::ios_base::seekdir direction;
  if (seekBasis == StreamSeekBasis::Begin) {
    direction = std::ios_base::beg;
  } else if (seekBasis == StreamSeekBasis::End) {
    direction = std::ios_base::end;
  } else {
    nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    return false;
  }
  m_stream->seekg(offset, direction);
  return true;
}

int64_t StdIOStreamInputStream::PeekImpl() const noexcept { return m_stream->peek(); }

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
