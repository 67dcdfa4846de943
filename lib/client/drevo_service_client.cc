#include "client/drevo_service_client.h"

#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>
#include <nvx/core/http/URI.h>

#include <cstring>
#include <new>
#include <sstream>

namespace Nvx::Drevo {
namespace {

constexpr char kSigningName[] = "drevo";

using CoreError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

class JsonRpcRequest : public Nvx::NorvexWebServiceRequest {
 public:
  explicit JsonRpcRequest(const Model::DrevoRequest& request)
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

const std::string& DrevoEndpointRules() {
  static const std::string rules = Nvx::Endpoint::MakeServiceRuleSet("drevo", "drevo");
  return rules;
}

std::string ResolveEndpoint(const Nvx::Client::ClientConfiguration& configuration, DrevoError& error) {
  const std::string& rules = DrevoEndpointRules();
  Nvx::Endpoint::DefaultEndpointProvider provider(rules.c_str(), rules.size());
  provider.InitBuiltInParameters(configuration);
  auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) {
    // Memory that ran out makes no client: one that kept the failure would fail every call of its
    // connection, while a connection that failed is made again, client and all, by the next attempt.
    if (outcome.GetError().GetErrorType() == Nvx::Client::CoreErrors::MEMORY_ALLOCATION) throw std::bad_alloc();
    error = DrevoError(outcome.GetError());
    return {};
  }
  return outcome.GetResult().GetURL();
}

}  // namespace

CoreError DrevoErrorMarshaller::FindErrorByName(const char* exceptionName) const {
  if (exceptionName != nullptr && std::strcmp(exceptionName, "EntityNotFoundException") == 0) {
    return CoreError(static_cast<Nvx::Client::CoreErrors>(DrevoErrors::ENTITY_NOT_FOUND), exceptionName, "", false);
  }
  return JsonErrorMarshaller::FindErrorByName(exceptionName);
}

DrevoClient::DrevoClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                         const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration,
                    std::make_shared<Nvx::Client::NVXAuthV4Signer>(credentials, kSigningName, configuration.region),
                    std::make_shared<DrevoErrorMarshaller>()) {
  SetServiceClientName("Drevo");
  endpoint_ = ResolveEndpoint(configuration, endpoint_error_);
}

template <typename Result>
Nvx::Utils::Outcome<Result, DrevoError> DrevoClient::Call(const Model::DrevoRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  JsonRpcRequest wire(request);
  auto outcome = MakeRequest(Nvx::Http::URI(endpoint_), wire, Nvx::Http::HttpMethod::HTTP_POST, Nvx::Auth::SIGV4_SIGNER);
  if (!outcome.IsSuccess()) return DrevoError(outcome.GetError());
  return Result(outcome.GetResult().GetPayload().View());
}

Model::GetCatalogsOutcome DrevoClient::GetCatalogs(const Model::GetCatalogsRequest& request) const {
  return Call<Model::GetCatalogsResult>(request);
}
Model::GetDatabasesOutcome DrevoClient::GetDatabases(const Model::GetDatabasesRequest& request) const {
  return Call<Model::GetDatabasesResult>(request);
}
Model::GetTablesOutcome DrevoClient::GetTables(const Model::GetTablesRequest& request) const {
  return Call<Model::GetTablesResult>(request);
}
Model::GetTableOutcome DrevoClient::GetTable(const Model::GetTableRequest& request) const {
  return Call<Model::GetTableResult>(request);
}

}  // namespace Nvx::Drevo
