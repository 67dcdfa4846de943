#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/HttpConnection.h>
#include <nvx/crt/Optional.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <streambuf>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Stream {

// Streams a request body to a connection while it is being written: each full buffer, each sync
// and, on Close, the rest with the end-of-body mark go out as one data write, acknowledged before
// the buffer is refilled. Needs a client that hands out connections.
class HttpWriteDataStreamBuf : public std::streambuf {
 public:
  HttpWriteDataStreamBuf(std::shared_ptr<Http::HttpClient> client, uint64_t bufferSize, uint64_t timeoutMs);
  ~HttpWriteDataStreamBuf() override;
  HttpWriteDataStreamBuf(const HttpWriteDataStreamBuf&) = delete;
  HttpWriteDataStreamBuf& operator=(const HttpWriteDataStreamBuf&) = delete;

  Crt::Optional<Client::NVXError<Client::CoreErrors>> Initialize(const std::shared_ptr<Http::HttpRequest>& request);
  void Close();
  void WaitForStreamComplete();
  std::shared_ptr<Http::HttpResponse> GetResponse();
  void CloseConnection();
  void NotifyResponseStarted();
  void ResetPutArea();
  bool SendBuffer(bool isFinal);

 protected:
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
  int sync() override;
  std::streamsize xsgetn(char*, std::streamsize) override { return 0; }
  int_type underflow() override { return traits_type::eof(); }
  int_type uflow() override { return traits_type::eof(); }
  int_type pbackfail(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;

 private:
  bool TimeoutSet() const { return static_cast<int64_t>(m_timeoutMs) > 0; }
  std::shared_ptr<Http::Connection> ConnectionCopy();

  std::shared_ptr<Http::HttpClient> m_client;
  std::shared_ptr<Http::Connection> m_connection;
  std::shared_ptr<Http::RequestStream> m_requestStream;
  std::vector<char> m_chunk;
  std::mutex m_writeMutex;
  std::condition_variable m_writeDone;
  bool m_writePending = false;
  // Written by the writer and by the transport's callbacks under different locks.
  std::atomic<bool> m_failed{false};
  int32_t m_state = 0;
  std::condition_variable m_streamDone;
  std::mutex m_streamMutex;
  bool m_streamComplete = false;
  bool m_responseStarted = false;
  uint64_t m_timeoutMs;
};

}  // namespace Stream
}  // namespace Utils
}  // namespace Nvx
