#pragma once
// The data-lake permission service's SDK client: REST calls with JSON bodies,
// signed with version 4 under the signing name "tarnkeep" unless the client's
// credentials are empty (an anonymous provider), sent to the configured
// endpoint or the region's.

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/client/NVXJsonClient.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <memory>
#include <optional>
#include <string>

namespace Nvx::Tarnkeep {

using TarnkeepError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

namespace Model {

// Only the members that were set go on the wire, in this order.
class AssumeDecoratedRoleWithSAMLRequest {
 public:
  void SetSAMLAssertion(const std::string& value) { saml_assertion_ = value; }
  void SetRoleUrx(const std::string& value) { role_urx_ = value; }
  void SetPrincipalUrx(const std::string& value) { principal_urx_ = value; }
  void SetDurationSeconds(int value) { duration_seconds_ = value; }
  std::string SerializePayload() const;

 private:
  std::optional<std::string> saml_assertion_;
  std::optional<std::string> role_urx_;
  std::optional<std::string> principal_urx_;
  std::optional<int> duration_seconds_;
};

class AssumeDecoratedRoleWithSAMLResult {
 public:
  AssumeDecoratedRoleWithSAMLResult() = default;
  explicit AssumeDecoratedRoleWithSAMLResult(const Nvx::Utils::Json::JsonView& json);
  const std::string& GetAccessKeyId() const { return access_key_id_; }
  const std::string& GetSecretAccessKey() const { return secret_access_key_; }
  const std::string& GetSessionToken() const { return session_token_; }
  // Seconds since the epoch on the wire.
  const Nvx::Utils::DateTime& GetExpiration() const { return expiration_; }

 private:
  std::string access_key_id_;
  std::string secret_access_key_;
  std::string session_token_;
  Nvx::Utils::DateTime expiration_;
};

using AssumeDecoratedRoleWithSAMLOutcome = Nvx::Utils::Outcome<AssumeDecoratedRoleWithSAMLResult, TarnkeepError>;

}  // namespace Model

class TarnkeepClient : public Nvx::Client::NVXJsonClient {
 public:
  TarnkeepClient(const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                 const Nvx::Client::ClientConfiguration& configuration);

  // POST <endpoint>/AssumeDecoratedRoleWithSAML.
  Model::AssumeDecoratedRoleWithSAMLOutcome AssumeDecoratedRoleWithSAML(
      const Model::AssumeDecoratedRoleWithSAMLRequest& request) const;

 private:
  std::string endpoint_;
  TarnkeepError endpoint_error_;
};

}  // namespace Nvx::Tarnkeep
