/*
 * Static helpers that turn a string, stream or buffer into a digest, a checksum or Base64 text.
 * The plain digests create a hash object, run it once over the input and copy out the bytes, with
 * an empty buffer standing for failure. The SHA-256 tree hash cuts its input into chunks, hashes
 * each one and combines the results pairwise up to a single root. Its string and stream forms must
 * cut at the same offsets to agree on the same data.
 */
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/base64/Base64.h>
#include <nvx/core/utils/checksum/XXHash.h>
#include <nvx/core/utils/crypto/Hashes.h>

#include <cstring>
#include <vector>

namespace Nvx {
namespace Utils {

namespace {

// Part of the result, not a tuning knob: another chunk size gives a different tree hash for any
// input longer than the smaller of the two sizes.
const std::size_t kTreeHashChunkSize = 1024 * 1024;

// Folds failure into an empty buffer, so callers recognise it by a length of zero.
ByteBuffer ResultBytes(const Crypto::HashResult& result) {
  if (!result.IsSuccess()) {
    return ByteBuffer();
  }
  const ByteBuffer& digest = result.GetResult();
  return ByteBuffer(digest.GetUnderlyingData(), digest.GetLength());
}

template <typename HashT, typename Input>
ByteBuffer Digest(Input& input) {
  // A new object per call keeps earlier input out of the result, which matters for hashes whose
  // Calculate adds to a running state.
  HashT hash;
  return ResultBytes(hash.Calculate(input));
}

ByteBuffer Sha256Of(const unsigned char* bytes, std::size_t length) {
  Crypto::Sha256 hash;
  // Update takes a non-const pointer, hence the cast.
  hash.Update(const_cast<unsigned char*>(bytes), length);
  return ResultBytes(hash.GetHash());
}

// Pairs adjacent nodes level by level; an odd node moves up unchanged.
ByteBuffer CombineLeaves(std::vector<ByteBuffer> nodes) {
  // No leaves means empty input, whose tree hash is the plain SHA-256 of zero bytes.
  if (nodes.empty()) {
    return Sha256Of(nullptr, 0);
  }
  while (nodes.size() > 1) {
    std::vector<ByteBuffer> next;
    next.reserve((nodes.size() + 1) / 2);
    // The bound stops before an unpaired last node. Five nodes give pairs 0-1 and 2-3 while node 4
    // moves up, so the levels shrink from 5 to 3 to 2 to 1.
    for (std::size_t i = 0; i + 1 < nodes.size(); i += 2) {
      const ByteBuffer& a = nodes[i];
      const ByteBuffer& b = nodes[i + 1];
      // An empty node is a digest that failed. Hashing it with its neighbour would give a
      // normal-looking root, so the whole result becomes empty instead. A failed odd node is
      // caught on the next level.
      if (a.GetLength() == 0 || b.GetLength() == 0) {
        return ByteBuffer();
      }
      // The parent is the hash of both digests joined left then right, 64 bytes for two SHA-256
      // values; swapping them changes the root.
      std::vector<unsigned char> pair(a.GetUnderlyingData(), a.GetUnderlyingData() + a.GetLength());
      pair.insert(pair.end(), b.GetUnderlyingData(), b.GetUnderlyingData() + b.GetLength());
      next.push_back(Sha256Of(pair.data(), pair.size()));
    }
    if (nodes.size() % 2 == 1) {
      next.push_back(std::move(nodes.back()));
    }
    nodes = std::move(next);
  }
  // The explicit move avoids a copy, since a vector element is not moved implicitly on return.
  return std::move(nodes.front());
}

}  // namespace

std::string HashingUtils::Base64Encode(const ByteBuffer& message) { return Base64::Base64().Encode(message); }

ByteBuffer HashingUtils::Base64Decode(const std::string& message) { return Base64::Base64().Decode(message); }

ByteBuffer HashingUtils::CalculateSHA256HMAC(const ByteBuffer& toSign, const ByteBuffer& secret) {
  Crypto::Sha256HMAC hmac;
  return ResultBytes(hmac.Calculate(toSign, secret));
}

// The digest helpers from here to CalculateXXHash128 differ only in the hash type and the kind of
// input; the template deduces the latter.
ByteBuffer HashingUtils::CalculateSHA1(const std::string& str) { return Digest<Crypto::Sha1>(str); }
ByteBuffer HashingUtils::CalculateSHA1(std::istream& stream) { return Digest<Crypto::Sha1>(stream); }
ByteBuffer HashingUtils::CalculateSHA256(const std::string& str) { return Digest<Crypto::Sha256>(str); }
ByteBuffer HashingUtils::CalculateSHA256(std::istream& stream) { return Digest<Crypto::Sha256>(stream); }
ByteBuffer HashingUtils::CalculateSHA512(const std::string& str) { return Digest<Crypto::Sha512>(str); }
ByteBuffer HashingUtils::CalculateSHA512(std::istream& stream) { return Digest<Crypto::Sha512>(stream); }
ByteBuffer HashingUtils::CalculateMD5(const std::string& str) { return Digest<Crypto::MD5>(str); }
ByteBuffer HashingUtils::CalculateMD5(std::istream& stream) { return Digest<Crypto::MD5>(stream); }
ByteBuffer HashingUtils::CalculateCRC32(const std::string& str) { return Digest<Crypto::CRC32>(str); }
ByteBuffer HashingUtils::CalculateCRC32(std::istream& stream) { return Digest<Crypto::CRC32>(stream); }
ByteBuffer HashingUtils::CalculateCRC32C(const std::string& str) { return Digest<Crypto::CRC32C>(str); }
ByteBuffer HashingUtils::CalculateCRC32C(std::istream& stream) { return Digest<Crypto::CRC32C>(stream); }
ByteBuffer HashingUtils::CalculateCRC64(const std::string& str) { return Digest<Crypto::CRC64>(str); }
ByteBuffer HashingUtils::CalculateCRC64(std::istream& stream) { return Digest<Crypto::CRC64>(stream); }
ByteBuffer HashingUtils::CalculateXXHash64(const std::string& str) { return Digest<Checksum::XXHash64>(str); }
ByteBuffer HashingUtils::CalculateXXHash64(std::istream& stream) { return Digest<Checksum::XXHash64>(stream); }
ByteBuffer HashingUtils::CalculateXXHash3(const std::string& str) { return Digest<Checksum::XXHash3>(str); }
ByteBuffer HashingUtils::CalculateXXHash3(std::istream& stream) { return Digest<Checksum::XXHash3>(stream); }
ByteBuffer HashingUtils::CalculateXXHash128(const std::string& str) { return Digest<Checksum::XXHash128>(str); }
ByteBuffer HashingUtils::CalculateXXHash128(std::istream& stream) { return Digest<Checksum::XXHash128>(stream); }

ByteBuffer HashingUtils::CalculateSHA256TreeHash(const std::string& str) {
  if (str.empty()) {
    return Sha256Of(nullptr, 0);
  }
  std::vector<ByteBuffer> leaves;
  const auto* bytes = reinterpret_cast<const unsigned char*>(str.data());
  // Only the last chunk may be shorter: 2.5 MiB gives leaves of 1, 1 and 0.5 MiB, and the root
  // hashes the parent of the first two together with the third.
  for (std::size_t offset = 0; offset < str.size(); offset += kTreeHashChunkSize) {
    const std::size_t length = std::min(kTreeHashChunkSize, str.size() - offset);
    leaves.push_back(Sha256Of(bytes + offset, length));
  }
  return CombineLeaves(std::move(leaves));
}

ByteBuffer HashingUtils::CalculateSHA256TreeHash(std::istream& stream) {
  std::streampos notedPosition = stream.tellg();
  // With no position to report, the stream is put back to its start afterwards, and its flags are
  // cleared so the rewind can take effect.
  if (notedPosition == std::streampos(-1)) {
    notedPosition = 0;
    stream.clear();
  }
  stream.seekg(0, std::ios_base::beg);
  // At 1 MiB the block belongs on the heap rather than the stack.
  std::vector<char> block(kTreeHashChunkSize);
  std::vector<ByteBuffer> leaves;
  while (stream.good()) {
    stream.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = stream.gcount();
    // read fills the block unless the stream ends, so leaves line up with those of the string
    // form. A stream of exactly 2 MiB needs a third read that returns nothing, and no leaf is
    // added for it.
    if (got > 0) {
      leaves.push_back(Sha256Of(reinterpret_cast<const unsigned char*>(block.data()), static_cast<std::size_t>(got)));
    }
  }
  // Leaves of a stream that broke off would describe only part of it.
  const bool complete = stream.eof() && !stream.bad();
  // The position is restored before completeness is judged, so the caller gets the stream back in
  // place on failure too.
  stream.clear();
  stream.seekg(notedPosition);
  if (!complete) {
    return ByteBuffer();
  }
  return CombineLeaves(std::move(leaves));
}

}  // namespace Utils
}  // namespace Nvx
