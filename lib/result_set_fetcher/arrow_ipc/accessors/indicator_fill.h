#pragma once
// The indicators of a run of fixed-width cells from the array's validity
// bitmap: the element size for a valid cell, SQL_NULL_DATA for a NULL. This is
// the bulk of a column-wise block fetch of numbers, so it has a kernel for
// processors with AVX2 beside the portable one; the choice is made once.

#include <sql.h>

#include <cstdint>

namespace ombrel::arrow_ipc::accessors {

using IndicatorFill = void (*)(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count, SQLLEN size,
                               SQLLEN* out);

void FillIndicatorsPortable(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count, SQLLEN size,
                            SQLLEN* out);
// Only on a processor with AVX2.
void FillIndicatorsAvx2(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count, SQLLEN size,
                        SQLLEN* out);
bool ProcessorHasAvx2();

// The kernel for this processor.
void FillIndicators(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count, SQLLEN size, SQLLEN* out);

// Forces a kernel (null: the processor's choice again); for tests and benchmarks.
void ForceIndicatorFillForTesting(IndicatorFill fill);

}  // namespace ombrel::arrow_ipc::accessors
