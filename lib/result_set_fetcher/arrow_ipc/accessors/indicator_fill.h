#pragma once
// The indicators of a run of fixed-width cells from the array's validity
// bitmap: the element size for a valid cell, SQL_NULL_DATA for a NULL. This is
// the bulk of a column-wise block fetch of numbers.

#include <sql.h>

#include <cstdint>

namespace ombrel::arrow_ipc::accessors {

void FillIndicators(const std::uint8_t* bits, std::int64_t bit_offset, std::int64_t count, SQLLEN size, SQLLEN* out);

}  // namespace ombrel::arrow_ipc::accessors
