#pragma once
// The data-catalog service's SDK client: JSON 1.1 calls with the target
// header "NVXDrevo.<operation>", signed with version 4 under the signing name
// "drevo" and sent to the configured endpoint or the region's.

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/client/NVXJsonClient.h>

#include <memory>
#include <string>

#include "client/drevo_api_client.h"

namespace Nvx::Drevo {

class DrevoClient : public Nvx::Client::NVXJsonClient {
 public:
  DrevoClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
              const Nvx::Client::ClientConfiguration& configuration);

  Model::GetCatalogsOutcome GetCatalogs(const Model::GetCatalogsRequest& request) const;
  Model::GetDatabasesOutcome GetDatabases(const Model::GetDatabasesRequest& request) const;
  Model::GetTablesOutcome GetTables(const Model::GetTablesRequest& request) const;
  Model::GetTableOutcome GetTable(const Model::GetTableRequest& request) const;

  // The resolved endpoint's URL, or empty when it could not be resolved.
  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  template <typename Result>
  Nvx::Utils::Outcome<Result, DrevoError> Call(const Model::DrevoRequest& request) const;

  std::string endpoint_;
  DrevoError endpoint_error_;
};

// "EntityNotFoundException" is the service's own kind; other names are the SDK's.
class DrevoErrorMarshaller : public Nvx::Client::JsonErrorMarshaller {
 public:
  Nvx::Client::NVXError<Nvx::Client::CoreErrors> FindErrorByName(const char* exceptionName) const override;
};

}  // namespace Nvx::Drevo
