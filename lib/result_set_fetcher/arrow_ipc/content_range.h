#pragma once
// The Content-Range header of a byte-range answer. Kept free of the driver's
// other code so that it can be fuzzed on its own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrel::stream {

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;  // 0 when unknown
  bool total_known = false;
};

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"), unit in any case, blanks allowed
// around every part; empty when the text is not such a range.
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace ombrel::stream
