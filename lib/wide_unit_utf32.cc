#include "wide_unit.h"

namespace ombrel::wide {

std::size_t UnitSize() noexcept { return 4; }

}  // namespace ombrel::wide
