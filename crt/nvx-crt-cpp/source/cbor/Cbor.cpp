/*
 * Reads and writes CBOR through a C decoder and encoder, each owned by a thin C++ wrapper. Typed
 * reads go through Pop, which turns the C pattern of a status code and an out parameter into an
 * Optional and records the error of a failed call. The encoder's writers forward straight to the C
 * encoder, which gathers the bytes until GetEncodedData is called. Big integers and decimals cross
 * the boundary as owned pointers, wrapped so that the matching C destroy function frees them.
 */
#include <nvx/crt/cbor/Cbor.h>

#include <nvx/common/error.h>

namespace Nvx {
namespace Crt {
namespace Cbor {

// A decoder that could not be created leaves the reason in m_lastError. The reading methods then
// fail without touching that error.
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

// Translates a C status into true or false. Success does not clear m_lastError, so an older error
// can still be there after a good read; judge each call by its own result.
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

// T must be exactly the type the C function writes, since the function pointer has to match. The
// value is returned only when the call succeeded, so a half-written one never reaches the caller.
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

// Shares Pop for its null check and error recording, as the C peek function has the same signature
// as the pop functions.
Optional<CborType> CborDecoder::PeekType() noexcept { return Pop<CborType>(&nvx_cbor_decoder_peek_type); }

// A whole item includes everything nested in it, so an array goes together with its elements.
// ConsumeNextSingleElement takes just the one element, such as the array's start.
bool CborDecoder::ConsumeNextWholeDataItem() noexcept {
  return m_decoder != nullptr && Check(nvx_cbor_decoder_consume_next_whole_data_item(m_decoder));
}

bool CborDecoder::ConsumeNextSingleElement() noexcept {
  return m_decoder != nullptr && Check(nvx_cbor_decoder_consume_next_single_element(m_decoder));
}

Optional<uint64_t> CborDecoder::PopNextUnsignedIntVal() noexcept {
  return Pop<uint64_t>(&nvx_cbor_decoder_pop_next_unsigned_int_val);
}
// CBOR carries a negative integer as an unsigned n that stands for -1 - n, so 9 means -10. The
// caller does that conversion, minding that a large n does not fit in int64_t.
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
// Yields only the number of elements; the caller reads the elements themselves with the calls that
// follow.
Optional<uint64_t> CborDecoder::PopNextArrayStart() noexcept {
  return Pop<uint64_t>(&nvx_cbor_decoder_pop_next_array_start);
}
// The count is in pairs, so a result of 2 means four items follow: key, value, key, value.
Optional<uint64_t> CborDecoder::PopNextMapStart() noexcept { return Pop<uint64_t>(&nvx_cbor_decoder_pop_next_map_start); }
Optional<uint64_t> CborDecoder::PopNextTagVal() noexcept { return Pop<uint64_t>(&nvx_cbor_decoder_pop_next_tag_val); }

Optional<BigInteger> CborDecoder::PopNextBigIntegerVal() noexcept {
  Optional<nvx_big_integer*> value = Pop<nvx_big_integer*>(&nvx_cbor_decoder_pop_next_big_integer_val);
  if (!value.has_value()) {
    return std::nullopt;
  }
  // The C decoder hands over ownership of the pointer, and the wrapper returned here frees it.
  return AdoptBigInteger(*value);
}

Optional<BigDecimal> CborDecoder::PopNextBigDecimalVal() noexcept {
  Optional<nvx_big_decimal*> value = Pop<nvx_big_decimal*>(&nvx_cbor_decoder_pop_next_big_decimal_val);
  if (!value.has_value()) {
    return std::nullopt;
  }
  return AdoptBigDecimal(*value);
}

CborEncoder::CborEncoder(Allocator* allocator) noexcept : m_encoder(nvx_cbor_encoder_new(allocator)) {}
CborEncoder::~CborEncoder() noexcept {
  if (m_encoder != nullptr) {
    nvx_cbor_encoder_destroy(m_encoder);
  }
}
// A ByteCursor is just a pointer and a length. Finish with the bytes, or copy them, before the
// encoder is written to, reset or destroyed.
ByteCursor CborEncoder::GetEncodedData() noexcept { return nvx_cbor_encoder_get_encoded_data(m_encoder); }
void CborEncoder::Reset() noexcept { nvx_cbor_encoder_reset(m_encoder); }
void CborEncoder::WriteUInt(uint64_t value) noexcept { nvx_cbor_encoder_write_uint(m_encoder, value); }
// Takes the unsigned n of CBOR's -1 - n form, so writing -10 means passing 9.
void CborEncoder::WriteNegInt(uint64_t value) noexcept { nvx_cbor_encoder_write_negint(m_encoder, value); }
void CborEncoder::WriteFloat(double value) noexcept { nvx_cbor_encoder_write_float(m_encoder, value); }
void CborEncoder::WriteBytes(ByteCursor value) noexcept { nvx_cbor_encoder_write_bytes(m_encoder, value); }
void CborEncoder::WriteText(ByteCursor value) noexcept { nvx_cbor_encoder_write_text(m_encoder, value); }
// Writes only the header. The caller must follow it with exactly numberEntries items, or the
// output will not parse as intended.
void CborEncoder::WriteArrayStart(size_t numberEntries) noexcept {
  nvx_cbor_encoder_write_array_start(m_encoder, numberEntries);
}
// Counts pairs: 2 must be followed by four items, each key before its value.
void CborEncoder::WriteMapStart(size_t numberEntries) noexcept {
  nvx_cbor_encoder_write_map_start(m_encoder, numberEntries);
}
// A tag applies to the next item written, so it has to come directly before that item.
void CborEncoder::WriteTag(uint64_t tagNumber) noexcept { nvx_cbor_encoder_write_tag(m_encoder, tagNumber); }
void CborEncoder::WriteBigInteger(const BigInteger& value) noexcept {
  // A null pointer writes nothing at all, not even a CBOR null, so it must not be counted as an
  // entry of an enclosing array or map. WriteBigDecimal does the same.
  if (value != nullptr) {
    nvx_cbor_encoder_write_big_integer(m_encoder, value.get());
  }
}
void CborEncoder::WriteBigDecimal(const BigDecimal& value) noexcept {
  if (value != nullptr) {
    nvx_cbor_encoder_write_big_decimal(m_encoder, value.get());
  }
}
void CborEncoder::WriteNull() noexcept { nvx_cbor_encoder_write_null(m_encoder); }
void CborEncoder::WriteUndefined() noexcept { nvx_cbor_encoder_write_undefined(m_encoder); }
void CborEncoder::WriteBool(bool value) noexcept { nvx_cbor_encoder_write_bool(m_encoder, value); }
// Closes the innermost item opened by one of the indefinite-length starts below. Those carry no
// count, so the break is what ends them.
void CborEncoder::WriteBreak() noexcept { nvx_cbor_encoder_write_break(m_encoder); }
void CborEncoder::WriteIndefBytesStart() noexcept { nvx_cbor_encoder_write_indef_bytes_start(m_encoder); }
void CborEncoder::WriteIndefTextStart() noexcept { nvx_cbor_encoder_write_indef_text_start(m_encoder); }
void CborEncoder::WriteIndefArrayStart() noexcept { nvx_cbor_encoder_write_indef_array_start(m_encoder); }
void CborEncoder::WriteIndefMapStart() noexcept { nvx_cbor_encoder_write_indef_map_start(m_encoder); }

}  // namespace Cbor
// Takes ownership of the pointer. The custom deleter matters because the object comes from the C
// library and must go back through its destroy function.
BigInteger AdoptBigInteger(nvx_big_integer* integer) {
  return BigInteger(integer, [](nvx_big_integer* value) { nvx_big_integer_destroy(value); });
}

BigDecimal AdoptBigDecimal(nvx_big_decimal* decimal) {
  return BigDecimal(decimal, [](nvx_big_decimal* value) { nvx_big_decimal_destroy(value); });
}

}  // namespace Crt
}  // namespace Nvx
