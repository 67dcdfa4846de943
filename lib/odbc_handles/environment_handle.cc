/*
 * Holds the attributes of an ODBC environment and owns the connections opened on it. An
 * environment registers itself with the driver when built and unregisters when destroyed; in
 * between, connections sit in a map keyed by handle value, so erasing an entry destroys the
 * connection. Attributes and connections have separate mutexes, and no method here holds both at
 * once. The ODBC version has to be set before the other attributes are accepted, and each new
 * connection is given the version current at that moment.
 */
#include "odbc_handles/environment_handle.h"

#include <sqlext.h>

#include "driver.h"
#include "odbc_handles/connection_handle.h"

Environment::Environment(Driver& owner) : driver(owner) {
  OMBREL_LOG_INFO("Creating new ODBC Environment handle");
  driver.RegisterHandle(*this);
}

// Exceptions stop here because one leaving a destructor would terminate the process. Connections
// still in the map are destroyed after this body, so after the environment has been unregistered.
Environment::~Environment() {
  void* handle = GetHandle();
  try {
    OMBREL_LOG_DEBUG("Destroying ODBC Environment with handle ID: ", handle, " - performing cleanup");
    std::lock_guard<std::mutex> lock(attributes_mutex);
    driver.UnregisterHandle(*this);
    OMBREL_LOG_INFO("Environment handle successfully unregistered and destroyed");
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Exception occurred during environment destruction: ", e.what(), " - Handle ID: ", handle);
  } catch (...) {
    OMBREL_LOG_ERROR("Unknown exception occurred during environment destruction - Handle ID: ", handle);
  }
}

Connection* Environment::allocateConnection() {
  OMBREL_LOG_INFO("Allocating new database connection from environment handle");
  // GetOdbcVersion takes and releases attributes_mutex before connections_mutex is locked, so the
  // two locks do not nest.
  auto connection = std::make_unique<Connection>(*this, GetOdbcVersion());
  Connection* raw = connection.get();
  std::lock_guard<std::mutex> lock(connections_mutex);
  connections.emplace(raw->GetHandle(), std::move(connection));
  OMBREL_LOG_INFO("Connection allocated successfully - Handle ID: ", raw->GetHandle(),
                  ", Total active connections: ", connections.size());
  return raw;
}

// A handle that is not in the map, such as one already deallocated, only logs a warning.
void Environment::deallocateConnection(void* handle) {
  OMBREL_LOG_INFO("Deallocating database connection - handle ID: ", handle);
  std::lock_guard<std::mutex> lock(connections_mutex);
  auto it = connections.find(handle);
  if (it == connections.end()) {
    OMBREL_LOG_WARN("Attempted to deallocate non-existent connection handle");
    return;
  }
  // Runs the Connection destructor while connections_mutex is held. The mutex is not recursive, so
  // that destructor must not call back into a method that locks it.
  connections.erase(it);
  OMBREL_LOG_DEBUG("Connection successfully deallocated - Remaining active connections: ", connections.size());
}

// No member is read after the driver call, so this holds even if that call destroys the
// environment.
void Environment::DeallocateSelf() {
  Driver& owner = driver;
  owner.deallocateEnvironment(GetHandle());
  OMBREL_LOG_INFO("Environment handle deallocation completed successfully");
}

// Returns 0 until a version has been set.
std::int32_t Environment::GetOdbcVersion() const {
  std::lock_guard<std::mutex> lock(attributes_mutex);
  return odbc_version;
}

std::size_t Environment::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(connections_mutex);
  return connections.size();
}

SQLRETURN Environment::SetEnvAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  OMBREL_LOG_TRACE("Setting environment attribute - attribute:", attribute, ", value:", value);
  // Integer attributes arrive in the pointer argument itself.
  const auto v = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(value));
  std::lock_guard<std::mutex> lock(attributes_mutex);
  // The initial 0 matches none of these, so this stays false until a version has been accepted.
  const bool version_set = odbc_version == SQL_OV_ODBC2 || odbc_version == SQL_OV_ODBC3 || odbc_version == 380;
  // Unknown attributes are refused before the version is checked: on a new environment they give
  // HY092, while SQL_ATTR_OUTPUT_NTS gives HY010 even with value 0.
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != 380) OMBREL_THROW("Invalid attribute value", "HY024", SQL_ERROR);
      odbc_version = v;
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
    case SQL_ATTR_OUTPUT_NTS:
      break;
    default:
      OMBREL_THROW("Invalid attribute/option identifier", "HY092", SQL_ERROR);
  }
  if (!version_set) OMBREL_THROW("Function sequence error", "HY010", SQL_ERROR);
  switch (attribute) {
    case SQL_ATTR_CONNECTION_POOLING:
      connection_pooling = v;
      break;
    case SQL_ATTR_CP_MATCH:
      cp_match = v;
      break;
    default:
      // Only SQL_ATTR_OUTPUT_NTS gets here, since the first switch has returned or thrown for the
      // rest.
      if (v == 0) OMBREL_THROW("Optional feature not implemented", "HYC00", SQL_ERROR);
      output_nts = v;
      break;
  }
  return SQL_SUCCESS;
}

SQLRETURN Environment::GetEnvAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                        SQLINTEGER* string_length) {
  OMBREL_LOG_TRACE("Getting environment attribute - attribute:", attribute);
  {
    std::lock_guard<std::mutex> lock(attributes_mutex);
    const std::int32_t* stored = nullptr;
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION:
        stored = &odbc_version;
        break;
      case SQL_ATTR_CONNECTION_POOLING:
        stored = &connection_pooling;
        break;
      case SQL_ATTR_CP_MATCH:
        stored = &cp_match;
        break;
      case SQL_ATTR_OUTPUT_NTS:
        stored = &output_nts;
        break;
      default:
        break;
    }
    if (stored != nullptr) {
      // Either output pointer may be null; the other is still written.
      if (value != nullptr) *static_cast<std::int32_t*>(value) = *stored;
      if (string_length != nullptr) *string_length = sizeof(std::int32_t);
      return SQL_SUCCESS;
    }
  }
  OMBREL_LOG_WARN("Unsupported environment attribute requested for retrieval: ", attribute, " - Operation failed");
  OMBREL_THROW("Invalid attribute/option identifier", "HY092", SQL_ERROR);
}
