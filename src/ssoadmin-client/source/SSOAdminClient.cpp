#include <nvx/ssoadmin/SSOAdminClient.h>

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>
#include <nvx/core/http/URI.h>

#include <sstream>
#include <utility>

namespace Nvx::SSOAdmin {
namespace {

constexpr char kSigningName[] = "ssoadmin";
constexpr char kHostPrefix[] = "sso-admin";
constexpr char kTargetPrefix[] = "NvxSSOAdmin.";

class JsonRpcRequest : public Nvx::NorvexWebServiceRequest {
 public:
  JsonRpcRequest(const char* name, std::string payload)
      : name_(name), target_(std::string(kTargetPrefix) + name), payload_(std::move(payload)) {}
  std::shared_ptr<Nvx::IOStream> GetBody() const override {
    auto body = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    body->write(payload_.data(), static_cast<std::streamsize>(payload_.size()));
    return body;
  }
  Nvx::Http::HeaderValueCollection GetHeaders() const override {
    return {{"content-type", "application/x-nvz-json-1.1"}, {"x-nvz-target", target_}};
  }
  const char* GetServiceRequestName() const override { return name_; }

 private:
  const char* name_;
  std::string target_;
  std::string payload_;
};

std::string ResolveEndpoint(const Nvx::Client::ClientConfiguration& configuration, SSOAdminError& error) {
  static const std::string rules = Nvx::Endpoint::MakeServiceRuleSet(kHostPrefix, kSigningName);
  Nvx::Endpoint::DefaultEndpointProvider provider(rules.c_str(), rules.size());
  provider.InitBuiltInParameters(configuration);
  auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) {
    error = SSOAdminError(outcome.GetError());
    return {};
  }
  return outcome.GetResult().GetURL();
}

}  // namespace

namespace Model {

std::string ListTagsForResourceRequest::SerializePayload() const {
  Nvx::Utils::Json::JsonValue json;
  if (instance_urx_) json.WithString("InstanceUrx", *instance_urx_);
  if (resource_urx_) json.WithString("ResourceUrx", *resource_urx_);
  if (next_token_) json.WithString("NextToken", *next_token_);
  return json.View().WriteCompact();
}

ListTagsForResourceResult::ListTagsForResourceResult(const Nvx::Utils::Json::JsonView& json)
    : next_token_(json.GetString("NextToken")) {
  if (!json.ValueExists("Tags")) return;
  const auto tags = json.GetArray("Tags");
  for (std::size_t i = 0; i < tags.GetLength(); ++i) {
    tags_.push_back(Tag{tags[i].GetString("Key"), tags[i].GetString("Value")});
  }
}

}  // namespace Model

SSOAdminClient::SSOAdminClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                               const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration,
                    std::make_shared<Nvx::Client::NVXAuthV4Signer>(credentials, kSigningName, configuration.region),
                    std::make_shared<Nvx::Client::JsonErrorMarshaller>()) {
  SetServiceClientName("SSO Admin");
  endpoint_ = ResolveEndpoint(configuration, endpoint_error_);
}

SSOAdminClient::SSOAdminClient(const Nvx::Auth::NVXCredentials& credentials,
                               const Nvx::Client::ClientConfiguration& configuration)
    : SSOAdminClient(std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(credentials), configuration) {}

Model::ListTagsForResourceOutcome SSOAdminClient::ListTagsForResource(
    const Model::ListTagsForResourceRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  JsonRpcRequest wire("ListTagsForResource", request.SerializePayload());
  auto outcome = MakeRequest(Nvx::Http::URI(endpoint_), wire, Nvx::Http::HttpMethod::HTTP_POST, Nvx::Auth::SIGV4_SIGNER);
  if (!outcome.IsSuccess()) return SSOAdminError(outcome.GetError());
  return Model::ListTagsForResourceResult(outcome.GetResult().GetPayload().View());
}

}  // namespace Nvx::SSOAdmin
