/*
 * Forwards the C runtime's log calls to the SDK's CRT log system through a table of four
 * callbacks. A callback fetches the current log system on every call, so the system can be
 * replaced while the one static logger stays installed. Start-up installs the logger and then the
 * system; shutdown takes the logger out before it clears the system.
 */
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#include <nvx/common/logging.h>

#include <cstdarg>
#include <mutex>

namespace Nvx {
namespace Utils {
namespace Logging {

namespace {

// The runtime asks for the level first and formats only what the SDK's level admits.
int s_nvx_logger_redirect_log(nvx_logger* /*logger*/, nvx_log_level logLevel, nvx_log_subject_t subject,
                              const char* format, ...) {
  // Declared before the raw pointer is fetched, so that the hold spans every use of the pointer.
  LogSystemHold hold;
  CRTLogSystemInterface* crtLogSystem = GetCRTLogSystem();
  if (crtLogSystem == nullptr) {
    return -1;
  }
  va_list args;
  va_start(args, format);
  // Nothing thrown may cross the runtime's C frames: a record that cannot be written is dropped.
  int result = 0;
  try {
    crtLogSystem->Log(static_cast<LogLevel>(logLevel), nvx_log_subject_name(subject), format, args);
  } catch (...) {
    result = -1;
  }
  // Reached after a throw as well, because the catch above swallows it; va_start must be paired
  // within this function.
  va_end(args);
  return result;
}

nvx_log_level s_nvx_logger_redirect_get_log_level(nvx_logger* /*logger*/, nvx_log_subject_t /*subject*/) {
  LogSystemHold hold;
  CRTLogSystemInterface* crtLogSystem = GetCRTLogSystem();
  if (crtLogSystem == nullptr) return NVX_LL_NONE;
  try {
    return static_cast<nvx_log_level>(crtLogSystem->GetLogLevel());
  } catch (...) {
    return NVX_LL_NONE;
  }
}

void s_nvx_logger_redirect_clean_up(nvx_logger* /*logger*/) {
  LogSystemHold hold;
  CRTLogSystemInterface* crtLogSystem = GetCRTLogSystem();
  if (crtLogSystem != nullptr) {
    try {
      crtLogSystem->CleanUp();
    } catch (...) {
    }
  }
}

int s_nvx_logger_redirect_set_log_level(nvx_logger* /*logger*/, nvx_log_level logLevel) {
  LogSystemHold hold;
  CRTLogSystemInterface* crtLogSystem = GetCRTLogSystem();
  if (crtLogSystem == nullptr) {
    return -1;
  }
  try {
    crtLogSystem->SetLogLevel(static_cast<LogLevel>(logLevel));
  } catch (...) {
    return -1;
  }
  return 0;
}

// Initialised by position: the order has to match the fields of nvx_logger_vtable.
nvx_logger_vtable s_nvx_logger_redirect_vtable = {
    s_nvx_logger_redirect_log,
    s_nvx_logger_redirect_get_log_level,
    s_nvx_logger_redirect_clean_up,
    s_nvx_logger_redirect_set_log_level,
};

nvx_logger* SdkCrtLogger() {
  static nvx_logger s_sdkCrtLogger = [] {
    nvx_logger logger{};
    logger.vtable = &s_nvx_logger_redirect_vtable;
    logger.allocator = Nvx::get_nvx_allocator();
    return logger;
  }();
  // Set outside the lambda, which builds the logger by value: the self pointer must be the address
  // of the static object.
  s_sdkCrtLogger.p_impl = &s_sdkCrtLogger;
  return &s_sdkCrtLogger;
}

}  // namespace

void InitializeCRTLogging(const std::shared_ptr<CRTLogSystemInterface>& crtLogSystem) {
  nvx_logger_set(SdkCrtLogger());
  SetCRTLogSystem(crtLogSystem);
}

void SetUpCrtLogsRedirection() { nvx_logger_set(SdkCrtLogger()); }

void ShutdownCRTLogging() {
  // A logger that someone else has installed since is left in place.
  if (nvx_logger_get() == SdkCrtLogger()) {
    nvx_logger_set(nullptr);
  }
  SetCRTLogSystem(nullptr);
}

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx
