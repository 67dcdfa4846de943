#pragma once
// The data-catalog service as the catalog services reach it: one SDK client
// built from the connection's settings, sharing the connection's credentials
// provider. Each call forwards its request and returns the outcome unchanged.

#include <nvx/core/client/ClientConfiguration.h>

#include <memory>

#include "client/drevo_api_client.h"
#include "connection_settings.h"

namespace Nvx::Auth {
class NVXCredentialsProvider;
}
namespace Nvx::Drevo {
class DrevoClient;
}

// Proxy and TLS options, region, DrevoEndpointOverride, timeouts, 25
// connections and the driver's user agent.
Nvx::Client::ClientConfiguration BuildDrevoClientConfiguration(const ConnectionSettings& settings);

class NvxDrevoApiClient : public IDrevoApiClient {
 public:
  NvxDrevoApiClient(ConnectionSettings& settings,
                    const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials);
  ~NvxDrevoApiClient() override;
  NvxDrevoApiClient(const NvxDrevoApiClient&) = delete;
  NvxDrevoApiClient& operator=(const NvxDrevoApiClient&) = delete;

  Nvx::Drevo::Model::GetCatalogsOutcome GetCatalogs(const Nvx::Drevo::Model::GetCatalogsRequest& request) override;
  Nvx::Drevo::Model::GetDatabasesOutcome GetDatabases(const Nvx::Drevo::Model::GetDatabasesRequest& request) override;
  Nvx::Drevo::Model::GetTablesOutcome GetTables(const Nvx::Drevo::Model::GetTablesRequest& request) override;
  Nvx::Drevo::Model::GetTableOutcome GetTable(const Nvx::Drevo::Model::GetTableRequest& request) override;

 private:
  std::unique_ptr<Nvx::Drevo::DrevoClient> catalog_client_;
};
