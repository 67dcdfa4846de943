#pragma once

#include <nvx/core/utils/crypto/HMAC.h>
#include <nvx/core/utils/crypto/Hash.h>

#include <memory>
#include <string>

namespace Nvx {
namespace Utils {
namespace Crypto {

// A hash that forwards every call to the implementation it took at construction. Without one (no
// factory installed) every digest fails and updates are ignored.
class HashFacade : public Hash {
 public:
  HashResult Calculate(const std::string& str) override;
  HashResult Calculate(std::istream& stream) override;
  void Update(unsigned char* buffer, std::size_t bufferSize) override;
  HashResult GetHash() override;

 protected:
  explicit HashFacade(std::shared_ptr<Hash> impl) : m_hashImpl(std::move(impl)) {}

 private:
  std::shared_ptr<Hash> m_hashImpl;
};

// One digest per object, as its implementation yields.
class MD5 : public HashFacade {
 public:
  MD5();
};
class Sha1 : public HashFacade {
 public:
  Sha1();
};
class Sha256 : public HashFacade {
 public:
  Sha256();
};
class Sha512 : public HashFacade {
 public:
  Sha512();
};

// Running checksums: every Calculate and Update adds to what came before; GetHash may be repeated.
class CRC32 : public HashFacade {
 public:
  CRC32();
};
class CRC32C : public HashFacade {
 public:
  CRC32C();
};
class CRC64 : public HashFacade {
 public:
  CRC64();
};

class Sha256HMAC : public HMAC {
 public:
  Sha256HMAC();
  HashResult Calculate(const ByteBuffer& toSign, const ByteBuffer& secret) override;

 private:
  std::shared_ptr<HMAC> m_hmacImpl;
};

// Reports a digest known in advance (given as Base64 text); its input is ignored. Text that is not
// Base64 gives an empty digest that still reports success.
class PrecalculatedHash : public Hash {
 public:
  explicit PrecalculatedHash(const std::string& hash);
  HashResult Calculate(const std::string& str) override;
  HashResult Calculate(std::istream& stream) override;
  void Update(unsigned char* buffer, std::size_t bufferSize) override;
  HashResult GetHash() override;

 private:
  std::string m_hashString;
  HashResult m_decodedHashString;
};

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
