#pragma once
// Exchanges a single-sign-on access token for the credentials of a Vintrel
// domain's execution role: one unsigned JSON POST to the data-portal service's
// "/sso/redeem-token", the token in the body being the proof of identity.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/HttpClient.h>

#include <memory>
#include <string>

class SsoRedeemTokenClient {
 public:
  virtual ~SsoRedeemTokenClient() = default;
  // Throws on every failure; the credentials never expire.
  virtual Nvx::Auth::NVXCredentials RedeemAccessToken(const std::string& access_token) = 0;
};

class SsoRedeemTokenClientImpl : public SsoRedeemTokenClient {
 public:
  SsoRedeemTokenClientImpl(const std::string& domain_id, const std::string& region,
                           const Nvx::Client::ClientConfiguration& configuration,
                           const std::string& endpoint_override);
  SsoRedeemTokenClientImpl(const std::string& domain_id, const std::string& region,
                           std::shared_ptr<Nvx::Http::HttpClient> http_client, const std::string& endpoint_override);

  Nvx::Auth::NVXCredentials RedeemAccessToken(const std::string& access_token) override;
  std::string BuildEndpointUrl() const;
  std::shared_ptr<Nvx::Http::HttpClient> GetOrCreateHttpClient();

 private:
  std::string domain_id_;
  std::string region_;
  std::string endpoint_override_;
  Nvx::Client::ClientConfiguration configuration_;
  std::shared_ptr<Nvx::Http::HttpClient> http_client_;
};
