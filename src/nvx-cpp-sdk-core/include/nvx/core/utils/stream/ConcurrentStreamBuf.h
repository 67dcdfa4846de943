#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Stream {

// A bounded hand-over buffer between one writing thread and one reading thread.
class ConcurrentStreamBuf : public std::streambuf {
 public:
  // What underflow answers while nothing can be delivered yet: neither end-of-file nor a byte.
  static constexpr int_type kNoData = 0x6E7A766E;

  explicit ConcurrentStreamBuf(std::size_t bufferLength);
  ConcurrentStreamBuf(const ConcurrentStreamBuf&) = delete;
  ConcurrentStreamBuf& operator=(const ConcurrentStreamBuf&) = delete;

  // Writer side: no more input; `stream` (may be null) gets its end-of-file bit when the reader is done.
  void SetEofInput(std::iostream* stream = nullptr);
  void FlushPutArea();
  // Reader side: closed on request.
  void CloseStream();
  // Writer side: true once everything written was taken and read, or the stream was closed.
  bool WaitForDrain(int64_t timeoutMs);

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  int sync() override;
  std::streamsize showmanyc() override;
  std::streamsize xsgetn(char_type* s, std::streamsize n) override;
  int_type underflow() override;
  int_type uflow() override;
  int_type overflow(int_type ch) override;

 private:
  void ResetPutArea(bool open);
  // Hands the put area to the reader, waiting for room; false once the stream is closed.
  bool HandOverPutArea();
  bool WriterMayGoOnLocked(std::size_t pending) const;
  bool HandOverLocked();
  void MarkClosedLocked();
  void PublishReadProgress() { m_getAreaDrained.store(gptr() == egptr()); }

  std::vector<unsigned char> m_readArea;
  std::vector<unsigned char> m_writeArea;
  std::vector<unsigned char> m_handover;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_inputEnded = false;
  bool m_closed = false;
  std::iostream* m_eofTarget = nullptr;
  // The reader's progress through its get area, published for WaitForDrain on the writer's thread.
  std::atomic<bool> m_getAreaDrained{true};
};

}  // namespace Stream
}  // namespace Utils
}  // namespace Nvx
