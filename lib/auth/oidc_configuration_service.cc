#include "auth/oidc_configuration_service.h"

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <chrono>
#include <stdexcept>

#include "auth/auth_seams.h"
#include "auth/credentials_provider.h"
#include "cache/file_cache.h"
#include "client_utils.h"
#include "logger.h"
#include "utils.h"

namespace {

constexpr const char* AUTHORIZATION_ENDPOINT_KEY = "authorization_endpoint";
constexpr const char* TOKEN_ENDPOINT_KEY = "token_endpoint";
constexpr const char* EXPIRATION_KEY = "expiration";
constexpr std::chrono::hours CACHE_LIFETIME(24);

[[noreturn]] void Fail(const std::string& message) {
  OMBREL_LOG_ERROR(message);
  throw std::runtime_error(message);
}

}  // namespace

OidcConfigurationService::OidcConfigurationService(const std::string& configurationUrl,
                                                   const ConnectionSettings& settings)
    : configurationUrl(configurationUrl), settings(settings) {
  if (!IsValidHttpsURL(configurationUrl)) {
    OMBREL_LOG_DEBUG("Invalid IdP configuration URL: " + MaskUrlUserinfo(configurationUrl));
    throw std::runtime_error("Invalid IdP configuration URL: " + configurationUrl);
  }
}

std::string OidcConfigurationService::GetAuthorizationEndpoint() {
  if (authorizationEndpoint.empty()) Fetch();
  return authorizationEndpoint;
}

std::string OidcConfigurationService::GetTokenEndpoint() {
  if (tokenEndpoint.empty()) Fetch();
  return tokenEndpoint;
}

void OidcConfigurationService::Fetch() {
  auto endpoints = FetchEndpointsFromIdPConfig();
  authorizationEndpoint = std::move(endpoints.first);
  tokenEndpoint = std::move(endpoints.second);
}

std::pair<std::string, std::string> OidcConfigurationService::FetchEndpointsFromIdPConfig() {
  OMBREL_LOG_DEBUG("Fetching endpoints from idp configuration: " + MaskUrlUserinfo(configurationUrl));
  FileCache cache(settings, {"IdpWellKnownConfigurationUrl"}, "_oidc_config", {});
  cache.Load();
  if (cache.Has(AUTHORIZATION_ENDPOINT_KEY) && cache.Has(TOKEN_ENDPOINT_KEY) && cache.Has(EXPIRATION_KEY)) {
    try {
      const long long expiration = std::stoll(cache.Get(EXPIRATION_KEY));
      if (std::chrono::system_clock::to_time_t(ombrel::auth::Now()) < expiration) {
        std::pair<std::string, std::string> endpoints{cache.Get(AUTHORIZATION_ENDPOINT_KEY),
                                                      cache.Get(TOKEN_ENDPOINT_KEY)};
        OMBREL_LOG_DEBUG("Using cached endpoints from idp configuration");
        OMBREL_LOG_DEBUG("Authorization endpoint: " + endpoints.first);
        OMBREL_LOG_DEBUG("Token endpoint: " + endpoints.second);
        return endpoints;
      }
    } catch (const std::exception& e) {
      // A damaged cache entry is replaced by a fresh fetch rather than failing
      // every sign-in until someone deletes the file.
      OMBREL_LOG_ERROR("Failed to parse IdP configuration response: " + std::string(e.what()));
    }
  }

  const Nvx::Client::ClientConfiguration configuration = IdpClientConfiguration(settings);
  const auto client = Nvx::Http::CreateHttpClient(configuration);
  if (!client) Fail("Failed to create HTTP client for fetching idp configuration");
  const auto request =
      Nvx::Http::CreateHttpRequest(configurationUrl, Nvx::Http::HttpMethod::HTTP_GET, BoundedIdpResponseBody);
  request->SetHeaderValue("user-agent", BuildUserAgent(settings));
  const auto response = client->MakeRequest(request);
  if (response) RequireIdpResponseWithinLimit(*response);
  if (!response || response->HasClientError()) Fail("No response received when fetching idp configuration");
  const int status = static_cast<int>(response->GetResponseCode());
  if (status != 200) Fail("HTTP request failed when fetching idp configuration: " + std::to_string(status));
  auto& body = response->GetResponseBody();
  const std::string text = body.good() ? GetRequestBodyAsString(body) : std::string();
  const Nvx::Utils::Json::JsonValue json(text);
  if (!json.WasParseSuccessful()) Fail("Failed to parse idp configuration JSON");
  const auto view = json.View();
  if (!view.IsObject() || !view.ValueExists(AUTHORIZATION_ENDPOINT_KEY) || !view.ValueExists(TOKEN_ENDPOINT_KEY)) {
    Fail("Missing required endpoints in IdP configuration");
  }
  std::pair<std::string, std::string> endpoints{view.GetString(AUTHORIZATION_ENDPOINT_KEY),
                                                view.GetString(TOKEN_ENDPOINT_KEY)};
  if (!IsValidHttpsURL(endpoints.first)) Fail("Invalid authorization endpoint in IdP configuration");
  if (!IsValidHttpsURL(endpoints.second)) Fail("Invalid token endpoint in IdP configuration");

  cache.Set(AUTHORIZATION_ENDPOINT_KEY, endpoints.first);
  cache.Set(TOKEN_ENDPOINT_KEY, endpoints.second);
  cache.Set(EXPIRATION_KEY,
            std::to_string(std::chrono::system_clock::to_time_t(ombrel::auth::Now() + CACHE_LIFETIME)));
  cache.Save();
  OMBREL_LOG_DEBUG("Successfully fetched and cached endpoints from idp configuration");
  OMBREL_LOG_DEBUG("Authorization endpoint: " + endpoints.first);
  OMBREL_LOG_DEBUG("Token endpoint: " + endpoints.second);
  return endpoints;
}
