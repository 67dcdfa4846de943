#pragma once

#include <nvx/core/utils/crypto/CryptoBuf.h>

#include <memory>

namespace Nvx {
namespace Utils {
namespace Crypto {

// An AES-256 cipher in one mode. The output of a run is the concatenation of every returned buffer;
// a failed call returns an empty buffer.
class SymmetricCipher {
 public:
  SymmetricCipher() = default;
  virtual ~SymmetricCipher() = default;
  SymmetricCipher(const SymmetricCipher&) = delete;
  SymmetricCipher& operator=(const SymmetricCipher&) = delete;

  virtual explicit operator bool() const { return Good(); }
  virtual CryptoBuffer EncryptBuffer(const CryptoBuffer& unEncryptedData) = 0;
  virtual CryptoBuffer FinalizeEncryption() = 0;
  virtual CryptoBuffer DecryptBuffer(const CryptoBuffer& encryptedData) = 0;
  virtual CryptoBuffer FinalizeDecryption() = 0;
  virtual void Reset() = 0;
  virtual bool Good() const { return !m_failure; }

  const CryptoBuffer& GetKey() const { return m_key; }
  const CryptoBuffer& GetIV() const { return m_initializationVector; }
  // The authentication tag of an authenticated mode, filled by a finalized encryption.
  const CryptoBuffer& GetTag() const { return m_tag; }

 protected:
  CryptoBuffer m_key;
  CryptoBuffer m_initializationVector;
  CryptoBuffer m_tag;
  bool m_failure = false;
};

class SymmetricCipherFactory {
 public:
  virtual ~SymmetricCipherFactory() = default;
  virtual std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key) const = 0;
  virtual std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key, const CryptoBuffer*) const {
    return CreateImplementation(key);
  }
  virtual std::shared_ptr<SymmetricCipher> CreateImplementation(const CryptoBuffer& key, const CryptoBuffer& iv,
                                                                const CryptoBuffer& tag,
                                                                const CryptoBuffer& aad) const = 0;
  virtual std::shared_ptr<SymmetricCipher> CreateImplementation(CryptoBuffer&& key, CryptoBuffer&& iv,
                                                                CryptoBuffer&& tag, CryptoBuffer&& aad) const = 0;
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
