#pragma once
// What a connect builds beyond its settings, reached through factories so that
// each piece can be supplied by its own layer: the credentials provider with
// the query-service and data-catalog client wrappers, the query, result and
// catalog services, and the hold on the service SDK. Each factory is installed
// process-wide and defaults to the driver's own; installing an empty one makes
// a connect fail with HY000 naming the missing piece. Tests install in-process
// fakes.

#include <functional>
#include <memory>
#include <string>

class ConnectionSettings;
class IOmbrelApiClient;
class IDrevoApiClient;
class IQueryService;
class IResultService;
class ICatalogService;
class CatalogServiceFactory;

namespace Nvx::Auth {
class NVXCredentialsProvider;
}

// The result of the clients factory: the credentials provider and the two
// client wrappers sharing it.
struct ConnectionClients {
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> credentials_provider;
  std::shared_ptr<IOmbrelApiClient> ombrel_client;
  std::shared_ptr<IDrevoApiClient> drevo_client;
  // The identity of the provider's current credentials (CredentialIdentity of
  // what GetNVXCredentials returns); may sign the user in.
  std::function<std::string()> credential_identity;
};

using ClientsFactory = std::function<ConnectionClients(ConnectionSettings&)>;

// The query, result and catalog services of a connection and the catalog
// service factory it lends its statements; the service layers extend it.
class ConnectionServices {
 public:
  virtual ~ConnectionServices() = default;
  // What the connection's statements run on. Null while the layer that
  // provides a service is missing from this build: without a query service
  // no statement can be created; statements of a connection without result or
  // catalog service fail their fetches and catalog calls.
  virtual IQueryService* GetQueryService() { return nullptr; }
  virtual IResultService* GetResultService() { return nullptr; }
  virtual ICatalogService* GetCatalogService() { return nullptr; }
  virtual CatalogServiceFactory* GetCatalogServiceFactory() { return nullptr; }
};

using ServicesFactory =
    std::function<std::unique_ptr<ConnectionServices>(IOmbrelApiClient*, IDrevoApiClient*, ConnectionSettings&)>;

namespace ombrel::client {

// The production clients factory: the installed one, else HY000 naming the missing piece.
ConnectionClients CreateNvxConnectionClients(ConnectionSettings& settings);
ClientsFactory InstallClientsFactory(ClientsFactory factory);

// The services of a connection: the installed factory, else HY000 naming the missing piece.
std::unique_ptr<ConnectionServices> CreateConnectionServices(IOmbrelApiClient* ombrel_client,
                                                             IDrevoApiClient* drevo_client,
                                                             ConnectionSettings& settings);
ServicesFactory InstallServicesFactory(ServicesFactory factory);

// One reference on the process-wide service SDK: acquiring the first starts
// it, releasing the last stops it. Tests may install a lifetime of their own;
// an empty one makes every hold empty.
using SdkHold = std::shared_ptr<void>;
using SdkLifetime = std::function<SdkHold()>;
SdkHold AcquireSdk();
SdkLifetime InstallSdkLifetime(SdkLifetime lifetime);

}  // namespace ombrel::client

// Held by every connection for its whole life, declared before the members
// that use the SDK so that it is released after them.
class NvxSdkInitializer {
 public:
  NvxSdkInitializer();
  NvxSdkInitializer(const NvxSdkInitializer&) = delete;
  NvxSdkInitializer& operator=(const NvxSdkInitializer&) = delete;

 private:
  ombrel::client::SdkHold hold_;
};
