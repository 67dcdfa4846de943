#pragma once
// The query service as the connection's statements reach it: three SDK clients
// built from one configuration made from the connection's settings.

#include <nvx/core/client/ClientConfiguration.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/ombrel_api_client.h"
#include "client/ombrel_service_clients.h"
#include "connection_settings.h"

namespace Nvx::Auth {
class NVXCredentialsProvider;
}
namespace Nvx::Ombrel {
class OmbrelClient;
}
namespace Nvx::OmbrelStreaming {
class OmbrelStreamingClient;
}
namespace Nvx::OmbrelResultStream {
class OmbrelResultStreamClient;
}

// The query service's client configuration: proxy and TLS options, region,
// endpoint override, timeouts, 25 connections and the driver's user agent.
Nvx::Client::ClientConfiguration BuildOmbrelClientConfiguration(const ConnectionSettings& settings);
// The streaming client's: StreamingEndpointOverride as written, else the host of
// EndpointOverride (or the region's host) on port 444.
Nvx::Client::ClientConfiguration AdjustStreamClientConfiguration(Nvx::Client::ClientConfiguration configuration,
                                                                 const ConnectionSettings& settings);

// The result-stream request: the whole stream, or from `start` to its end.
Nvx::OmbrelResultStream::Model::GetQueryResultStreamRequest BuildGetQueryResultStreamRequest(
    const std::string& query_execution_id, std::optional<std::int64_t> start);
// The SDK's answer as the driver's record; a success hands the body over as a
// byte source that owns the whole SDK outcome.
ombrel::GetQueryResultStreamOutcome TranslateGetQueryResultStreamSdkOutcome(
    Nvx::OmbrelResultStream::Model::GetQueryResultStreamOutcome outcome);

class NvxOmbrelApiClient : public IOmbrelApiClient {
 public:
  NvxOmbrelApiClient(ConnectionSettings& settings,
                     const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials);
  ~NvxOmbrelApiClient() override;
  NvxOmbrelApiClient(const NvxOmbrelApiClient&) = delete;
  NvxOmbrelApiClient& operator=(const NvxOmbrelApiClient&) = delete;

  Nvx::Ombrel::Model::ListDataCatalogsOutcome ListDataCatalogs(
      const Nvx::Ombrel::Model::ListDataCatalogsRequest& request) override;
  Nvx::Ombrel::Model::ListDatabasesOutcome ListDatabases(
      const Nvx::Ombrel::Model::ListDatabasesRequest& request) override;
  Nvx::Ombrel::Model::ListTableMetadataOutcome ListTableMetadata(
      const Nvx::Ombrel::Model::ListTableMetadataRequest& request) override;
  Nvx::Ombrel::Model::GetTableMetadataOutcome GetTableMetadata(
      const Nvx::Ombrel::Model::GetTableMetadataRequest& request) override;
  Nvx::Ombrel::Model::StartQueryExecutionOutcome StartQueryExecution(
      const Nvx::Ombrel::Model::StartQueryExecutionRequest& request) override;
  Nvx::Ombrel::Model::GetQueryExecutionOutcome GetQueryExecution(
      const Nvx::Ombrel::Model::GetQueryExecutionRequest& request) override;
  Nvx::Ombrel::Model::StopQueryExecutionOutcome StopQueryExecution(
      const Nvx::Ombrel::Model::StopQueryExecutionRequest& request) override;
  Nvx::Ombrel::Model::GetQueryResultsOutcome GetQueryResults(
      const Nvx::Ombrel::Model::GetQueryResultsRequest& request) override;
  std::optional<Nvx::Ombrel::OmbrelError> ReadQueryResultsPage(
      const Nvx::Ombrel::Model::GetQueryResultsRequest& request,
      Nvx::Ombrel::Model::GetQueryResultsResult& page) override;
  Nvx::Ombrel::Model::GetWorkGroupOutcome GetWorkGroup(const Nvx::Ombrel::Model::GetWorkGroupRequest& request) override;
  Nvx::Ombrel::Model::GetQueryResultsStreamOutcome GetQueryResultsStream(
      const Nvx::Ombrel::Model::GetQueryResultsStreamRequest& request) override;
  ombrel::GetQueryResultStreamOutcome GetQueryResultStream(const std::string& query_execution_id,
                                                           std::optional<std::int64_t> start) override;

 private:
  std::unique_ptr<Nvx::Ombrel::OmbrelClient> query_client_;
  std::unique_ptr<Nvx::OmbrelStreaming::OmbrelStreamingClient> streaming_client_;
  std::unique_ptr<Nvx::OmbrelResultStream::OmbrelResultStreamClient> result_stream_client_;
};
