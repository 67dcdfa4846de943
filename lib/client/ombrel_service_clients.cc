#include "client/ombrel_service_clients.h"

#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>
#include <nvx/core/http/URI.h>

#include <cstring>
#include <sstream>
#include <utility>

namespace Nvx::Ombrel {
namespace {

constexpr char kSigningName[] = "ombrel";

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

// A GET of the result stream: its parameters go into the query string.
class StreamRequest : public Nvx::NorvexWebServiceRequest {
 public:
  explicit StreamRequest(const Model::GetQueryResultsStreamRequest& request) : params_(request.QueryParameters()) {}
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return nullptr; }
  Nvx::Http::HeaderValueCollection GetHeaders() const override { return {}; }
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
}

template <typename Result>
Nvx::Utils::Outcome<Result, OmbrelError> OmbrelClient::Call(const Model::OmbrelRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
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

}  // namespace Nvx::Ombrel

namespace Nvx::OmbrelStreaming {

OmbrelStreamingClient::OmbrelStreamingClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                                             const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration, Nvx::Ombrel::Signer(credentials, configuration),
                    std::make_shared<Nvx::Ombrel::OmbrelErrorMarshaller>()) {
  SetServiceClientName("OmbrelStreaming");
  endpoint_ = Nvx::Ombrel::ResolveEndpoint(configuration, endpoint_error_);
}

Nvx::Ombrel::Model::GetQueryResultsStreamOutcome OmbrelStreamingClient::GetQueryResultsStream(
    const Nvx::Ombrel::Model::GetQueryResultsStreamRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  Nvx::Ombrel::StreamRequest wire(request);
  Nvx::Http::URI uri(endpoint_);
  wire.AddQueryStringParameters(uri);
  auto outcome = MakeRequestWithUnparsedResponse(uri, wire, Nvx::Http::HttpMethod::HTTP_GET, Nvx::Auth::SIGV4_SIGNER);
  if (!outcome.IsSuccess()) return Nvx::Ombrel::OmbrelError(outcome.GetError());
  auto& result = outcome.GetResult();
  Nvx::Ombrel::Model::GetQueryResultsStreamResult out;
  const auto& headers = result.GetHeaderValueCollection();
  const auto count = headers.find("x-nvzn-ombrel-update-count");
  if (count != headers.end()) {
    try {
      out.SetUpdateCount(std::stoll(count->second));
    } catch (const std::exception&) {
      out.SetUpdateCount(0);
    }
  }
  // The body stays with its owner; the caller reads it through an alias.
  auto holder = std::make_shared<Nvx::Utils::Stream::ResponseStream>(std::move(result.GetPayload()));
  out.SetBody(std::shared_ptr<std::istream>(holder, &holder->GetUnderlyingStream()));
  return out;
}

}  // namespace Nvx::OmbrelStreaming
