#include "nvx_drevo_api_client.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>

#include <cstdint>

#include "client/drevo_service_client.h"
#include "client_utils.h"

Nvx::Client::ClientConfiguration BuildDrevoClientConfiguration(const ConnectionSettings& settings) {
  Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeClientCertificate(configuration, settings);
  configuration.region = settings.GetParameter("NvxRegion");
  if (!settings.IsParamMissing("DrevoEndpointOverride")) {
    configuration.endpointOverride = settings.GetParameter("DrevoEndpointOverride");
  }
  const auto connect_timeout = static_cast<std::uint32_t>(
      settings.IsParamMissing("ConnectionTimeout") ? 0 : settings.GetAsInteger("ConnectionTimeout"));
  if (connect_timeout != 0) configuration.connectTimeoutMs = connect_timeout;
  configuration.requestTimeoutMs = static_cast<std::uint32_t>(
      settings.IsParamMissing("RequestTimeout") ? 10000 : settings.GetAsInteger("RequestTimeout"));
  configuration.maxConnections = 25;
  configuration.userAgent = BuildUserAgent(settings);
  return configuration;
}

NvxDrevoApiClient::NvxDrevoApiClient(ConnectionSettings& settings,
                                     const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials) {
  const Nvx::Client::ClientConfiguration configuration = BuildDrevoClientConfiguration(settings);
  catalog_client_ = std::make_unique<Nvx::Drevo::DrevoClient>(credentials, configuration);
}

NvxDrevoApiClient::~NvxDrevoApiClient() { catalog_client_.reset(); }

using namespace Nvx::Drevo::Model;

GetCatalogsOutcome NvxDrevoApiClient::GetCatalogs(const GetCatalogsRequest& request) {
  return catalog_client_->GetCatalogs(request);
}
GetDatabasesOutcome NvxDrevoApiClient::GetDatabases(const GetDatabasesRequest& request) {
  return catalog_client_->GetDatabases(request);
}
GetTablesOutcome NvxDrevoApiClient::GetTables(const GetTablesRequest& request) {
  return catalog_client_->GetTables(request);
}
GetTableOutcome NvxDrevoApiClient::GetTable(const GetTableRequest& request) {
  return catalog_client_->GetTable(request);
}
