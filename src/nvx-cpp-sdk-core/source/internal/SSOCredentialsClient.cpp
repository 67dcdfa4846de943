#include <nvx/core/Region.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/client/UserAgent.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/internal/SSOCredentialsClient.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <memory>
#include <sstream>

namespace Nvx {
namespace Internal {

SSOCredentialsClient::SSOCredentialsClient(const Client::ClientConfiguration& clientConfiguration)
    : SSOCredentialsClient(clientConfiguration, clientConfiguration.scheme, clientConfiguration.region) {}

SSOCredentialsClient::SSOCredentialsClient(const Client::ClientConfiguration& clientConfiguration,
                                           Http::Scheme scheme, const std::string& region)
    : NVXHttpResourceClient(clientConfiguration, SSO_RESOURCE_CLIENT_LOG_TAG) {
  SetErrorMarshaller(std::make_unique<Client::JsonErrorMarshaller>());
  m_endpoint = buildEndpoint(scheme, region, SSO_PORTAL_HOST_LABEL, "federation/credentials");
  m_oidcEndpoint = buildEndpoint(scheme, region, SSO_OIDC_HOST_LABEL, "token");
  NVX_LOGSTREAM_INFO(SSO_RESOURCE_CLIENT_LOG_TAG, "Creating SSO ResourceClient with endpoint: " << m_endpoint);
}

std::string SSOCredentialsClient::buildEndpoint(Http::Scheme scheme, const std::string& region,
                                                const std::string& hostLabel, const std::string& path) const {
  NVX_LOGSTREAM_DEBUG(SSO_RESOURCE_CLIENT_LOG_TAG, "Preparing SSO client for region: " << region);
  return std::string(scheme == Http::Scheme::HTTPS ? "https://" : "http://") + ServiceHostForRegion(hostLabel, region) +
         "/" + path;
}

SSOCredentialsClient::SSOGetRoleCredentialsResult SSOCredentialsClient::GetSSOCredentials(
    const SSOGetRoleCredentialsRequest& request) {
  SSOGetRoleCredentialsResult result;
  auto httpRequest =
      Http::CreateHttpRequest(m_endpoint, Http::HttpMethod::HTTP_GET, Utils::Stream::DefaultResponseStreamFactoryMethod);
  if (!httpRequest) return result;
  httpRequest->SetHeaderValue("x-nvz-sso_bearer_token", request.m_accessToken);
  httpRequest->SetHeaderValue(Http::USER_AGENT_HEADER, GetUserAgent());
  httpRequest->GetUri().AddQueryStringParameter("account_id", request.m_ssoAccountId);
  httpRequest->GetUri().AddQueryStringParameter("role_name", request.m_ssoRoleName);

  const std::string payload = GetResourceWithNVXWebServiceResult(httpRequest).GetPayload();
  const Utils::Json::JsonValue json(payload);
  // The answer carries the secret key and the session token: only its arrival and size are logged.
  NVX_LOGSTREAM_TRACE(SSO_RESOURCE_CLIENT_LOG_TAG, "Role credentials answer received: " << payload.size() << " bytes");
  if (!json.WasParseSuccessful()) {
    NVX_LOGSTREAM_ERROR(SSO_RESOURCE_CLIENT_LOG_TAG,
                        "Failed to load credential from running. Error: <" << payload.size() << " bytes>");
    return result;
  }
  const Utils::Json::JsonView role = json.View().GetObject("roleCredentials");
  result.creds.SetNVXAccessKeyId(role.GetString("accessKeyId"));
  result.creds.SetNVXSecretKey(role.GetString("secretAccessKey"));
  result.creds.SetSessionToken(role.GetString("sessionToken"));
  result.creds.SetExpiration(Utils::DateTime(static_cast<int64_t>(role.GetInt64("expiration"))));
  result.creds.SetAccountId(role.GetString("accountId"));
  return result;
}

SSOCredentialsClient::SSOCreateTokenResult SSOCredentialsClient::CreateToken(const SSOCreateTokenRequest& request) {
  SSOCreateTokenResult result;
  auto httpRequest = Http::CreateHttpRequest(m_oidcEndpoint, Http::HttpMethod::HTTP_POST,
                                             Utils::Stream::DefaultResponseStreamFactoryMethod);
  if (!httpRequest) {
    NVX_LOGSTREAM_FATAL(SSO_RESOURCE_CLIENT_LOG_TAG, "Failed to CreateHttpRequest: nullptr returned");
    NVX_LOG_FLUSH();
    return result;
  }
  httpRequest->SetHeaderValue(Http::USER_AGENT_HEADER, Client::ComputeUserAgentString(nullptr));

  Utils::Json::JsonValue body;
  if (!request.clientId.empty()) body.WithString("clientId", request.clientId);
  if (!request.clientSecret.empty()) body.WithString("clientSecret", request.clientSecret);
  if (!request.grantType.empty()) body.WithString("grantType", request.grantType);
  if (!request.refreshToken.empty()) body.WithString("refreshToken", request.refreshToken);
  const std::string text = body.View().WriteReadable();
  auto stream = std::make_shared<std::stringstream>(text);
  httpRequest->AddContentBody(stream);
  httpRequest->SetHeaderValue(Http::CONTENT_LENGTH_HEADER, std::to_string(text.size()));
  httpRequest->SetHeaderValue(Http::CONTENT_TYPE_HEADER, "application/json");

  const std::string payload = GetResourceWithNVXWebServiceResult(httpRequest).GetPayload();
  const Utils::Json::JsonValue json(payload);
  if (!json.WasParseSuccessful()) return result;
  const Utils::Json::JsonView view = json.View();
  if (view.ValueExists("accessToken")) result.accessToken = view.GetString("accessToken");
  if (view.ValueExists("tokenType")) result.tokenType = view.GetString("tokenType");
  if (view.ValueExists("expiresIn")) {
    const int lifetime = view.GetInteger("expiresIn");
    result.expiresIn = lifetime > 0 ? static_cast<uint64_t>(lifetime) : 0;
  }
  if (view.ValueExists("idToken")) result.idToken = view.GetString("idToken");
  if (view.ValueExists("refreshToken")) result.refreshToken = view.GetString("refreshToken");
  return result;
}

}  // namespace Internal
}  // namespace Nvx
