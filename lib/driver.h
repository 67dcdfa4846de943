#pragma once
// The process-wide driver object: the logger, the handle registry that turns an
// application's handle value into the object behind it, the environments the
// driver owns, and the dispatch frame through which every ODBC call on a handle
// runs. The frame is the one place where exceptions become return codes and
// diagnostic records.
//
// The driver is built on the first call and never destroyed. When the process
// ends its exit steps run instead, after the host's own exit handlers and
// static destructors (see static_lifetime.c): they log how many environments
// are left and close the log, and free nothing. A call made during the exit
// (a host's global object that runs a last query, disconnects and frees its
// handles) or still running on another thread finds the registry and every
// handle in place and gets what it would get before the exit. Freeing them
// while library or application threads may still be inside a call is what
// made process exit crash.

#include <sql.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "handle_registry.h"
#include "logger.h"
#include "memory_token_cache.h"
#include "odbc_handle.h"
#include "sql_exception.h"

class Environment;
class Connection;
class Statement;
class Descriptor;

class Driver {
 public:
  // The driver, built on first use; throws when it cannot be built.
  static Driver& instance();
  // The driver, or null when it cannot be built (no memory).
  static Driver* TryInstance() noexcept;

  // Never destroyed: see the top of this file.
  ~Driver() = delete;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  Logger& GetLogger() noexcept { return logger; }

  Environment* allocateEnvironment();
  void deallocateEnvironment(void* handle);

  // Registry class index of each handle class (the ODBC handle type minus 1).
  template <typename T>
  static constexpr int HandleIndex() {
    if constexpr (std::is_same_v<T, Environment>) {
      return 0;
    } else if constexpr (std::is_same_v<T, Connection>) {
      return 1;
    } else if constexpr (std::is_same_v<T, Statement>) {
      return 2;
    } else {
      static_assert(std::is_same_v<T, Descriptor>, "not a handle class");
      return 3;
    }
  }

  template <typename T>
  void RegisterHandle(T& handle) {
    OdbcHandle& base = handle;
    RegisterEntry(base.GetHandle(), RegistryEntry{HandleIndex<T>(), &base, static_cast<void*>(&handle), nullptr});
  }

  template <typename T>
  void UnregisterHandle(T& handle) {
    const OdbcHandle& base = handle;
    UnregisterEntry(base.GetHandle());
  }

  // True when `handle` is registered with the class of the ODBC handle `kind`.
  bool IsRegistered(void* handle, SQLSMALLINT kind);
  // The descriptor registered under `handle`, or null (the second handle of SQLCopyDesc).
  Descriptor* FindDescriptor(void* handle);
  // The count of calls in progress on a registered handle, or null. A release
  // marks it and waits on it (see HandleCalls).
  std::shared_ptr<HandleCalls> CallsOf(void* handle);

  // Finds the handle of `kind` (1 environment .. 4 descriptor) and runs `op` on
  // it behind the error boundary. An operation takes a reference to its handle
  // class (Environment&, Connection&, Statement&, Descriptor&), or OdbcHandle&
  // to accept every class. Unknown, freed or mismatched handles give
  // SQL_INVALID_HANDLE without a record. The lookup takes only the calling
  // thread's registry shard, so calls on different threads do not contend; the
  // registry lock is released before `op` runs. From the lookup to its return
  // the call is counted on the handle: a release of the handle (another thread's
  // SQLFreeHandle) waits for it, and a handle whose release has begun is refused
  // like a freed one.
  template <typename Op>
  SQLRETURN call(Op&& op, SQLSMALLINT kind, void* handle, bool post_diag) {
    if (kind < SQL_HANDLE_ENV || kind > SQL_HANDLE_DESC) {
      OMBREL_LOG_ERROR("Unknown handle type.");
    } else if (std::optional<RegistryEntry> entry = Lookup(handle); entry && entry->index == kind - 1) {
      HandleCallScope pin(entry->calls.get());
      if (pin.entered()) {
        switch (entry->index) {
          case 0:
            return Dispatch<Environment>(op, *entry, post_diag);
          case 1:
            return Dispatch<Connection>(op, *entry, post_diag);
          case 2:
            return Dispatch<Statement>(op, *entry, post_diag);
          default:
            return Dispatch<Descriptor>(op, *entry, post_diag);
        }
      }
    }
    OMBREL_LOG_ERROR("Handle type does not match.");
    return SQL_INVALID_HANDLE;
  }

  // The error boundary: runs `invoke` and turns whatever it throws into a return
  // code, a log line and, when the call owns the handle's diagnostics, one
  // record.
  template <typename Op, typename T>
  SQLRETURN InvokeNoThrow(Op&& op, std::reference_wrapper<T> handle, bool post_diag) noexcept {
    if constexpr (!std::is_invocable_r_v<SQLRETURN, Op&, T&>) {
      return invoke(op, handle.get(), post_diag);
    } else {
      DiagnosticManager& diagnostics = handle.get();
      try {
        return invoke(op, handle.get(), post_diag);
      } catch (const SqlException& e) {
        return OnSqlException(diagnostics, post_diag, e);
      } catch (const std::exception& e) {
        return OnStdException(diagnostics, post_diag, e);
      } catch (...) {
        return OnUnknownException(diagnostics, post_diag);
      }
    }
  }

  // Running form: clears the handle's diagnostics, applies the operation and
  // stores its return code (the last two only when the call owns the area).
  template <typename Op, typename T>
    requires std::is_invocable_r_v<SQLRETURN, Op&, T&>
  SQLRETURN invoke(Op& op, T& handle, bool post_diag) {
    DiagnosticManager& diagnostics = handle;
    if (post_diag) diagnostics.ClearDiagnosticRecords();
    SQLRETURN rc = op(handle);
    if (post_diag) {
      // Every failure files its record, and filing one can only be lost for want of memory (a copy of
      // an error kept on another thread, a message that could not be built): an SQL_ERROR never goes
      // out without a record, so it carries the one that needs no memory.
      if (rc == SQL_ERROR && diagnostics.GetRecordCount() == 0) diagnostics.InsertMemoryError();
      diagnostics.SetReturnCode(rc);
    }
    return rc;
  }

  // Refusing form, for an operation that does not take the handle's class.
  template <typename Op, typename T>
    requires(!std::is_invocable_r_v<SQLRETURN, Op&, T&>)
  SQLRETURN invoke(Op&, T& handle, bool post_diag) noexcept {
    OMBREL_LOG_ERROR("handle:", static_cast<void*>(&handle), "post_diag:", post_diag);
    return SQL_ERROR;
  }

  std::shared_ptr<MemoryTokenCache> GetTokenCache() const noexcept { return token_cache; }

  // The exit steps, run once when the process ends (registered by the first
  // instance(); public for tests, which run them as the process's end would).
  static void RunExitSteps() noexcept;

 private:
  using RegistryEntry = HandleRegistry::Entry;


  Driver();

  template <typename T, typename Op>
  SQLRETURN Dispatch(Op& op, const RegistryEntry& entry, bool post_diag) noexcept {
    if constexpr (std::is_invocable_r_v<SQLRETURN, Op&, OdbcHandle&>) {
      return InvokeNoThrow(op, std::ref(*entry.base), post_diag);
    } else {
      return InvokeNoThrow(op, std::ref(*static_cast<T*>(entry.object)), post_diag);
    }
  }

  void RegisterEntry(void* handle, const RegistryEntry& entry);
  void UnregisterEntry(void* handle) noexcept;
  std::optional<RegistryEntry> Lookup(void* handle);

  static SQLRETURN OnSqlException(DiagnosticManager& diagnostics, bool post_diag, const SqlException& e) noexcept;
  static SQLRETURN OnStdException(DiagnosticManager& diagnostics, bool post_diag, const std::exception& e) noexcept;
  static SQLRETURN OnUnknownException(DiagnosticManager& diagnostics, bool post_diag) noexcept;

  Logger& logger;  // the process's driver logger (ombrel::logging::DriverLogger)
  HandleRegistry registry;
  std::mutex environments_mutex;
  std::unordered_map<void*, std::unique_ptr<Environment>> environments;
  std::shared_ptr<MemoryTokenCache> token_cache;
};
