#include "wide_unit.h"

namespace ombrel::wide {

std::size_t UnitSize() noexcept { return 2; }

}  // namespace ombrel::wide
