#pragma once

#include <nvx/core/utils/crypto/Cipher.h>

#include <nvx/crt/crypto/SymmetricCipher.h>

namespace Nvx {
namespace Utils {
namespace Crypto {

// An AES-256 cipher over one runtime cipher. Ready after creation or Reset, finalized after a
// finalization (further calls return empty buffers until Reset).
class CRTSymmetricCipher : public SymmetricCipher {
 public:
  explicit CRTSymmetricCipher(Crt::Crypto::SymmetricCipher&& cipher);
  ~CRTSymmetricCipher() override = default;

  CryptoBuffer EncryptBuffer(const CryptoBuffer& unEncryptedData) override;
  CryptoBuffer FinalizeEncryption() override;
  CryptoBuffer DecryptBuffer(const CryptoBuffer& encryptedData) override;
  CryptoBuffer FinalizeDecryption() override;
  void Reset() override;
  // Still good after a successful finalization; false without a cipher or after a failure.
  bool Good() const override;

 private:
  Crt::Crypto::SymmetricCipher m_cipher;
  CryptoBuffer m_lastFetchedTag;
};

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
