#pragma once

#include <nvx/core/utils/memory/NvxMemory.h>

#include <functional>
#include <iostream>
#include <memory>
#include <streambuf>

namespace Nvx {

using IOStream = std::iostream;
using IOStreamFactory = std::function<Nvx::IOStream*()>;

namespace Utils {
namespace Stream {

// Owns a response-body stream made with Nvx::New; forgets it when the stream is destroyed elsewhere.
class ResponseStream {
 public:
  ResponseStream();
  ResponseStream(Nvx::IOStream* underlyingStreamToManage);
  ResponseStream(const Nvx::IOStreamFactory& factory);
  ResponseStream(ResponseStream&& toMove) noexcept;
  ResponseStream& operator=(ResponseStream&& toMove) noexcept;
  ResponseStream(const ResponseStream&) = delete;
  ResponseStream& operator=(const ResponseStream&) = delete;
  ~ResponseStream();

  // The held stream, or a shared empty stream (logged) when nothing is held.
  Nvx::IOStream& GetUnderlyingStream() const;
  bool HasStream() const { return m_underlyingStream != nullptr; }

 private:
  void ReleaseStream();
  void RegisterStream();
  void DeregisterStream();
  static void StreamCallback(std::ios_base::event evt, std::ios_base& str, int idx);

  Nvx::IOStream* m_underlyingStream = nullptr;
};

// A read-and-write stream that owns its stream buffer (by default an in-memory string buffer).
class DefaultUnderlyingStream : public Nvx::IOStream {
 public:
  DefaultUnderlyingStream();
  explicit DefaultUnderlyingStream(Nvx::UniquePtr<std::streambuf> buf);
  ~DefaultUnderlyingStream() override;
};

// The SDK's default factory of in-memory response-body streams.
Nvx::IOStream* DefaultResponseStreamFactoryMethod();

}  // namespace Stream
}  // namespace Utils
}  // namespace Nvx
