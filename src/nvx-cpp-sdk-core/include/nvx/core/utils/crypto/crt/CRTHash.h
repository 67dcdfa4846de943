#pragma once

#include <nvx/core/utils/crypto/HMAC.h>
#include <nvx/core/utils/crypto/Hash.h>
#include <nvx/core/utils/crypto/SecureRandom.h>

#include <nvx/crt/crypto/Hash.h>

namespace Nvx {
namespace Utils {
namespace Crypto {

// A digest over one runtime hash state: it yields one digest, after which every call fails.
class CRTHash : public Hash {
 public:
  explicit CRTHash(Crt::Crypto::Hash&& hash);
  HashResult Calculate(const std::string& str) override;
  // Reads the whole stream from its start and leaves it at its start with a cleared state.
  HashResult Calculate(std::istream& stream) override;
  void Update(unsigned char* buffer, std::size_t bufferSize) override;
  HashResult GetHash() override;

 private:
  HashResult Digest();
  Crt::Crypto::Hash m_hash;
  bool m_updateFailed = false;
};

// HMAC-SHA256 through the runtime; each call is independent.
class CRTSha256Hmac : public HMAC {
 public:
  HashResult Calculate(const ByteBuffer& toSign, const ByteBuffer& secret) override;
};

// Bytes from the system random device. A failed draw is logged and sets the failure flag; the caller
// decides what to do (the process is never aborted).
class CRTSecureRandomBytes : public SecureRandomBytes {
 public:
  void GetBytes(unsigned char* buffer, std::size_t bufferSize) override;
};

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
