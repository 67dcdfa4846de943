/*
 * Keeps CBOR bytes together with a decoder that reads them in place. Constructors and assignments
 * that take over content set m_body first and then call ResetDecoder, which builds a new decoder
 * at the first byte; a copy therefore does not inherit the source's reading position. A moved-from
 * value is left with an empty body and no decoder.
 */
#include <nvx/core/utils/cbor/CborValue.h>

#if defined(NVX_CRT_HAS_CBOR)

#include <iterator>

namespace Nvx {
namespace Utils {
namespace Cbor {

namespace {

// One allocation holding the bytes and the decoder that borrows them.
struct DecoderOverBytes {
  // The decoder's cursor points into the string, so bytes must stay declared before decoder:
  // members are initialised in declaration order.
  explicit DecoderOverBytes(std::shared_ptr<const std::string> body)
      : bytes(std::move(body)),
        decoder(Nvx::Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
                Nvx::Crt::ApiAllocator()) {}
  std::shared_ptr<const std::string> bytes;
  Nvx::Crt::Cbor::CborDecoder decoder;
};

std::shared_ptr<const std::string> EmptyBody() { return std::make_shared<const std::string>(); }

}  // namespace

CborValue::CborValue() : m_body(EmptyBody()) {}

CborValue::CborValue(std::istream& istream)
    : m_body(std::make_shared<const std::string>(std::istreambuf_iterator<char>(istream),
                                                 std::istreambuf_iterator<char>())) {
  ResetDecoder();
}

CborValue::CborValue(const std::string& value) : m_body(std::make_shared<const std::string>(value)) { ResetDecoder(); }

CborValue::CborValue(const CborValue& other) : m_body(std::make_shared<const std::string>(*other.m_body)) {
  ResetDecoder();
}

CborValue& CborValue::operator=(const CborValue& other) {
  if (this != &other) {
    m_body = std::make_shared<const std::string>(*other.m_body);
    ResetDecoder();
  }
  return *this;
}

CborValue::CborValue(CborValue&& other) noexcept : m_body(std::move(other.m_body)) {
  other.m_body = EmptyBody();
  other.m_decoder.reset();
  ResetDecoder();
}

CborValue& CborValue::operator=(CborValue&& other) noexcept {
  // Without this check a self-move would replace the bytes with an empty body.
  if (this != &other) {
    m_body = std::move(other.m_body);
    other.m_body = EmptyBody();
    other.m_decoder.reset();
    ResetDecoder();
  }
  return *this;
}

CborValue::~CborValue() = default;

void CborValue::ResetDecoder() {
  auto holder = std::make_shared<DecoderOverBytes>(m_body);
  // Aliasing pointer: it points at the decoder but owns the whole holder, so the bytes outlive a
  // change of m_body.
  m_decoder = std::shared_ptr<Nvx::Crt::Cbor::CborDecoder>(holder, &holder->decoder);
}

}  // namespace Cbor
}  // namespace Utils
}  // namespace Nvx

#endif
