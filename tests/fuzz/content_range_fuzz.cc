// libFuzzer target: any header value given to the Content-Range parser ends in
// a range that holds together or in no range, never a crash or an overflow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "result_set_fetcher/arrow_ipc/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto range = ombrel::stream::ParseContentRange(text);
  if (!range) return 0;
  if (range->first < 0 || range->last < range->first) std::abort();
  if (range->total_known && range->last >= range->total) std::abort();
  if (!range->total_known && range->total != 0) std::abort();
  // What parsed prints back as the same range.
  const std::string again = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                            (range->total_known ? std::to_string(range->total) : std::string("*"));
  const auto reparsed = ombrel::stream::ParseContentRange(again);
  if (!reparsed || reparsed->first != range->first || reparsed->last != range->last ||
      reparsed->total != range->total || reparsed->total_known != range->total_known) {
    std::abort();
  }
  return 0;
}
