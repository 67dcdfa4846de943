#include "result_set_fetcher/arrow_ipc/accessors/indicator_fill.h"

#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "unaligned.h"

namespace ombrel::arrow_ipc::accessors {

namespace {

// The valid indicators of the element sizes a column holds, copied by the C
// library's memcpy (which uses the widest stores the processor has).
constexpr std::int64_t kPatternLength = 1024;

template <SQLLEN Size>
const SQLLEN* ValidPattern() {
  static const auto pattern = [] {
    std::array<SQLLEN, kPatternLength> values;
    values.fill(Size);
    return values;
  }();
  return pattern.data();
}

void FillValid(SQLLEN* out, std::int64_t count, SQLLEN size) {
  const SQLLEN* pattern = size == 1 ? ValidPattern<1>() : size == 2 ? ValidPattern<2>()
                          : size == 4 ? ValidPattern<4>() : size == 8 ? ValidPattern<8>() : nullptr;
  if (pattern == nullptr) {
    for (std::int64_t i = 0; i < count; ++i) StoreUnaligned<SQLLEN>(out + i, size);
    return;
  }
  for (std::int64_t done = 0; done < count; done += kPatternLength) {
    const std::int64_t n = std::min(kPatternLength, count - done);
    std::memcpy(out + done, pattern, static_cast<std::size_t>(n) * sizeof(SQLLEN));
  }
}

}  // namespace

// NULLs are rare: every indicator is first written as valid, then the NULLs
// are found a bitmap word at a time and marked.
void FillIndicators(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count, SQLLEN size, SQLLEN* out) {
  FillValid(out, count, size);
  const auto valid = [&](std::int64_t i) { return (bits[(bit_offset + i) >> 3] >> ((bit_offset + i) & 7)) & 1U; };
  std::int64_t i = 0;
  for (; i < count && ((bit_offset + i) & 7) != 0; ++i) {
    if (!valid(i)) StoreUnaligned<SQLLEN>(out + i, SQL_NULL_DATA);
  }
  for (; i + 64 <= count; i += 64) {
    std::uint64_t word;
    std::memcpy(&word, bits + ((bit_offset + i) >> 3), sizeof(word));
    for (std::uint64_t nulls = ~word; nulls != 0; nulls &= nulls - 1) {
      StoreUnaligned<SQLLEN>(out + i + __builtin_ctzll(nulls), SQL_NULL_DATA);
    }
  }
  for (; i < count; ++i) {
    if (!valid(i)) StoreUnaligned<SQLLEN>(out + i, SQL_NULL_DATA);
  }
}

}  // namespace ombrel::arrow_ipc::accessors
