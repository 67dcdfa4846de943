#pragma once

#if defined(NVX_CRT_HAS_CBOR)

#include <nvx/crt/cbor/Cbor.h>

#include <istream>
#include <memory>
#include <string>

namespace Nvx {
namespace Utils {
namespace Cbor {

// A CBOR body with a decoder positioned at its first byte. Every decoder handed out keeps the bytes it
// reads alive, so it stays valid after the value is reassigned or destroyed.
class CborValue {
 public:
  CborValue();
  explicit CborValue(std::istream& istream);
  explicit CborValue(const std::string& value);
  CborValue(const CborValue& other);
  CborValue& operator=(const CborValue& other);
  CborValue(CborValue&& other) noexcept;
  CborValue& operator=(CborValue&& other) noexcept;
  ~CborValue();

  std::shared_ptr<Nvx::Crt::Cbor::CborDecoder> GetDecoder() const { return m_decoder; }
  const std::string& GetBody() const { return *m_body; }

 private:
  void ResetDecoder();

  std::shared_ptr<Nvx::Crt::Cbor::CborDecoder> m_decoder;
  std::shared_ptr<const std::string> m_body;
};

}  // namespace Cbor
}  // namespace Utils
}  // namespace Nvx

#endif
