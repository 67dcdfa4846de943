#include "nvx_ombrel_api_client.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>

#include <cstdint>
#include <stdexcept>

#include "auth/parameter_validation.h"
#include "client/ombrel_service_clients.h"
#include "client_utils.h"
#include "logger.h"

Nvx::Client::ClientConfiguration BuildOmbrelClientConfiguration(const ConnectionSettings& settings) {
  OMBREL_LOG_DEBUG("Starting client configuration setup");
  Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeClientCertificate(configuration, settings);
  configuration.region = settings.GetParameter("NvxRegion");
  OMBREL_LOG_DEBUG("Using region:", configuration.region);
  if (!settings.IsParamMissing("EndpointOverride")) configuration.endpointOverride = settings.GetParameter("EndpointOverride");
  const auto connect_timeout = static_cast<std::uint32_t>(
      settings.IsParamMissing("ConnectionTimeout") ? 0 : settings.GetAsInteger("ConnectionTimeout"));
  const auto request_timeout = static_cast<std::uint32_t>(
      settings.IsParamMissing("RequestTimeout") ? 10000 : settings.GetAsInteger("RequestTimeout"));
  if (connect_timeout != 0) configuration.connectTimeoutMs = connect_timeout;
  configuration.requestTimeoutMs = request_timeout;
  configuration.maxConnections = 25;
  configuration.userAgent = BuildUserAgent(settings);
  OMBREL_LOG_DEBUG("Completed client configuration setup");
  return configuration;
}

namespace {

// The host of a URI text: after "://" when there is a scheme, up to the first
// ':', '/' or '?', or through the ']' of a bracketed address.
std::string HostOf(const std::string& text) {
  std::size_t start = text.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  if (start < text.size() && text[start] == '[') {
    const std::size_t close = text.find(']', start);
    return close == std::string::npos ? text.substr(start) : text.substr(start, close - start + 1);
  }
  const std::size_t end = text.find_first_of(":/?", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

Nvx::Client::ClientConfiguration AdjustStreamClientConfiguration(Nvx::Client::ClientConfiguration configuration,
                                                                 const ConnectionSettings& settings) {
  if (!settings.IsParamMissing("StreamingEndpointOverride")) {
    configuration.endpointOverride = settings.GetParameter("StreamingEndpointOverride");
  } else if (settings.IsParamMissing("EndpointOverride")) {
    configuration.endpointOverride = "ombrel." + settings.GetParameter("NvxRegion") + ".nvx-cloud.invalid:444";
  } else {
    configuration.endpointOverride = HostOf(settings.GetParameter("EndpointOverride")) + ":444";
  }
  return configuration;
}

NvxOmbrelApiClient::NvxOmbrelApiClient(ConnectionSettings& settings,
                                       const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials) {
  OMBREL_LOG_TRACE("NvxOmbrelApiClient constructor starting");
  const RequiredParameterCheck check = ValidateBasicRequiredParameters(settings);
  if (const auto* message = std::get_if<std::string>(&check)) throw std::runtime_error(*message);
  const Nvx::Client::ClientConfiguration base = BuildOmbrelClientConfiguration(settings);
  query_client_ = std::make_unique<Nvx::Ombrel::OmbrelClient>(credentials, base);
  streaming_client_ = std::make_unique<Nvx::OmbrelStreaming::OmbrelStreamingClient>(
      credentials, AdjustStreamClientConfiguration(base, settings));
  OMBREL_LOG_TRACE("NvxOmbrelApiClient constructor completed");
}

NvxOmbrelApiClient::~NvxOmbrelApiClient() {
  streaming_client_.reset();
  query_client_.reset();
}

using namespace Nvx::Ombrel::Model;

ListDataCatalogsOutcome NvxOmbrelApiClient::ListDataCatalogs(const ListDataCatalogsRequest& request) {
  return query_client_->ListDataCatalogs(request);
}
ListDatabasesOutcome NvxOmbrelApiClient::ListDatabases(const ListDatabasesRequest& request) {
  return query_client_->ListDatabases(request);
}
ListTableMetadataOutcome NvxOmbrelApiClient::ListTableMetadata(const ListTableMetadataRequest& request) {
  return query_client_->ListTableMetadata(request);
}
GetTableMetadataOutcome NvxOmbrelApiClient::GetTableMetadata(const GetTableMetadataRequest& request) {
  return query_client_->GetTableMetadata(request);
}
StartQueryExecutionOutcome NvxOmbrelApiClient::StartQueryExecution(const StartQueryExecutionRequest& request) {
  return query_client_->StartQueryExecution(request);
}
GetQueryExecutionOutcome NvxOmbrelApiClient::GetQueryExecution(const GetQueryExecutionRequest& request) {
  return query_client_->GetQueryExecution(request);
}
StopQueryExecutionOutcome NvxOmbrelApiClient::StopQueryExecution(const StopQueryExecutionRequest& request) {
  return query_client_->StopQueryExecution(request);
}
GetQueryResultsOutcome NvxOmbrelApiClient::GetQueryResults(const GetQueryResultsRequest& request) {
  return query_client_->GetQueryResults(request);
}
GetWorkGroupOutcome NvxOmbrelApiClient::GetWorkGroup(const GetWorkGroupRequest& request) {
  return query_client_->GetWorkGroup(request);
}
GetQueryResultsStreamOutcome NvxOmbrelApiClient::GetQueryResultsStream(const GetQueryResultsStreamRequest& request) {
  return streaming_client_->GetQueryResultsStream(request);
}
