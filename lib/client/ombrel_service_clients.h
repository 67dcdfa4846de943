#pragma once
// The query service's SDK clients: the JSON 1.1 client of the query calls and
// the client of the newline-delimited JSON result stream. Both sign with
// version 4 under the signing name "ombrel" and resolve their endpoint by the
// query service's rule set (or the configured endpoint).

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/endpoint/EndpointProviderBase.h>

#include <memory>
#include <string>

#include "client/ombrel_api_client.h"

namespace Nvx::Ombrel {

class OmbrelClient : public Nvx::Client::NVXJsonClient {
 public:
  OmbrelClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
               const Nvx::Client::ClientConfiguration& configuration);

  Model::StartQueryExecutionOutcome StartQueryExecution(const Model::StartQueryExecutionRequest& request) const;
  Model::GetQueryExecutionOutcome GetQueryExecution(const Model::GetQueryExecutionRequest& request) const;
  Model::StopQueryExecutionOutcome StopQueryExecution(const Model::StopQueryExecutionRequest& request) const;
  Model::GetQueryResultsOutcome GetQueryResults(const Model::GetQueryResultsRequest& request) const;
  Model::GetWorkGroupOutcome GetWorkGroup(const Model::GetWorkGroupRequest& request) const;
  Model::ListDataCatalogsOutcome ListDataCatalogs(const Model::ListDataCatalogsRequest& request) const;
  Model::ListDatabasesOutcome ListDatabases(const Model::ListDatabasesRequest& request) const;
  Model::ListTableMetadataOutcome ListTableMetadata(const Model::ListTableMetadataRequest& request) const;
  Model::GetTableMetadataOutcome GetTableMetadata(const Model::GetTableMetadataRequest& request) const;

  // The resolved endpoint's URL, or empty when it could not be resolved.
  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  template <typename Result>
  Nvx::Utils::Outcome<Result, OmbrelError> Call(const Model::OmbrelRequest& request) const;

  std::string endpoint_;
  OmbrelError endpoint_error_;
};

// The query service's error of a service-level exception name: its own kinds
// (InternalServerException, InvalidRequestException, MetadataException,
// SessionAlreadyExistsException, TooManyRequestsException), else the SDK's.
class OmbrelErrorMarshaller : public Nvx::Client::JsonErrorMarshaller {
 public:
  Nvx::Client::NVXError<Nvx::Client::CoreErrors> FindErrorByName(const char* exceptionName) const override;
};

}  // namespace Nvx::Ombrel

namespace Nvx::OmbrelStreaming {

class OmbrelStreamingClient : public Nvx::Client::NVXJsonClient {
 public:
  OmbrelStreamingClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                        const Nvx::Client::ClientConfiguration& configuration);

  // The batch body is handed over unread, with the update count of its header.
  Nvx::Ombrel::Model::GetQueryResultsStreamOutcome GetQueryResultsStream(
      const Nvx::Ombrel::Model::GetQueryResultsStreamRequest& request) const;

  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  Nvx::Ombrel::OmbrelError endpoint_error_;
};

}  // namespace Nvx::OmbrelStreaming
