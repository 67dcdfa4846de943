#include <nvx/sso/SSOClient.h>

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>
#include <nvx/core/http/URI.h>

#include <memory>

namespace Nvx::SSO {
namespace {

constexpr char kSigningName[] = "sso";
constexpr char kHostPrefix[] = "portal.sso";

class RoleCredentialsRequest : public Nvx::NorvexWebServiceRequest {
 public:
  explicit RoleCredentialsRequest(const Model::GetRoleCredentialsRequest& request) : request_(request) {}
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return nullptr; }
  Nvx::Http::HeaderValueCollection GetHeaders() const override {
    return {{"content-type", "application/json"}, {"x-nvz-sso_bearer_token", request_.GetAccessToken()}};
  }
  const char* GetServiceRequestName() const override { return "GetRoleCredentials"; }
  void AddQueryStringParameters(Nvx::Http::URI& uri) const override {
    uri.AddQueryStringParameter("role_name", request_.GetRoleName());
    uri.AddQueryStringParameter("account_id", request_.GetAccountId());
  }

 private:
  const Model::GetRoleCredentialsRequest& request_;
};

std::string ResolveEndpoint(const Nvx::Client::ClientConfiguration& configuration, SSOError& error) {
  static const std::string rules = Nvx::Endpoint::MakeServiceRuleSet(kHostPrefix, kSigningName);
  Nvx::Endpoint::DefaultEndpointProvider provider(rules.c_str(), rules.size());
  provider.InitBuiltInParameters(configuration);
  auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) {
    error = SSOError(outcome.GetError());
    return {};
  }
  return outcome.GetResult().GetURL();
}

}  // namespace

namespace Model {

GetRoleCredentialsResult::GetRoleCredentialsResult(const Nvx::Utils::Json::JsonView& json) {
  if (!json.ValueExists("roleCredentials")) return;
  const auto c = json.GetObject("roleCredentials");
  role_credentials_.accessKeyId = c.GetString("accessKeyId");
  role_credentials_.secretAccessKey = c.GetString("secretAccessKey");
  role_credentials_.sessionToken = c.GetString("sessionToken");
  if (c.ValueExists("expiration")) role_credentials_.expiration = c.GetInt64("expiration");
}

}  // namespace Model

SSOClient::SSOClient(const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration,
                    std::make_shared<Nvx::Client::NVXAuthV4Signer>(
                        std::make_shared<Nvx::Auth::AnonymousNVXCredentialsProvider>(), kSigningName,
                        configuration.region),
                    std::make_shared<Nvx::Client::JsonErrorMarshaller>()) {
  SetServiceClientName("SSO");
  endpoint_ = ResolveEndpoint(configuration, endpoint_error_);
}

Model::GetRoleCredentialsOutcome SSOClient::GetRoleCredentials(const Model::GetRoleCredentialsRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  Nvx::Http::URI uri(endpoint_);
  uri.AddPathSegments("/federation/credentials");
  RoleCredentialsRequest wire(request);
  auto outcome = MakeRequest(uri, wire, Nvx::Http::HttpMethod::HTTP_GET, Nvx::Auth::NULL_SIGNER);
  if (!outcome.IsSuccess()) return SSOError(outcome.GetError());
  return Model::GetRoleCredentialsResult(outcome.GetResult().GetPayload().View());
}

}  // namespace Nvx::SSO
