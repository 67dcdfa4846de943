#pragma once

#include <anvilo/interceptor/Interceptor.h>

#include <cstdint>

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

  int32_t GetChunkedMode() const { return m_chunkedMode; }
  uint64_t GetBufferSize() const { return m_bufferSize; }

 private:
  int32_t m_chunkedMode;
  uint64_t m_bufferSize;
};

}  // namespace features
}  // namespace client
}  // namespace anvilo
