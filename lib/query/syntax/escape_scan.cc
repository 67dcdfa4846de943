/*
 * Turns SQL text into bit masks, one set for each 64-byte block, through either of two kernels
 * that set the same bits. The portable kernel uses SSE2 compares where the build has them and byte
 * tests elsewhere; the AVX2 kernel finds stops by table lookup. The AVX2 code carries its own
 * target attribute, so the rest of the build need not assume AVX2, and callers reach it only
 * through a function pointer handed out after a run-time processor check.
 */
#include "query/syntax/escape_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The AVX2 kernel relies on the target attribute and __builtin_cpu_supports of GCC and Clang, so
// other compilers get the portable kernel alone.
#define OMBREL_ESCAPE_SCAN_AVX2 1
#include <immintrin.h>
#endif

namespace ombrel::query::syntax {
namespace {

EscapeScanMasks ClassifyPortable(const char* block) noexcept {
  EscapeScanMasks m;
#if defined(__SSE2__)
  for (std::size_t k = 0; k < kEscapeScanBlock; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('\''));
    // "-" and "/" differ in one bit only, as do "E" and "e": one compare each
    // with that bit set.
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(quote, _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                     _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('/')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('?')))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')), _mm_cmpeq_epi8(v, _mm_set1_epi8('}'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('$'))));
    const __m128i e = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'));
    // Each compare yields 16 bits, which must be widened to 64 before the shift: the last step, at
    // k = 48, fills bits 48 to 63, beyond a 32-bit value.
    m.stops |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << k;
    m.single_quotes |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(quote))) << k;
    m.letter_e |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(e))) << k;
  }
#else
  for (std::size_t k = 0; k < kEscapeScanBlock; ++k) {
    const auto b = static_cast<unsigned char>(block[k]);
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (IsEscapeScanStop(b)) m.stops |= bit;
    if (b == '\'') m.single_quotes |= bit;
    if (b == 'E' || b == 'e') m.letter_e |= bit;
  }
#endif
  return m;
}

}  // namespace

void ClassifyEscapeScanBlocksPortable(const char* blocks, std::size_t count, EscapeScanMasks* masks) noexcept {
  for (std::size_t b = 0; b < count; ++b) masks[b] = ClassifyPortable(blocks + b * kEscapeScanBlock);
}

#if defined(OMBREL_ESCAPE_SCAN_AVX2)
namespace {

// Stops are found by the two halves of each byte: the low half picks the
// groups of high halves it belongs with (bit 0: high half 2, the bytes
// " $ ' - /; bit 1: high half 3, the byte ?; bit 2: high half 7, the bytes
// { }), the high half picks its group, and a byte is a stop when the two share
// a bit.
__attribute__((target("avx2"), always_inline)) inline void Avx2Classify32(const char* at, std::uint64_t& stops,
                                                                         std::uint64_t& quotes, std::uint64_t& e,
                                                                         unsigned shift) noexcept {
  // The byte shuffle looks up within each 128-bit half, so the 16 entries are given twice. For "-"
  // (0x2D) entry 13 gives 5 and high half 2 gives 1, which share bit 0; for "=" (0x3D) the same 5
  // meets 2 and shares nothing.
  const __m256i low_groups = _mm256_setr_epi8(0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 4, 0, 5, 0, 3,  //
                                              0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 4, 0, 5, 0, 3);
  const __m256i high_groups = _mm256_setr_epi8(0, 0, 1, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                               0, 0, 1, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i low = _mm256_and_si256(v, nibble);
  // The 16-bit shift drags in bits of the neighbouring byte, which the mask clears.
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  const __m256i shared = _mm256_and_si256(_mm256_shuffle_epi8(low_groups, low), _mm256_shuffle_epi8(high_groups, high));
  const auto misses = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(shared, _mm256_setzero_si256())));
  const auto quote = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''))));
  const auto letter = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e'))));
  // Misses mark the bytes that are not stops. Inverting while the value is still 32 bits wide
  // keeps the upper half zero; widened first, the call for the low half would set all of bits 32
  // to 63.
  stops |= static_cast<std::uint64_t>(~misses) << shift;
  quotes |= static_cast<std::uint64_t>(quote) << shift;
  e |= static_cast<std::uint64_t>(letter) << shift;
}

__attribute__((target("avx2"))) void ClassifyAvx2(const char* blocks, std::size_t count,
                                                  EscapeScanMasks* masks) noexcept {
  for (std::size_t b = 0; b < count; ++b) {
    const char* block = blocks + b * kEscapeScanBlock;
    std::uint64_t stops = 0;
    std::uint64_t quotes = 0;
    std::uint64_t e = 0;
    Avx2Classify32(block, stops, quotes, e, 0);
    Avx2Classify32(block + 32, stops, quotes, e, 32);
    masks[b] = EscapeScanMasks{stops, quotes, e};
  }
}

}  // namespace
#endif

EscapeScanClassifier Avx2EscapeScanClassifier() noexcept {
#if defined(OMBREL_ESCAPE_SCAN_AVX2)
  // The processor is asked once; later calls reuse the answer.
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2) return &ClassifyAvx2;
#endif
  return nullptr;
}

// Never returns null, since the portable kernel stands in when there is no AVX2 one.
EscapeScanClassifier BestEscapeScanClassifier() noexcept {
  static const EscapeScanClassifier best = [] {
    const EscapeScanClassifier avx2 = Avx2EscapeScanClassifier();
    return avx2 != nullptr ? avx2 : &ClassifyEscapeScanBlocksPortable;
  }();
  return best;
}

}  // namespace ombrel::query::syntax
