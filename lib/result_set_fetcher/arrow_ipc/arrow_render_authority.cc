#include "result_set_fetcher/arrow_ipc/arrow_render_authority.h"

namespace ombrel::arrow_ipc {

namespace {

constexpr CellRenderAuthority T = CellRenderAuthority::TypedPayload;
constexpr CellRenderAuthority R = CellRenderAuthority::RenderedText;
constexpr CellRenderAuthority U = CellRenderAuthority::Unsupported;

// Indexed by type id - 1 for the ids 1 to 37.
constexpr CellRenderAuthority kAuthorities[37] = {
    T,  // BOOL
    T,  // UINT8
    T,  // INT8
    T,  // UINT16
    T,  // INT16
    T,  // UINT32
    T,  // INT32
    T,  // UINT64
    T,  // INT64
    U,  // HALF_FLOAT
    T,  // FLOAT
    T,  // DOUBLE
    T,  // STRING
    T,  // BINARY
    U,  // FIXED_SIZE_BINARY: only as a lossless extension's storage
    T,  // DATE32
    U,  // DATE64
    T,  // TIMESTAMP
    T,  // TIME32
    T,  // TIME64
    R,  // INTERVAL_MONTHS
    R,  // INTERVAL_DAY_TIME
    T,  // DECIMAL128
    U,  // DECIMAL256
    R,  // LIST
    R,  // STRUCT
    U,  // SPARSE_UNION: resolved to its member first
    U,  // DENSE_UNION
    U,  // DICTIONARY: resolved to its value first
    R,  // MAP
    U,  // EXTENSION
    R,  // FIXED_SIZE_LIST
    R,  // DURATION
    T,  // LARGE_STRING
    T,  // LARGE_BINARY
    R,  // LARGE_LIST
    R,  // INTERVAL_MONTH_DAY_NANO
};

}  // namespace

CellRenderAuthority CellRenderAuthorityFor(arrow::Type::type id) noexcept {
  const int index = static_cast<int>(id) - 1;
  if (index < 0 || index >= 37) {
    return CellRenderAuthority::Unsupported;
  }
  return kAuthorities[index];
}

}  // namespace ombrel::arrow_ipc
