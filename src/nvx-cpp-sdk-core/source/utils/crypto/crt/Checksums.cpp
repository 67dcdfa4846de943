/*
 * Streaming xxHash checksums, Base64 conversion and a hash whose value is known in advance. The
 * xxHash classes are facades over one template that feeds bytes into a runtime state and reads out
 * a digest of fixed width. Base64 hands the bytes to the runtime as views and copies the answer
 * into the SDK's own types. The precalculated hash relies on that decoding once, when it is built,
 * and then ignores its input.
 */
#include <nvx/core/utils/base64/Base64.h>
#include <nvx/core/utils/checksum/XXHash.h>
#include <nvx/core/utils/crypto/Hashes.h>

#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#include <nvx/crt/checksum/Checksum.h>

#include <nvx/common/error.h>

#include <new>

namespace Nvx {
namespace Utils {

namespace Checksum {

namespace {

const char kXXHashTag[] = "CrtXXHashImpl";

// A streaming xxHash over the runtime state; the digest does not end the stream.
template <std::size_t DigestSize>
class CrtXXHashImpl : public Crypto::Hash {
 public:
  explicit CrtXXHashImpl(Crt::Checksum::XXHash&& hash) : m_hash(std::move(hash)) {}

  // The string joins the running state, so the result also covers whatever this object was fed
  // before. The digest of one string alone needs a new object.
  Crypto::HashResult Calculate(const std::string& str) override {
    if (!UpdateBytes(reinterpret_cast<const unsigned char*>(str.data()), str.size())) {
      return Crypto::HashResult(false);
    }
    return Digest();
  }

  Crypto::HashResult Calculate(std::istream& stream) override {
    if (stream.bad()) {
      NVX_LOGSTREAM_ERROR(kXXHashTag, "XXHash stream in invalid state");
      return Crypto::HashResult(false);
    }
    stream.seekg(0, std::ios_base::beg);
    if (stream.bad()) {
      NVX_LOGSTREAM_ERROR(kXXHashTag, "XXHash stream in invalid state");
      return Crypto::HashResult(false);
    }
    char block[8192];
    while (stream.good()) {
      stream.read(block, sizeof(block));
      // A short last read still counts its bytes here: 20000 bytes come as 8192, 8192 and 3616.
      const std::streamsize got = stream.gcount();
      if (got > 0) {
        UpdateBytes(reinterpret_cast<const unsigned char*>(block), static_cast<std::size_t>(got));
      }
    }
    Crypto::HashResult result(false);
    // A read error ends the loop as well, so end of file must be confirmed before the digest is
    // taken as that of the whole stream.
    if (stream.eof() && !stream.bad()) {
      result = Digest();
    } else {
      NVX_LOGSTREAM_ERROR(kXXHashTag, "XXHash stream in invalid state");
    }
    // The flags set by reaching the end would make the seek a no-op, so they are cleared first.
    stream.clear();
    stream.seekg(0, std::ios_base::beg);
    return result;
  }

  void Update(unsigned char* buffer, std::size_t bufferSize) override { UpdateBytes(buffer, bufferSize); }

  Crypto::HashResult GetHash() override { return Digest(); }

 private:
  bool UpdateBytes(const unsigned char* bytes, std::size_t length) {
    if (!m_hash.Update(Crt::ByteCursorFromArray(bytes, length))) {
      NVX_LOGSTREAM_ERROR(kXXHashTag, "Failed to update hash " << Crt::ErrorDebugString(Crt::LastError()));
      return false;
    }
    return true;
  }

  Crypto::HashResult Digest() {
    ByteBuffer digest(DigestSize);
    Crt::ByteBuf output = Crt::ByteBufFromEmptyArray(digest.GetUnderlyingData(), digest.GetLength());
    // The buffer's length is checked before the runtime writes to it, and the written length
    // after, so success means exactly DigestSize bytes.
    if (digest.GetLength() != DigestSize || !m_hash.Digest(output) || output.len != DigestSize) {
      NVX_LOGSTREAM_ERROR(kXXHashTag, "Failed to digest hash " << Crt::ErrorDebugString(Crt::LastError()));
      return Crypto::HashResult(false);
    }
    return Crypto::HashResult(std::move(digest));
  }

  Crt::Checksum::XXHash m_hash;
};

// DigestSize has to match what create produces, since Digest rejects any other length. The seed is
// fixed at 0, so equal input gives equal checksums across objects.
template <std::size_t DigestSize>
std::shared_ptr<Crypto::Hash> MakeXXHash(Crt::Checksum::XXHash (*create)(uint64_t, Crt::Allocator*)) {
  return Nvx::MakeShared<CrtXXHashImpl<DigestSize>>("CrtXXHashImpl", create(0, Crt::ApiAllocator()));
}

}  // namespace

// Widths are in bytes: 8 for the two 64-bit variants, 16 for the 128-bit one.
XXHash64::XXHash64() : HashFacade(MakeXXHash<8>(&Crt::Checksum::XXHash::CreateXXHash64)) {}
XXHash3::XXHash3() : HashFacade(MakeXXHash<8>(&Crt::Checksum::XXHash::CreateXXHash3_64)) {}
XXHash128::XXHash128() : HashFacade(MakeXXHash<16>(&Crt::Checksum::XXHash::CreateXXHash3_128)) {}

}  // namespace Checksum

namespace Base64 {

Base64::Base64(const char*) {}

std::string Base64::Encode(const ByteBuffer& buffer) const {
  const Crt::String encoded =
      Crt::Base64Encode(Crt::ByteCursorFromArray(buffer.GetUnderlyingData(), buffer.GetLength()));
  // The runtime answers an encoding it had no memory for with empty text: a header or a body must
  // not carry that in place of its bytes.
  if (encoded.empty() && buffer.GetLength() > 0) throw std::bad_alloc();
  return std::string(encoded.data(), encoded.size());
}

ByteBuffer Base64::Decode(const std::string& str) const {
  const Crt::Vector<uint8_t> decoded =
      Crt::Base64Decode(Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(str.data()), str.size()));
  // An empty result from non-empty text throws only when the runtime reports lack of memory. For
  // any other cause the caller gets an empty buffer and must treat that as undecodable text.
  if (decoded.empty() && !str.empty() && Crt::LastError() == NVX_ERROR_OOM) throw std::bad_alloc();
  return ByteBuffer(decoded.data(), decoded.size());
}

std::size_t Base64::CalculateBase64DecodedLength(const std::string& b64input) {
  return Crt::Base64DecodedLength(
      Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(b64input.data()), b64input.size()));
}

std::size_t Base64::CalculateBase64EncodedLength(const ByteBuffer& buffer) {
  return Crt::Base64EncodedLength(Crt::ByteCursorFromArray(buffer.GetUnderlyingData(), buffer.GetLength()));
}

}  // namespace Base64

namespace Crypto {

// Decodes from the parameter rather than from m_hashString, so the result does not depend on the
// order in which the members are initialised.
PrecalculatedHash::PrecalculatedHash(const std::string& hash)
    : m_hashString(hash), m_decodedHashString(Base64::Base64().Decode(hash)) {}

HashResult PrecalculatedHash::Calculate(const std::string&) { return m_decodedHashString; }
HashResult PrecalculatedHash::Calculate(std::istream&) { return m_decodedHashString; }
// Dropping the bytes lets callers run the usual update and GetHash sequence and still receive the
// value given at construction.
void PrecalculatedHash::Update(unsigned char*, std::size_t) {}
HashResult PrecalculatedHash::GetHash() { return m_decodedHashString; }

}  // namespace Crypto
}  // namespace Utils
}  // namespace Nvx
