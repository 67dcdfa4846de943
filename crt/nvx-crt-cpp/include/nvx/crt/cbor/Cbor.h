#pragma once

#include <nvx/crt/Types.h>

#include <nvx/common/cbor.h>

#include <cstdint>
#include <optional>

namespace Nvx {
namespace Crt {

template <typename T>
using Optional = std::optional<T>;

namespace Cbor {

using CborType = nvx_cbor_type;

// Decodes the items of a borrowed byte range in order; the bytes must outlive the decoder and stay
// unchanged. A failed operation records the runtime's error code (LastError) and reports failure.
class CborDecoder final {
 public:
  explicit CborDecoder(ByteCursor src, Allocator* allocator = ApiAllocator()) noexcept;
  ~CborDecoder() noexcept;
  CborDecoder(const CborDecoder&) = delete;
  CborDecoder& operator=(const CborDecoder&) = delete;
  CborDecoder(CborDecoder&&) = delete;
  CborDecoder& operator=(CborDecoder&&) = delete;

  explicit operator bool() const noexcept { return m_decoder != nullptr; }
  std::size_t GetRemainingLength() const noexcept;

  Optional<CborType> PeekType() noexcept;
  bool ConsumeNextWholeDataItem() noexcept;
  bool ConsumeNextSingleElement() noexcept;
  Optional<uint64_t> PopNextUnsignedIntVal() noexcept;
  Optional<uint64_t> PopNextNegativeIntVal() noexcept;
  Optional<double> PopNextFloatVal() noexcept;
  Optional<bool> PopNextBooleanVal() noexcept;
  Optional<ByteCursor> PopNextBytesVal() noexcept;
  Optional<ByteCursor> PopNextTextVal() noexcept;
  Optional<uint64_t> PopNextArrayStart() noexcept;
  Optional<uint64_t> PopNextMapStart() noexcept;
  Optional<uint64_t> PopNextTagVal() noexcept;

  int LastError() const noexcept { return m_lastError; }

 private:
  template <typename T>
  Optional<T> Pop(int (*pop)(nvx_cbor_decoder*, T*)) noexcept;
  bool Check(int result) noexcept;

  nvx_cbor_decoder* m_decoder;
  int m_lastError;
};

}  // namespace Cbor
}  // namespace Crt
}  // namespace Nvx
