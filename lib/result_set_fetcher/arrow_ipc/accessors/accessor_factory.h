#pragma once
// Chooses the accessor that copies one Arrow array's cells into buffers of one
// C type, or none: the result set then serves the column through conversion
// cells instead.

#include <cstdint>
#include <memory>

#include <arrow/array.h>

#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/lossless_extensions.h"

namespace ombrel::arrow_ipc::accessors {

// The accessor keeps a reference to `array`, which must outlive it. Dictionary
// columns are expanded by the caller first.
std::unique_ptr<Accessor> CreateAccessor(const arrow::Array& array, std::int16_t c_type,
                                         const CellRenderOptions& options, const arrow::Field* field);

}  // namespace ombrel::arrow_ipc::accessors
