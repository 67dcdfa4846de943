#pragma once
// The single-sign-on OIDC service's SDK client: REST calls with JSON bodies,
// signed with version 4 under the signing name "ssooidc" unless the client's
// credentials are empty (an anonymous provider), sent to the configured
// endpoint or the region's "https://oidc.<region>.<dns suffix>".

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Nvx::SSOOIDC {

using SSOOIDCError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

namespace Model {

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
  SSOOIDCClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                const Nvx::Client::ClientConfiguration& configuration);
  SSOOIDCClient(const Nvx::Auth::NVXCredentials& credentials, const Nvx::Client::ClientConfiguration& configuration);

  // POST <endpoint>/token, signed.
  Model::CreateTokenWithIAMOutcome CreateTokenWithIAM(const Model::CreateTokenWithIAMRequest& request) const;

  // The resolved endpoint's URL, or empty when it could not be resolved.
  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  SSOOIDCError endpoint_error_;
};

}  // namespace Nvx::SSOOIDC
