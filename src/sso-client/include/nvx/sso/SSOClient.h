#pragma once
// The single-sign-on portal's SDK client: role credentials of one account and
// role for an access token of the SSO OIDC service. The access token is the
// proof: requests go unsigned, to the configured endpoint or the region's
// "https://portal.sso.<region>.<dns suffix>".

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <cstdint>
#include <string>

namespace Nvx::SSO {

using SSOError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

namespace Model {

// GET /federation/credentials?role_name=&account_id= with the access token in
// the "x-nvz-sso_bearer_token" header.
class GetRoleCredentialsRequest {
 public:
  const std::string& GetRoleName() const { return role_name_; }
  void SetRoleName(const std::string& value) { role_name_ = value; }
  const std::string& GetAccountId() const { return account_id_; }
  void SetAccountId(const std::string& value) { account_id_ = value; }
  const std::string& GetAccessToken() const { return access_token_; }
  void SetAccessToken(const std::string& value) { access_token_ = value; }

 private:
  std::string role_name_;
  std::string account_id_;
  std::string access_token_;
};

struct RoleCredentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;
  // Milliseconds since the epoch.
  std::int64_t expiration = 0;
};

class GetRoleCredentialsResult {
 public:
  GetRoleCredentialsResult() = default;
  explicit GetRoleCredentialsResult(const Nvx::Utils::Json::JsonView& json);
  const RoleCredentials& GetRoleCredentials() const { return role_credentials_; }

 private:
  RoleCredentials role_credentials_;
};

using GetRoleCredentialsOutcome = Nvx::Utils::Outcome<GetRoleCredentialsResult, SSOError>;

}  // namespace Model

class SSOClient : public Nvx::Client::NVXJsonClient {
 public:
  explicit SSOClient(const Nvx::Client::ClientConfiguration& configuration);

  Model::GetRoleCredentialsOutcome GetRoleCredentials(const Model::GetRoleCredentialsRequest& request) const;

  const std::string& GetEndpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  SSOError endpoint_error_;
};

}  // namespace Nvx::SSO
