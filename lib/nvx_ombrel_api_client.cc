#include "nvx_ombrel_api_client.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/utils/stream/ResponsePipe.h>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <stdexcept>

#include "auth/parameter_validation.h"
#include "client/ombrel_service_clients.h"
#include "client/transport_failure.h"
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
  result_stream_client_ = std::make_unique<Nvx::OmbrelResultStream::OmbrelResultStreamClient>(credentials, base);
  OMBREL_LOG_TRACE("NvxOmbrelApiClient constructor completed");
}

NvxOmbrelApiClient::~NvxOmbrelApiClient() {
  result_stream_client_.reset();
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
std::optional<Nvx::Ombrel::OmbrelError> NvxOmbrelApiClient::ReadQueryResultsPage(const GetQueryResultsRequest& request,
                                                                               GetQueryResultsResult& page) {
  return query_client_->ReadQueryResultsPage(request, page);
}

GetQueryResultsStreamOutcome NvxOmbrelApiClient::GetQueryResultsStream(const GetQueryResultsStreamRequest& request) {
  return streaming_client_->GetQueryResultsStream(request);
}

namespace {

using Nvx::OmbrelResultStream::Model::GetQueryResultStreamOutcome;

// The body of a result-stream answer, read while it arrives. It owns the whole
// SDK outcome, and with it the transfer, as long as a reader holds it.
class SdkResponseByteSource : public ombrel::IByteSource {
 public:
  explicit SdkResponseByteSource(GetQueryResultStreamOutcome outcome) : outcome_(std::move(outcome)) {}

  ombrel::ByteSourceReadResult Read(std::int64_t count, void* out) override {
    if (closed_) return {ombrel::ByteSourceStatus::kClosed, 0, "stream is closed"};
    if (count <= 0) return {ombrel::ByteSourceStatus::kOk, 0, ""};
    if (failed_) return Failure();
    std::istream* body = outcome_.GetResult().GetBody();
    if (body == nullptr) return {ombrel::ByteSourceStatus::kOk, 0, ""};
    std::streambuf* buffer = body->rdbuf();
    char* dest = static_cast<char*>(out);
    std::int64_t done = 0;
    try {
      // Take what the buffer holds at once and wait only when it is empty, so
      // the bytes read before a failure are still delivered.
      while (done < count) {
        if (buffer->sgetc() == std::char_traits<char>::eof()) break;
        const std::streamsize ready = std::max<std::streamsize>(buffer->in_avail(), 1);
        const std::streamsize want = std::min<std::streamsize>(ready, count - done);
        const std::streamsize got = buffer->sgetn(dest + done, want);
        if (got <= 0) break;
        done += got;
      }
    } catch (const std::bad_alloc&) {
      failed_ = true;
      out_of_memory_ = true;
    } catch (const std::exception& e) {
      OMBREL_LOG_DEBUG("GetQueryResultStream body read failed:", e.what());
      failed_ = true;
      out_of_memory_ = ombrel::client::IsMemoryFailureText(e.what());
    }
    if (done > 0) return {ombrel::ByteSourceStatus::kOk, done, ""};
    if (failed_) return Failure();
    return {ombrel::ByteSourceStatus::kOk, 0, ""};
  }

  void Close() override { closed_ = true; }
  bool IsClosed() const override { return closed_; }

  void SetReadInterrupt(std::function<bool()> check) override {
    if (const auto& pipe = outcome_.GetResult().GetPipe()) {
      pipe->SetReaderInterrupt(std::move(check), "Operation canceled");
    }
  }

 private:
  ombrel::ByteSourceReadResult Failure() const {
    if (out_of_memory_) return {ombrel::ByteSourceStatus::kOutOfMemory, 0, ombrel::client::kMemoryAllocationMessage};
    return {ombrel::ByteSourceStatus::kIoError, 0, "SDK response stream read failed"};
  }

  GetQueryResultStreamOutcome outcome_;
  bool closed_ = false;
  // The transfer failed: the stream keeps that state.
  bool failed_ = false;
  bool out_of_memory_ = false;
};

}  // namespace

Nvx::OmbrelResultStream::Model::GetQueryResultStreamRequest BuildGetQueryResultStreamRequest(
    const std::string& query_execution_id, std::optional<std::int64_t> start) {
  Nvx::OmbrelResultStream::Model::GetQueryResultStreamRequest request;
  request.SetQueryExecutionId(query_execution_id);
  if (start) request.SetRange("bytes=" + std::to_string(*start) + "-");
  return request;
}

ombrel::GetQueryResultStreamOutcome TranslateGetQueryResultStreamSdkOutcome(GetQueryResultStreamOutcome outcome) {
  ombrel::GetQueryResultStreamOutcome out;
  if (outcome.IsSuccess()) {
    const auto& result = outcome.GetResult();
    out.success = true;
    out.http_status = result.GetHttpStatus();
    out.content_type = result.GetContentType();
    out.accept_ranges = result.GetAcceptRanges();
    out.content_range = result.GetContentRange();
    out.content_length = -1;
    out.body = std::make_shared<SdkResponseByteSource>(std::move(outcome));
    return out;
  }
  const auto& error = outcome.GetError();
  out.http_status = static_cast<std::int32_t>(error.GetResponseCode());
  out.error_name = error.GetExceptionName();
  out.error_message = error.GetMessage();
  ombrel::client::ThrowIfOutOfMemory(error);
  out.is_network_error = ombrel::client::IsTransportFailure(error);
  OMBREL_LOG_DEBUG("GetQueryResultStream failed:", out.error_name);
  return out;
}

ombrel::GetQueryResultStreamOutcome NvxOmbrelApiClient::GetQueryResultStream(const std::string& query_execution_id,
                                                                             std::optional<std::int64_t> start) {
  return TranslateGetQueryResultStreamSdkOutcome(
      result_stream_client_->GetQueryResultStream(BuildGetQueryResultStreamRequest(query_execution_id, start)));
}
