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

#include <istream>
#include <memory>
#include <chrono>
#include <optional>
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
  // The same call read into `page` in place, reusing its storage.
  std::optional<OmbrelError> ReadQueryResultsPage(const Model::GetQueryResultsRequest& request,
                                                  Model::GetQueryResultsResult& page) const;
  Model::GetWorkGroupOutcome GetWorkGroup(const Model::GetWorkGroupRequest& request) const;
  Model::ListDataCatalogsOutcome ListDataCatalogs(const Model::ListDataCatalogsRequest& request) const;
  Model::ListDatabasesOutcome ListDatabases(const Model::ListDatabasesRequest& request) const;
  Model::ListTableMetadataOutcome ListTableMetadata(const Model::ListTableMetadataRequest& request) const;
  Model::GetTableMetadataOutcome GetTableMetadata(const Model::GetTableMetadataRequest& request) const;
  Model::ListTagsForResourceOutcome ListTagsForResource(const Model::ListTagsForResourceRequest& request) const;

  // The resolved endpoint's URL, or empty when it could not be resolved.
  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  template <typename Result>
  Nvx::Utils::Outcome<Result, OmbrelError> Call(const Model::OmbrelRequest& request) const;

  std::string endpoint_;
  OmbrelError endpoint_error_;
  std::chrono::milliseconds retry_total_;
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
  std::chrono::milliseconds retry_total_;
};

}  // namespace Nvx::OmbrelStreaming

namespace Nvx::Utils::Stream {
class ResponsePipeBuf;
}

namespace Nvx::OmbrelResultStream {

using OmbrelResultStreamError = Nvx::Ombrel::OmbrelError;

namespace Model {

// GET /query-executions/{QueryExecutionId}/result-stream, with "range" when Range is set.
class GetQueryResultStreamRequest {
 public:
  const std::string& GetQueryExecutionId() const { return query_execution_id_; }
  bool QueryExecutionIdHasBeenSet() const { return query_execution_id_set_; }
  void SetQueryExecutionId(std::string value) {
    query_execution_id_ = std::move(value);
    query_execution_id_set_ = true;
  }
  const std::string& GetRange() const { return range_; }
  bool RangeHasBeenSet() const { return range_set_; }
  void SetRange(std::string value) {
    range_ = std::move(value);
    range_set_ = true;
  }

 private:
  std::string query_execution_id_;
  bool query_execution_id_set_ = false;
  std::string range_;
  bool range_set_ = false;
};

// The unparsed answer: the body while it arrives, its status and headers.
class GetQueryResultStreamResult {
 public:
  int GetHttpStatus() const { return http_status_; }
  void SetHttpStatus(int value) { http_status_ = value; }
  const std::string& GetContentType() const { return content_type_; }
  void SetContentType(std::string value) { content_type_ = std::move(value); }
  const std::string& GetContentRange() const { return content_range_; }
  void SetContentRange(std::string value) { content_range_ = std::move(value); }
  const std::string& GetAcceptRanges() const { return accept_ranges_; }
  void SetAcceptRanges(std::string value) { accept_ranges_ = std::move(value); }
  const std::string& GetRequestId() const { return request_id_; }
  void SetRequestId(std::string value) { request_id_ = std::move(value); }
  // Reading throws std::runtime_error when the transfer failed part-way; the
  // body's end means the whole answer arrived. Dropping it ends the transfer.
  std::istream* GetBody() const { return body_.get(); }
  void SetBody(std::shared_ptr<std::istream> body) { body_ = std::move(body); }
  // The bounded buffer between the transfer and the reader; null for a body
  // that was received whole.
  const std::shared_ptr<Nvx::Utils::Stream::ResponsePipeBuf>& GetPipe() const { return pipe_; }
  void SetPipe(std::shared_ptr<Nvx::Utils::Stream::ResponsePipeBuf> pipe) { pipe_ = std::move(pipe); }

 private:
  int http_status_ = 0;
  std::string content_type_;
  std::string content_range_;
  std::string accept_ranges_;
  std::string request_id_;
  std::shared_ptr<std::istream> body_;
  std::shared_ptr<Nvx::Utils::Stream::ResponsePipeBuf> pipe_;
};

using GetQueryResultStreamOutcome = Nvx::Utils::Outcome<GetQueryResultStreamResult, OmbrelResultStreamError>;

}  // namespace Model

class OmbrelResultStreamClient : public Nvx::Client::NVXJsonClient {
 public:
  OmbrelResultStreamClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                           const Nvx::Client::ClientConfiguration& configuration);

  // Returns once the answer's header block arrived; the body flows through a
  // bounded pipe while the caller reads it. A transfer that breaks after that
  // is never sent again: the caller resumes it by range.
  Model::GetQueryResultStreamOutcome GetQueryResultStream(const Model::GetQueryResultStreamRequest& request) const;

  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  OmbrelResultStreamError endpoint_error_;
  std::chrono::milliseconds retry_total_;
};

}  // namespace Nvx::OmbrelResultStream
