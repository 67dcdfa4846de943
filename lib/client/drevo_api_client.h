#pragma once
// The driver's only way to the data-catalog service: the four catalog calls
// the catalog services fall back to. Each returns the call's outcome
// unchanged and never throws for a service failure; retries are the SDK's.

#include <nvx/core/utils/Outcome.h>

#include "client/drevo_model.h"

namespace Nvx::Drevo::Model {
using GetCatalogsOutcome = Nvx::Utils::Outcome<GetCatalogsResult, Nvx::Drevo::DrevoError>;
using GetDatabasesOutcome = Nvx::Utils::Outcome<GetDatabasesResult, Nvx::Drevo::DrevoError>;
using GetTablesOutcome = Nvx::Utils::Outcome<GetTablesResult, Nvx::Drevo::DrevoError>;
using GetTableOutcome = Nvx::Utils::Outcome<GetTableResult, Nvx::Drevo::DrevoError>;
}  // namespace Nvx::Drevo::Model

class IDrevoApiClient {
 public:
  virtual ~IDrevoApiClient() = default;
  virtual Nvx::Drevo::Model::GetCatalogsOutcome GetCatalogs(const Nvx::Drevo::Model::GetCatalogsRequest& request) = 0;
  virtual Nvx::Drevo::Model::GetDatabasesOutcome GetDatabases(
      const Nvx::Drevo::Model::GetDatabasesRequest& request) = 0;
  virtual Nvx::Drevo::Model::GetTablesOutcome GetTables(const Nvx::Drevo::Model::GetTablesRequest& request) = 0;
  virtual Nvx::Drevo::Model::GetTableOutcome GetTable(const Nvx::Drevo::Model::GetTableRequest& request) = 0;
};
