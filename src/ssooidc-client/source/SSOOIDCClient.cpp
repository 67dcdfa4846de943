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

const std::string& Rules() {
  static const std::string rules = Nvx::Endpoint::MakeServiceRuleSet(kHostPrefix, kSigningName);
  return rules;
}

void AddStrings(Nvx::Utils::Json::JsonValue& json, const char* key, const std::vector<std::string>& values) {
  Nvx::Utils::Array<std::string> array(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) array[i] = values[i];
  json.WithArray(key, array);
}

std::string ResolveEndpoint(const Nvx::Client::ClientConfiguration& configuration, SSOOIDCError& error) {
  Endpoint::SSOOIDCEndpointProvider provider;
  provider.InitBuiltInParameters(configuration);
  auto outcome = provider.ResolveEndpoint({});
  if (!outcome.IsSuccess()) {
    error = SSOOIDCError(outcome.GetError());
    return {};
  }
  return outcome.GetResult().GetURL();
}

}  // namespace

namespace Endpoint {

SSOOIDCEndpointProvider::SSOOIDCEndpointProvider()
    : Nvx::Endpoint::DefaultEndpointProvider(Rules().c_str(), Rules().size()) {}

}  // namespace Endpoint

namespace Model {

std::string RegisterClientRequest::SerializePayload() const {
  Nvx::Utils::Json::JsonValue json;
  if (client_name_) json.WithString("clientName", *client_name_);
  if (client_type_) json.WithString("clientType", *client_type_);
  if (scopes_) AddStrings(json, "scopes", *scopes_);
  if (redirect_uris_) AddStrings(json, "redirectUris", *redirect_uris_);
  if (grant_types_) AddStrings(json, "grantTypes", *grant_types_);
  if (issuer_url_) json.WithString("issuerUrl", *issuer_url_);
  if (entitled_application_urx_) json.WithString("entitledApplicationUrx", *entitled_application_urx_);
  return json.View().WriteCompact();
}

RegisterClientResult::RegisterClientResult(const Nvx::Utils::Json::JsonView& json)
    : client_id_(json.GetString("clientId")),
      client_secret_(json.GetString("clientSecret")),
      authorization_endpoint_(json.GetString("authorizationEndpoint")),
      token_endpoint_(json.GetString("tokenEndpoint")) {
  if (json.ValueExists("clientIdIssuedAt")) client_id_issued_at_ = json.GetInt64("clientIdIssuedAt");
  if (json.ValueExists("clientSecretExpiresAt")) client_secret_expires_at_ = json.GetInt64("clientSecretExpiresAt");
}

std::string CreateTokenRequest::SerializePayload() const {
  Nvx::Utils::Json::JsonValue json;
  if (client_id_) json.WithString("clientId", *client_id_);
  if (client_secret_) json.WithString("clientSecret", *client_secret_);
  if (grant_type_) json.WithString("grantType", *grant_type_);
  if (device_code_) json.WithString("deviceCode", *device_code_);
  if (code_) json.WithString("code", *code_);
  if (refresh_token_) json.WithString("refreshToken", *refresh_token_);
  if (scope_) AddStrings(json, "scope", *scope_);
  if (redirect_uri_) json.WithString("redirectUri", *redirect_uri_);
  if (code_verifier_) json.WithString("codeVerifier", *code_verifier_);
  return json.View().WriteCompact();
}

CreateTokenResult::CreateTokenResult(const Nvx::Utils::Json::JsonView& json)
    : access_token_(json.GetString("accessToken")),
      token_type_(json.GetString("tokenType")),
      refresh_token_(json.GetString("refreshToken")),
      id_token_(json.GetString("idToken")) {
  if (json.ValueExists("expiresIn")) expires_in_ = json.GetInteger("expiresIn");
}

std::string CreateTokenWithIAMRequest::SerializePayload() const {
  Nvx::Utils::Json::JsonValue json;
  if (client_id_) json.WithString("clientId", *client_id_);
  if (grant_type_) json.WithString("grantType", *grant_type_);
  if (code_) json.WithString("code", *code_);
  if (refresh_token_) json.WithString("refreshToken", *refresh_token_);
  if (assertion_) json.WithString("assertion", *assertion_);
  if (scope_) AddStrings(json, "scope", *scope_);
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

SSOOIDCClient::SSOOIDCClient(const Nvx::Client::ClientConfiguration& configuration)
    : SSOOIDCClient(std::make_shared<Nvx::Auth::AnonymousNVXCredentialsProvider>(), configuration) {}

SSOOIDCClient::SSOOIDCClient(const Nvx::Auth::NVXCredentials& credentials,
                             const Nvx::Client::ClientConfiguration& configuration)
    : SSOOIDCClient(std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(credentials), configuration) {}

Model::RegisterClientOutcome SSOOIDCClient::RegisterClient(const Model::RegisterClientRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  Nvx::Http::URI uri(endpoint_);
  uri.AddPathSegments("/client/register");
  RestJsonRequest wire("RegisterClient", request.SerializePayload());
  auto outcome = MakeRequest(uri, wire, Nvx::Http::HttpMethod::HTTP_POST, Nvx::Auth::NULL_SIGNER);
  if (!outcome.IsSuccess()) return SSOOIDCError(outcome.GetError());
  return Model::RegisterClientResult(outcome.GetResult().GetPayload().View());
}

Model::CreateTokenOutcome SSOOIDCClient::CreateToken(const Model::CreateTokenRequest& request) const {
  if (endpoint_.empty()) return endpoint_error_;
  Nvx::Http::URI uri(endpoint_);
  uri.AddPathSegments("/token");
  RestJsonRequest wire("CreateToken", request.SerializePayload());
  auto outcome = MakeRequest(uri, wire, Nvx::Http::HttpMethod::HTTP_POST, Nvx::Auth::NULL_SIGNER);
  if (!outcome.IsSuccess()) return SSOOIDCError(outcome.GetError());
  return Model::CreateTokenResult(outcome.GetResult().GetPayload().View());
}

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
