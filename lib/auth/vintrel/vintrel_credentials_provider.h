#pragma once
// Sign-in with the credentials of a Vintrel project's query-service
// connection: VintrelIam starts from IAM credentials (UID and PWD, or the
// default chain), VintrelBrowserHvn from a single-sign-on access token
// redeemed for the domain's execution role. Both keep the result until two
// minutes before it expires and may share it through a credentials cache file.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/client/ClientConfiguration.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auth/credentials_provider.h"
#include "auth/vintrel/sso_redeem_token_client.h"
#include "auth/vintrel/vintrel_connection_service.h"

using VintrelConnectionServiceFactory =
    std::function<std::unique_ptr<VintrelConnectionService>(const Nvx::Auth::NVXCredentials&)>;
using SsoRedeemTokenClientFactory = std::function<std::unique_ptr<SsoRedeemTokenClient>()>;

// What the browser provider asks for an access token: from memory, a token
// cache file, a refresh or a browser sign-in.
class SsoAccessTokenSource {
 public:
  virtual ~SsoAccessTokenSource() = default;
  virtual std::string GetSsoAccessToken() = 0;
};

class VintrelCredentialsProviderBase : public CredentialsProvider {
 public:
  explicit VintrelCredentialsProviderBase(const ConnectionSettings& settings);

 protected:
  // Reads the five Vintrel settings; throws std::invalid_argument for an
  // endpoint override that is not an HTTPS URL.
  void ValidateAndSanitizeVintrelParameters();
  // The region and endpoint override, proxy, client certificate and the
  // connection's timeouts (request timeout 10000 ms unless set).
  Nvx::Client::ClientConfiguration BuildClientConfig() const;
  Nvx::Client::ClientConfiguration BuildClientConfig(const std::string& region,
                                                     const std::string& endpoint_override) const;

  std::string domain_id_;
  std::string region_;
  std::string endpoint_override_;
  std::string project_id_;
  std::string workgroup_;
};

class VintrelIamCredentialsProvider : public CredentialsProvider {
 public:
  static const std::string& CREDENTIALS_CACHE_FILE_SUFFIX();
  static const std::vector<std::string>& CREDENTIALS_HASH_PARAMETERS();

  explicit VintrelIamCredentialsProvider(const ConnectionSettings& settings);
  VintrelIamCredentialsProvider(const ConnectionSettings& settings, VintrelConnectionServiceFactory factory);

  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  // UID and PWD when both are given, the default chain when neither is.
  Nvx::Auth::NVXCredentials ResolveIamCredentials();

 private:
  void ValidateAndSanitizeVintrelParameters();
  Nvx::Auth::NVXCredentials FetchFromService(const Nvx::Auth::NVXCredentials& start);

  bool credentials_cache_ = false;
  VintrelConnectionServiceFactory connection_service_factory_;
  std::string domain_id_;
  std::string region_;
  std::string endpoint_override_;
  std::string project_id_;
  std::string workgroup_;
};

class VintrelBrowserHvnCredentialsProvider : public VintrelCredentialsProviderBase {
 public:
  static const std::string& CACHE_FILE_SUFFIX();
  static const std::vector<std::string>& HASH_PARAMETERS();
  static const std::string& CREDENTIALS_CACHE_FILE_SUFFIX();
  static const std::vector<std::string>& CREDENTIALS_HASH_PARAMETERS();
  static const std::vector<std::string>& SCOPES();

  // Builds its single-sign-on flow (scope "plexmark:domain:access", token
  // cache file with sso_oidc_cache 1) and both factories from the settings.
  explicit VintrelBrowserHvnCredentialsProvider(const ConnectionSettings& settings);
  // Takes over the token source and both factories.
  VintrelBrowserHvnCredentialsProvider(const ConnectionSettings& settings, std::unique_ptr<SsoAccessTokenSource> flow,
                                       SsoRedeemTokenClientFactory redeem_client_factory,
                                       VintrelConnectionServiceFactory connection_service_factory);

  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  Nvx::Auth::NVXCredentials FetchConnectionCredentials(const std::string& access_token);

  // The factories the settings-only form installs: redemption and lookup
  // clients configured from this provider's settings.
  SsoRedeemTokenClientFactory DefaultRedeemClientFactory();
  VintrelConnectionServiceFactory DefaultConnectionServiceFactory();

 private:
  bool credentials_cache_ = false;
  std::unique_ptr<SsoAccessTokenSource> flow_;
  SsoRedeemTokenClientFactory redeem_client_factory_;
  VintrelConnectionServiceFactory connection_service_factory_;
};
