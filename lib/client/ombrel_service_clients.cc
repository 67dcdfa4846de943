#include "client/ombrel_service_clients.h"

#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/http/curl/CurlHttpClient.h>
#include <nvx/core/utils/stream/ResponsePipe.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "client/call_time_limit.h"

namespace Nvx::Ombrel {
namespace {

constexpr char kSigningName[] = "ombrel";
constexpr char kPageTag[] = "OmbrelResultsPage";

using CoreError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

// A driver request as the SDK's pipeline takes it: its JSON body and the
// operation's target header.
class JsonRpcRequest : public Nvx::NorvexWebServiceRequest {
 public:
  explicit JsonRpcRequest(const Model::OmbrelRequest& request)
      : name_(request.GetServiceRequestName()), target_(request.GetTarget()), payload_(request.SerializePayload()) {}
  std::shared_ptr<Nvx::IOStream> GetBody() const override {
    auto body = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    body->write(payload_.data(), static_cast<std::streamsize>(payload_.size()));
    return body;
  }
  Nvx::Http::HeaderValueCollection GetHeaders() const override {
    return {{"content-type", "application/x-nvz-json-1.1"}, {"x-nvz-target", target_}};
  }
  const char* GetServiceRequestName() const override { return name_.c_str(); }

 private:
  std::string name_;
  std::string target_;
  std::string payload_;
};

// A GET of the result stream: its parameters go into the query string, which
// the client's request assembly fills (once) from AddQueryStringParameters.
class StreamRequest : public Nvx::NorvexWebServiceRequest {
 public:
  explicit StreamRequest(const Model::GetQueryResultsStreamRequest& request) : params_(request.QueryParameters()) {}
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return nullptr; }
  Nvx::Http::HeaderValueCollection GetHeaders() const override {
    return {{"content-type", "application/json"}, {"x-nvz-api-version", "2018-03-20"}};
  }
  const char* GetServiceRequestName() const override { return "GetQueryResultsStream"; }
  void AddQueryStringParameters(Nvx::Http::URI& uri) const override {
    for (const auto& [key, value] : params_) uri.AddQueryStringParameter(key.c_str(), value);
  }

 private:
  std::vector<std::pair<std::string, std::string>> params_;
};

// Resolves the client's endpoint once: the configured one or the region's.
std::string ResolveEndpoint(const Nvx::Client::ClientConfiguration& configuration, OmbrelError& error) {
  const std::string& rules = Nvx::Endpoint::OmbrelEndpointRules();
  Nvx::Endpoint::DefaultEndpointProvider provider(rules.c_str(), rules.size());
  provider.InitBuiltInParameters(configuration);
  auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) {
    // Memory that ran out makes no client: one that kept the failure would fail every call of its
    // connection, while a connection that failed is made again, client and all, by the next attempt.
    if (outcome.GetError().GetErrorType() == Nvx::Client::CoreErrors::MEMORY_ALLOCATION) throw std::bad_alloc();
    error = OmbrelError(outcome.GetError());
    return {};
  }
  return outcome.GetResult().GetURL();
}

std::shared_ptr<Nvx::Client::NVXAuthSigner> Signer(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                                                   const Nvx::Client::ClientConfiguration& configuration) {
  return std::make_shared<Nvx::Client::NVXAuthV4Signer>(credentials, kSigningName, configuration.region);
}

}  // namespace

CoreError OmbrelErrorMarshaller::FindErrorByName(const char* exceptionName) const {
  static const std::pair<const char*, OmbrelErrors> kOwn[] = {
      {"InternalServerException", OmbrelErrors::INTERNAL_SERVER},
      {"InvalidRequestException", OmbrelErrors::INVALID_REQUEST},
      {"MetadataException", OmbrelErrors::METADATA},
      {"SessionAlreadyExistsException", OmbrelErrors::SESSION_ALREADY_EXISTS},
      {"TooManyRequestsException", OmbrelErrors::TOO_MANY_REQUESTS},
  };
  for (const auto& [name, kind] : kOwn) {
    if (exceptionName != nullptr && std::strcmp(exceptionName, name) == 0) {
      return CoreError(static_cast<Nvx::Client::CoreErrors>(kind), name, "",
                       kind == OmbrelErrors::INTERNAL_SERVER || kind == OmbrelErrors::TOO_MANY_REQUESTS);
    }
  }
  return JsonErrorMarshaller::FindErrorByName(exceptionName);
}

OmbrelClient::OmbrelClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                           const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration, Signer(credentials, configuration), std::make_shared<OmbrelErrorMarshaller>()) {
  SetServiceClientName("Ombrel");
  endpoint_ = ResolveEndpoint(configuration, endpoint_error_);
  retry_total_ = ombrel::client::RetryTotal(configuration);
}

template <typename Result>
Nvx::Utils::Outcome<Result, OmbrelError> OmbrelClient::Call(const Model::OmbrelRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  const Nvx::Http::ScopedRequestDeadline bound(ombrel::client::CallEnd(retry_total_));
  JsonRpcRequest wire(request);
  auto outcome = MakeRequest(Nvx::Http::URI(endpoint_), wire, Nvx::Http::HttpMethod::HTTP_POST, Nvx::Auth::SIGV4_SIGNER);
  if (!outcome.IsSuccess()) return OmbrelError(outcome.GetError());
  return Result(outcome.GetResult().GetPayload().View());
}

Model::StartQueryExecutionOutcome OmbrelClient::StartQueryExecution(
    const Model::StartQueryExecutionRequest& request) const {
  return Call<Model::StartQueryExecutionResult>(request);
}
Model::GetQueryExecutionOutcome OmbrelClient::GetQueryExecution(const Model::GetQueryExecutionRequest& request) const {
  return Call<Model::GetQueryExecutionResult>(request);
}
Model::StopQueryExecutionOutcome OmbrelClient::StopQueryExecution(
    const Model::StopQueryExecutionRequest& request) const {
  return Call<Model::StopQueryExecutionResult>(request);
}
Model::GetQueryResultsOutcome OmbrelClient::GetQueryResults(const Model::GetQueryResultsRequest& request) const {
  return Call<Model::GetQueryResultsResult>(request);
}
std::optional<OmbrelError> OmbrelClient::ReadQueryResultsPage(const Model::GetQueryResultsRequest& request,
                                                              Model::GetQueryResultsResult& page) const {
  if (endpoint_.empty()) return endpoint_error_;
  const Nvx::Http::ScopedRequestDeadline bound(ombrel::client::CallEnd(retry_total_));
  JsonRpcRequest wire(request);
  // The body is received straight into the page's text, which the page then
  // reads in place: the page is held once, however large.
  Model::PageText& text = page.Body();
  bool out_of_memory = false;
  wire.SetResponseStreamFactory(
      [&text, &out_of_memory]() -> Nvx::IOStream* { return Nvx::New<Model::PageBodyStream>(kPageTag, text, out_of_memory); });
  Nvx::Client::HttpResponseOutcome outcome = AttemptExhaustively(
      Nvx::Http::URI(endpoint_), wire, Nvx::Http::HttpMethod::HTTP_POST, Nvx::Auth::SIGV4_SIGNER);
  if (out_of_memory) {
    // The last attempt's body did not fit: that is the failure, whatever the
    // transfer made of the refused write.
    page.Clear();
    throw std::bad_alloc();
  }
  if (!outcome.IsSuccess()) {
    page.Clear();
    return OmbrelError(outcome.GetError());
  }
  if (IsBodyEmpty(*outcome.GetResult())) {
    page.Clear();
    return std::nullopt;
  }
  if (!page.ReadBody()) return OmbrelError(CreateParseError());
  return std::nullopt;
}

Model::GetWorkGroupOutcome OmbrelClient::GetWorkGroup(const Model::GetWorkGroupRequest& request) const {
  return Call<Model::GetWorkGroupResult>(request);
}
Model::ListDataCatalogsOutcome OmbrelClient::ListDataCatalogs(const Model::ListDataCatalogsRequest& request) const {
  return Call<Model::ListDataCatalogsResult>(request);
}
Model::ListDatabasesOutcome OmbrelClient::ListDatabases(const Model::ListDatabasesRequest& request) const {
  return Call<Model::ListDatabasesResult>(request);
}
Model::ListTableMetadataOutcome OmbrelClient::ListTableMetadata(const Model::ListTableMetadataRequest& request) const {
  return Call<Model::ListTableMetadataResult>(request);
}
Model::GetTableMetadataOutcome OmbrelClient::GetTableMetadata(const Model::GetTableMetadataRequest& request) const {
  return Call<Model::GetTableMetadataResult>(request);
}
Model::ListTagsForResourceOutcome OmbrelClient::ListTagsForResource(
    const Model::ListTagsForResourceRequest& request) const {
  return Call<Model::ListTagsForResourceResult>(request);
}

}  // namespace Nvx::Ombrel

namespace Nvx::OmbrelStreaming {

OmbrelStreamingClient::OmbrelStreamingClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                                             const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration, Nvx::Ombrel::Signer(credentials, configuration),
                    std::make_shared<Nvx::Ombrel::OmbrelErrorMarshaller>()) {
  SetServiceClientName("OmbrelStreaming");
  endpoint_ = Nvx::Ombrel::ResolveEndpoint(configuration, endpoint_error_);
  retry_total_ = ombrel::client::RetryTotal(configuration);
}

namespace {

using Nvx::Ombrel::OmbrelError;
using Nvx::Utils::Stream::ResponsePipeBuf;
using CoreError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

// Bytes of a batch body held between the transfer and its reader: the transfer waits while the
// reader is this far behind, so a batch of any size is held in bounded memory.
constexpr std::size_t kBatchPipeCapacity = 256 * 1024;

// One batch request running on its own thread. Its body is received into a pipe; the first attempt
// answering 2xx hands the pipe and its headers to the caller as soon as its header block has arrived,
// and the body then flows to the reader while the transfer goes on. An attempt that fails before
// that is retried by the SDK as usual; once a body was handed over nothing is sent again.
class BatchTransfer {
 public:
  explicit BatchTransfer(std::size_t capacity = kBatchPipeCapacity) : capacity_(capacity) {}
  // A transfer dropped while its thread still runs (the caller failed building the answer around
  // the body, for instance when memory ran out) stops and joins that thread: destroying a joinable
  // std::thread would end the process.
  ~BatchTransfer() {
    RequestStop();
    std::shared_ptr<ResponsePipeBuf> pipe;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pipe = pipe_;
    }
    if (pipe) pipe->CloseReading();
    if (thread_.joinable()) thread_.join();
  }
  BatchTransfer(const BatchTransfer&) = delete;
  BatchTransfer& operator=(const BatchTransfer&) = delete;
  // Every attempt still running or to come is refused from now on.
  void RequestStop() { stopped_.store(true); }
  // Stops the transfer and waits for its thread: the body's reader is gone.
  void Stop() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
  }

  bool MayContinue() {
    if (stopped_.load()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return !refuse_attempts_;
  }

  Nvx::IOStream* NewBody() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A new attempt after the handed-over one means that transfer failed: its reader has the error.
      if (pipe_) refuse_attempts_ = true;
    }
    return Nvx::Utils::Stream::ResponsePipeFactory(capacity_)();
  }

  void OnHeaders(Nvx::Http::HttpResponse* response) {
    const auto code = static_cast<int>(response->GetResponseCode());
    if (code < 200 || code > 299) return;
    auto pipe = Nvx::Utils::Stream::ResponsePipeOf(response->GetResponseBody());
    if (!pipe) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pipe_) return;
      pipe->Attach();
      pipe_ = std::move(pipe);
      headers_ = response->GetHeaders();
      status_ = code;
    }
    changed_.notify_all();
  }

  void OnFinished(Nvx::Client::StreamOutcome& outcome) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!pipe_) {
        if (outcome.IsSuccess()) {
          // An answer whose header block was never seen as 2xx: its whole body is in the pipe.
          pipe_ = Nvx::Utils::Stream::ResponsePipeOf(outcome.GetResult().GetPayload().GetUnderlyingStream());
          headers_ = outcome.GetResult().GetHeaderValueCollection();
          status_ = static_cast<int>(outcome.GetResult().GetResponseCode());
          if (!pipe_) error_ = OmbrelError(CoreError(Nvx::Client::CoreErrors::INTERNAL_FAILURE, "",
                                                     "The result batch body could not be taken over.", false));
        } else {
          error_ = OmbrelError(outcome.GetError());
        }
      }
      finished_ = true;
    }
    changed_.notify_all();
  }

  // The request ended for want of memory: needs none itself, the error is built when the caller reads it.
  void OnOutOfMemory() noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      out_of_memory_ = true;
      finished_ = true;
    }
    changed_.notify_all();
  }

  void OnFailure(const std::string& message) { OnFailure(Nvx::Client::CoreErrors::INTERNAL_FAILURE, message); }
  void OnFailure(Nvx::Client::CoreErrors kind, const std::string& message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!pipe_) error_ = OmbrelError(CoreError(kind, "", message, false));
      finished_ = true;
    }
    changed_.notify_all();
  }

  // Waits until a body was handed over or the request ended without one, or
  // until `limit`: false when the time ran out first.
  bool WaitForAnswer(Nvx::Http::RequestDeadlineClock::time_point limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, limit, [this] { return pipe_ != nullptr || finished_; });
  }

  // The answer did not come in time: the transfer is stopped and its error
  // says so. A body whose head came meanwhile is closed first, so that the
  // transfer writing into it is not left waiting for a reader.
  void GiveUpWaiting() {
    RequestStop();
    std::shared_ptr<ResponsePipeBuf> pipe;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pipe = std::move(pipe_);
    }
    if (pipe) pipe->CloseReading();
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    if (pipe_) {
      pipe_->CloseReading();
      pipe_.reset();
    }
    error_ = OmbrelError(CoreError(Nvx::Client::CoreErrors::NETWORK_CONNECTION, "",
                                   "The result request got no answer within the time allowed for it.", false));
  }

  // Hands the request's body, head and continue checks to this transfer, sends it with `send` on the
  // transfer's own thread and waits for the answer's head: the body's pipe, or null (the transfer
  // stopped, Error() saying why) when no body came.
  template <typename Wire, typename Send>
  std::shared_ptr<ResponsePipeBuf> Run(Wire wire, Send send, std::string failure_prefix,
                                       Nvx::Http::RequestDeadlineClock::time_point limit) {
    wire.SetResponseStreamFactory([this]() { return NewBody(); });
    wire.SetHeadersReceivedEventHandler(
        [this](const Nvx::Http::HttpRequest*, Nvx::Http::HttpResponse* response) { OnHeaders(response); });
    wire.SetContinueRequestHandler([this](const Nvx::Http::HttpRequest*) { return MayContinue(); });
    thread_ = std::thread([this, wire = std::move(wire), send = std::move(send), failure_prefix]() {
      // Nothing leaves the thread: an exception there would end the process, and a request
      // that ends without saying so would leave its caller waiting out the deadline.
      try {
        auto outcome = send(wire);
        OnFinished(outcome);
      } catch (const std::bad_alloc&) {
        OnOutOfMemory();
      } catch (const std::exception& e) {
        try {
          OnFailure(failure_prefix + e.what());
        } catch (...) {
          OnOutOfMemory();
        }
      } catch (...) {
        OnOutOfMemory();
      }
    });
    if (!WaitForAnswer(limit)) {
      GiveUpWaiting();
      return nullptr;
    }
    auto pipe = Pipe();
    if (!pipe) Stop();
    return pipe;
  }

  // After WaitForAnswer: the body's pipe, or null with the error.
  std::shared_ptr<ResponsePipeBuf> Pipe() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pipe_;
  }
  Nvx::Http::HeaderValueCollection Headers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_;
  }
  OmbrelError Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_ && out_of_memory_) {
      return OmbrelError(CoreError(Nvx::Client::CoreErrors::MEMORY_ALLOCATION, "",
                                   Nvx::Http::kRequestOutOfMemoryMessage, false));
    }
    return error_.value_or(OmbrelError());
  }
  int Status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<ResponsePipeBuf> pipe_;
  Nvx::Http::HeaderValueCollection headers_;
  std::optional<OmbrelError> error_;
  int status_ = 0;
  bool finished_ = false;
  bool refuse_attempts_ = false;
  bool out_of_memory_ = false;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// The batch body as the fetcher reads it. A transfer that fails part-way makes the read that meets
// the failure throw, never a short body that looks complete. Dropping the body stops the transfer.
class StreamedBatchBody : public std::istream {
 public:
  StreamedBatchBody(std::shared_ptr<ResponsePipeBuf> pipe, std::shared_ptr<BatchTransfer> transfer)
      : std::istream(pipe.get()), pipe_(std::move(pipe)), transfer_(std::move(transfer)) {
    exceptions(std::ios_base::badbit);
  }
  ~StreamedBatchBody() override {
    // Stopped first, so the refused write that follows ends the transfer as
    // cancelled rather than as a failure the SDK would retry.
    transfer_->RequestStop();
    pipe_->CloseReading();
    transfer_->Stop();
  }

 private:
  std::shared_ptr<ResponsePipeBuf> pipe_;
  std::shared_ptr<BatchTransfer> transfer_;
};

}  // namespace

Nvx::Ombrel::Model::GetQueryResultsStreamOutcome OmbrelStreamingClient::GetQueryResultsStream(
    const Nvx::Ombrel::Model::GetQueryResultsStreamRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  auto transfer = std::make_shared<BatchTransfer>();
  const Nvx::Http::URI uri(endpoint_);
  auto pipe = transfer->Run(
      Nvx::Ombrel::StreamRequest(request),
      [this, uri](const Nvx::Ombrel::StreamRequest& wire) {
        return MakeRequestWithUnparsedResponse(uri, wire, Nvx::Http::HttpMethod::HTTP_GET, Nvx::Auth::SIGV4_SIGNER);
      },
      "The result batch request failed: ", ombrel::client::CallEnd(retry_total_));
  if (!pipe) return transfer->Error();
  Nvx::Ombrel::Model::GetQueryResultsStreamResult out;
  const auto headers = transfer->Headers();
  const auto count = headers.find("x-nvzn-ombrel-update-count");
  if (count != headers.end()) {
    try {
      out.SetUpdateCount(std::stoll(count->second));
    } catch (const std::exception&) {
      out.SetUpdateCount(0);
    }
  }
  out.SetBody(std::make_shared<StreamedBatchBody>(std::move(pipe), std::move(transfer)));
  return out;
}

}  // namespace Nvx::OmbrelStreaming

namespace Nvx::OmbrelResultStream {

OmbrelResultStreamClient::OmbrelResultStreamClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                                                   const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration, Nvx::Ombrel::Signer(credentials, configuration),
                    std::make_shared<Nvx::Ombrel::OmbrelErrorMarshaller>()) {
  SetServiceClientName("OmbrelResultStream");
  endpoint_ = Nvx::Ombrel::ResolveEndpoint(configuration, endpoint_error_);
  retry_total_ = ombrel::client::RetryTotal(configuration);
}

namespace {

// The Arrow result stream can be far larger than memory: the pipe holds at most
// this much (plus the chunk in hand) between the transfer and the reader.
constexpr std::size_t kResultStreamPipeCapacity = 256 * 1024;

class ResultStreamWireRequest : public Nvx::NorvexWebServiceRequest {
 public:
  explicit ResultStreamWireRequest(const Model::GetQueryResultStreamRequest& request)
      : range_(request.RangeHasBeenSet() ? std::optional<std::string>(request.GetRange()) : std::nullopt) {}
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return nullptr; }
  Nvx::Http::HeaderValueCollection GetHeaders() const override {
    if (range_) return {{"range", *range_}};
    return {};
  }
  const char* GetServiceRequestName() const override { return "GetQueryResultStream"; }

 private:
  std::optional<std::string> range_;
};

std::string HeaderOf(const Nvx::Http::HeaderValueCollection& headers, const char* name) {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace

Model::GetQueryResultStreamOutcome OmbrelResultStreamClient::GetQueryResultStream(
    const Model::GetQueryResultStreamRequest& request) const {
  using Nvx::OmbrelStreaming::BatchTransfer;
  if (endpoint_.empty()) return endpoint_error_;
  auto transfer = std::make_shared<BatchTransfer>(kResultStreamPipeCapacity);
  Nvx::Http::URI uri(endpoint_);
  uri.AddPathSegment("query-executions");
  uri.AddPathSegment(request.GetQueryExecutionId());
  uri.AddPathSegment("result-stream");
  auto pipe = transfer->Run(
      ResultStreamWireRequest(request),
      [this, uri](const ResultStreamWireRequest& wire) {
        return MakeRequestWithUnparsedResponse(uri, wire, Nvx::Http::HttpMethod::HTTP_GET, Nvx::Auth::SIGV4_SIGNER);
      },
      "The result stream request failed: ", ombrel::client::CallEnd(retry_total_));
  if (!pipe) return transfer->Error();
  Model::GetQueryResultStreamResult out;
  const auto headers = transfer->Headers();
  out.SetHttpStatus(transfer->Status());
  out.SetContentType(HeaderOf(headers, "content-type"));
  out.SetContentRange(HeaderOf(headers, "content-range"));
  out.SetAcceptRanges(HeaderOf(headers, "accept-ranges"));
  out.SetRequestId(HeaderOf(headers, "x-nvzn-requestid"));
  out.SetPipe(pipe);
  out.SetBody(std::make_shared<Nvx::OmbrelStreaming::StreamedBatchBody>(std::move(pipe), std::move(transfer)));
  return out;
}

}  // namespace Nvx::OmbrelResultStream
