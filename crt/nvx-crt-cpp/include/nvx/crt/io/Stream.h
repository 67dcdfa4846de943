#pragma once

#include <nvx/crt/Types.h>

#include <nvx/io/stream.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>

namespace Nvx {
namespace Crt {
namespace Io {

using StreamStatus = nvx_stream_status;

enum class StreamSeekBasis {
  Begin = NVX_SSB_BEGIN,
  End = NVX_SSB_END,
};

// A body source the runtime reads from. The runtime's references keep the object alive: while it holds
// any, the stream holds a strong reference to itself, so it must be owned by a shared_ptr (made with
// Crt::MakeShared) before it is handed over.
class InputStream : public std::enable_shared_from_this<InputStream> {
 public:
  virtual ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  explicit operator bool() const noexcept { return IsValid(); }
  virtual bool IsValid() const noexcept = 0;

  // The record to give the runtime.
  nvx_input_stream* GetUnderlyingStream() noexcept { return &m_underlying_stream; }

  // Front doors of the implementation operations.
  bool Read(ByteBuf& dest) { return nvx_input_stream_read(&m_underlying_stream, &dest) == 0; }
  bool Seek(int64_t offset, StreamSeekBasis seekBasis) {
    return nvx_input_stream_seek(&m_underlying_stream, offset, static_cast<nvx_stream_seek_basis>(seekBasis)) == 0;
  }
  bool GetStatus(StreamStatus& status) { return nvx_input_stream_get_status(&m_underlying_stream, &status) == 0; }
  bool GetLength(int64_t& length) { return nvx_input_stream_get_length(&m_underlying_stream, &length) == 0; }
  int64_t Peek() { return PeekImpl(); }

 protected:
  explicit InputStream(Allocator* allocator = ApiAllocator());

  // Append up to the free capacity of the buffer; false with a runtime error when reading fails.
  virtual bool ReadImpl(ByteBuf& buffer) noexcept = 0;
  // The same, taking only what is available without blocking.
  virtual bool ReadSomeImpl(ByteBuf& buffer) noexcept = 0;
  virtual StreamStatus GetStatusImpl() const noexcept = 0;
  // Negative when unknown.
  virtual int64_t GetLengthImpl() const noexcept = 0;
  virtual bool SeekImpl(int64_t offset, StreamSeekBasis seekBasis) noexcept = 0;
  // The next byte, or -1 (end of file).
  virtual int64_t PeekImpl() const noexcept = 0;

  Allocator* m_allocator;
  nvx_input_stream m_underlying_stream;

 private:
  void AcquireRef();
  void ReleaseRef();

  std::mutex m_refMutex;
  size_t m_refCount = 0;
  std::shared_ptr<InputStream> m_strongSelf;

  static int s_Seek(nvx_input_stream* stream, int64_t offset, nvx_stream_seek_basis basis);
  static int s_Read(nvx_input_stream* stream, nvx_byte_buf* dest);
  static int s_GetStatus(nvx_input_stream* stream, nvx_stream_status* status);
  static int s_GetLength(nvx_input_stream* stream, int64_t* outLength);
  static void s_Acquire(nvx_input_stream* stream);
  static void s_Release(nvx_input_stream* stream);
  static const nvx_input_stream_vtable s_vtable;
};

// An input stream over a standard byte stream.
class StdIOStreamInputStream final : public InputStream {
 public:
  StdIOStreamInputStream(std::shared_ptr<std::basic_istream<char>> stream, Allocator* allocator = ApiAllocator()) noexcept;

  bool IsValid() const noexcept override;

 protected:
  bool ReadImpl(ByteBuf& buffer) noexcept override;
  bool ReadSomeImpl(ByteBuf& buffer) noexcept override;
  StreamStatus GetStatusImpl() const noexcept override;
  int64_t GetLengthImpl() const noexcept override;
  bool SeekImpl(int64_t offset, StreamSeekBasis seekBasis) noexcept override;
  int64_t PeekImpl() const noexcept override;

 private:
  std::shared_ptr<std::basic_istream<char>> m_stream;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
