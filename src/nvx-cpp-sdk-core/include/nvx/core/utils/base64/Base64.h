#pragma once

#include <nvx/core/utils/Array.h>

#include <cstddef>
#include <string>

namespace Nvx {
namespace Utils {
namespace Base64 {

// Standard Base64 (RFC 4648, "=" padded). The decoder also takes the URL-safe alphabet and unpadded
// text; invalid text decodes to an empty buffer. Stateless: the table argument is ignored.
class Base64 {
 public:
  explicit Base64(const char* encodingTable = nullptr);

  std::string Encode(const ByteBuffer& buffer) const;
  ByteBuffer Decode(const std::string& str) const;

  static std::size_t CalculateBase64DecodedLength(const std::string& b64input);
  static std::size_t CalculateBase64EncodedLength(const ByteBuffer& buffer);
};

}  // namespace Base64
}  // namespace Utils
}  // namespace Nvx
