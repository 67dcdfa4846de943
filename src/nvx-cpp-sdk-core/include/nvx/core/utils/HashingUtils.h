#pragma once

#include <nvx/core/utils/Array.h>

#include <cstdint>
#include <istream>
#include <string>

namespace Nvx {
namespace Utils {

// One-call encodings and digests of whole texts, buffers and streams. Every function returns a new
// buffer; an empty buffer is the failure value of every decoding and digest.
class HashingUtils {
 public:
  static std::string Base64Encode(const ByteBuffer& message);
  // Standard, URL-safe and unpadded text alike; empty when invalid.
  static ByteBuffer Base64Decode(const std::string& message);

  // Lower-case hexadecimal, two digits per byte.
  static std::string HexEncode(const ByteBuffer& message);
  // Empty for a text shorter than 2 or of odd length; a leading "0x" is skipped; digits are not validated.
  static ByteBuffer HexDecode(const std::string& str);

  static ByteBuffer CalculateSHA256HMAC(const ByteBuffer& toSign, const ByteBuffer& secret);

  // The stream forms read the whole stream from its start.
  static ByteBuffer CalculateSHA1(const std::string& str);
  static ByteBuffer CalculateSHA1(std::istream& stream);
  static ByteBuffer CalculateSHA256(const std::string& str);
  static ByteBuffer CalculateSHA256(std::istream& stream);
  static ByteBuffer CalculateSHA512(const std::string& str);
  static ByteBuffer CalculateSHA512(std::istream& stream);
  static ByteBuffer CalculateMD5(const std::string& str);
  static ByteBuffer CalculateMD5(std::istream& stream);
  // Big-endian: 4, 4 and 8 bytes.
  static ByteBuffer CalculateCRC32(const std::string& str);
  static ByteBuffer CalculateCRC32(std::istream& stream);
  static ByteBuffer CalculateCRC32C(const std::string& str);
  static ByteBuffer CalculateCRC32C(std::istream& stream);
  static ByteBuffer CalculateCRC64(const std::string& str);
  static ByteBuffer CalculateCRC64(std::istream& stream);
  static ByteBuffer CalculateXXHash64(const std::string& str);
  static ByteBuffer CalculateXXHash64(std::istream& stream);
  static ByteBuffer CalculateXXHash3(const std::string& str);
  static ByteBuffer CalculateXXHash3(std::istream& stream);
  static ByteBuffer CalculateXXHash128(const std::string& str);
  static ByteBuffer CalculateXXHash128(std::istream& stream);

  // SHA-256 tree hash over 1 MiB leaves. The stream form puts the stream back at its position; a
  // stream that fails while being read gives an empty buffer.
  static ByteBuffer CalculateSHA256TreeHash(const std::string& str);
  static ByteBuffer CalculateSHA256TreeHash(std::istream& stream);

  // h = h * 31 + c over the text's signed bytes, modulo 2^32; 0 for null.
  static int HashString(const char* strToHash);
};

}  // namespace Utils
}  // namespace Nvx
