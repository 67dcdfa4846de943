#include "client/engine_access.h"

#include <sql.h>

#include <mutex>
#include <utility>

#include "engine/driver_engine_access.h"
#include "sql_exception.h"

namespace ombrel::client {
namespace {

std::mutex& AccessMutex() {
  static std::mutex mutex;
  return mutex;
}

// The driver's own engine layer until another is installed.
std::shared_ptr<const EngineAccess>& Installed() {
  static std::shared_ptr<const EngineAccess> access = ombrel::engine::DriverEngineAccess();
  return access;
}

}  // namespace

std::shared_ptr<const EngineAccess> CurrentEngineAccess() {
  std::shared_ptr<const EngineAccess> access;
  {
    std::lock_guard<std::mutex> lock(AccessMutex());
    access = Installed();
  }
  if (!access) {
    OMBREL_THROW(
        "Engine profiles and engine routing are not available in this driver build; the connection cannot resolve its "
        "engine.",
        "HY000", SQL_ERROR);
  }
  return access;
}

std::shared_ptr<const EngineAccess> InstallEngineAccess(std::shared_ptr<const EngineAccess> access) {
  std::lock_guard<std::mutex> lock(AccessMutex());
  std::swap(Installed(), access);
  return access;
}

}  // namespace ombrel::client
