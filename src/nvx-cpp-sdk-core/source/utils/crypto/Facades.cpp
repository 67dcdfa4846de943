/*
 * Forwards the public hash and HMAC classes to implementations obtained from the factory
 * functions, and implements XOR and slicing for CryptoBuffer. Each hash object asks for its
 * implementation once, in its constructor. If none was available it stays usable, but its
 * calculations return HashResult(false).
 */
#include <nvx/core/utils/crypto/CryptoBuf.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/crypto/Hashes.h>

#include <algorithm>

namespace Nvx {
namespace Utils {

namespace Crypto {

HashResult HashFacade::Calculate(const std::string& str) {
  return m_hashImpl != nullptr ? m_hashImpl->Calculate(str) : HashResult(false);
}

HashResult HashFacade::Calculate(std::istream& stream) {
  return m_hashImpl != nullptr ? m_hashImpl->Calculate(stream) : HashResult(false);
}

// Without an implementation the data is dropped silently; the failure shows only in GetHash.
void HashFacade::Update(unsigned char* buffer, std::size_t bufferSize) {
  if (m_hashImpl != nullptr) {
    m_hashImpl->Update(buffer, bufferSize);
  }
}

HashResult HashFacade::GetHash() { return m_hashImpl != nullptr ? m_hashImpl->GetHash() : HashResult(false); }

// An object built while its factory slot is empty stays without an implementation, even if a
// factory is installed afterwards.
MD5::MD5() : HashFacade(CreateMD5Implementation()) {}
Sha1::Sha1() : HashFacade(CreateSha1Implementation()) {}
Sha256::Sha256() : HashFacade(CreateSha256Implementation()) {}
Sha512::Sha512() : HashFacade(CreateSha512Implementation()) {}
CRC32::CRC32() : HashFacade(CreateCRC32Implementation()) {}
CRC32C::CRC32C() : HashFacade(CreateCRC32CImplementation()) {}
CRC64::CRC64() : HashFacade(CreateCRC64Implementation()) {}

Sha256HMAC::Sha256HMAC() : m_hmacImpl(CreateSha256HMACImplementation()) {}

HashResult Sha256HMAC::Calculate(const ByteBuffer& toSign, const ByteBuffer& secret) {
  return m_hmacImpl != nullptr ? m_hmacImpl->Calculate(toSign, secret) : HashResult(false);
}

}  // namespace Crypto

// Changes this buffer in place and returns it. Only the common length is combined: {1, 2, 3} with
// {1, 1} becomes {0, 3, 3}.
CryptoBuffer& CryptoBuffer::operator^(const CryptoBuffer& other) {
  const std::size_t common = std::min(GetLength(), other.GetLength());
  for (std::size_t i = 0; i < common; ++i) {
    (*this)[i] = static_cast<unsigned char>((*this)[i] ^ other[i]);
  }
  return *this;
}

Array<CryptoBuffer> CryptoBuffer::Slice(std::size_t sliceLength) const {
  const std::size_t length = GetLength();
  if (sliceLength == 0 || length == 0) {
    return Array<CryptoBuffer>();
  }
  // Rounds up so that a short tail gets its own slice: 10 bytes in slices of 4 give 3 slices, of
  // 4, 4 and 2 bytes.
  const std::size_t sliceCount = (length + sliceLength - 1) / sliceLength;
  Array<CryptoBuffer> slices(sliceCount);
  for (std::size_t i = 0; i < sliceCount; ++i) {
    const std::size_t offset = i * sliceLength;
    const std::size_t size = std::min(sliceLength, length - offset);
    slices[i] = CryptoBuffer(GetUnderlyingData() + offset, size);
  }
  return slices;
}

}  // namespace Utils
}  // namespace Nvx
