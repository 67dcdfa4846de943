#pragma once
// Standard Base64 (RFC 4648 section 4 alphabet, "=" padding) over byte strings.

#include <optional>
#include <string>
#include <string_view>

namespace ombrel::base64 {

std::string Encode(std::string_view bytes);
// No value when the text is not valid padded Base64.
std::optional<std::string> Decode(std::string_view text);

}  // namespace ombrel::base64
