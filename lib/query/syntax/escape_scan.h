#pragma once
// Block classification for the escape processing's scan over plain SQL text.
// For each block of 64 bytes it gives one bit per byte (bit k for byte k) for
// the bytes the scan stops at (' " - / ? { } $), for the single quotes among
// them, and for the letter E of either case (which can make a quote open an
// escape string). A portable kernel always exists; a faster one is used where
// the processor has it.

#include <cstddef>
#include <cstdint>

namespace ombrel::query::syntax {

inline constexpr std::size_t kEscapeScanBlock = 64;

struct EscapeScanMasks {
  std::uint64_t stops = 0;
  std::uint64_t single_quotes = 0;
  std::uint64_t letter_e = 0;
};

// Reads `count` whole blocks of kEscapeScanBlock bytes at `blocks` and writes
// one EscapeScanMasks per block. Classifying many blocks in one call lets their
// loads overlap.
using EscapeScanClassifier = void (*)(const char* blocks, std::size_t count, EscapeScanMasks* masks) noexcept;

void ClassifyEscapeScanBlocksPortable(const char* blocks, std::size_t count, EscapeScanMasks* masks) noexcept;

// The AVX2 kernel, or null when the processor (or the build target) has no AVX2.
EscapeScanClassifier Avx2EscapeScanClassifier() noexcept;

// The fastest kernel this processor runs.
EscapeScanClassifier BestEscapeScanClassifier() noexcept;

// Whether the scan stops at the byte.
constexpr bool IsEscapeScanStop(unsigned char b) noexcept {
  return b == '\'' || b == '"' || b == '-' || b == '/' || b == '?' || b == '{' || b == '}' || b == '$';
}

}  // namespace ombrel::query::syntax
