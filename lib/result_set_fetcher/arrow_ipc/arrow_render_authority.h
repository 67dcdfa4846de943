#pragma once
// Who produces the cell of each Arrow type: a typed decoder, the text renderer,
// or nobody. The cell mapping and the accessor factory consult the same table,
// so the accessor path and the cell path agree.

#include <cstdint>

#include <arrow/type_fwd.h>

namespace ombrel::arrow_ipc {

enum class CellRenderAuthority : std::int32_t { TypedPayload = 0, RenderedText = 1, Unsupported = 2 };

CellRenderAuthority CellRenderAuthorityFor(arrow::Type::type id) noexcept;

}  // namespace ombrel::arrow_ipc
