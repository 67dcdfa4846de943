#include "result_set_fetcher/arrow_ipc/accessors/indicator_fill.h"

#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ombrel::arrow_ipc::accessors {

namespace {

// Compiled once per kernel: the caller's target decides the instructions.
// NULLs are rare, so every indicator is first written as valid (a plain fill)
// and the NULLs are then found a bitmap word at a time and marked.
[[gnu::always_inline]] inline void FillBody(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count,
                                            SQLLEN size, SQLLEN* out) {
  std::fill_n(out, count, size);
  const auto valid = [&](std::int64_t i) { return (bits[(bit_offset + i) >> 3] >> ((bit_offset + i) & 7)) & 1U; };
  std::int64_t i = 0;
  for (; i < count && ((bit_offset + i) & 7) != 0; ++i) {
    if (!valid(i)) out[i] = SQL_NULL_DATA;
  }
  for (; i + 64 <= count; i += 64) {
    std::uint64_t word;
    std::memcpy(&word, bits + ((bit_offset + i) >> 3), sizeof(word));
    for (std::uint64_t nulls = ~word; nulls != 0; nulls &= nulls - 1) {
      out[i + __builtin_ctzll(nulls)] = SQL_NULL_DATA;
    }
  }
  for (; i < count; ++i) {
    if (!valid(i)) out[i] = SQL_NULL_DATA;
  }
}

std::atomic<IndicatorFill> forced{nullptr};

IndicatorFill Chosen() {
  static const IndicatorFill chosen = ProcessorHasAvx2() ? FillIndicatorsAvx2 : FillIndicatorsPortable;
  return chosen;
}

}  // namespace

void FillIndicatorsPortable(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count, SQLLEN size,
                            SQLLEN* out) {
  FillBody(bits, bit_offset, count, size, out);
}

[[gnu::target("avx2")]] void FillIndicatorsAvx2(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count,
                                                SQLLEN size, SQLLEN* out) {
  FillBody(bits, bit_offset, count, size, out);
}

bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void FillIndicators(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count, SQLLEN size, SQLLEN* out) {
  const IndicatorFill fill = forced.load(std::memory_order_relaxed);
  (fill != nullptr ? fill : Chosen())(bits, bit_offset, count, size, out);
}

void ForceIndicatorFillForTesting(IndicatorFill fill) { forced.store(fill, std::memory_order_relaxed); }

}  // namespace ombrel::arrow_ipc::accessors
