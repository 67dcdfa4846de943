#include "driver.h"

#include <nvx/core/ApiCalls.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <system_error>

#include "client/transport_failure.h"
#include "odbc_handles/environment_handle.h"

namespace {

// Set once the exit steps have run: they run once.
std::atomic<bool> g_exit_steps_run{false};

// A thread the process could not start (std::thread and std::async throw this when the system has no
// room for its stack or no thread left): the call ran out of memory, not into a general error.
bool IsThreadStartFailure(const std::exception& e) {
  const auto* failure = dynamic_cast<const std::system_error*>(&e);
  return failure != nullptr && (failure->code() == std::errc::resource_unavailable_try_again ||
                                failure->code() == std::errc::not_enough_memory);
}

}  // namespace

// Asked by the driver library at its load (static_lifetime.c): there no static
// object of the driver or its SDK is destroyed, so the SDK stays running through
// the process's exit, for the host's own clean-up and for calls still running on
// other threads, and the process's end reclaims it.
extern "C" void ombrel_keep_sdk_through_exit(void) noexcept { Nvx::SetStopAtProcessExit(false); }

Driver::Driver() : logger(ombrel::logging::DriverLogger()), token_cache(std::make_shared<MemoryTokenCache>()) {}

Driver& Driver::instance() {
  // Held by a pointer that is never deleted: the object, and with it every
  // environment still allocated, stays reachable (and valid) to the end.
  static Driver* const driver = [] {
    auto* built = new Driver();
    std::atexit(&Driver::RunExitSteps);
    return built;
  }();
  return *driver;
}

Driver* Driver::TryInstance() noexcept {
  try {
    return &instance();
  } catch (...) {
    return nullptr;
  }
}

void Driver::RunExitSteps() noexcept {
  if (g_exit_steps_run.exchange(true, std::memory_order_acq_rel)) return;
  // Nothing is refused or freed: a call still running on another thread, or
  // one made after this (a library finalised after the driver), finds the
  // registry, its handles and the SDK in place and is served as before; it
  // only logs nothing, as the log is closed here.
  Driver& driver = instance();
  OMBREL_LOG_TRACE();
  std::uint64_t left = 0;
  try {
    std::lock_guard<std::mutex> lock(driver.environments_mutex);
    left = driver.environments.size();
  } catch (...) {
    // Exit goes on whatever happens here.
  }
  // The environments, and all they own, are left to the operating system: no
  // handle destructor and no service shut-down runs at exit.
  OMBREL_LOG_DEBUG("Driver destructor completed, environment handles left to the OS:", left);
  ombrel::logging::CloseDriverLogger();
}

Environment* Driver::allocateEnvironment() {
  OMBREL_LOG_TRACE();
  auto environment = std::make_unique<Environment>(*this);
  Environment* raw = environment.get();
  void* handle = raw->GetHandle();
  OMBREL_LOG_DEBUG("Environment handle obtained:", handle);
  {
    std::lock_guard<std::mutex> lock(environments_mutex);
    environments.emplace(handle, std::move(environment));
  }
  OMBREL_LOG_DEBUG("Environment allocation completed, returning handle:", handle);
  return raw;
}

void Driver::deallocateEnvironment(void* handle) {
  OMBREL_LOG_TRACE();
  {
    std::lock_guard<std::mutex> lock(environments_mutex);
    auto it = environments.find(handle);
    if (it != environments.end()) environments.erase(it);
  }
  OMBREL_LOG_DEBUG("Environment deallocation completed for handle:", handle);
}

void Driver::RegisterEntry(void* handle, const RegistryEntry& entry) { registry.Insert(handle, entry); }

void Driver::UnregisterEntry(void* handle) noexcept { registry.Erase(handle); }

std::optional<Driver::RegistryEntry> Driver::Lookup(void* handle) { return registry.Find(handle); }

std::shared_ptr<HandleCalls> Driver::CallsOf(void* handle) {
  std::optional<RegistryEntry> entry = Lookup(handle);
  return entry ? entry->calls : nullptr;
}

bool Driver::IsRegistered(void* handle, SQLSMALLINT kind) {
  std::optional<RegistryEntry> entry = Lookup(handle);
  return entry.has_value() && entry->index == kind - 1;
}

SQLRETURN Driver::OnSqlException(DiagnosticManager& diagnostics, bool post_diag, const SqlException& e) noexcept {
  const SQLRETURN rc = e.GetReturnCode();
  try {
    if (static_cast<std::uint16_t>(rc) <= 1) {
      OMBREL_LOG_WARN(std::string("Exception: ") + e.what());
    } else {
      OMBREL_LOG_ERROR(std::string("Exception: ") + e.what());
    }
    if (post_diag) {
      diagnostics.InsertDiagnosticRecord(e.GetSqlState(), e.what(), e.GetNativeError());
      diagnostics.SetReturnCode(rc);
    }
  } catch (...) {
    // Out of memory while recording: the code still reaches the application,
    // with the record that needs no memory.
    if (post_diag) {
      if (rc == SQL_ERROR) diagnostics.InsertMemoryError();
      diagnostics.SetReturnCode(rc);
    }
  }
  return rc;
}

SQLRETURN Driver::OnStdException(DiagnosticManager& diagnostics, bool post_diag, const std::exception& e) noexcept {
  try {
    // Memory (or a thread) that ran out anywhere under the call is HY001, never
    // a general error; its record is made before the log line, which needs
    // memory too.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr || IsThreadStartFailure(e)) {
      // The record kept ready: filing it takes no memory.
      if (post_diag) diagnostics.InsertMemoryError();
      OMBREL_LOG_ERROR(ombrel::client::kMemoryAllocationMessage);
    } else {
      OMBREL_LOG_ERROR(std::string("Exception: ") + e.what());
      if (post_diag) diagnostics.InsertDiagnosticRecord("HY000", e.what(), 0);
    }
  } catch (...) {
    // What failed here was memory: an SQL_ERROR never goes out without a record.
    if (post_diag && diagnostics.GetRecordCount() == 0) diagnostics.InsertMemoryError();
  }
  if (post_diag) diagnostics.SetReturnCode(SQL_ERROR);
  return SQL_ERROR;
}

SQLRETURN Driver::OnUnknownException(DiagnosticManager& diagnostics, bool post_diag) noexcept {
  try {
    OMBREL_LOG_ERROR("Unknown exception.");
    if (post_diag) diagnostics.InsertDiagnosticRecord("HY000", "Unknown exception is thrown.", 0);
  } catch (...) {
    if (post_diag && diagnostics.GetRecordCount() == 0) diagnostics.InsertMemoryError();
  }
  if (post_diag) diagnostics.SetReturnCode(SQL_ERROR);
  return SQL_ERROR;
}
