#include <nvx/crt/cbor/Cbor.h>

#include <nvx/common/error.h>

namespace Nvx {
namespace Crt {
namespace Cbor {

CborDecoder::CborDecoder(ByteCursor src, Allocator* allocator) noexcept
    : m_decoder(nvx_cbor_decoder_new(allocator, src)), m_lastError(0) {
  if (m_decoder == nullptr) {
    m_lastError = nvx_last_error_or_unknown_error();
  }
}

CborDecoder::~CborDecoder() noexcept {
  if (m_decoder != nullptr) {
    nvx_cbor_decoder_destroy(m_decoder);
  }
}

bool CborDecoder::Check(int result) noexcept {
  if (result != 0) {
    m_lastError = nvx_last_error_or_unknown_error();
    return false;
  }
  return true;
}

std::size_t CborDecoder::GetRemainingLength() const noexcept {
  return m_decoder != nullptr ? nvx_cbor_decoder_get_remaining_length(m_decoder) : 0;
}

template <typename T>
Optional<T> CborDecoder::Pop(int (*pop)(nvx_cbor_decoder*, T*)) noexcept {
  if (m_decoder == nullptr) {
    return std::nullopt;
  }
  T value{};
  if (!Check(pop(m_decoder, &value))) {
    return std::nullopt;
  }
  return value;
}

Optional<CborType> CborDecoder::PeekType() noexcept { return Pop<CborType>(&nvx_cbor_decoder_peek_type); }

bool CborDecoder::ConsumeNextWholeDataItem() noexcept {
  return m_decoder != nullptr && Check(nvx_cbor_decoder_consume_next_whole_data_item(m_decoder));
}

bool CborDecoder::ConsumeNextSingleElement() noexcept {
  return m_decoder != nullptr && Check(nvx_cbor_decoder_consume_next_single_element(m_decoder));
}

Optional<uint64_t> CborDecoder::PopNextUnsignedIntVal() noexcept {
  return Pop<uint64_t>(&nvx_cbor_decoder_pop_next_unsigned_int_val);
}
Optional<uint64_t> CborDecoder::PopNextNegativeIntVal() noexcept {
  return Pop<uint64_t>(&nvx_cbor_decoder_pop_next_negative_int_val);
}
Optional<double> CborDecoder::PopNextFloatVal() noexcept { return Pop<double>(&nvx_cbor_decoder_pop_next_float_val); }
Optional<bool> CborDecoder::PopNextBooleanVal() noexcept { return Pop<bool>(&nvx_cbor_decoder_pop_next_boolean_val); }
Optional<ByteCursor> CborDecoder::PopNextBytesVal() noexcept {
  return Pop<ByteCursor>(&nvx_cbor_decoder_pop_next_bytes_val);
}
Optional<ByteCursor> CborDecoder::PopNextTextVal() noexcept {
  return Pop<ByteCursor>(&nvx_cbor_decoder_pop_next_text_val);
}
Optional<uint64_t> CborDecoder::PopNextArrayStart() noexcept {
  return Pop<uint64_t>(&nvx_cbor_decoder_pop_next_array_start);
}
Optional<uint64_t> CborDecoder::PopNextMapStart() noexcept { return Pop<uint64_t>(&nvx_cbor_decoder_pop_next_map_start); }
Optional<uint64_t> CborDecoder::PopNextTagVal() noexcept { return Pop<uint64_t>(&nvx_cbor_decoder_pop_next_tag_val); }

}  // namespace Cbor
}  // namespace Crt
}  // namespace Nvx
