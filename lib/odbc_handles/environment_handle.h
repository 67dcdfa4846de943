#pragma once
// The ODBC environment handle: the four environment attributes and the
// connections allocated on it, which it owns.

#include <sql.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "odbc_handle.h"

class Driver;
class Connection;

class Environment : public OdbcHandle {
 public:
  explicit Environment(Driver& driver);
  ~Environment() override;

  // A new connection, owned by this environment.
  Connection* allocateConnection();
  // Destroys the connection with this handle value if this environment owns it.
  void deallocateConnection(void* handle);
  void DeallocateSelf() override;

  // SQLSetEnvAttr: the value is read as a 32-bit integer. Refusals throw
  // SqlException (HY024, HY010, HYC00, HY092).
  SQLRETURN SetEnvAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
  // SQLGetEnvAttr: writes the 32-bit value and a length of 4; HY092 for an
  // unknown attribute.
  SQLRETURN GetEnvAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                             SQLINTEGER* string_length);

  std::int32_t GetOdbcVersion() const;
  std::size_t GetConnectionCount() const;

 private:
  std::int32_t odbc_version = 0;
  std::int32_t output_nts = SQL_TRUE;
  std::int32_t cp_match = 0;            // SQL_CP_STRICT_MATCH
  std::int32_t connection_pooling = 0;  // SQL_CP_OFF
  mutable std::mutex attributes_mutex;
  mutable std::mutex connections_mutex;
  std::unordered_map<void*, std::unique_ptr<Connection>> connections;
  Driver& driver;
};
