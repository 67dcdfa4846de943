#pragma once
// The engine layer as the connection and its settings reach it: profiles,
// route tables and the engine router behind the EngineAccess seam. Installed
// as the driver's own until something else is installed.

#include <memory>

#include "client/engine_access.h"

namespace ombrel::engine {

std::shared_ptr<const ombrel::client::EngineAccess> DriverEngineAccess();

}  // namespace ombrel::engine
