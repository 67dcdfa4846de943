#pragma once

#include <nvx/core/utils/Array.h>

#include <string>

namespace Nvx {
namespace Utils {

class HashingUtils {
 public:
  // Lower-case hexadecimal, two digits per byte.
  static std::string HexEncode(const ByteBuffer& message);
  // Empty for a text shorter than 2 or of odd length; a leading "0x" is skipped; digits are not validated.
  static ByteBuffer HexDecode(const std::string& str);
};

}  // namespace Utils
}  // namespace Nvx
