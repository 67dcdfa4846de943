/*
 * Checks the portable and the AVX2 block classifier of the escape scan against a slow byte-by-byte
 * model. ExpectKernelExact builds one long run of blocks, passes it to the classifier in a single
 * call at several start offsets, and compares the three masks of each block with what Reference
 * computes from the same bytes. The tests differ only in the kernel they pass in.
 */
#include "query/syntax/escape_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ombrel::query::syntax {
namespace {

// Bit k stands for byte k, so a quote at offset 3 sets 0x8 in single_quotes. The shift is defined
// only while kEscapeScanBlock is at most 64.
EscapeScanMasks Reference(const char* block) {
  EscapeScanMasks m;
  for (std::size_t k = 0; k < kEscapeScanBlock; ++k) {
    const auto b = static_cast<unsigned char>(block[k]);
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (IsEscapeScanStop(b)) m.stops |= bit;
    if (b == '\'') m.single_quotes |= bit;
    if (b == 'E' || b == 'e') m.letter_e |= bit;
  }
  return m;
}

// Every byte value at every position, then random blocks biased towards the
// bytes near the stops (their neighbours in the table differ by one bit).
void ExpectKernelExact(EscapeScanClassifier classify) {
  std::string blocks;
  for (int b = 0; b < 256; ++b) {
    for (std::size_t k = 0; k < kEscapeScanBlock; ++k) {
      std::string block(kEscapeScanBlock, 'a');
      block[k] = static_cast<char>(b);
      blocks += block;
    }
  }
  std::mt19937 random(64);
  static const char kNear[] =
      "\"#$%&'()*+,-./0123456789:;<=>?@EFGefg{|}~\x7f\xa2\xa7\xad\xaf\xbf\xfb\xfd\x00\x02\x07\x0d\x0f";
  // The explicit length keeps the zero byte inside kNear, where construction from a plain C string
  // would stop, and drops just the closing terminator.
  const std::string near(kNear, sizeof kNear - 1);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, near.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    for (std::size_t k = 0; k < kEscapeScanBlock; ++k) {
      blocks += round % 2 == 0 ? static_cast<char>(any(random)) : near[pick(random)];
    }
  }
  const std::size_t count = blocks.size() / kEscapeScanBlock;
  std::vector<EscapeScanMasks> masks(count);
  // Odd offsets too: the kernels must not need aligned input.
  for (const std::size_t shift : {0u, 1u, 7u}) {
    const std::string shifted = std::string(shift, 'x') + blocks;
    // Masks are indexed from 0 for every shift, because the first block begins after the padding.
    classify(shifted.data() + shift, count, masks.data());
    for (std::size_t b = 0; b < count; ++b) {
      const EscapeScanMasks want = Reference(blocks.data() + b * kEscapeScanBlock);
      ASSERT_EQ(masks[b].stops, want.stops) << "block " << b << " shift " << shift;
      ASSERT_EQ(masks[b].single_quotes, want.single_quotes) << "block " << b << " shift " << shift;
      ASSERT_EQ(masks[b].letter_e, want.letter_e) << "block " << b << " shift " << shift;
    }
  }
}

TEST(EscapeScan, PortableKernelMarksExactlyTheStopsQuotesAndLetters) {
  ExpectKernelExact(&ClassifyEscapeScanBlocksPortable);
}

TEST(EscapeScan, Avx2KernelMarksExactlyTheStopsQuotesAndLetters) {
  const EscapeScanClassifier avx2 = Avx2EscapeScanClassifier();
  // A null classifier must be caught here, since ExpectKernelExact calls its argument unchecked.
  if (avx2 == nullptr) GTEST_SKIP() << "this processor has no AVX2; the portable kernel is tested on its own";
  ExpectKernelExact(avx2);
}

}  // namespace
}  // namespace ombrel::query::syntax
