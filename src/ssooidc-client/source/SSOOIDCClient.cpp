#include <nvx/ssooidc/SSOOIDCClient.h>

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>
#include <nvx/core/http/URI.h>

#include <sstream>
#include <utility>

namespace Nvx::SSOOIDC {
namespace {

constexpr char kSigningName[] = "ssooidc";
constexpr char kHostPrefix[] = "oidc";

class RestJsonRequest : public Nvx::NorvexWebServiceRequest {
 public:
  RestJsonRequest(const char* name, std::string payload) : name_(name), payload_(std::move(payload)) {}
  std::shared_ptr<Nvx::IOStream> GetBody() const override {
    auto body = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    body->write(payload_.data(), static_cast<std::streamsize>(payload_.size()));
    return body;
  }
  Nvx::Http::HeaderValueCollection GetHeaders() const override { return {{"content-type", "application/json"}}; }
  const char* GetServiceRequestName() const override { return name_; }

 private:
  const char* name_;
  std::string payload_;
};

std::string ResolveEndpoint(const Nvx::Client::ClientConfiguration& configuration, SSOOIDCError& error) {
  static const std::string rules = Nvx::Endpoint::MakeServiceRuleSet(kHostPrefix, kSigningName);
  Nvx::Endpoint::DefaultEndpointProvider provider(rules.c_str(), rules.size());
  provider.InitBuiltInParameters(configuration);
  auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) {
    error = SSOOIDCError(outcome.GetError());
    return {};
  }
  return outcome.GetResult().GetURL();
}

}  // namespace

namespace Model {

std::string CreateTokenWithIAMRequest::SerializePayload() const {
  Nvx::Utils::Json::JsonValue json;
  if (client_id_) json.WithString("clientId", *client_id_);
  if (grant_type_) json.WithString("grantType", *grant_type_);
  if (code_) json.WithString("code", *code_);
  if (refresh_token_) json.WithString("refreshToken", *refresh_token_);
  if (assertion_) json.WithString("assertion", *assertion_);
  if (scope_) {
    Nvx::Utils::Array<std::string> scopes(scope_->size());
    for (std::size_t i = 0; i < scope_->size(); ++i) scopes[i] = (*scope_)[i];
    json.WithArray("scope", scopes);
  }
  if (redirect_uri_) json.WithString("redirectUri", *redirect_uri_);
  if (subject_token_) json.WithString("subjectToken", *subject_token_);
  if (subject_token_type_) json.WithString("subjectTokenType", *subject_token_type_);
  if (requested_token_type_) json.WithString("requestedTokenType", *requested_token_type_);
  if (code_verifier_) json.WithString("codeVerifier", *code_verifier_);
  return json.View().WriteCompact();
}

CreateTokenWithIAMResult::CreateTokenWithIAMResult(const Nvx::Utils::Json::JsonView& json)
    : access_token_(json.GetString("accessToken")),
      token_type_(json.GetString("tokenType")),
      refresh_token_(json.GetString("refreshToken")),
      id_token_(json.GetString("idToken")),
      issued_token_type_(json.GetString("issuedTokenType")) {
  if (json.ValueExists("expiresIn")) expires_in_ = json.GetInteger("expiresIn");
  if (json.ValueExists("scope")) {
    const auto scopes = json.GetArray("scope");
    for (std::size_t i = 0; i < scopes.GetLength(); ++i) scope_.push_back(scopes[i].AsString());
  }
  if (json.ValueExists("nvxAdditionalDetails")) {
    nvx_additional_details_ = json.GetObject("nvxAdditionalDetails").WriteCompact();
  }
}

}  // namespace Model

SSOOIDCClient::SSOOIDCClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                             const Nvx::Client::ClientConfiguration& configuration)
    : NVXJsonClient(configuration,
                    std::make_shared<Nvx::Client::NVXAuthV4Signer>(credentials, kSigningName, configuration.region),
                    std::make_shared<Nvx::Client::JsonErrorMarshaller>()) {
  SetServiceClientName("SSO OIDC");
  endpoint_ = ResolveEndpoint(configuration, endpoint_error_);
}

SSOOIDCClient::SSOOIDCClient(const Nvx::Auth::NVXCredentials& credentials,
                             const Nvx::Client::ClientConfiguration& configuration)
    : SSOOIDCClient(std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(credentials), configuration) {}

Model::CreateTokenWithIAMOutcome SSOOIDCClient::CreateTokenWithIAM(
    const Model::CreateTokenWithIAMRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  Nvx::Http::URI uri(endpoint_);
  uri.AddPathSegments("/token");
  RestJsonRequest wire("CreateTokenWithIAM", request.SerializePayload());
  auto outcome = MakeRequest(uri, wire, Nvx::Http::HttpMethod::HTTP_POST, Nvx::Auth::SIGV4_SIGNER);
  if (!outcome.IsSuccess()) return SSOOIDCError(outcome.GetError());
  return Model::CreateTokenWithIAMResult(outcome.GetResult().GetPayload().View());
}

}  // namespace Nvx::SSOOIDC
