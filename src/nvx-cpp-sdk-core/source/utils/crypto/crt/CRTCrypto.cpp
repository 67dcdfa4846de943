/*
 * Hash, HMAC and random-byte implementations over the CRT runtime, plus the factories that hand
 * them out. Data goes in whole, through a one-shot call, or in pieces through updates that a final
 * digest closes; the runtime writes each result straight into a buffer of the exact digest size.
 * Failures come back as an unsuccessful result or a flag, except that hashing and HMAC turn
 * running out of memory into std::bad_alloc. FoldStream is the separate stream reader for
 * checksums that keep their own state.
 */
#include <nvx/core/utils/crypto/crt/CRCChecksum.h>
#include <nvx/core/utils/crypto/crt/CRTHash.h>

#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#include "../DefaultFactories.h"

#include <nvx/common/error.h>

#include <new>

namespace Nvx {
namespace Utils {
namespace Crypto {

namespace {

const char kCrtHashTag[] = "CRTHash";
// Shared by both stream readers below, which keep a block of this size on the stack.
const std::size_t kStreamBlockSize = 8192;

// A digest the runtime could not make because memory ran out is thrown as that, so that a request
// it was for fails with the memory error rather than as unsigned or unverifiable.
void ThrowIfOutOfMemory(int runtimeError) {
  if (runtimeError == NVX_ERROR_OOM) throw std::bad_alloc();
}

// Appends the digest into a new buffer of the digest size.
HashResult DigestInto(Crt::Crypto::Hash& hash) {
  const std::size_t digestSize = hash.DigestSize();
  ByteBuffer digest(digestSize);
  // The runtime buffer is a view over the digest's memory that starts at length zero, so
  // output.len afterwards tells how many bytes were really written. A short write counts as a
  // failure.
  Crt::ByteBuf output = Crt::ByteBufFromEmptyArray(digest.GetUnderlyingData(), digest.GetLength());
  if (!hash.Digest(output) || output.len != digestSize) {
    ThrowIfOutOfMemory(hash.LastError());
    return HashResult(false);
  }
  return HashResult(std::move(digest));
}

}  // namespace

CRTHash::CRTHash(Crt::Crypto::Hash&& hash) : m_hash(std::move(hash)) {}

// Works in one shot, apart from the running state: bytes given to Update are not part of this
// result, and m_updateFailed is not consulted.
HashResult CRTHash::Calculate(const std::string& str) {
  const std::size_t digestSize = m_hash.DigestSize();
  ByteBuffer digest(digestSize);
  Crt::ByteBuf output = Crt::ByteBufFromEmptyArray(digest.GetUnderlyingData(), digest.GetLength());
  const Crt::ByteCursor input = Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(str.data()), str.size());
  // A digest size of zero is rejected first, because an empty output would otherwise pass the
  // length comparison.
  if (digestSize == 0 || !m_hash.ComputeOneShot(input, output) || output.len != digestSize) {
    ThrowIfOutOfMemory(m_hash.LastError());
    return HashResult(false);
  }
  return HashResult(std::move(digest));
}

HashResult CRTHash::Calculate(std::istream& stream) {
  if (stream.bad()) {
    NVX_LOGSTREAM_ERROR(kCrtHashTag, "CRT Hash Update Failed stream in valid state");
    return HashResult(false);
  }
  // Hashing covers the whole stream, wherever the caller had left the read position.
  stream.seekg(0, std::ios_base::beg);
  if (stream.bad()) {
    NVX_LOGSTREAM_ERROR(kCrtHashTag, "CRT Hash Update Failed stream in valid state");
    return HashResult(false);
  }
  HashResult result(false);
  bool updateFailed = false;
  char block[kStreamBlockSize];
  while (stream.good()) {
    stream.read(block, sizeof(block));
    // The last read usually comes up short and sets the fail bit, yet gcount still reports the
    // bytes it got. A stream of 10000 bytes arrives as 8192 and then 1808.
    const std::streamsize got = stream.gcount();
    if (got > 0 &&
        !m_hash.Update(Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(block), static_cast<std::size_t>(got)))) {
      NVX_LOGSTREAM_ERROR(kCrtHashTag, "CRT Hash Update Failed with error code: " << m_hash.LastError());
      updateFailed = true;
      break;
    }
  }
  // Only a clean end of file leads to a digest. Closing the hash after a broken read would give a
  // plausible value for part of the data.
  if (!updateFailed && stream.eof() && !stream.bad()) {
    result = Digest();
  }
  // Reaching the end leaves eof and fail set, and seekg does nothing while fail is set, so the
  // clear must come first. The stream is left at its start, not at the caller's old position.
  stream.clear();
  stream.seekg(0, std::ios_base::beg);
  // Throwing waits until the stream has been rewound, so the caller can read the body again even
  // after a memory error.
  if (updateFailed || !m_hash) ThrowIfOutOfMemory(m_hash.LastError());
  return result;
}

// A part that could not be added leaves no digest of the whole: the digest fails.
void CRTHash::Update(unsigned char* buffer, std::size_t bufferSize) {
  if (!m_hash.Update(Crt::ByteCursorFromArray(buffer, bufferSize))) m_updateFailed = true;
}

HashResult CRTHash::GetHash() { return Digest(); }

HashResult CRTHash::Digest() {
  // The flag outlives the update that set it, so a later update that succeeds cannot hide the gap.
  // The stream overload of Calculate ends here too and fails on an earlier bad Update.
  if (m_updateFailed) {
    NVX_LOGSTREAM_ERROR(kCrtHashTag, "CRT Hash Update Failed with error code: " << m_hash.LastError());
    ThrowIfOutOfMemory(m_hash.LastError());
    return HashResult(false);
  }
  // Running out of memory leaves DigestInto as an exception, so the log line below is reached only
  // for other failures.
  HashResult result = DigestInto(m_hash);
  if (!result.IsSuccess()) {
    NVX_LOGSTREAM_ERROR(kCrtHashTag, "CRT Hash Digest Failed with error code: " << m_hash.LastError());
  }
  return result;
}

HashResult CRTSha256Hmac::Calculate(const ByteBuffer& toSign, const ByteBuffer& secret) {
  ByteBuffer digest(Crt::Crypto::SHA256_HMAC_DIGEST_SIZE);
  Crt::ByteBuf output = Crt::ByteBufFromEmptyArray(digest.GetUnderlyingData(), digest.GetLength());
  const Crt::ByteCursor key = Crt::ByteCursorFromArray(secret.GetUnderlyingData(), secret.GetLength());
  const Crt::ByteCursor input = Crt::ByteCursorFromArray(toSign.GetUnderlyingData(), toSign.GetLength());
  if (!Crt::Crypto::ComputeSHA256HMAC(key, input, output) || output.len != digest.GetLength()) {
    ThrowIfOutOfMemory(Crt::LastError());
    return HashResult(false);
  }
  return HashResult(std::move(digest));
}

void CRTSecureRandomBytes::GetBytes(unsigned char* buffer, std::size_t bufferSize) {
  // Asking for nothing succeeds even with a null buffer and leaves the failure flag alone.
  if (bufferSize == 0) {
    return;
  }
  Crt::ByteBuf output = Crt::ByteBufFromEmptyArray(buffer, bufferSize);
  if (buffer == nullptr || !Crt::Crypto::GenerateRandomBytes(output, bufferSize)) {
    // Callers check the flag and fall back; ending the application here would take its data with it.
    NVX_LOGSTREAM_ERROR("CRTSecureRandomBytes", "CRT Generate Random Bytes Failed");
    m_failure = true;
  }
}

namespace Internal {

// Passes the stream to fold block by block from its beginning, with state handed through
// untouched. On false, the blocks read before the error have already been folded in, so the caller
// must discard that state.
bool FoldStream(std::istream& stream, const char* tag, void (*fold)(void* state, const unsigned char*, std::size_t),
                void* state) {
  std::streampos notedPosition = stream.tellg();
  // A stream at its end or in a failed state has no usable position to return to, so the start
  // stands in for it, and the flags are cleared so that the seek below can work.
  if (stream.eof() || notedPosition == std::streampos(-1)) {
    notedPosition = 0;
    stream.clear();
  }
  stream.seekg(0, std::ios_base::beg);
  char block[kStreamBlockSize];
  while (stream.good()) {
    stream.read(block, sizeof(block));
    const std::streamsize got = stream.gcount();
    if (got > 0) {
      fold(state, reinterpret_cast<const unsigned char*>(block), static_cast<std::size_t>(got));
    }
  }
  // Anything but a clean end of file means part of the stream was never summed.
  const bool complete = stream.eof() && !stream.bad();
  if (!complete) {
    NVX_LOGSTREAM_ERROR(tag, "Stream encountered an error while calculating CRC Checksum");
  }
  stream.clear();
  stream.seekg(notedPosition);
  return complete;
}

namespace {

// The runtime's create function is a template argument, so one class serves several algorithms and
// the factory holds no data. Each call makes a new hash, so no running state is shared between
// users.
template <Crt::Crypto::Hash (*Create)(Crt::Allocator*)>
class DefaultHashFactory : public HashFactory {
 public:
  std::shared_ptr<Hash> CreateImplementation() const override {
    return Nvx::MakeShared<CRTHash>("DefaultHashFactory", Create(Crt::ApiAllocator()));
  }
};

template <typename Impl>
class DefaultCRCFactory : public HashFactory {
 public:
  std::shared_ptr<Hash> CreateImplementation() const override { return Nvx::MakeShared<Impl>("DefaultCRCFactory"); }
};

class DefaultSHA256HmacFactory : public HMACFactory {
 public:
  std::shared_ptr<HMAC> CreateImplementation() const override {
    return Nvx::MakeShared<CRTSha256Hmac>("DefaultSHA256HmacFactory");
  }
};

class DefaultSecureRandFactory : public SecureRandomFactory {
 public:
  std::shared_ptr<SecureRandomBytes> CreateImplementation() const override {
    return Nvx::MakeShared<CRTSecureRandomBytes>("DefaultSecureRandFactory");
  }
};

}  // namespace

std::shared_ptr<HashFactory> MakeDefaultMD5Factory() {
  return std::make_shared<DefaultHashFactory<Crt::Crypto::Hash::CreateMD5>>();
}
std::shared_ptr<HashFactory> MakeDefaultSHA1Factory() {
  return std::make_shared<DefaultHashFactory<Crt::Crypto::Hash::CreateSHA1>>();
}
std::shared_ptr<HashFactory> MakeDefaultSHA256Factory() {
  return std::make_shared<DefaultHashFactory<Crt::Crypto::Hash::CreateSHA256>>();
}
std::shared_ptr<HashFactory> MakeDefaultSHA512Factory() {
  return std::make_shared<DefaultHashFactory<Crt::Crypto::Hash::CreateSHA512>>();
}
std::shared_ptr<HashFactory> MakeDefaultCRC32Factory() { return std::make_shared<DefaultCRCFactory<CRC32Impl>>(); }
std::shared_ptr<HashFactory> MakeDefaultCRC32CFactory() { return std::make_shared<DefaultCRCFactory<CRC32CImpl>>(); }
std::shared_ptr<HashFactory> MakeDefaultCRC64Factory() { return std::make_shared<DefaultCRCFactory<CRC64Impl>>(); }
std::shared_ptr<HMACFactory> MakeDefaultSHA256HmacFactory() { return std::make_shared<DefaultSHA256HmacFactory>(); }
std::shared_ptr<SecureRandomFactory> MakeDefaultSecureRandFactory() {
  return std::make_shared<DefaultSecureRandFactory>();
}

}  // namespace Internal
}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
