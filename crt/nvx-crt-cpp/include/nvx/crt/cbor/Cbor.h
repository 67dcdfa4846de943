#pragma once

#include <nvx/crt/Types.h>

#include <nvx/common/cbor.h>

#include <nvx/common/big_int.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace Nvx {
namespace Crt {

template <typename T>
using Optional = std::optional<T>;

namespace Cbor {

using CborType = nvx_cbor_type;

}  // namespace Cbor

// Shared references to runtime big numbers; the last reference destroys the runtime value.
using BigInteger = std::shared_ptr<nvx_big_integer>;
using BigDecimal = std::shared_ptr<nvx_big_decimal>;
BigInteger AdoptBigInteger(nvx_big_integer* integer);
BigDecimal AdoptBigDecimal(nvx_big_decimal* decimal);

namespace Cbor {

// Appends the CBOR encoding of one item per write; the output grows as needed.
class CborEncoder final {
 public:
  explicit CborEncoder(Allocator* allocator = ApiAllocator()) noexcept;
  ~CborEncoder() noexcept;
  CborEncoder(const CborEncoder&) = delete;
  CborEncoder& operator=(const CborEncoder&) = delete;
  CborEncoder(CborEncoder&&) = delete;
  CborEncoder& operator=(CborEncoder&&) = delete;

  // Everything encoded so far; valid until the next write, Reset or destruction.
  ByteCursor GetEncodedData() noexcept;
  void Reset() noexcept;

  void WriteUInt(uint64_t value) noexcept;
  void WriteNegInt(uint64_t value) noexcept;
  void WriteFloat(double value) noexcept;
  void WriteBytes(ByteCursor value) noexcept;
  void WriteText(ByteCursor value) noexcept;
  void WriteArrayStart(size_t numberEntries) noexcept;
  void WriteMapStart(size_t numberEntries) noexcept;
  void WriteTag(uint64_t tagNumber) noexcept;
  void WriteBigInteger(const BigInteger& value) noexcept;
  void WriteBigDecimal(const BigDecimal& value) noexcept;
  void WriteNull() noexcept;
  void WriteUndefined() noexcept;
  void WriteBool(bool value) noexcept;
  void WriteBreak() noexcept;
  void WriteIndefBytesStart() noexcept;
  void WriteIndefTextStart() noexcept;
  void WriteIndefArrayStart() noexcept;
  void WriteIndefMapStart() noexcept;

 private:
  nvx_cbor_encoder* m_encoder;
};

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
  Optional<BigInteger> PopNextBigIntegerVal() noexcept;
  Optional<BigDecimal> PopNextBigDecimalVal() noexcept;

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
