/*
 * Hashes data with SHA-256, SHA-512, SHA-1 or MD5, computes HMAC-SHA256, and produces random
 * bytes, all through the C library. The free functions create a C object, feed it once, finalize
 * and destroy it. Hash and HMAC own such an object for streaming use: any number of Update calls,
 * then one Digest. They can be moved, which leaves the source without a handle, and they keep the
 * error of a failed call in m_lastError.
 */
#include <nvx/crt/crypto/Hash.h>

#include <nvx/common/device_random.h>
#include <nvx/common/error.h>

#include <utility>

namespace Nvx {
namespace Crt {
namespace Crypto {

namespace {

// The algorithm is chosen by the constructor function passed in. From creation on, each path
// reaches the destroy call, and the result is true only if finalize succeeded.
bool ComputeOneShotHash(nvx_hash* (*create)(nvx_allocator*), Allocator* allocator, const ByteCursor& input,
                        ByteBuf& output, std::size_t truncateTo) noexcept {
  nvx_hash* hash = create(allocator);
  if (hash == nullptr) {
    return false;
  }
  bool appended = false;
  // The good flag is checked again after the update, so an object that went bad while taking the
  // input is not finalized.
  if (hash->good && nvx_hash_update(hash, &input) == 0 && hash->good) {
    appended = nvx_hash_finalize(hash, &output, truncateTo) == 0;
  }
  nvx_hash_destroy(hash);
  return appended;
}

}  // namespace

bool ComputeSHA256(Allocator* allocator, const ByteCursor& input, ByteBuf& output, std::size_t truncateTo) noexcept {
  return ComputeOneShotHash(nvx_sha256_new, allocator, input, output, truncateTo);
}
// The overloads without an allocator use the library-wide one from ApiAllocator.
bool ComputeSHA256(const ByteCursor& input, ByteBuf& output, std::size_t truncateTo) noexcept {
  return ComputeSHA256(ApiAllocator(), input, output, truncateTo);
}
bool ComputeSHA512(Allocator* allocator, const ByteCursor& input, ByteBuf& output, std::size_t truncateTo) noexcept {
  return ComputeOneShotHash(nvx_sha512_new, allocator, input, output, truncateTo);
}
bool ComputeSHA512(const ByteCursor& input, ByteBuf& output, std::size_t truncateTo) noexcept {
  return ComputeSHA512(ApiAllocator(), input, output, truncateTo);
}
bool ComputeSHA1(Allocator* allocator, const ByteCursor& input, ByteBuf& output, std::size_t truncateTo) noexcept {
  return ComputeOneShotHash(nvx_sha1_new, allocator, input, output, truncateTo);
}
bool ComputeSHA1(const ByteCursor& input, ByteBuf& output, std::size_t truncateTo) noexcept {
  return ComputeSHA1(ApiAllocator(), input, output, truncateTo);
}
bool ComputeMD5(Allocator* allocator, const ByteCursor& input, ByteBuf& output, std::size_t truncateTo) noexcept {
  return ComputeOneShotHash(nvx_md5_new, allocator, input, output, truncateTo);
}
bool ComputeMD5(const ByteCursor& input, ByteBuf& output, std::size_t truncateTo) noexcept {
  return ComputeMD5(ApiAllocator(), input, output, truncateTo);
}

// Takes ownership of the handle. Creation failure shows as a null handle with the reason in
// m_lastError.
Hash::Hash(nvx_hash* hash) noexcept : m_hash(hash), m_lastError(0) {
  if (m_hash == nullptr) {
    m_lastError = LastErrorOrUnknown();
  }
}

Hash::Hash(Hash&& toMove) noexcept : m_hash(toMove.m_hash), m_lastError(toMove.m_lastError) {
  // Without this, both objects would destroy the same handle.
  toMove.m_hash = nullptr;
}

Hash& Hash::operator=(Hash&& toMove) noexcept {
  // Assigning an object to itself must do nothing, or the handle would be destroyed and then kept.
  if (this != &toMove) {
    if (m_hash != nullptr) {
      nvx_hash_destroy(m_hash);
    }
    m_hash = toMove.m_hash;
    m_lastError = toMove.m_lastError;
    toMove.m_hash = nullptr;
  }
  return *this;
}

Hash::~Hash() {
  if (m_hash != nullptr) {
    nvx_hash_destroy(m_hash);
    m_hash = nullptr;
  }
}

Hash Hash::CreateSHA256(Allocator* allocator) noexcept { return Hash(nvx_sha256_new(allocator)); }
Hash Hash::CreateSHA512(Allocator* allocator) noexcept { return Hash(nvx_sha512_new(allocator)); }
Hash Hash::CreateSHA1(Allocator* allocator) noexcept { return Hash(nvx_sha1_new(allocator)); }
Hash Hash::CreateMD5(Allocator* allocator) noexcept { return Hash(nvx_md5_new(allocator)); }

bool Hash::Update(const ByteCursor& toHash) noexcept {
  // Refused calls leave m_lastError as it was, so the error that made the object unusable can
  // still be read.
  if (!*this) {
    return false;
  }
  if (nvx_hash_update(m_hash, &toHash) != 0) {
    m_lastError = LastErrorOrUnknown();
    return false;
  }
  return true;
}

bool Hash::Digest(ByteBuf& output, std::size_t truncateTo) noexcept {
  if (!*this) {
    return false;
  }
  if (nvx_hash_finalize(m_hash, &output, truncateTo) != 0) {
    m_lastError = LastErrorOrUnknown();
    return false;
  }
  return true;
}

// Continues from whatever was fed before. To hash toHash alone, call it on a fresh object.
bool Hash::ComputeOneShot(const ByteCursor& toHash, ByteBuf& output, std::size_t truncateTo) noexcept {
  if (!*this || !Update(toHash)) {
    return false;
  }
  return Digest(output, truncateTo);
}

bool ComputeSHA256HMAC(Allocator* allocator, const ByteCursor& secret, const ByteCursor& input, ByteBuf& output,
                       std::size_t truncateTo) noexcept {
  // The key is given at creation, so unlike the plain hashes this cannot go through
  // ComputeOneShotHash. The steps after it are the same.
  nvx_hmac* hmac = nvx_sha256_hmac_new(allocator, &secret);
  if (hmac == nullptr) {
    return false;
  }
  bool appended = false;
  if (hmac->good && nvx_hmac_update(hmac, &input) == 0 && hmac->good) {
    appended = nvx_hmac_finalize(hmac, &output, truncateTo) == 0;
  }
  nvx_hmac_destroy(hmac);
  return appended;
}

bool ComputeSHA256HMAC(const ByteCursor& secret, const ByteCursor& input, ByteBuf& output,
                       std::size_t truncateTo) noexcept {
  return ComputeSHA256HMAC(ApiAllocator(), secret, input, output, truncateTo);
}

// HMAC tracks its usability in its own m_good flag, which starts false when there is no handle.
// Update and Digest test that flag before using the pointer.
HMAC::HMAC(nvx_hmac* hmac) noexcept : m_hmac(hmac), m_good(hmac != nullptr), m_lastError(0) {
  if (m_hmac == nullptr) {
    m_lastError = LastErrorOrUnknown();
  }
}

HMAC::HMAC(HMAC&& toMove) noexcept : m_hmac(toMove.m_hmac), m_good(toMove.m_good), m_lastError(toMove.m_lastError) {
  toMove.m_hmac = nullptr;
  // The moved-from object has a null handle, so its flag must drop too, or its next Update would
  // pass null to the C library.
  toMove.m_good = false;
}

HMAC& HMAC::operator=(HMAC&& toMove) noexcept {
  if (this != &toMove) {
    if (m_hmac != nullptr) {
      nvx_hmac_destroy(m_hmac);
    }
    m_hmac = toMove.m_hmac;
    m_good = toMove.m_good;
    m_lastError = toMove.m_lastError;
    toMove.m_hmac = nullptr;
    toMove.m_good = false;
  }
  return *this;
}

HMAC::~HMAC() {
  if (m_hmac != nullptr) {
    nvx_hmac_destroy(m_hmac);
    m_hmac = nullptr;
  }
}

HMAC HMAC::CreateSHA256HMAC(Allocator* allocator, const ByteCursor& secret) noexcept {
  return HMAC(nvx_sha256_hmac_new(allocator, &secret));
}

HMAC HMAC::CreateSHA256HMAC(const ByteCursor& secret) noexcept { return CreateSHA256HMAC(ApiAllocator(), secret); }

bool HMAC::Update(const ByteCursor& toHMAC) noexcept {
  if (!m_good) {
    return false;
  }
  if (nvx_hmac_update(m_hmac, &toHMAC) != 0) {
    m_lastError = LastErrorOrUnknown();
    // After a failed update part of the message is missing, so the object is closed for good and
    // cannot yield a code for incomplete data.
    m_good = false;
    return false;
  }
  return true;
}

bool HMAC::Digest(ByteBuf& output, std::size_t truncateTo) noexcept {
  if (!m_good) {
    return false;
  }
  // A digest is taken at most once, whatever its outcome.
  m_good = false;
  if (nvx_hmac_finalize(m_hmac, &output, truncateTo) != 0) {
    m_lastError = LastErrorOrUnknown();
    return false;
  }
  return true;
}

// Uses up the object, because Digest clears m_good. Data from earlier Update calls is included in
// the result.
bool HMAC::ComputeOneShot(const ByteCursor& toHMAC, ByteBuf& output, std::size_t truncateTo) noexcept {
  if (!m_good || !Update(toHMAC)) {
    return false;
  }
  return Digest(output, truncateTo);
}

// Appends to what output already holds: a buffer of length 4 asked for 16 more ends at length 20.
bool GenerateRandomBytes(ByteBuf& output, std::size_t lengthToGenerate) noexcept {
  return nvx_device_random_buffer_append(&output, lengthToGenerate) == 0;
}

}  // namespace Crypto
}  // namespace Crt
}  // namespace Nvx
