#include "auth/oidc_hvn_workflow.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/ssoadmin/SSOAdminClient.h>
#include <nvx/ssooidc/SSOOIDCClient.h>
#include <nvx/tkv/TkvClient.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>

#include "auth/credentials_provider.h"
#include "auth/jwt_token_util.h"
#include "auth/sha256_digest.h"
#include "cache/file_cache.h"
#include "client/ombrel_service_clients.h"
#include "client/transport_failure.h"
#include "client_utils.h"
#include "logger.h"

const std::string& OidcHvnWorkflow::GRANT_TYPE() {
  static const std::string kValue = "urn:ietf:params:oauth:grant-type:jwt-bearer";
  return kValue;
}
const std::string OidcHvnWorkflow::REFRESH_TOKEN_GRANT_TYPE = "refresh_token";
const std::string& OidcHvnWorkflow::REFRESH_TOKEN_REQUESTED_TYPE() {
  static const std::string kValue = "urn:ietf:params:oauth:token-type:refresh_token";
  return kValue;
}
const std::string& OidcHvnWorkflow::PROVIDER_URX() {
  static const std::string kValue = "urx:nvx:iam::nvx:contextProvider/Havenhall";
  return kValue;
}
const std::string& OidcHvnWorkflow::CUSTOMER_APPLICATION_URX_TAG() {
  static const std::string kValue = "OmbrelDriverOidcAppUrx";
  return kValue;
}
const std::string& OidcHvnWorkflow::ACCESS_ROLE_URX_TAG() {
  static const std::string kValue = "OmbrelDriverOidcAppAccessRoleUrx";
  return kValue;
}
const std::string& OidcHvnWorkflow::TKV_IDENTITY_CONTEXT() {
  static const std::string kValue = "tkv:identity_context";
  return kValue;
}

namespace {

constexpr std::chrono::seconds ID_TOKEN_MARGIN{180};
const std::string CACHE_SUFFIX = "_oidc_hvn";
const std::string CACHE_ID_TOKEN = "id_token";
const std::string CACHE_REFRESH_TOKEN = "refresh_token";
const std::string CACHE_EXPIRATION = "expiration";

std::string OverrideOf(const ConnectionSettings& settings, const char* key) {
  return settings.IsParamMissing(key) ? std::string() : settings.GetParameter(key);
}

Nvx::Auth::NVXCredentials CredentialsOf(const Nvx::Tkv::Model::Credentials& c) {
  return Nvx::Auth::NVXCredentials(c.GetAccessKeyId(), c.GetSecretAccessKey(), c.GetSessionToken(), c.GetExpiration());
}

// A call that never reached the service carries -1, shown unsigned.
std::int64_t ExpiryOf(const std::string& idToken) {
  return std::stoll(JwtTokenUtil::GetValueFromJwt(idToken, "exp"));
}

}  // namespace

OidcHvnWorkflow::OidcHvnWorkflow(const ConnectionSettings& settings, const std::vector<std::string>& hashParameters)
    : settings(settings), hashParameters(hashParameters) {
  region = settings.GetParameter("NvxRegion");
  applicationRole = settings.GetParameter("ApplicationRoleUrx");
  roleSessionName = settings.GetParameter("role_session_name");
  const std::int32_t configured = settings.GetAsInteger("duration");
  duration = configured > 0 ? configured : 3600;
  customerApplication = settings.GetParameter("CustomerHvnApplicationUrx");
  accessRole = settings.GetParameter("AccessRoleUrx");
  workGroup = settings.GetParameter("WorkgroupUrx");
  fileCacheOn = settings.GetParameter("JwtTipFileCache") == "1";
  tkvEndpoint = OverrideOf(settings, "TkvEndpointOverride");
  ssoOidcEndpoint = OverrideOf(settings, "SSOOIDCEndpointOverride");
  ssoAdminEndpoint = OverrideOf(settings, "SSOAdminEndpointOverride");
  ombrelEndpoint = OverrideOf(settings, "EndpointOverride");
}

Nvx::Client::ClientConfiguration OidcHvnWorkflow::MakeConfiguration(const char* traceLine) const {
  OMBREL_LOG_TRACE(std::string(traceLine));
  Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
  if (!region.empty()) configuration.region = region;
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeClientCertificate(configuration, settings);
  LimitWholeRequestsToRequestTimeout(configuration);
  return configuration;
}

void OidcHvnWorkflow::InitializeTkvEndpoint(Nvx::Client::ClientConfiguration& configuration) const {
  if (tkvEndpoint.empty()) return;
  OMBREL_LOG_TRACE("Using custom TKV endpoint: " + tkvEndpoint);
  configuration.endpointOverride = tkvEndpoint;
}

void OidcHvnWorkflow::InitializeSsoOidcEndpoint(Nvx::Client::ClientConfiguration& configuration) const {
  if (ssoOidcEndpoint.empty()) return;
  OMBREL_LOG_TRACE("Using custom SSOOIDC endpoint: " + ssoOidcEndpoint);
  configuration.endpointOverride = ssoOidcEndpoint;
}

void OidcHvnWorkflow::InitializeSsoAdminEndpoint(Nvx::Client::ClientConfiguration& configuration) const {
  if (ssoAdminEndpoint.empty()) return;
  OMBREL_LOG_TRACE("Using custom SSO Admin endpoint: " + ssoAdminEndpoint);
  configuration.endpointOverride = ssoAdminEndpoint;
}

void OidcHvnWorkflow::InitializeOmbrelEndpoint(Nvx::Client::ClientConfiguration& configuration) const {
  if (ombrelEndpoint.empty()) return;
  OMBREL_LOG_TRACE("Using custom Ombrel endpoint: " + ombrelEndpoint);
  configuration.endpointOverride = ombrelEndpoint;
}

Nvx::Auth::NVXCredentials OidcHvnWorkflow::ObtainCredentials(const std::string& jwt) {
  const std::string jwtDigest = ombrel::auth::Sha256Digest(jwt);
  if (!cachedIdToken.empty() && cachedIdTokenJwtDigest == jwtDigest &&
      !JwtTokenUtil::IsTokenExpired(std::to_string(cachedIdTokenExpiry), ID_TOKEN_MARGIN)) {
    OMBREL_LOG_DEBUG("Found valid HVN id token in memory cache");
    const auto applicationCredentials = AssumeApplicationRoleWithJWT(jwt);
    const std::string application = ResolveCustomerHvnApplication(applicationCredentials);
    const std::string role = ResolveAccessRoleUrx(applicationCredentials, application);
    const std::string assertion = JwtTokenUtil::GetValueFromJwt(cachedIdToken, TKV_IDENTITY_CONTEXT());
    return GetTkvIdentityEnhancedCredentials(applicationCredentials, assertion, role);
  }

  const auto applicationCredentials = AssumeApplicationRoleWithJWT(jwt);
  const std::string application = ResolveCustomerHvnApplication(applicationCredentials);
  const std::string role = ResolveAccessRoleUrx(applicationCredentials, application);
  const std::string idToken = ObtainIdToken(applicationCredentials, application, jwt);

  cachedIdToken = idToken;
  cachedIdTokenExpiry = ExpiryOf(idToken);
  cachedIdTokenJwtDigest = jwtDigest;

  const std::string assertion = JwtTokenUtil::GetValueFromJwt(idToken, TKV_IDENTITY_CONTEXT());
  return GetTkvIdentityEnhancedCredentials(applicationCredentials, assertion, role);
}

std::string OidcHvnWorkflow::ObtainIdToken(const Nvx::Auth::NVXCredentials& applicationCredentials,
                                           const std::string& application, const std::string& jwt) {
  // The file's name hashes the JWT too: every JWT has a file of its own.
  FileCache cache(settings, hashParameters, CACHE_SUFFIX, {jwt});
  if (fileCacheOn) cache.Load();

  if (fileCacheOn && cache.Has(CACHE_ID_TOKEN) &&
      !JwtTokenUtil::IsTokenExpired(cache.Get(CACHE_EXPIRATION), ID_TOKEN_MARGIN)) {
    OMBREL_LOG_DEBUG("Found valid HVN id token in cache file");
    return cache.Get(CACHE_ID_TOKEN);
  }

  OMBREL_LOG_DEBUG("Getting or refreshing HVN id token");
  const std::string refreshToken = fileCacheOn ? cache.Get(CACHE_REFRESH_TOKEN) : std::string();
  std::pair<std::string, std::string> tokens;
  if (refreshToken.empty()) {
    tokens = GetOrRefreshHvnToken(applicationCredentials, "", application, jwt);
  } else {
    try {
      tokens = GetOrRefreshHvnToken(applicationCredentials, refreshToken, application, jwt);
    } catch (const std::runtime_error& e) {
      // A stale refresh token would otherwise fail every later connect: drop
      // it and take a new token for the JWT, once.
      OMBREL_LOG_WARN(std::string("HVN refresh token refused, trying the JWT bearer grant: ") + e.what());
      cache.Remove(CACHE_REFRESH_TOKEN);
      cache.Save();
      tokens = GetOrRefreshHvnToken(applicationCredentials, "", application, jwt);
    }
  }

  if (fileCacheOn) {
    OMBREL_LOG_DEBUG("Saving HVN token cache");
    cache.Set(CACHE_ID_TOKEN, tokens.first);
    cache.Set(CACHE_REFRESH_TOKEN, tokens.second);
    cache.Set(CACHE_EXPIRATION, std::to_string(ExpiryOf(tokens.first)));
    cache.Save();
  }
  return tokens.first;
}

Nvx::Auth::NVXCredentials OidcHvnWorkflow::AssumeApplicationRoleWithJWT(const std::string& jwt) {
  auto configuration = MakeConfiguration("Creating anonymous TKV client for initial authentication");
  InitializeTkvEndpoint(configuration);
  Nvx::Tkv::TkvClient client(std::make_shared<Nvx::Auth::AnonymousNVXCredentialsProvider>(), configuration);

  Nvx::Tkv::Model::AssumeRoleWithWebIdentityRequest request;
  request.SetRoleUrx(applicationRole);
  request.SetRoleSessionName(roleSessionName);
  request.SetWebIdentityToken(jwt);
  request.SetDurationSeconds(duration);
  const auto outcome = client.AssumeRoleWithWebIdentity(request);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    // A call that failed for want of memory is HY001, whatever the service would have said.
    ombrel::client::ThrowIfOutOfMemory(error);
    const std::string detail = DescribeTokenServiceFailure(error.GetExceptionName(), error.GetMessage(),
                                                           static_cast<int>(error.GetResponseCode()));
    OMBREL_LOG_ERROR("Failed to assume application role: " + detail);
    throw std::runtime_error(detail);
  }
  return CredentialsOf(outcome.GetResult().GetCredentials());
}

std::string OidcHvnWorkflow::ResolveCustomerHvnApplication(const Nvx::Auth::NVXCredentials& applicationCredentials) {
  if (!customerApplication.empty()) return customerApplication;
  auto configuration = MakeConfiguration("Creating Ombrel client");
  InitializeOmbrelEndpoint(configuration);
  configuration.userAgent = BuildUserAgentForJwtTipPlugin(settings);
  Nvx::Ombrel::OmbrelClient client(std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(applicationCredentials),
                                   configuration);
  std::string nextToken;
  std::set<std::string> seen;
  do {
    Nvx::Ombrel::Model::ListTagsForResourceRequest request;
    request.SetResourceURX(workGroup);
    if (!nextToken.empty()) request.SetNextToken(nextToken);
    const auto outcome = client.ListTagsForResource(request);
    if (!outcome.IsSuccess()) {
      ombrel::client::ThrowIfOutOfMemory(outcome.GetError());
      throw std::runtime_error("Failed to list tags for resource: " + outcome.GetError().GetMessage());
    }
    for (const auto& tag : outcome.GetResult().GetTags()) {
      if (tag.key == CUSTOMER_APPLICATION_URX_TAG()) return tag.value;
    }
    nextToken = outcome.GetResult().GetNextToken();
    // A service that hands back a token it gave before would page forever.
    if (!nextToken.empty() && !seen.insert(nextToken).second) {
      throw std::runtime_error("Failed to list tags for resource: repeated NextToken");
    }
  } while (!nextToken.empty());
  throw std::runtime_error("Unable to find the customer application URX from the workgroup tags");
}

std::string OidcHvnWorkflow::ResolveAccessRoleUrx(const Nvx::Auth::NVXCredentials& applicationCredentials,
                                                  const std::string& application) {
  if (!accessRole.empty()) return accessRole;
  auto configuration = MakeConfiguration("Creating SSO Admin client for application tag retrieval");
  InitializeSsoAdminEndpoint(configuration);
  Nvx::SSOAdmin::SSOAdminClient client(applicationCredentials, configuration);
  std::string nextToken;
  std::set<std::string> seen;
  do {
    Nvx::SSOAdmin::Model::ListTagsForResourceRequest request;
    request.SetResourceUrx(application);
    if (!nextToken.empty()) request.SetNextToken(nextToken);
    const auto outcome = client.ListTagsForResource(request);
    if (!outcome.IsSuccess()) {
      ombrel::client::ThrowIfOutOfMemory(outcome.GetError());
      throw std::runtime_error("Failed to list tags for resource: " + outcome.GetError().GetMessage());
    }
    for (const auto& tag : outcome.GetResult().GetTags()) {
      if (tag.key == ACCESS_ROLE_URX_TAG()) return tag.value;
    }
    nextToken = outcome.GetResult().GetNextToken();
    if (!nextToken.empty() && !seen.insert(nextToken).second) {
      throw std::runtime_error("Failed to list tags for resource: repeated NextToken");
    }
  } while (!nextToken.empty());
  throw std::runtime_error("Unable to find the access role URX from the HVN application tags");
}

std::pair<std::string, std::string> OidcHvnWorkflow::GetOrRefreshHvnToken(
    const Nvx::Auth::NVXCredentials& applicationCredentials, const std::string& refreshToken,
    const std::string& clientId, const std::string& jwt) {
  OMBREL_LOG_TRACE(std::string("Starting HVN token creation/refresh process"));
  auto configuration = MakeConfiguration("Creating SSO OIDC client for token operations");
  InitializeSsoOidcEndpoint(configuration);
  Nvx::SSOOIDC::SSOOIDCClient client(applicationCredentials, configuration);

  Nvx::SSOOIDC::Model::CreateTokenWithIAMRequest request;
  request.SetClientId(clientId);
  std::string grantType;
  if (!refreshToken.empty()) {
    grantType = REFRESH_TOKEN_GRANT_TYPE;
    request.SetGrantType(grantType);
    request.SetRequestedTokenType(REFRESH_TOKEN_REQUESTED_TYPE());
    request.SetRefreshToken(refreshToken);
  } else {
    grantType = GRANT_TYPE();
    request.SetGrantType(grantType);
    request.SetAssertion(jwt);
  }
  OMBREL_LOG_DEBUG("Sending request to createTokenWithIAM with: " + grantType + ": " + clientId);
  const auto outcome = client.CreateTokenWithIAM(request);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    ombrel::client::ThrowIfOutOfMemory(error);
    throw std::runtime_error("Failed to create HVN token: " + error.GetExceptionName() + ", " + error.GetMessage());
  }
  OMBREL_LOG_DEBUG("Successfully created a token after calling HVN");
  return {outcome.GetResult().GetIdToken(), outcome.GetResult().GetRefreshToken()};
}

Nvx::Auth::NVXCredentials OidcHvnWorkflow::GetTkvIdentityEnhancedCredentials(
    const Nvx::Auth::NVXCredentials& applicationCredentials, const std::string& contextAssertion,
    const std::string& role) {
  auto configuration = MakeConfiguration("Creating authenticated TKV client for role assumption");
  InitializeTkvEndpoint(configuration);
  Nvx::Tkv::TkvClient client(applicationCredentials, configuration);

  Nvx::Tkv::Model::ProvidedContext context;
  context.WithProviderUrx(PROVIDER_URX()).WithContextAssertion(contextAssertion);
  Nvx::Tkv::Model::AssumeRoleRequest request;
  request.SetRoleUrx(role);
  request.SetRoleSessionName(roleSessionName);
  request.SetDurationSeconds(duration);
  request.AddProvidedContexts(context);
  const auto outcome = client.AssumeRole(request);
  if (!outcome.IsSuccess()) {
    ombrel::client::ThrowIfOutOfMemory(outcome.GetError());
    throw std::runtime_error("Failed to assume role with identity enhanced credentials: " +
                             outcome.GetError().GetMessage());
  }
  OMBREL_LOG_INFO("Successfully obtained Identity Enhanced credentials with access role from TKV");
  return CredentialsOf(outcome.GetResult().GetCredentials());
}
