#include "auth/vintrel/vintrel_credentials_provider.h"

#include <nvx/core/auth/NVXCredentialsProviderChain.h>
#include <nvx/core/utils/DateTime.h>

#include <stdexcept>
#include <variant>

#include "auth/parameter_validation.h"
#include "auth/sso_oidc_auth_code_flow.h"
#include "cache/file_cache.h"
#include "client/engine_version_cache_key.h"
#include "client_utils.h"
#include "logger.h"
#include "utils.h"

namespace {

constexpr long DEFAULT_REQUEST_TIMEOUT_MS = 10000;
const char HTTPS_OVERRIDE_MESSAGE[] = "[VINTREL] VintrelEndpointOverride must be a valid HTTPS URL";

std::string IsoExpiry(const Nvx::Auth::NVXCredentials& credentials) {
  return credentials.GetExpiration().ToGmtString(Nvx::Utils::DateFormat::ISO_8601);
}

void ThrowIfVintrelParameterMissing(const RequiredParameterCheck& check) {
  if (const auto* message = std::get_if<std::string>(&check)) throw std::runtime_error(*message);
}

struct VintrelTexts {
  std::string domain_id, region, endpoint_override, project_id, workgroup;
};

VintrelTexts ReadVintrelSettings(const ConnectionSettings& settings, const char* prefix) {
  VintrelTexts t{settings.GetParameter("VintrelDomainId"), settings.GetParameter("VintrelDomainRegion"),
                 settings.GetParameter("VintrelEndpointOverride"), settings.GetParameter("VintrelProjectId"),
                 settings.GetParameter("Workgroup")};
  // The credentials are only ever sent over TLS.
  if (!t.endpoint_override.empty() && !IsValidHttpsURL(t.endpoint_override)) {
    throw std::invalid_argument(HTTPS_OVERRIDE_MESSAGE);
  }
  std::string line = std::string(prefix) + " Validated: domain=" + t.domain_id + ", region=" + t.region +
                     ", project=" + t.project_id;
  if (!t.workgroup.empty()) line += ", workgroup=" + t.workgroup;
  OMBREL_LOG_TRACE(line);
  return t;
}

}  // namespace

// ---- base ------------------------------------------------------------------

VintrelCredentialsProviderBase::VintrelCredentialsProviderBase(const ConnectionSettings& settings)
    : CredentialsProvider(settings) {}

void VintrelCredentialsProviderBase::ValidateAndSanitizeVintrelParameters() {
  VintrelTexts t = ReadVintrelSettings(settings, "[VINTREL]");
  domain_id_ = std::move(t.domain_id);
  region_ = std::move(t.region);
  endpoint_override_ = std::move(t.endpoint_override);
  project_id_ = std::move(t.project_id);
  workgroup_ = std::move(t.workgroup);
}

Nvx::Client::ClientConfiguration VintrelCredentialsProviderBase::BuildClientConfig() const {
  return BuildClientConfig(region_, endpoint_override_);
}

Nvx::Client::ClientConfiguration VintrelCredentialsProviderBase::BuildClientConfig(
    const std::string& region, const std::string& endpoint_override) const {
  Nvx::Client::ClientConfiguration configuration;
  configuration.region = region;
  if (!endpoint_override.empty()) configuration.endpointOverride = endpoint_override;
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeClientCertificate(configuration, settings);
  if (!settings.IsParamMissing("ConnectionTimeout")) {
    const std::int32_t connect = settings.GetAsInteger("ConnectionTimeout");
    if (connect != 0) configuration.connectTimeoutMs = connect;
  }
  configuration.requestTimeoutMs = settings.IsParamMissing("RequestTimeout")
                                       ? DEFAULT_REQUEST_TIMEOUT_MS
                                       : settings.GetAsInteger("RequestTimeout");
  LimitWholeRequestsToRequestTimeout(configuration);
  return configuration;
}

// ---- VintrelIam ------------------------------------------------------------

const std::string& VintrelIamCredentialsProvider::CREDENTIALS_CACHE_FILE_SUFFIX() {
  static const std::string kValue = "_odbc_vintrel_iam_credentials";
  return kValue;
}
const std::vector<std::string>& VintrelIamCredentialsProvider::CREDENTIALS_HASH_PARAMETERS() {
  static const std::vector<std::string> kValue = {
      "DSN",      "VintrelDomainId", "VintrelDomainRegion", "VintrelProjectId",
      "Workgroup", "NvxRegion",      "NvxProfile",          "VintrelEndpointOverride"};
  return kValue;
}

VintrelIamCredentialsProvider::VintrelIamCredentialsProvider(const ConnectionSettings& settings)
    : VintrelIamCredentialsProvider(settings, nullptr) {}

VintrelIamCredentialsProvider::VintrelIamCredentialsProvider(const ConnectionSettings& settings,
                                                             VintrelConnectionServiceFactory factory)
    : CredentialsProvider(settings) {
  OMBREL_LOG_INFO("[VINTREL_IAM] Initializing Vintrel IAM credentials provider");
  ValidateConnectionParameters(settings);
  ValidateAndSanitizeVintrelParameters();
  credentials_cache_ = settings.GetAsBool("VintrelCredentialsCache");
  if (factory) {
    connection_service_factory_ = std::move(factory);
  } else {
    // Reads the members when it runs. The Plexmark client keeps the
    // configuration's default timeouts.
    connection_service_factory_ = [this](const Nvx::Auth::NVXCredentials& credentials) {
      Nvx::Client::ClientConfiguration configuration;
      configuration.region = region_;
      if (!endpoint_override_.empty()) configuration.endpointOverride = endpoint_override_;
      InitializeProxyOptionsForClients(configuration, this->settings);
      InitializeClientCertificate(configuration, this->settings);
      return std::make_unique<VintrelConnectionServiceImpl>(credentials, configuration, domain_id_, project_id_,
                                                            workgroup_, IsConnectionCachingEnabled(this->settings));
    };
  }
  OMBREL_LOG_INFO("[VINTREL_IAM] Vintrel IAM credentials provider initialized");
}

void VintrelIamCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& settings) {
  ThrowIfVintrelParameterMissing(ValidateVintrelIamRequiredParameters(settings));
}

void VintrelIamCredentialsProvider::ValidateAndSanitizeVintrelParameters() {
  VintrelTexts t = ReadVintrelSettings(settings, "[VINTREL_IAM]");
  domain_id_ = std::move(t.domain_id);
  region_ = std::move(t.region);
  endpoint_override_ = std::move(t.endpoint_override);
  project_id_ = std::move(t.project_id);
  workgroup_ = std::move(t.workgroup);
}

Nvx::Auth::NVXCredentials VintrelIamCredentialsProvider::ResolveIamCredentials() {
  const bool uid_missing = settings.IsParamMissing("UID");
  const bool pwd_missing = settings.IsParamMissing("PWD");
  if (!uid_missing && !pwd_missing) {
    return Nvx::Auth::NVXCredentials(settings.GetParameter("UID"), settings.GetParameter("PWD"));
  }
  if (uid_missing && pwd_missing) {
    Nvx::Auth::DefaultNVXCredentialsProviderChain chain;
    return chain.GetNVXCredentials();
  }
  throw std::runtime_error(
      "Both UID and PWD must be provided together, or both omitted to use the default credential chain.");
}

Nvx::Auth::NVXCredentials VintrelIamCredentialsProvider::FetchFromService(const Nvx::Auth::NVXCredentials& start) {
  auto service = connection_service_factory_(start);
  Nvx::Auth::NVXCredentials result = service->GetConnectionCredentials();
  OMBREL_LOG_INFO("[VINTREL_IAM] Retrieved Vintrel connection credentials");
  return result;
}

Nvx::Auth::NVXCredentials VintrelIamCredentialsProvider::GetNVXCredentials() {
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (!IsCredentialsEmpty(credentials) && !IsExpiresSoon(credentials)) return credentials;

  const Nvx::Auth::NVXCredentials start = ResolveIamCredentials();
  if (!credentials_cache_) {
    credentials = FetchFromService(start);
    return credentials;
  }
  FileCache cache(settings, CREDENTIALS_HASH_PARAMETERS(), CREDENTIALS_CACHE_FILE_SUFFIX(),
                  {CredentialIdentity(start.GetNVXAccessKeyId(), start.GetNVXSecretKey(), start.GetSessionToken())});
  auto [found, cached] = cache.LoadCredentials();
  if (found && !IsCredentialsEmpty(cached)) {
    credentials = cached;
    OMBREL_LOG_INFO("[VINTREL_IAM] Using cached Ombrel connection credentials, expire at " + IsoExpiry(credentials));
    return credentials;
  }
  credentials = FetchFromService(start);
  if (!IsExpiresSoon(credentials)) {
    cache.SaveCredentials(credentials);
    OMBREL_LOG_INFO("[VINTREL_IAM] Cached Ombrel connection credentials, expire at " + IsoExpiry(credentials));
  }
  return credentials;
}

// ---- VintrelBrowserHvn -----------------------------------------------------

const std::string& VintrelBrowserHvnCredentialsProvider::CACHE_FILE_SUFFIX() {
  static const std::string kValue = "_odbc_vintrel_browser_hvn";
  return kValue;
}
const std::vector<std::string>& VintrelBrowserHvnCredentialsProvider::HASH_PARAMETERS() {
  static const std::vector<std::string> kValue = {
      "DSN", "sso_oidc_start_url", "sso_oidc_region", "VintrelDomainId", "VintrelProjectId"};
  return kValue;
}
const std::string& VintrelBrowserHvnCredentialsProvider::CREDENTIALS_CACHE_FILE_SUFFIX() {
  static const std::string kValue = "_odbc_vintrel_hvn_credentials";
  return kValue;
}
const std::vector<std::string>& VintrelBrowserHvnCredentialsProvider::CREDENTIALS_HASH_PARAMETERS() {
  static const std::vector<std::string> kValue = {
      "DSN",       "sso_oidc_start_url", "sso_oidc_region",        "VintrelDomainId", "VintrelDomainRegion",
      "VintrelProjectId", "Workgroup",   "NvxRegion", "VintrelEndpointOverride"};
  return kValue;
}
const std::vector<std::string>& VintrelBrowserHvnCredentialsProvider::SCOPES() {
  static const std::vector<std::string> kValue = {"plexmark:domain:access"};
  return kValue;
}

namespace {

// The browser single-sign-on flow as the provider's token source.
class SsoOidcFlowTokenSource : public SsoAccessTokenSource {
 public:
  explicit SsoOidcFlowTokenSource(std::unique_ptr<SsoOidcAuthCodeFlow> flow) : flow_(std::move(flow)) {}
  std::string GetSsoAccessToken() override { return flow_->GetSsoAccessToken(); }

 private:
  std::unique_ptr<SsoOidcAuthCodeFlow> flow_;
};

}  // namespace

// The flow keeps a reference to the provider's own copy of the settings, which
// lives exactly as long as the provider.
VintrelBrowserHvnCredentialsProvider::VintrelBrowserHvnCredentialsProvider(const ConnectionSettings& given)
    : VintrelCredentialsProviderBase(given) {
  OMBREL_LOG_INFO("[VINTREL_BROWSER_HVN] Initializing Vintrel Browser HVN credentials provider");
  ValidateConnectionParameters(settings);
  ValidateAndSanitizeVintrelParameters();
  credentials_cache_ = settings.GetAsBool("VintrelCredentialsCache");
  const bool token_cache = settings.GetParameter("sso_oidc_cache") == "1";
  flow_ = std::make_unique<SsoOidcFlowTokenSource>(
      std::make_unique<SsoOidcAuthCodeFlow>(settings, HASH_PARAMETERS(), CACHE_FILE_SUFFIX(), token_cache, SCOPES()));
  redeem_client_factory_ = DefaultRedeemClientFactory();
  connection_service_factory_ = DefaultConnectionServiceFactory();
  OMBREL_LOG_INFO("[VINTREL_BROWSER_HVN] Vintrel Browser HVN credentials provider initialized");
}

VintrelBrowserHvnCredentialsProvider::VintrelBrowserHvnCredentialsProvider(
    const ConnectionSettings& settings, std::unique_ptr<SsoAccessTokenSource> flow,
    SsoRedeemTokenClientFactory redeem_client_factory, VintrelConnectionServiceFactory connection_service_factory)
    : VintrelCredentialsProviderBase(settings),
      flow_(std::move(flow)),
      redeem_client_factory_(std::move(redeem_client_factory)),
      connection_service_factory_(std::move(connection_service_factory)) {
  OMBREL_LOG_INFO("[VINTREL_BROWSER_HVN] Initializing Vintrel Browser HVN credentials provider");
  ValidateConnectionParameters(settings);
  ValidateAndSanitizeVintrelParameters();
  credentials_cache_ = settings.GetAsBool("VintrelCredentialsCache");
  if (!redeem_client_factory_) redeem_client_factory_ = DefaultRedeemClientFactory();
  if (!connection_service_factory_) connection_service_factory_ = DefaultConnectionServiceFactory();
  OMBREL_LOG_INFO("[VINTREL_BROWSER_HVN] Vintrel Browser HVN credentials provider initialized");
}

SsoRedeemTokenClientFactory VintrelBrowserHvnCredentialsProvider::DefaultRedeemClientFactory() {
  return [this] {
    return std::make_unique<SsoRedeemTokenClientImpl>(domain_id_, region_, BuildClientConfig(), endpoint_override_);
  };
}

VintrelConnectionServiceFactory VintrelBrowserHvnCredentialsProvider::DefaultConnectionServiceFactory() {
  return [this](const Nvx::Auth::NVXCredentials& credentials) {
    return std::make_unique<VintrelConnectionServiceImpl>(credentials, BuildClientConfig(), domain_id_, project_id_,
                                                          workgroup_, IsConnectionCachingEnabled(settings));
  };
}

void VintrelBrowserHvnCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& settings) {
  ThrowIfVintrelParameterMissing(ValidateVintrelBrowserHvnRequiredParameters(settings));
}

Nvx::Auth::NVXCredentials VintrelBrowserHvnCredentialsProvider::FetchConnectionCredentials(
    const std::string& access_token) {
  auto redeem_client = redeem_client_factory_();
  const Nvx::Auth::NVXCredentials role = redeem_client->RedeemAccessToken(access_token);
  auto service = connection_service_factory_(role);
  Nvx::Auth::NVXCredentials result = service->GetConnectionCredentials();
  OMBREL_LOG_INFO("[VINTREL_BROWSER_HVN] Retrieved Ombrel connection credentials");
  return result;
}

Nvx::Auth::NVXCredentials VintrelBrowserHvnCredentialsProvider::GetNVXCredentials() {
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (!IsCredentialsEmpty(credentials) && !IsExpiresSoon(credentials)) return credentials;
  OMBREL_LOG_DEBUG("[VINTREL_BROWSER_HVN] Credentials empty or expiring, refreshing");
  if (!flow_) throw std::runtime_error("[VINTREL_BROWSER_HVN] No single-sign-on flow");
  const std::string access_token = flow_->GetSsoAccessToken();
  if (!credentials_cache_) {
    credentials = FetchConnectionCredentials(access_token);
    return credentials;
  }
  // The token is part of the file's name (hashed), so a new sign-in starts a new file.
  FileCache cache(settings, CREDENTIALS_HASH_PARAMETERS(), CREDENTIALS_CACHE_FILE_SUFFIX(), {access_token});
  auto [found, cached] = cache.LoadCredentials();
  if (found && !IsCredentialsEmpty(cached)) {
    credentials = cached;
    OMBREL_LOG_INFO("[VINTREL_BROWSER_HVN] Using cached Ombrel connection credentials, expire at " +
                    IsoExpiry(credentials));
    return credentials;
  }
  credentials = FetchConnectionCredentials(access_token);
  if (!IsExpiresSoon(credentials)) {
    cache.SaveCredentials(credentials);
    OMBREL_LOG_INFO("[VINTREL_BROWSER_HVN] Cached Ombrel connection credentials, expire at " +
                    IsoExpiry(credentials));
  }
  return credentials;
}
