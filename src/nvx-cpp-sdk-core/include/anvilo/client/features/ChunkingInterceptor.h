#pragma once

#include <anvilo/interceptor/Interceptor.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

namespace anvilo {
namespace client {
namespace features {

// Frames streaming bodies that carry a request checksum as chunks with a checksum trailer. Mode 0
// frames; any other mode leaves every request as it is.
class ChunkingInterceptor : public interceptor::Interceptor {
 public:
  ChunkingInterceptor(int32_t chunkedMode, uint64_t bufferSize) : m_chunkedMode(chunkedMode), m_bufferSize(bufferSize) {}

  ModifyRequestOutcome ModifyBeforeSigning(interceptor::InterceptorContext& context) override;
  ModifyRequestOutcome ModifyBeforeTransmit(interceptor::InterceptorContext& context) override;
  ModifyResponseOutcome ModifyBeforeDeserialization(interceptor::InterceptorContext& context) override {
    return context.GetTransmitResponse();
  }

  // Whether the request's body goes out framed: chunked mode 0, a body, a request hash, and a
  // signer that is not the asymmetric one.
  bool ShouldApplyChunking(const std::shared_ptr<Nvx::Http::HttpRequest>& request,
                           const interceptor::InterceptorContext& context) const;

  int32_t GetChunkedMode() const { return m_chunkedMode; }
  uint64_t GetBufferSize() const { return m_bufferSize; }

 private:
  int32_t m_chunkedMode;
  uint64_t m_bufferSize;
};

// Reads a body once, forward, as "nvx-chunked" framing: each read of the source body as one
// length-prefixed chunk, then the final chunk and the request hash as a trailer line. The request
// hash is fed with every byte on the way.
template <std::size_t WindowSize = 65536>
class NvxChunkedStreamBuf : public std::streambuf {
 public:
  NvxChunkedStreamBuf(Nvx::Http::HttpRequest* request, const std::shared_ptr<Nvx::IOStream>& body,
                      std::size_t bufferSize);

 protected:
  int_type underflow() override;

 private:
  void writeChunk(std::size_t count);
  void writeTrailerToUnderlyingStream();
  void Append(const char* data, std::size_t length);

  // Framed bytes not yet handed out; it grows past the window rather than drop a chunk or the
  // trailer.
  std::vector<char> m_framing;
  std::size_t m_writePosition = 0;
  std::size_t m_readPosition = 0;
  Nvx::Http::HttpRequest* m_request;
  std::shared_ptr<Nvx::IOStream> m_body;
  std::vector<char> m_readBuffer;
};

// The request body that replaces a framed request's own.
class NvxChunkedIOStream : public std::iostream {
 public:
  NvxChunkedIOStream(Nvx::Http::HttpRequest* request, const std::shared_ptr<Nvx::IOStream>& body,
                     std::size_t bufferSize)
      : std::iostream(nullptr), m_buffer(request, body, bufferSize) {
    rdbuf(&m_buffer);
  }

 private:
  NvxChunkedStreamBuf<> m_buffer;
};

extern template class NvxChunkedStreamBuf<65536>;

}  // namespace features
}  // namespace client
}  // namespace anvilo
