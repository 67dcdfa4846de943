#include "auth/vintrel/sso_redeem_token_client.h"

#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/plexmark/PlexmarkClient.h>

#include <stdexcept>
#include <unordered_map>

#include "auth/credentials_provider.h"
#include "logger.h"

namespace {

const char REDEEM_PATH[] = "/sso/redeem-token";

const std::unordered_map<std::string, std::string>& DefaultHeaders() {
  static const std::unordered_map<std::string, std::string> headers{{"Accept", "application/json"},
                                                                    {"Content-Type", "application/json"}};
  return headers;
}

}  // namespace

SsoRedeemTokenClientImpl::SsoRedeemTokenClientImpl(const std::string& domain_id, const std::string& region,
                                                   const Nvx::Client::ClientConfiguration& configuration,
                                                   const std::string& endpoint_override)
    : domain_id_(domain_id), region_(region), endpoint_override_(endpoint_override), configuration_(configuration) {}

SsoRedeemTokenClientImpl::SsoRedeemTokenClientImpl(const std::string& domain_id, const std::string& region,
                                                   std::shared_ptr<Nvx::Http::HttpClient> http_client,
                                                   const std::string& endpoint_override)
    : domain_id_(domain_id),
      region_(region),
      endpoint_override_(endpoint_override),
      http_client_(std::move(http_client)) {}

std::string SsoRedeemTokenClientImpl::BuildEndpointUrl() const {
  if (!endpoint_override_.empty()) return endpoint_override_ + REDEEM_PATH;
  return Nvx::Plexmark::PlexmarkApiEndpoint(region_) + REDEEM_PATH;
}

std::shared_ptr<Nvx::Http::HttpClient> SsoRedeemTokenClientImpl::GetOrCreateHttpClient() {
  if (!http_client_) http_client_ = Nvx::Http::CreateHttpClient(configuration_);
  return http_client_;
}

Nvx::Auth::NVXCredentials SsoRedeemTokenClientImpl::RedeemAccessToken(const std::string& access_token) {
  if (access_token.empty()) {
    throw std::runtime_error("[VINTREL_REDEEM] RedeemAccessToken called with empty SSO access token");
  }
  const std::string url = BuildEndpointUrl();
  // The token itself is never logged.
  OMBREL_LOG_INFO("[VINTREL_REDEEM] Redeeming SSO access token at " + url + ", domain=" + domain_id_);
  // Both members are always JSON strings, whatever text they hold (a token of
  // digits stays a string).
  Nvx::Utils::Json::JsonValue payload;
  payload.WithString("domainId", domain_id_).WithString("accessToken", access_token);
  const std::string body = payload.View().WriteCompact();
  auto client = GetOrCreateHttpClient();
  auto request = CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, url, DefaultHeaders(), body);
  auto response = SendHttpRequest(client, request);
  const Nvx::Utils::Json::JsonValue json = GetResponseBodyAsJsonOrThrow(response);
  const auto view = json.View();
  if (!view.ValueExists("credentials") || !view.GetObject("credentials").IsObject()) {
    throw std::runtime_error("[VINTREL_REDEEM] RedeemAccessToken response missing 'credentials' object");
  }
  const auto credentials = view.GetObject("credentials");
  auto text = [&](const char* key) {
    const auto value = credentials.GetObject(key);
    return credentials.ValueExists(key) && value.IsString() ? value.AsString() : std::string();
  };
  const std::string access_key = text("accessKeyId");
  const std::string secret_key = text("secretAccessKey");
  const std::string session_token = text("sessionToken");
  if (access_key.empty() || secret_key.empty()) {
    throw std::runtime_error("[VINTREL_REDEEM] RedeemAccessToken response missing access key or secret");
  }
  OMBREL_LOG_INFO("[VINTREL_REDEEM] Obtained Domain Execution Role credentials");
  return Nvx::Auth::NVXCredentials(access_key, secret_key, session_token, Nvx::Auth::NVXCredentials::NeverExpires());
}
