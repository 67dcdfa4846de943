#pragma once
// The single-sign-on OIDC service's SDK client: REST calls with JSON bodies
// sent to the configured endpoint or the region's
// "https://oidc.<region>.<dns suffix>". CreateTokenWithIAM is signed with
// version 4 under the signing name "ssooidc" (unless the client's credentials
// are empty, an anonymous provider); RegisterClient and CreateToken are public
// OAuth calls and always go unsigned.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Nvx::SSOOIDC {

using SSOOIDCError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

namespace Endpoint {

// The service's endpoint rules: the configured endpoint, else
// "https://oidc.<region>.<dns suffix>"; without either, the error
// "Invalid Configuration: Missing Region".
class SSOOIDCEndpointProvider : public Nvx::Endpoint::DefaultEndpointProvider {
 public:
  SSOOIDCEndpointProvider();
};

}  // namespace Endpoint

namespace Model {

// POST /client/register, unsigned. Only the members that were set go on the
// wire, in this order.
class RegisterClientRequest {
 public:
  void SetClientName(const std::string& value) { client_name_ = value; }
  void SetClientType(const std::string& value) { client_type_ = value; }
  void SetScopes(const std::vector<std::string>& value) { scopes_ = value; }
  void SetRedirectUris(const std::vector<std::string>& value) { redirect_uris_ = value; }
  void SetGrantTypes(const std::vector<std::string>& value) { grant_types_ = value; }
  void SetIssuerUrl(const std::string& value) { issuer_url_ = value; }
  void SetEntitledApplicationUrx(const std::string& value) { entitled_application_urx_ = value; }
  std::string SerializePayload() const;

 private:
  std::optional<std::string> client_name_;
  std::optional<std::string> client_type_;
  std::optional<std::vector<std::string>> scopes_;
  std::optional<std::vector<std::string>> redirect_uris_;
  std::optional<std::vector<std::string>> grant_types_;
  std::optional<std::string> issuer_url_;
  std::optional<std::string> entitled_application_urx_;
};

class RegisterClientResult {
 public:
  RegisterClientResult() = default;
  explicit RegisterClientResult(const Nvx::Utils::Json::JsonView& json);
  const std::string& GetClientId() const { return client_id_; }
  const std::string& GetClientSecret() const { return client_secret_; }
  std::int64_t GetClientIdIssuedAt() const { return client_id_issued_at_; }
  std::int64_t GetClientSecretExpiresAt() const { return client_secret_expires_at_; }
  const std::string& GetAuthorizationEndpoint() const { return authorization_endpoint_; }
  const std::string& GetTokenEndpoint() const { return token_endpoint_; }

 private:
  std::string client_id_;
  std::string client_secret_;
  std::int64_t client_id_issued_at_ = 0;
  std::int64_t client_secret_expires_at_ = 0;
  std::string authorization_endpoint_;
  std::string token_endpoint_;
};

// POST /token, unsigned: the authorization-code and refresh-token grants of a
// registered public client.
class CreateTokenRequest {
 public:
  void SetClientId(const std::string& value) { client_id_ = value; }
  void SetClientSecret(const std::string& value) { client_secret_ = value; }
  void SetGrantType(const std::string& value) { grant_type_ = value; }
  void SetDeviceCode(const std::string& value) { device_code_ = value; }
  void SetCode(const std::string& value) { code_ = value; }
  void SetRefreshToken(const std::string& value) { refresh_token_ = value; }
  void SetScope(const std::vector<std::string>& value) { scope_ = value; }
  void SetRedirectUri(const std::string& value) { redirect_uri_ = value; }
  void SetCodeVerifier(const std::string& value) { code_verifier_ = value; }
  std::string SerializePayload() const;

 private:
  std::optional<std::string> client_id_;
  std::optional<std::string> client_secret_;
  std::optional<std::string> grant_type_;
  std::optional<std::string> device_code_;
  std::optional<std::string> code_;
  std::optional<std::string> refresh_token_;
  std::optional<std::vector<std::string>> scope_;
  std::optional<std::string> redirect_uri_;
  std::optional<std::string> code_verifier_;
};

class CreateTokenResult {
 public:
  CreateTokenResult() = default;
  explicit CreateTokenResult(const Nvx::Utils::Json::JsonView& json);
  const std::string& GetAccessToken() const { return access_token_; }
  const std::string& GetTokenType() const { return token_type_; }
  std::int32_t GetExpiresIn() const { return expires_in_; }
  const std::string& GetRefreshToken() const { return refresh_token_; }
  const std::string& GetIdToken() const { return id_token_; }

 private:
  std::string access_token_;
  std::string token_type_;
  std::int32_t expires_in_ = 0;
  std::string refresh_token_;
  std::string id_token_;
};

using RegisterClientOutcome = Nvx::Utils::Outcome<RegisterClientResult, SSOOIDCError>;
using CreateTokenOutcome = Nvx::Utils::Outcome<CreateTokenResult, SSOOIDCError>;

// POST /token, signed. Only the members that were set go on the wire, in this order.
class CreateTokenWithIAMRequest {
 public:
  void SetClientId(const std::string& value) { client_id_ = value; }
  void SetGrantType(const std::string& value) { grant_type_ = value; }
  void SetCode(const std::string& value) { code_ = value; }
  void SetRefreshToken(const std::string& value) { refresh_token_ = value; }
  void SetAssertion(const std::string& value) { assertion_ = value; }
  void SetScope(const std::vector<std::string>& value) { scope_ = value; }
  void SetRedirectUri(const std::string& value) { redirect_uri_ = value; }
  void SetSubjectToken(const std::string& value) { subject_token_ = value; }
  void SetSubjectTokenType(const std::string& value) { subject_token_type_ = value; }
  void SetRequestedTokenType(const std::string& value) { requested_token_type_ = value; }
  void SetCodeVerifier(const std::string& value) { code_verifier_ = value; }
  std::string SerializePayload() const;

 private:
  std::optional<std::string> client_id_;
  std::optional<std::string> grant_type_;
  std::optional<std::string> code_;
  std::optional<std::string> refresh_token_;
  std::optional<std::string> assertion_;
  std::optional<std::vector<std::string>> scope_;
  std::optional<std::string> redirect_uri_;
  std::optional<std::string> subject_token_;
  std::optional<std::string> subject_token_type_;
  std::optional<std::string> requested_token_type_;
  std::optional<std::string> code_verifier_;
};

// A member absent from the answer reads as empty (zero for expiresIn).
class CreateTokenWithIAMResult {
 public:
  CreateTokenWithIAMResult() = default;
  explicit CreateTokenWithIAMResult(const Nvx::Utils::Json::JsonView& json);
  const std::string& GetAccessToken() const { return access_token_; }
  const std::string& GetTokenType() const { return token_type_; }
  std::int32_t GetExpiresIn() const { return expires_in_; }
  const std::string& GetRefreshToken() const { return refresh_token_; }
  const std::string& GetIdToken() const { return id_token_; }
  const std::string& GetIssuedTokenType() const { return issued_token_type_; }
  const std::vector<std::string>& GetScope() const { return scope_; }
  // The "nvxAdditionalDetails" object as compact JSON text, empty when absent.
  const std::string& GetNvxAdditionalDetails() const { return nvx_additional_details_; }

 private:
  std::string access_token_;
  std::string token_type_;
  std::int32_t expires_in_ = 0;
  std::string refresh_token_;
  std::string id_token_;
  std::string issued_token_type_;
  std::vector<std::string> scope_;
  std::string nvx_additional_details_;
};

using CreateTokenWithIAMOutcome = Nvx::Utils::Outcome<CreateTokenWithIAMResult, SSOOIDCError>;

}  // namespace Model

class SSOOIDCClient : public Nvx::Client::NVXJsonClient {
 public:
  // Without credentials: only the unsigned operations are of use.
  explicit SSOOIDCClient(const Nvx::Client::ClientConfiguration& configuration);
  SSOOIDCClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                const Nvx::Client::ClientConfiguration& configuration);
  SSOOIDCClient(const Nvx::Auth::NVXCredentials& credentials, const Nvx::Client::ClientConfiguration& configuration);

  // POST <endpoint>/client/register, unsigned.
  Model::RegisterClientOutcome RegisterClient(const Model::RegisterClientRequest& request) const;
  // POST <endpoint>/token, unsigned.
  Model::CreateTokenOutcome CreateToken(const Model::CreateTokenRequest& request) const;
  // POST <endpoint>/token, signed.
  Model::CreateTokenWithIAMOutcome CreateTokenWithIAM(const Model::CreateTokenWithIAMRequest& request) const;

  // The resolved endpoint's URL, or empty when it could not be resolved.
  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  SSOOIDCError endpoint_error_;
};

}  // namespace Nvx::SSOOIDC
