#include "nvx_connection_clients.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>

#include "auth/auth.h"
#include "client/engine_version_cache_key.h"
#include "logger.h"
#include "metadata_fetcher/catalog_service_factory.h"
#include "nvx_drevo_api_client.h"
#include "nvx_ombrel_api_client.h"
#include "nvx_sdk_init.h"
#include "query/ombrel_query_service.h"
#include "result_set_fetcher/result_service.h"

namespace ombrel::client {
namespace {

class NvxConnectionServices : public ConnectionServices {
 public:
  NvxConnectionServices(IOmbrelApiClient& client, IDrevoApiClient* drevo, ConnectionSettings& settings)
      : queries_(client, settings),
        results_(client, settings),
        catalogs_(CreateConnectionCatalogObjects(client, drevo, settings, queries_, results_)) {}
  IQueryService* GetQueryService() override { return &queries_; }
  IResultService* GetResultService() override { return &results_; }
  ICatalogService* GetCatalogService() override { return catalogs_.catalog_service.get(); }
  CatalogServiceFactory* GetCatalogServiceFactory() override { return catalogs_.factory.get(); }

 private:
  OmbrelQueryService queries_;
  OmbrelResultService results_;
  ConnectionCatalogObjects catalogs_;
};

}  // namespace

ConnectionClients BuildNvxConnectionClients(ConnectionSettings& settings) {
  ConnectionClients clients;
  clients.credentials_provider = BuildCredentialProvider(settings);
  clients.ombrel_client = std::make_shared<NvxOmbrelApiClient>(settings, clients.credentials_provider);
  clients.drevo_client = std::make_shared<NvxDrevoApiClient>(settings, clients.credentials_provider);
  std::weak_ptr<Nvx::Auth::NVXCredentialsProvider> provider = clients.credentials_provider;
  clients.credential_identity = [provider]() -> std::string {
    auto live = provider.lock();
    if (!live) return {};
    const Nvx::Auth::NVXCredentials credentials = live->GetNVXCredentials();
    return CredentialIdentity(credentials.GetNVXAccessKeyId(), credentials.GetNVXSecretKey(),
                              credentials.GetSessionToken());
  };
  return clients;
}

std::unique_ptr<ConnectionServices> BuildNvxConnectionServices(IOmbrelApiClient* ombrel_client,
                                                               IDrevoApiClient* drevo_client,
                                                               ConnectionSettings& settings) {
  return std::make_unique<NvxConnectionServices>(*ombrel_client, drevo_client, settings);
}

SdkHold AcquireGlobalSdk() {
  GlobalNvxSdkManager::instance().addReference();
  return SdkHold(static_cast<void*>(nullptr), [](void*) {
    try {
      GlobalNvxSdkManager::instance().removeReference();
    } catch (const std::exception& e) {
      OMBREL_LOG_ERROR("NvxSdkInitializer destructor failed: ", e.what());
    } catch (...) {
      OMBREL_LOG_ERROR("NvxSdkInitializer destructor failed with unknown exception");
    }
  });
}

}  // namespace ombrel::client
