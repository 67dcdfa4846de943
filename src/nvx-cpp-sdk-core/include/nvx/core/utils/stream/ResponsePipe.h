#pragma once

#include <nvx/core/utils/stream/ResponseStream.h>

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Stream {

// A response body handed from the thread that receives it to a reader on another thread while it
// arrives. Until a reader attaches, the pipe keeps everything it is given, as an in-memory body does
// (an error answer is read whole by the thread that received it). Once attached, a writer waits while
// `capacity` bytes or more are held, so a body of any length flows through a bounded buffer.
//
// One writing thread and one reading thread; every hand-over goes through the mutex. There is no put
// area, so each write reaches xsputn; the get area belongs to the reader.
class ResponsePipeBuf : public std::streambuf {
 public:
  explicit ResponsePipeBuf(std::size_t capacity);
  ResponsePipeBuf(const ResponsePipeBuf&) = delete;
  ResponsePipeBuf& operator=(const ResponsePipeBuf&) = delete;

  // From now on a writer waits for room.
  void Attach();
  // Writer side: the body is complete; the reader gets the end of file after the bytes held.
  void FinishInput();
  // Writer side: the transfer failed; after the bytes held the reader's next read throws
  // std::runtime_error with `message`. Only the first end (finish or failure) counts.
  void FailInput(const std::string& message);
  // Reader side, on the reader's thread: nobody reads any more. Bytes held (the reader's chunk too)
  // are dropped and every later write is refused, which ends the transfer.
  void CloseReading();

  // Reader side: while the reader waits for bytes it asks `check` every `interval`; when it answers
  // true the read throws std::runtime_error with `message` (the pipe itself stays as it is). For a
  // reader whose own caller may be cancelled from another thread.
  void SetReaderInterrupt(std::function<bool()> check, std::string message,
                          std::chrono::milliseconds interval = std::chrono::milliseconds(50));

  bool InputEnded() const;
  bool ReadingClosed() const;

  // Bytes given to the pipe and not yet read through, counting the reader's current chunk whole.
  std::size_t BytesHeld() const;
  // The most BytesHeld ever was.
  std::size_t PeakBytesHeld() const;
  std::uint64_t BytesWritten() const;
  // Emptied chunks kept for reuse (at most a few); for tests.
  std::size_t SpareChunks() const;

 protected:
  std::streamsize xsputn(const char_type* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;
  int_type underflow() override;
  std::streamsize showmanyc() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  int sync() override { return 0; }

 private:
  void NoteHeldLocked();
  void RecycleLocked(std::string& chunk);

  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_condition;
  std::deque<std::string> m_chunks;
  // Chunks the reader has read through, kept (emptied, capacity intact) for the writer's next chunks:
  // a body of many chunks then reuses a few buffers instead of allocating and freeing one per write.
  // Bounded in count and in each buffer's size; never counted as bytes held.
  std::vector<std::string> m_spares;
  std::size_t m_queued = 0;
  std::size_t m_readerChunk = 0;
  std::size_t m_peakHeld = 0;
  std::uint64_t m_written = 0;
  std::uint64_t m_read = 0;
  bool m_attached = false;
  bool m_inputEnded = false;
  bool m_failed = false;
  bool m_closed = false;
  std::string m_failure;
  // The reader's current chunk, the get area, and its interrupt; touched by the reader only.
  std::string m_current;
  std::function<bool()> m_interrupt;
  std::string m_interruptMessage;
  std::chrono::milliseconds m_interruptInterval{50};
};

// The stream a response is received into: the writer's and the receiving thread's view of a pipe.
// A stream destroyed before its input ended tells the reader the body is incomplete.
class ResponsePipeStream : public Nvx::IOStream {
 public:
  explicit ResponsePipeStream(std::size_t capacity);
  ~ResponsePipeStream() override;

  const std::shared_ptr<ResponsePipeBuf>& GetPipe() const { return m_pipe; }

 private:
  std::shared_ptr<ResponsePipeBuf> m_pipe;
};

// The pipe behind a response body stream, or null when the body is not a pipe.
std::shared_ptr<ResponsePipeBuf> ResponsePipeOf(std::ios& stream);

// Marks how a transfer into `stream` ended when it is a pipe: a failure with its message, else the
// end of the body. Nothing for other streams.
void EndResponsePipe(std::ios& stream, bool failed, const std::string& message);

// A response stream factory whose streams are pipes of `capacity` bytes.
Nvx::IOStreamFactory ResponsePipeFactory(std::size_t capacity);

}  // namespace Stream
}  // namespace Utils
}  // namespace Nvx
