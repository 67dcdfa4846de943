#pragma once
// The ODBC connection handle. Allocated, owned and freed by its environment;
// owns the connection's settings and attributes and, once connected, the
// credentials provider, the service clients and the services built from them.

#include <sql.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "client/connection_seams.h"
#include "connection_settings.h"
#include "odbc_attributes.h"
#include "odbc_handle.h"
#include "odbc_handles/statement_context.h"

class Environment;
class Statement;
class Descriptor;
struct GetGeneralInfoRequest;

enum ConnectionRequestKind : int { CONNECT = 0, DRIVER_CONNECT = 1, BROWSE_CONNECT = 2 };

// One connect call as the dispatch layer hands it to the connection.
struct ConnectionRequest {
  int kind = CONNECT;
  std::string connection_string;
  SQLUSMALLINT driver_completion = SQL_DRIVER_NOPROMPT;
  void* window_handle = nullptr;
  std::string out_connection_string;
};

// SQLGetConnectAttr and SQLGetStmtAttr: the handle fills `value`.
struct GetOdbcAttributeRequest {
  std::int32_t attribute = 0;
  AttributeValue value{static_cast<void*>(nullptr)};
};

class Connection : public OdbcHandle, public IStatementContext {
 public:
  Connection(Environment& environment, std::int32_t odbc_version);
  Connection(Environment& environment, std::int32_t odbc_version, ClientsFactory clients_factory);
  ~Connection() override;

  void DeallocateSelf() override;

  // A new statement owned by this connection. "Connection not open" (08003)
  // while the connection is not connected.
  Statement* allocateStatement();
  // A new explicitly allocated descriptor, owned by this connection; 08003 while
  // not connected.
  std::shared_ptr<Descriptor> allocateDesciptor();
  // A new descriptor held by this connection, without the connected check or
  // the explicit allocation type (statements take their implicit ones here).
  std::shared_ptr<Descriptor> AllocateDescriptorInternal();
  // Drops the connection's reference to one of its descriptors.
  void deallocateDescriptor(void* handle);
  // Destroys one of the connection's statements.
  void deallocateStatement(void* handle);
  std::size_t GetStatementCount() const;

  // The statement's view of the connection.
  std::shared_ptr<Descriptor> AllocateDescriptor() override { return AllocateDescriptorInternal(); }
  void DeallocateStatement(void* handle) override { deallocateStatement(handle); }

  bool IsConnected() const;
  std::int32_t GetOdbcVersion() const noexcept { return odbc_version; }
  Environment& GetEnvironment() noexcept { return environment; }

  // SQLConnect, SQLDriverConnect and SQLBrowseConnect.
  SQLRETURN EstablishConnection(ConnectionRequest& request);
  // SQLNativeSql: the query with escape sequences rewritten for the engine.
  std::string GetNativeSql(const std::string& query);
  // SQLDisconnect: releases what a connect built; the handle stays.
  void DeallocateResources();

  SQLRETURN SetConAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, bool wide);
  // SQLGetInfo: answers the request's information type, under the connection's mutex.
  SQLRETURN RetrieveInformation(GetGeneralInfoRequest& request);
  void GetConAttributes(GetOdbcAttributeRequest& request);

  ConnectionSettings& GetSettings() noexcept { return settings; }
  OdbcAttributes& GetConnectionAttributes() noexcept override { return attributes; }
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> GetCredentialProvider() override;

 private:
  // Within SQL_ATTR_LOGIN_TIMEOUT when it is set: HYT00 once it has passed,
  // and at once for the same connection text asked again right after that.
  void MakeConnection(const std::string& connection_text);
  void MakeConnectionNow();
  void VerifyConnection();
  void DeallocateResourcesInternal();
  void ThrowIfNotConnected() const;
  // Destroys every statement. Calls other threads have in progress on them
  // are cancelled and let finish first; with `refuse_busy`, a statement with a
  // call in progress makes it fail with HY010 instead, destroying nothing.
  void ReleaseStatements(bool refuse_busy);
  // Applies SQL_ATTR_METADATA_ID to one statement or to all of them.
  void ApplyMetadataId(Statement& statement);

  std::chrono::steady_clock::time_point creation_time;
  NvxSdkInitializer sdk_initializer;
  ConnectionSettings settings;
  ConnectionAttributes attributes;
  Environment& environment;
  const std::int32_t odbc_version;
  ClientsFactory clients_factory;
  // Guarded by provider_mutex too: statements read it without the connection
  // mutex, which a connect holds for its whole length.
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> credentials_provider;
  mutable std::mutex provider_mutex;
  std::shared_ptr<IOmbrelApiClient> ombrel_client;
  std::shared_ptr<IDrevoApiClient> drevo_client;
  std::function<std::string()> credential_identity;
  std::unique_ptr<ConnectionServices> services;
  // The keys the application itself gave in its connection strings since the
  // last release: only their secrets may go back in an out connection string.
  AttributeMap application_keys;
  // The keys a string or data source gave during the browse connect under
  // way (values unused): a later browse call's defaults do not overwrite them.
  AttributeMap given_keys;
  // Whether the last browse call asked for more keys: only its next browse
  // call continues it; any other attempt starts afresh.
  bool browse_pending = false;

  bool connected = false;
  mutable std::mutex connection_mutex;
  std::mutex descriptors_mutex;
  std::unordered_map<void*, std::shared_ptr<Descriptor>> descriptors;
  mutable std::mutex statements_mutex;
  std::unordered_map<void*, std::unique_ptr<Statement>> statements;
};

// Clears the settings' resolved engine and, when EngineVersion is set, stores
// the engine it names (HY000 for a name no engine has).
void SeedResolvedEngineFromConfiguredLiteral(ConnectionSettings& settings);
// Resolves the engine (through the work-group cache when `cache_key` is set)
// and refuses fetcher options the engine cannot serve.
void ResolveEngineAndCheckOptions(ConnectionSettings& settings, IOmbrelApiClient* client,
                                  const std::optional<std::string>& cache_key);
