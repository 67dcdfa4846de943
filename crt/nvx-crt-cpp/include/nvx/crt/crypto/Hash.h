#pragma once

#include <nvx/crt/Types.h>

#include <nvx/cal/hash.h>
#include <nvx/cal/hmac.h>

#include <cstddef>

namespace Nvx {
namespace Crt {
namespace Crypto {

static const std::size_t SHA256_DIGEST_SIZE = 32;
static const std::size_t SHA512_DIGEST_SIZE = 64;
static const std::size_t SHA1_DIGEST_SIZE = 20;
static const std::size_t MD5_DIGEST_SIZE = 16;
static const std::size_t SHA256_HMAC_DIGEST_SIZE = 32;

// One-shot digests appended to the output; truncateTo 0 (or not below the digest size) appends the
// whole digest, a smaller value its first truncateTo bytes. True when the digest was appended.
bool ComputeSHA256(Allocator* allocator, const ByteCursor& input, ByteBuf& output, std::size_t truncateTo = 0) noexcept;
bool ComputeSHA256(const ByteCursor& input, ByteBuf& output, std::size_t truncateTo = 0) noexcept;
bool ComputeSHA512(Allocator* allocator, const ByteCursor& input, ByteBuf& output, std::size_t truncateTo = 0) noexcept;
bool ComputeSHA512(const ByteCursor& input, ByteBuf& output, std::size_t truncateTo = 0) noexcept;
bool ComputeSHA1(Allocator* allocator, const ByteCursor& input, ByteBuf& output, std::size_t truncateTo = 0) noexcept;
bool ComputeSHA1(const ByteCursor& input, ByteBuf& output, std::size_t truncateTo = 0) noexcept;
bool ComputeMD5(Allocator* allocator, const ByteCursor& input, ByteBuf& output, std::size_t truncateTo = 0) noexcept;
bool ComputeMD5(const ByteCursor& input, ByteBuf& output, std::size_t truncateTo = 0) noexcept;

// One runtime hash state. Valid from creation until its one digest; a failed creation leaves it
// empty with the runtime's error in LastError.
class Hash final {
 public:
  explicit Hash(nvx_hash* hash) noexcept;
  Hash(Hash&& toMove) noexcept;
  Hash& operator=(Hash&& toMove) noexcept;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash();

  static Hash CreateSHA256(Allocator* allocator = ApiAllocator()) noexcept;
  static Hash CreateSHA512(Allocator* allocator = ApiAllocator()) noexcept;
  static Hash CreateSHA1(Allocator* allocator = ApiAllocator()) noexcept;
  static Hash CreateMD5(Allocator* allocator = ApiAllocator()) noexcept;

  explicit operator bool() const noexcept { return m_hash != nullptr && m_hash->good; }
  int LastError() const noexcept { return m_lastError; }

  bool Update(const ByteCursor& toHash) noexcept;
  // Appends the digest and spends the state.
  bool Digest(ByteBuf& output, std::size_t truncateTo = 0) noexcept;
  bool ComputeOneShot(const ByteCursor& toHash, ByteBuf& output, std::size_t truncateTo = 0) noexcept;
  std::size_t DigestSize() const noexcept { return m_hash != nullptr ? m_hash->digest_size : 0; }

 private:
  nvx_hash* m_hash;
  int m_lastError;
};

// HMAC-SHA256 of the input under the secret, appended to the output. True when every step succeeded.
bool ComputeSHA256HMAC(Allocator* allocator, const ByteCursor& secret, const ByteCursor& input, ByteBuf& output,
                       std::size_t truncateTo = 0) noexcept;
bool ComputeSHA256HMAC(const ByteCursor& secret, const ByteCursor& input, ByteBuf& output,
                       std::size_t truncateTo = 0) noexcept;

// One runtime HMAC state; good until a failed update or its first digest.
class HMAC final {
 public:
  explicit HMAC(nvx_hmac* hmac) noexcept;
  HMAC(HMAC&& toMove) noexcept;
  HMAC& operator=(HMAC&& toMove) noexcept;
  HMAC(const HMAC&) = delete;
  HMAC& operator=(const HMAC&) = delete;
  ~HMAC();

  static HMAC CreateSHA256HMAC(Allocator* allocator, const ByteCursor& secret) noexcept;
  static HMAC CreateSHA256HMAC(const ByteCursor& secret) noexcept;

  explicit operator bool() const noexcept { return m_good; }
  int LastError() const noexcept { return m_lastError; }

  bool Update(const ByteCursor& toHMAC) noexcept;
  bool Digest(ByteBuf& output, std::size_t truncateTo = 0) noexcept;
  bool ComputeOneShot(const ByteCursor& toHMAC, ByteBuf& output, std::size_t truncateTo = 0) noexcept;
  std::size_t DigestSize() const noexcept { return m_good && m_hmac != nullptr ? m_hmac->digest_size : 0; }

 private:
  nvx_hmac* m_hmac;
  bool m_good;
  int m_lastError;
};

// Appends count bytes from the system random device; false (length unchanged) when the buffer lacks
// room or a read fails.
bool GenerateRandomBytes(ByteBuf& output, std::size_t lengthToGenerate) noexcept;

}  // namespace Crypto
}  // namespace Crt
}  // namespace Nvx
