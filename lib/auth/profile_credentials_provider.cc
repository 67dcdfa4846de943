#include "auth/profile_credentials_provider.h"

#include <nvx/core/auth/GeneralHTTPCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/tkv/TkvClient.h>

#include <stdexcept>

#include "auth/auth.h"
#include "auth/credentials_provider.h"
#include "client/transport_failure.h"
#include "client_utils.h"
#include "logger.h"

namespace {

const char DEFAULT_PROFILE[] = "default";
const char CREDENTIAL_SOURCE[] = "credential_source";
const char CREDENTIAL_SOURCE_CX9INSTANCEMETADATA[] = "Cx9InstanceMetadata";
const char CREDENTIAL_SOURCE_ENVIRONMENT[] = "Environment";
const char CREDENTIAL_SOURCE_BRVCONTAINER[] = "BrvContainer";
const char PLUGIN_NAME[] = "plugin_name";

// A chain may load at most this many profiles beyond the first in one refresh.
constexpr std::size_t MAX_CHAINED_PROFILES = 100;

// The settings a plugin type takes from the profile, in the order they are copied.
const std::vector<std::string>* PluginKeys(AuthenticationType type) {
  static const std::vector<std::string> adfs{"preferred_role", "duration", "idp_host", "idp_port", "LoginToRP",
                                             "UID", "PWD", "UseProxyForIdP", "SSL_Insecure", "TarnkeepEnabled"};
  static const std::vector<std::string> azure{"preferred_role", "duration",       "idp_tenant",   "client_id",
                                              "client_secret",  "UID",            "PWD",          "UseProxyForIdP",
                                              "SSL_Insecure",   "TarnkeepEnabled"};
  static const std::vector<std::string> jwt{"preferred_role", "duration", "web_identity_token", "role_session_name"};
  static const std::vector<std::string> okta{"preferred_role",  "duration",       "idp_host",     "idp_port",
                                             "app_id",          "app_name",       "UID",          "PWD",
                                             "okta_mfa_wait_time", "okta_mfa_type", "okta_mfa_phone_number",
                                             "UseProxyForIdP",  "SSL_Insecure",   "TarnkeepEnabled", "okta_cache"};
  static const std::vector<std::string> ping{"preferred_role", "duration", "idp_host",       "idp_port",
                                             "partner_spid",   "ping_uri_param", "UID", "PWD", "UseProxyForIdP",
                                             "SSL_Insecure",   "TarnkeepEnabled"};
  static const std::vector<std::string> browser_azure{"preferred_role", "duration",       "idp_tenant",
                                                      "client_id",      "timeout",        "UseProxyForIdP",
                                                      "SSL_Insecure",   "TarnkeepEnabled", "browser_azure_cache"};
  static const std::vector<std::string> browser_saml{"preferred_role", "duration", "login_url",
                                                     "listen_port",    "timeout",  "TarnkeepEnabled"};
  static const std::vector<std::string> sso_oidc{"sso_oidc_start_url", "sso_oidc_region",   "sso_oidc_timeout",
                                                 "sso_oidc_account_id", "sso_oidc_role_name", "sso_oidc_scopes",
                                                 "listen_port",        "sso_oidc_cache"};
  static const std::vector<std::string> external{"preferred_role", "ExecutablePath", "ArgumentList"};
  switch (type) {
    case AuthenticationType::ADFS:
      return &adfs;
    case AuthenticationType::AZURE_AD:
      return &azure;
    case AuthenticationType::JWT:
      return &jwt;
    case AuthenticationType::OKTA:
      return &okta;
    case AuthenticationType::PING:
      return &ping;
    case AuthenticationType::BROWSER_AZURE_AD:
      return &browser_azure;
    case AuthenticationType::BROWSER_SAML:
      return &browser_saml;
    case AuthenticationType::BROWSER_SSO_OIDC:
      return &sso_oidc;
    case AuthenticationType::EXTERNAL_CREDENTIALS:
      return &external;
    default:
      return nullptr;
  }
}

bool IsSecretSetting(const std::string& key) {
  return key == "UID" || key == "PWD" || key == "client_id" || key == "client_secret" || key == "web_identity_token";
}

}  // namespace

ProfileCredentialsProvider::ProfileCredentialsProvider(const ConnectionSettings& settings)
    : Nvx::Auth::ProfileConfigFileNVXCredentialsProvider(settings.GetParameter("NvxProfile").c_str(),
                                                         Nvx::Auth::REFRESH_THRESHOLD),
      settings_(settings) {
  visited_profiles_.max_load_factor(1.0f);
  OMBREL_LOG_INFO("[IAM Profile] Setting up NVX profile-based authentication");
  profile_name_ = settings.GetParameter("NvxProfile");
  if (profile_name_.empty()) profile_name_ = DEFAULT_PROFILE;
  OMBREL_LOG_DEBUG("[IAM Profile] Using NVX profile: " + profile_name_);
  config_loader_ = std::make_shared<NvxProfileConfigFileLoader>(Nvx::Auth::GetConfigProfileFilename(), false);
  credentials_loader_ = std::make_shared<NvxProfileConfigFileLoader>(
      Nvx::Auth::ProfileConfigFileNVXCredentialsProvider::GetCredentialsProfileFilename(), false);
  OMBREL_LOG_DEBUG("[IAM Profile] Profile credentials provider initialized successfully");
}

Nvx::Auth::NVXCredentials ProfileCredentialsProvider::GetNVXCredentials() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsCredentialsEmpty(credentials_) || IsExpiresSoon(credentials_)) {
    OMBREL_LOG_DEBUG("[IAM Profile] Refreshing NVX credentials from profile");
    visited_profiles_.clear();
    credentials_ = GetNVXCredentialsWithProfile(profile_name_);
    OMBREL_LOG_DEBUG("[IAM Profile] Successfully obtained NVX credentials from profile");
  } else {
    OMBREL_LOG_DEBUG("[IAM Profile] Using existing valid NVX credentials");
  }
  return credentials_;
}

Nvx::Auth::NVXCredentials ProfileCredentialsProvider::GetNVXCredentialsWithProfile(const std::string& profile_name) {
  OMBREL_LOG_DEBUG("[IAM Profile] Getting NVX credentials for profile: " + profile_name);
  const NvxProfileConfig profile = LoadProfile(profile_name);
  const std::string plugin = profile.GetValue(PLUGIN_NAME);
  OMBREL_LOG_TRACE("[IAM Profile] Profile analysis - name: " + profile_name + ", plugin: " + plugin +
                   ", role: " + profile.GetRoleUrx());

  if (!plugin.empty()) {
    const auto type = FindAuthenticationType(plugin);
    if (!type || *type == AuthenticationType::IAM_CREDENTIALS || *type == AuthenticationType::DEFAULT_CREDENTIALS ||
        *type == AuthenticationType::IAM_PROFILE || *type == AuthenticationType::INSTANCE_PROFILE) {
      OMBREL_LOG_ERROR("[IAM Profile] Invalid plugin name: " + plugin);
      throw std::runtime_error("Plugin name is not found.");
    }
    OMBREL_LOG_DEBUG("[IAM Profile] Using plugin-based authentication: " + plugin);
    settings_.SetParameter("AuthenticationType", plugin);
    SetConnectionParameter(profile);
    // A new provider at every refresh: the plugin's own cache files carry its state.
    auto provider = BuildCredentialProvider(settings_);
    return provider->GetNVXCredentials();
  }

  const std::string& role_urx = profile.GetRoleUrx();
  const std::string credential_source = profile.GetValue(CREDENTIAL_SOURCE);
  if (!role_urx.empty() && !credential_source.empty()) {
    OMBREL_LOG_DEBUG("[IAM Profile] Using credential_source: " + credential_source);
    std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> source;
    if (credential_source == CREDENTIAL_SOURCE_CX9INSTANCEMETADATA) {
      source = std::make_shared<Nvx::Auth::InstanceProfileCredentialsProvider>(Nvx::Auth::REFRESH_THRESHOLD);
    } else if (credential_source == CREDENTIAL_SOURCE_ENVIRONMENT) {
      source = std::make_shared<Nvx::Auth::EnvironmentNVXCredentialsProvider>();
    } else if (credential_source == CREDENTIAL_SOURCE_BRVCONTAINER) {
      source = std::make_shared<Nvx::Auth::GeneralHTTPCredentialsProvider>(
          Nvx::Environment::GetEnv("NVX_CONTAINER_CREDENTIALS_RELATIVE_URI"),
          Nvx::Environment::GetEnv("NVX_CONTAINER_CREDENTIALS_FULL_URI"), "", "", Nvx::Auth::REFRESH_THRESHOLD,
          Nvx::Auth::GeneralHTTPCredentialsProvider::ShouldCreateGeneralHTTPProvider);
    } else {
      OMBREL_LOG_ERROR("[IAM Profile] Unsupported credential_source: " + credential_source);
      throw std::runtime_error("Unsupported credential_source: " + credential_source);
    }
    return AssumeRole(role_urx, source->GetNVXCredentials(), profile.GetExternalId());
  }

  if (!role_urx.empty() && !profile.GetSourceProfile().empty()) {
    OMBREL_LOG_DEBUG("[IAM Profile] Using source_profile: " + profile.GetSourceProfile());
    const Nvx::Auth::NVXCredentials source = GetNVXCredentialsWithProfile(profile.GetSourceProfile());
    return AssumeRole(role_urx, source, profile.GetExternalId());
  }

  if (!profile.GetCredentialProcess().empty()) {
    OMBREL_LOG_DEBUG("[IAM Profile] Using credential process authentication");
    return Nvx::Auth::GetCredentialsFromProcess(profile.GetCredentialProcess());
  }

  OMBREL_LOG_DEBUG("[IAM Profile] Using static credentials from profile");
  return profile.GetCredentials();
}

NvxProfileConfig ProfileCredentialsProvider::LoadProfile(const std::string& profile_name) {
  OMBREL_LOG_DEBUG("[IAM Profile] Loading NVX profile configuration: " + profile_name);
  if (visited_profiles_.count(profile_name) != 0) {
    OMBREL_LOG_ERROR("[IAM Profile] Chained profiles loop detected for profile: " + profile_name);
    throw std::runtime_error("Chained profiles loop, please update profile settings.");
  }
  if (visited_profiles_.size() > MAX_CHAINED_PROFILES) {
    OMBREL_LOG_ERROR("[IAM Profile] Maximum chained profiles limit exceeded");
    throw std::runtime_error("Maximum chained profiles reached, please update profile settings.");
  }
  visited_profiles_.insert(profile_name);

  // A profile found in the credentials file is taken from there alone.
  for (const auto& loader : {credentials_loader_, config_loader_}) {
    if (loader->GetProfiles().empty()) loader->Load();
    const auto& profiles = loader->GetProfiles();
    auto found = profiles.find(profile_name);
    if (found != profiles.end()) {
      OMBREL_LOG_INFO("[IAM Profile] Successfully loaded NVX profile configuration: " + profile_name);
      return found->second;
    }
  }
  OMBREL_LOG_ERROR("[IAM Profile] NVX profile not found: " + profile_name);
  throw std::runtime_error("No NVX profile found: " + profile_name);
}

void ProfileCredentialsProvider::SetConnectionParameter(const NvxProfileConfig& profile) {
  const auto type = FindAuthenticationType(settings_.GetParameter("AuthenticationType"));
  if (!type) OMBREL_LOG_ERROR("Valid authentication type is not found.");
  const std::vector<std::string>* keys = type ? PluginKeys(*type) : nullptr;
  if (keys == nullptr) throw std::runtime_error("Plugin name is not found.");
  SetConnectionParametersFromProfile(*keys, profile);
}

void ProfileCredentialsProvider::SetConnectionParametersFromProfile(const std::vector<std::string>& keys,
                                                                    const NvxProfileConfig& profile) {
  for (const std::string& key : keys) {
    std::string value = profile.GetValue(key);
    OMBREL_LOG_TRACE("Setting parameter", key, "to", IsSecretSetting(key) ? std::string("*****") : value);
    settings_.SetParameter(key, std::move(value));
  }
}

Nvx::Auth::NVXCredentials ProfileCredentialsProvider::AssumeRole(const std::string& role_urx,
                                                                 const Nvx::Auth::NVXCredentials& source,
                                                                 const std::string& external_id) {
  OMBREL_LOG_TRACE("[IAM Profile] Assuming IAM role: " + role_urx);
  // Signed for the connection's region, as every other token-service exchange
  // is: the environment's or the built-in default region would not match the
  // scope the service checks.
  const Nvx::Client::ClientConfiguration configuration = TokenServiceConfiguration(settings_, false);
  Nvx::Tkv::TkvClient client(std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(source), configuration);

  Nvx::Tkv::Model::AssumeRoleRequest request;
  request.SetRoleUrx(role_urx);
  request.SetRoleSessionName("OmbrelOdbcDriver-" + std::to_string(Nvx::Utils::DateTime::Now().Millis()));
  if (!external_id.empty()) {
    OMBREL_LOG_DEBUG("[IAM Profile] Setting ExternalId for AssumeRole request");
    request.SetExternalId(external_id);
  }
  const auto outcome = client.AssumeRole(request);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    // A call that failed for want of memory is HY001, whatever the service would have said.
    ombrel::client::ThrowIfOutOfMemory(error);
    const std::string message = error.GetExceptionName() + ": " + error.GetMessage();
    OMBREL_LOG_ERROR("[IAM Profile] Failed to assume role: " + message);
    throw std::runtime_error(message);
  }
  OMBREL_LOG_DEBUG("[IAM Profile] Successfully assumed IAM role and obtained credentials");
  const auto& c = outcome.GetResult().GetCredentials();
  return Nvx::Auth::NVXCredentials(c.GetAccessKeyId(), c.GetSecretAccessKey(), c.GetSessionToken(), c.GetExpiration());
}
