/*
 * Carries a connection from its request to its release and owns the statements and descriptors
 * made on it. EstablishConnection merges the request into the settings, checks them and goes
 * through MakeConnection, which applies the login timeout, and MakeConnectionNow, which builds
 * clients and services, to VerifyConnection, which sets `connected`. Statements and application
 * descriptors are refused until then. connection_mutex guards settings, services and `connected`;
 * the mutexes of the statement map, the descriptor map and the credentials provider are taken
 * inside it or alone, and that order must be kept.
 */
#include "odbc_handles/connection_handle.h"

#include <nvx/core/http/RequestDeadline.h>
#include <sqlext.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "attribute_rejection.h"
#include "auth/parameter_validation.h"
#include "client/engine_access.h"
#include "client/engine_version_cache_key.h"
#include "connection_string_parser.h"
#include "driver.h"
#include "driver_settings.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/environment_handle.h"
#include "odbc_handles/statement_handle.h"
#include "metadata_fetcher/catalog_service.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_api.h"
#include "result_set_fetcher/result_service.h"
#include "setting_validation.h"
#include "wide_unit.h"

namespace {

constexpr const char* CONNECTION_NOT_OPEN_MESSAGE_ = "Connection not open";
constexpr const char* CONNECTION_NOT_OPEN_CODE_ = "08003";
constexpr const char* CONNECTION_NAME_IN_USE_MESSAGE_ = "Connection name in use";
constexpr const char* CONNECTION_NAME_IN_USE_CODE_ = "08002";

// Stand in for a service whose layer is missing from this build: the
// statement holds a service, whose calls then fail.
class UnavailableResultService : public IResultService {};
class UnavailableCatalogService : public ICatalogService {
 public:
  PagedResult<OmbrelCatalogInfo> RetrieveCatalogsPage(const std::string&) override { Refuse(); }
  PagedResult<std::string> RetrieveSchemasPage(const std::string&, const std::string&) override { Refuse(); }
  PagedResult<OmbrelTableInfo> RetrieveTablesPage(const std::string&, const std::string&, const std::string&,
                                                  const std::string&, bool, const std::string&) override {
    Refuse();
  }
  std::vector<OmbrelColumnInfo> RetrieveColumns(const std::string&, const std::string&,
                                                const std::string&) override {
    Refuse();
  }
  OmbrelTableInfo RetrieveTable(const std::string&, const std::string&, const std::string&) override { Refuse(); }

 private:
  // Being [[noreturn]], it lets the overrides above leave out a return value.
  [[noreturn]] static void Refuse() {
    OMBREL_THROW("Catalog listings are not available in this driver build.", "HY000", SQL_ERROR);
  }
};

// The last connect that ran out of its login timeout, in any handle: a driver
// manager may release the handle of a failed connect and give the repeated
// request a new one. Kept as a hash of the connection text (never the text,
// which may hold a password), the thread that asked and when it ended, so
// that only that thread's immediate repeat counts, not another thread's
// connect to the same source.
struct TimedOutLogin {
  std::size_t text_hash = 0;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
};
constexpr std::chrono::milliseconds LOGIN_REPEAT_WINDOW{1000};
std::mutex timed_out_login_mutex;
std::optional<TimedOutLogin> timed_out_login;

// There is one slot for the whole process, so a later timeout on another thread replaces this
// record.
void RememberTimedOutLogin(std::size_t text_hash, std::chrono::steady_clock::time_point at) {
  std::lock_guard<std::mutex> lock(timed_out_login_mutex);
  timed_out_login = TimedOutLogin{text_hash, std::this_thread::get_id(), at};
}

// Whether this connect repeats, at once, the last one that timed out; either
// way that record is used up.
bool TakeTimedOutLogin(std::size_t text_hash, std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> lock(timed_out_login_mutex);
  // A record of another thread is left in place for that thread's own repeat; only the thread that
  // wrote it gets past this line and consumes it.
  if (!timed_out_login || timed_out_login->thread != std::this_thread::get_id()) return false;
  // With a timeout recorded at 0 ms, the same text asked at 400 ms counts as a repeat; at 1000 ms
  // it no longer does, because the comparison is strict.
  const bool repeated = timed_out_login->text_hash == text_hash && now - timed_out_login->at < LOGIN_REPEAT_WINDOW;
  timed_out_login.reset();
  return repeated;
}

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// SQL_ATTR_CURRENT_CATALOG text: narrow bytes, or wide text whose length
// counts bytes.
std::string ReadAttributeText(SQLPOINTER value, SQLINTEGER length, bool wide) {
  if (value == nullptr) return std::string();
  // Checked on the byte count: a negative count whose unit count happens to
  // equal SQL_NTS must not become a read up to the terminator.
  if (length != SQL_NTS && length <= 0) return std::string();
  if (wide) {
    const auto unit = static_cast<SQLINTEGER>(ombrel::wide::UnitSize());
    // Bytes become whole units, rounded down: 7 bytes of 2-byte units give 3. Without the check
    // above, -6 bytes would give -3, which is SQL_NTS.
    const long units = length == SQL_NTS ? SQL_NTS : static_cast<long>(length / unit);
    return ombrel::wide::ToUtf8(value, units);
  }
  const char* text = static_cast<const char*>(value);
  if (length == SQL_NTS) return std::string(text);
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

Connection::Connection(Environment& owner, std::int32_t version)
    : Connection(owner, version, &ombrel::client::CreateNvxConnectionClients) {}

Connection::Connection(Environment& owner, std::int32_t version, ClientsFactory factory)
    : environment(owner), odbc_version(version), clients_factory(std::move(factory)) {
  settings.SetDefaultValues();
  attributes.SetDefaultValues();
  OMBREL_LOG_INFO("Creating new ODBC Connection handle");
  Driver::instance().RegisterHandle(*this);
  attributes.SetDefaultValues();
  settings.SetOdbcVersion(version);
  // The duration logged by DeallocateResourcesInternal counts from here, the creation of the
  // handle, not from the connect.
  creation_time = std::chrono::steady_clock::now();
}

// A destructor must not let an exception out, or the process terminates, so every failure of the
// cleanup ends in the log. The handle value is read first so that the catch blocks can name it.
Connection::~Connection() {
  void* handle = GetHandle();
  try {
    OMBREL_LOG_DEBUG("Destroying ODBC Connection with handle ID: ", handle, " - performing cleanup");
    std::lock_guard<std::mutex> lock(connection_mutex);
    // The handle leaves the driver's registry before its resources are released. Without a driver
    // instance there is nothing to unregister from and the release goes on.
    if (Driver* driver = Driver::TryInstance()) driver->UnregisterHandle(*this);
    DeallocateResourcesInternal();
    OMBREL_LOG_INFO("Connection handle successfully unregistered and destroyed");
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Exception occurred during connection destruction: ", e.what(), " - Handle ID: ", handle);
  } catch (...) {
    OMBREL_LOG_ERROR("Unknown exception occurred during connection destruction - Handle ID: ", handle);
  }
}

void Connection::DeallocateSelf() {
  // deallocateConnection may destroy this object, so the owner is taken into a local first and
  // nothing after the call touches a member.
  Environment& owner = environment;
  owner.deallocateConnection(GetHandle());
  OMBREL_LOG_INFO("Connection handle deallocation completed successfully");
}

bool Connection::IsConnected() const {
  std::lock_guard<std::mutex> lock(connection_mutex);
  return connected;
}

// Reads `connected` without locking, so the caller must hold connection_mutex, as
// allocateStatement and allocateDesciptor do. Calling IsConnected here instead would lock the same
// mutex twice.
void Connection::ThrowIfNotConnected() const {
  if (!connected) OMBREL_THROW(CONNECTION_NOT_OPEN_MESSAGE_, CONNECTION_NOT_OPEN_CODE_, SQL_ERROR);
}

Statement* Connection::allocateStatement() {
  OMBREL_LOG_INFO("Allocating new statement from connection handle");
  std::lock_guard<std::mutex> lock(connection_mutex);
  ThrowIfNotConnected();
  IQueryService* query_service = services ? services->GetQueryService() : nullptr;
  if (query_service == nullptr) {
    OMBREL_THROW("The query service is not available in this driver build; statements cannot be created.", "HY000",
                 SQL_ERROR);
  }
  // Function statics outlive each statement that receives a reference to them, and all connections
  // share them.
  static UnavailableResultService no_results;
  static UnavailableCatalogService no_catalog;
  IResultService* result_service = services->GetResultService();
  ICatalogService* catalog_service = services->GetCatalogService();
  auto statement = std::make_unique<Statement>(*this, catalog_service != nullptr ? *catalog_service : no_catalog,
                                               *query_service, result_service != nullptr ? *result_service : no_results,
                                               settings);
  // The new statement starts with the connection's current SQL_ATTR_METADATA_ID. It is not in the
  // map yet, so if this or the next call throws, the unique_ptr destroys it and no trace remains.
  ApplyMetadataId(*statement);
  statement->SetCatalogServiceFactory(services->GetCatalogServiceFactory());
  Statement* raw = statement.get();
  // Taken after connection_mutex, the same order as in SetConAttributes, so the two cannot
  // deadlock.
  std::lock_guard<std::mutex> statements_lock(statements_mutex);
  statements.emplace(raw->GetHandle(), std::move(statement));
  OMBREL_LOG_DEBUG("Statement allocated successfully - Handle ID: ", raw->GetHandle(),
                   ", Total active statements: ", statements.size());
  return raw;
}

void Connection::ApplyMetadataId(Statement& statement) {
  const unsigned int metadata_id = attributes.GetAttribute<unsigned int>(SQL_ATTR_METADATA_ID);
  // ODBC passes integer attributes in the pointer argument itself, so the number is cast to a
  // pointer and never dereferenced.
  statement.SetAttributes(SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(metadata_id)),
                          0);
}

// Takes statements_mutex but not connection_mutex. ReleaseStatements waits for running calls while
// its caller holds connection_mutex, so a statement release that needed that mutex could never
// finish and both threads would hang.
void Connection::deallocateStatement(void* handle) {
  OMBREL_LOG_INFO("Deallocating statement - handle ID: ", handle);
  std::unique_ptr<Statement> released;  // destroyed after the map's lock is dropped
  std::size_t remaining = 0;
  {
    std::lock_guard<std::mutex> lock(statements_mutex);
    auto it = statements.find(handle);
    // Reached when the statement has already gone, for example because ReleaseStatements swapped
    // the map out; the call is then harmless and only logs a warning.
    if (it == statements.end()) {
      OMBREL_LOG_WARN("Attempted to deallocate non-existent statement handle");
      return;
    }
    released = std::move(it->second);
    statements.erase(it);
    remaining = statements.size();
  }
  released.reset();
  OMBREL_LOG_DEBUG("Statement successfully deallocated - Remaining active statements: ", remaining);
}

std::size_t Connection::GetStatementCount() const {
  std::lock_guard<std::mutex> lock(statements_mutex);
  return statements.size();
}

// Releases all statements in one of two ways. With refuse_busy it claims each one and, if any
// still has a call running, gives the claims back and throws with the map untouched. Without it,
// it asks each statement to stop and waits until its calls have ended. In both ways the statements
// are destroyed at the end.
void Connection::ReleaseStatements(bool refuse_busy) {
  Driver* driver = Driver::TryInstance();
  std::vector<std::shared_ptr<HandleCalls>> claimed;
  std::vector<std::shared_ptr<HandleCalls>> awaited;
  bool busy = false;
  {
    std::lock_guard<std::mutex> lock(statements_mutex);
    for (auto& [handle, statement] : statements) {
      std::shared_ptr<HandleCalls> calls = driver != nullptr ? driver->CallsOf(handle) : nullptr;
      // A statement without a call record has nothing to claim or await; it stays in the map and
      // is freed by the swap at the end.
      if (!calls) continue;
      // From here new calls on the statement are refused.
      const bool mine = calls->BeginRelease();
      // BeginRelease tells whether this thread made the claim. Only such claims are remembered,
      // because only they may be taken back.
      if (mine) claimed.push_back(calls);
      if (refuse_busy) {
        // Another thread's release counts as a call in progress.
        if (!mine || calls->Active() != 0) busy = true;
      } else {
        if (mine) statement->OnReleaseRequested();
        // Added even when another thread began the release, since that thread may still be inside
        // the statement, which must not be destroyed under it.
        awaited.push_back(calls);
      }
    }
  }
  if (busy) {
    // Reopens the statements claimed here for new calls. A release begun by another thread is not
    // in `claimed` and goes on undisturbed.
    for (const std::shared_ptr<HandleCalls>& calls : claimed) calls->CancelRelease();
    OMBREL_THROW(FUNCTION_SEQUENCE_ERROR_MESSAGE_, FUNCTION_SEQUENCE_ERROR_CODE_, SQL_ERROR);
  }
  // Without the map's lock: a concurrent release of one of them removes it
  // from the map before its call ends.
  for (const std::shared_ptr<HandleCalls>& calls : awaited) calls->AwaitAtMost(0);
  // Declared outside the inner block, so the statements are destroyed after statements_mutex is
  // dropped. A statement destroyed under that lock would block each thread that needs the map.
  std::unordered_map<void*, std::unique_ptr<Statement>> released;
  {
    std::lock_guard<std::mutex> lock(statements_mutex);
    released.swap(statements);
  }
}

std::shared_ptr<Descriptor> Connection::allocateDesciptor() {
  std::lock_guard<std::mutex> lock(connection_mutex);
  ThrowIfNotConnected();
  std::shared_ptr<Descriptor> descriptor = AllocateDescriptorInternal();
  // Marks the descriptor as allocated by the application. AllocateDescriptorInternal leaves the
  // allocation type alone, so its other callers must not expect this mark.
  descriptor->GetHeader().SetAttribute(SQL_DESC_ALLOC_TYPE, static_cast<short>(SQL_DESC_ALLOC_USER));
  return descriptor;
}

std::shared_ptr<Descriptor> Connection::AllocateDescriptorInternal() {
  auto descriptor = std::make_shared<Descriptor>(this, settings);
  std::lock_guard<std::mutex> lock(descriptors_mutex);
  // The handle is read as the key before the next line moves the pointer away. The caller gets a
  // second shared owner, so the descriptor survives its removal from the map while someone still
  // holds it.
  auto& stored = descriptors[descriptor->GetHandle()];
  stored = std::move(descriptor);
  OMBREL_LOG_DEBUG("Descriptor allocated successfully, Total active descriptors: ", descriptors.size());
  return stored;
}

void Connection::deallocateDescriptor(void* handle) {
  std::shared_ptr<Descriptor> released;  // destroyed after the map's lock is dropped
  // Locals are destroyed in reverse order, so this guard has to stay below `released` for the
  // descriptor to be destroyed without the lock.
  std::lock_guard<std::mutex> lock(descriptors_mutex);
  auto it = descriptors.find(handle);
  if (it == descriptors.end()) {
    OMBREL_LOG_WARN("Attempted to deallocate non-existent descriptor handle");
    return;
  }
  released = std::move(it->second);
  descriptors.erase(it);
  OMBREL_LOG_DEBUG("Descriptor successfully deallocated - Remaining active descriptors: ", descriptors.size());
}

std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> Connection::GetCredentialProvider() {
  std::lock_guard<std::mutex> lock(provider_mutex);
  // Returns a shared owner, so a caller can go on using the provider after a disconnect or a new
  // connect has replaced the member.
  return credentials_provider;
}

std::string Connection::GetNativeSql(const std::string& query) {
  OMBREL_LOG_TRACE("Processing native SQL conversion for query");
  std::lock_guard<std::mutex> lock(connection_mutex);
  // connection_mutex keeps a connect or disconnect on another thread from changing the resolved
  // engine between this read and the escaping.
  const ombrel::engine::EngineVersion engine = settings.GetResolvedEngine();
  std::string escaped = ombrel::client::CurrentEngineAccess()->EscapeQuery(query, engine);
  OMBREL_LOG_DEBUG("Original: ", query, ", Escaped: ", escaped);
  return escaped;
}

void Connection::DeallocateResources() {
  std::lock_guard<std::mutex> lock(connection_mutex);
  // A statement still at work keeps the connection: HY010, nothing released.
  ReleaseStatements(true);
  DeallocateResourcesInternal();
  OMBREL_LOG_INFO("Connection resources deallocation completed");
}

// The caller holds connection_mutex. After DeallocateResources the statement map is already empty
// and ReleaseStatements(false) finds nothing to wait for; from the destructor it does the whole
// work.
void Connection::DeallocateResourcesInternal() {
  OMBREL_LOG_INFO("Connection closed. Duration: " + std::to_string(MillisecondsSince(creation_time)) + " ms.");
  ReleaseStatements(false);
  settings.Clear();
  // The order matters: statements were built on these services, and the services were built from
  // raw pointers to the two clients, so each goes before what it depends on.
  services.reset();
  drevo_client.reset();
  ombrel_client.reset();
  credential_identity = nullptr;
  // The swap keeps provider_mutex only for an instant; the provider itself is let go at the end of
  // the function, outside that lock.
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> released_provider;
  {
    std::lock_guard<std::mutex> provider_lock(provider_mutex);
    released_provider.swap(credentials_provider);
  }
  application_keys.clear();
  given_keys.clear();
  browse_pending = false;
  {
    // Taken inside connection_mutex so that a descriptor freed by another
    // thread meanwhile never meets a map being emptied.
    std::unordered_map<void*, std::shared_ptr<Descriptor>> released;
    {
      std::lock_guard<std::mutex> lock(descriptors_mutex);
      released.swap(descriptors);
    }
  }
  connected = false;
  OMBREL_LOG_DEBUG("Internal resource cleanup completed");
}

void SeedResolvedEngineFromConfiguredLiteral(ConnectionSettings& settings) {
  // The settings outlive a single attempt, so the engine of an earlier one is dropped first. With
  // an empty EngineVersion it stays unset.
  settings.SetResolvedEngine(std::nullopt);
  const std::string configured = settings.GetParameter("EngineVersion");
  if (configured.empty()) return;
  const ombrel::engine::EngineVersion engine = ombrel::client::CurrentEngineAccess()->RequireEngineByVersionString(
      configured, "configured by the EngineVersion connection parameter");
  settings.SetResolvedEngine(engine);
}

void ResolveEngineAndCheckOptions(ConnectionSettings& settings, IOmbrelApiClient* client,
                                  const std::optional<std::string>& cache_key) {
  SeedResolvedEngineFromConfiguredLiteral(settings);
  // One shared pointer serves both the resolution and the option check, so both work on the same
  // engine table even if the current one is exchanged meanwhile.
  const std::shared_ptr<const ombrel::client::EngineAccess> engines = ombrel::client::CurrentEngineAccess();
  const ombrel::client::EngineResolution resolved = engines->Resolve(settings, client, cache_key);
  settings.ValidateFetcherOptionsForEngine(resolved.engine, resolved.storage, *engines);
}

SQLRETURN Connection::EstablishConnection(ConnectionRequest& request) {
  OMBREL_LOG_INFO("Processing connection establishment request");
  std::lock_guard<std::mutex> lock(connection_mutex);
  if (connected) OMBREL_THROW(CONNECTION_NAME_IN_USE_MESSAGE_, CONNECTION_NAME_IN_USE_CODE_, SQL_ERROR);
  // Keys persist only from one browse call to the next: a failed attempt's
  // keys must not outlive it, or a corrected string could never connect.
  if (request.kind != BROWSE_CONNECT || !browse_pending) given_keys.clear();
  // Reset before anything below can throw, so a failed step ends the browse sequence and the next
  // request starts with no given keys. Only the SQL_NEED_DATA branch sets it again.
  browse_pending = false;

  AttributeMap string_entries;
  AttributeMap supplied;
  std::unique_ptr<ConnectionSettings> requested =
      BuildConnectionSettingsFromString(request.connection_string, &string_entries, &supplied);
  settings.MergeAttempt(*requested, supplied, given_keys);
  // A key this attempt took from the data source is no longer the
  // application's, even if an earlier attempt's string gave it.
  for (const auto& entry : supplied) {
    if (string_entries.find(entry.first) == string_entries.end()) application_keys.erase(entry.first);
  }
  requested.reset();
  settings.UpgradeParameters();
  for (auto& entry : string_entries) application_keys.insert(std::move(entry));

  // These checks run for each kind of request and before the test for missing parameters, so a
  // browse step that still lacks keys has its present values checked too.
  ValidateLogLevelSettings(settings, FindDriverAttributeFromReg("LogLevel"), FindDriverAttributeFromReg("LogPath"));
  SeedResolvedEngineFromConfiguredLiteral(settings);
  ValidateAuthenticationType(settings);
  ValidateUseSingleCatalogAndSchema(settings);
  ValidateNumericSettings(settings);

  OMBREL_LOG_DEBUG("Handling connection workflow validation");
  if (request.kind == BROWSE_CONNECT) {
    OMBREL_LOG_TRACE("Processing browse connect workflow");
    if (IsRequiredParametersMissing(settings)) {
      request.out_connection_string = BuildStringWithMissingParameters(settings);
      OMBREL_LOG_WARN("Connection workflow validation failed");
      browse_pending = true;
      return SQL_NEED_DATA;
    }
    OMBREL_LOG_DEBUG("All required parameters present - browse connect successful");
  } else if (request.kind == DRIVER_CONNECT) {
    OMBREL_LOG_TRACE("Processing driver connect workflow");
    OMBREL_LOG_TRACE("Inside DoPromptDialogBox");
    // SQL_DRIVER_PROMPT always counts as a prompt, SQL_DRIVER_NOPROMPT never does, and the other
    // modes do only when a required parameter is missing. SQL_DRIVER_COMPLETE with a full string
    // therefore goes on to connect.
    bool prompt = false;
    if (request.driver_completion == SQL_DRIVER_PROMPT) {
      prompt = true;
    } else if (request.driver_completion != SQL_DRIVER_NOPROMPT) {
      prompt = IsRequiredParametersMissing(settings);
    }
    OMBREL_LOG_TRACE("Not supported on non Windows platforms.", prompt);
    if (prompt) {
      OMBREL_LOG_WARN("Connection workflow validation failed");
      // No dialog box exists on this platform. The failure still carries a
      // record, naming what the application must supply itself.
      const std::vector<std::string> missing = MissingRequiredParameters(settings);
      // The list can be empty for SQL_DRIVER_PROMPT, which prompts even with a full string; that
      // case falls to IM008 below.
      if (!missing.empty()) {
        std::string names;
        for (const std::string& key : missing) names += (names.empty() ? "" : ", ") + key;
        OMBREL_THROW("Required connection parameters are missing: " + names +
                         ". This platform cannot prompt for them; give them in the connection string or the data "
                         "source.",
                     "HY000", SQL_ERROR, 0);
      }
      OMBREL_THROW("SQL_DRIVER_PROMPT needs a dialog box, which this platform cannot show; use SQL_DRIVER_COMPLETE "
                   "or SQL_DRIVER_NOPROMPT.",
                   "IM008", SQL_ERROR);
    }
  }

  SeedResolvedEngineFromConfiguredLiteral(settings);
  // The warning is held back until the connect has succeeded and then turns the result into
  // SQL_SUCCESS_WITH_INFO. If MakeConnection throws, the application sees that error alone.
  std::optional<std::string> warning = ClearInvalidPollMultiplier(settings);
  MakeConnection(request.connection_string);
  if (request.kind != CONNECT) request.out_connection_string = BuildConnectionOutputString(settings, &application_keys);
  OMBREL_LOG_INFO("Connection establishment completed successfully");
  if (warning) {
    InsertDiagnosticRecord("01000", *warning, 0);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

void Connection::MakeConnection(const std::string& connection_text) {
  // A non-zero SQL_ATTR_LOGIN_TIMEOUT bounds everything the connect sends:
  // sign-in, token exchanges and the work-group lookup all run on this thread,
  // and each of their requests, retries and back-offs is cut to what is left.
  const unsigned int login_timeout = attributes.GetAttribute<unsigned int>(SQL_ATTR_LOGIN_TIMEOUT);
  const std::size_t text_hash = std::hash<std::string>{}(connection_text);
  const auto now = std::chrono::steady_clock::now();
  // The same login asked again at once after it ran out of time (pyodbc, for
  // one, repeats a failed wide connect through the narrow entry point) is the
  // same request: its time is spent, so it ends as it did instead of waiting
  // the whole limit again.
  const bool repeated = TakeTimedOutLogin(text_hash, now);
  // The record was taken above even when no timeout is set, and this branch writes no new one.
  // After a timeout, an immediate repeat fails at once, but a third attempt gets the full limit
  // again.
  if (login_timeout > 0 && repeated) {
    OMBREL_LOG_ERROR("The repeated connect has no time left of its login timeout of ", login_timeout, " s");
    OMBREL_THROW("Login timeout expired", "HYT00", SQL_ERROR);
  }
  if (login_timeout == 0) {
    MakeConnectionNow();
    return;
  }
  // Stays in force until the function ends, which covers the catch block: RequestDeadlinePassed
  // there must still see this deadline.
  const Nvx::Http::ScopedRequestDeadline deadline(now + std::chrono::seconds(login_timeout));
  try {
    MakeConnectionNow();
  } catch (...) {
    // Whatever failed once the time ran out failed because it did.
    if (Nvx::Http::RequestDeadlinePassed()) {
      // Stores the end of the attempt, not `now`: after a 30 s timeout the start would already lie
      // outside the 1000 ms repeat window.
      RememberTimedOutLogin(text_hash, std::chrono::steady_clock::now());
      OMBREL_LOG_ERROR("The connection was not made within the login timeout of ", login_timeout, " s");
      OMBREL_THROW("Login timeout expired", "HYT00", SQL_ERROR);
    }
    throw;
  }
}

void Connection::MakeConnectionNow() {
  // Comes first because the clients below are built from the settings as they stand after this
  // step.
  ValidateAndNormalizeEndpointOverrides(settings);
  settings.SetParameter("QueryTimeout", std::to_string(settings.GetQueryTimeoutSeconds()));
  const auto start = std::chrono::steady_clock::now();
  // Makes the attribute agree with the Catalog parameter this connect uses.
  attributes.SetAttribute<std::string>(SQL_ATTR_CURRENT_CATALOG, settings.GetParameter("Catalog"));

  ConnectionClients clients = clients_factory ? clients_factory(settings)
                                              : ombrel::client::CreateNvxConnectionClients(settings);
  // Services of an earlier attempt point to the old clients, so they go before the assignments
  // below destroy those clients.
  services.reset();
  {
    std::lock_guard<std::mutex> provider_lock(provider_mutex);
    credentials_provider = std::move(clients.credentials_provider);
  }
  ombrel_client = std::move(clients.ombrel_client);
  drevo_client = std::move(clients.drevo_client);
  credential_identity = std::move(clients.credential_identity);
  services = ombrel::client::CreateConnectionServices(ombrel_client.get(), drevo_client.get(), settings);
  // If this throws, the new clients and services stay in place but `connected` remains false, so
  // no statement can use them and the next attempt replaces them.
  VerifyConnection();
  OMBREL_LOG_INFO("Connection establishment time:", MillisecondsSince(start), "ms");
}

void Connection::VerifyConnection() {
  std::optional<std::string> key;
  // Without connection caching the key stays empty and the engine is resolved with no cache key.
  if (IsConnectionCachingEnabled(settings)) key = BuildEngineVersionCacheKey(settings, credential_identity);
  ResolveEngineAndCheckOptions(settings, ombrel_client.get(), key);
  // Set last, so a failed resolution or option check leaves the handle unconnected and free for
  // another attempt.
  connected = true;
}

SQLRETURN Connection::RetrieveInformation(GetGeneralInfoRequest& request) {
  std::lock_guard<std::mutex> lock(connection_mutex);
  return PassDriverAndDataSourceInfoToUser(request, settings);
}

SQLRETURN Connection::SetConAttributes(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length, bool wide) {
  std::lock_guard<std::mutex> lock(connection_mutex);
  // For integer attributes the pointer argument is the value itself; only text attributes read
  // memory through it.
  const auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
  switch (attribute) {
    case 0: case 1: case 2: case 3: case 5: case 7: case 8: case 9: case 10: case 11: case 12:
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_TRANSLATE_OPTION:
    case 114:   // SQL_ATTR_DISCONNECT_BEHAVIOR
    case 116:   // SQL_ATTR_RESET_CONNECTION
    case 117:   // SQL_ATTR_ASYNC_DBC_FUNCTIONS_ENABLE
    case 118:   // SQL_ATTR_DBC_INFO_TOKEN
    case 120:   // SQL_ATTR_ASYNC_DBC_PCALLBACK
    case 121:   // SQL_ATTR_ASYNC_DBC_PCONTEXT
    case 1207:  // SQL_ATTR_ENLIST_IN_DTC
    case 1208:  // SQL_ATTR_ENLIST_IN_XA
      // Has to leave by an exception: there is no return, and control would otherwise run into the
      // next case.
      ThrowOptionalFeatureNotImplemented(attribute);
    case SQL_ATTR_ASYNC_ENABLE:
      ValidateAttributeValueIsOneOf(attribute, v, {0, 1});
      // Asynchronous execution stays off whatever is asked: a request for 1 stores 0 and is then
      // reported as a changed value.
      attributes.SetAttribute<unsigned long>(attribute, 0);
      if (v == 1) ThrowOptionValueChanged(attribute);
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
      ValidateAttributeValueIsOneOf(attribute, v, {0, 1, 2, 3});
      if (v != 0) ThrowOptionValueChanged(attribute);
      return SQL_SUCCESS;
    case SQL_ATTR_ACCESS_MODE:
    case SQL_ATTR_TXN_ISOLATION:
    case SQL_ATTR_CONNECTION_TIMEOUT:
      // The explicit type must match the defaults in SetDefaultValues, since readers ask for
      // exactly that alternative and no conversion is made.
      attributes.SetAttribute<unsigned int>(attribute, static_cast<unsigned int>(v));
      return SQL_SUCCESS;
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_PACKET_SIZE:
      // Both values are meant for a connect still to come, so an open connection answers HY011 and
      // keeps the old value.
      if (connected) ThrowAttributeRejection("Attribute cannot be set now", "HY011", attribute, SQL_ERROR);
      attributes.SetAttribute<unsigned int>(attribute, static_cast<unsigned int>(v));
      return SQL_SUCCESS;
    case SQL_ATTR_AUTOCOMMIT:
      // Every statement commits on its own; manual commit cannot be honoured,
      // so switching it off is reported rather than silently accepted. Any
      // other value is accepted and ignored.
      if (v == SQL_AUTOCOMMIT_OFF) ThrowOptionValueChanged(attribute);
      return SQL_SUCCESS;
    case SQL_ATTR_CURRENT_CATALOG: {
      std::string catalog = ReadAttributeText(value, length, wide);
      attributes.SetAttribute<std::string>(attribute, catalog);
      // Kept in both places: the attribute answers later reads, and MakeConnectionNow overwrites
      // the attribute from this parameter, so a catalog stored only as an attribute would be lost
      // at the connect.
      settings.SetParameter("Catalog", std::move(catalog));
      return SQL_SUCCESS;
    }
    case SQL_ATTR_ODBC_CURSORS:
      if (connected) {
        ThrowAttributeRejection(CONNECTION_NAME_IN_USE_MESSAGE_, CONNECTION_NAME_IN_USE_CODE_, attribute, SQL_ERROR);
      }
      attributes.SetAttribute<unsigned long>(attribute, static_cast<unsigned long>(v));
      return SQL_SUCCESS;
    case SQL_ATTR_QUIET_MODE:
      attributes.SetAttribute<void*>(attribute, value);
      return SQL_SUCCESS;
    case 115:  // SQL_ATTR_ANSI_APP
      attributes.SetAttribute<int>(attribute, static_cast<int>(v));
      return SQL_SUCCESS;
    case 119:  // SQL_ATTR_ASYNC_DBC_EVENT
      ThrowAsyncNotificationNotSupported(attribute);
    case SQL_ATTR_METADATA_ID: {
      ValidateAttributeValueIsOneOf(attribute, v, {0, 1});
      attributes.SetAttribute<unsigned int>(attribute, static_cast<unsigned int>(v));
      // Existing statements get the new value here and later ones get it in allocateStatement.
      // connection_mutex is held by both, so no statement can slip in between and miss it.
      std::lock_guard<std::mutex> statements_lock(statements_mutex);
      for (auto& entry : statements) ApplyMetadataId(*entry.second);
      return SQL_SUCCESS;
    }
    default:
      ThrowUnknownAttributeIdentifier(attribute);
  }
}

void Connection::GetConAttributes(GetOdbcAttributeRequest& request) {
  std::lock_guard<std::mutex> lock(connection_mutex);
  // Computed from the `connected` flag and not stored in the map; nothing is sent to find out
  // whether the other side still answers.
  if (request.attribute == SQL_ATTR_CONNECTION_DEAD) {
    request.value = static_cast<unsigned int>(connected ? SQL_CD_FALSE : SQL_CD_TRUE);
    return;
  }
  // The reference is read after the attribute mutex is dropped; connection_mutex keeps
  // SetConAttributes from changing the value meanwhile. An identifier never written ends in HY092.
  request.value = attributes.GetAttributeVariant(request.attribute);
}
