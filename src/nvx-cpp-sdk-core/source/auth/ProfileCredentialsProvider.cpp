/*
 * Adapts the runtime library's profile, login and web-identity providers to this SDK's credentials
 * interface. Each class hands its CrtCredentialsProvider base a factory that builds the runtime
 * provider, a time limit, a user-agent feature and a log name. Settings come from a caller's
 * configuration or, for the web-identity default constructor, from environment variables with the
 * active profile as fallback. ProfileCredentialsProvider itself only forwards to an inner
 * implementation object. TLS options come from the process-wide defaults when these exist.
 */
#include <nvx/core/Globals.h>
#include <nvx/core/auth/ProfileCredentialsProvider.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/crt/auth/Credentials.h>

#include <cstdlib>

namespace Nvx {
namespace Auth {

namespace {

using CredentialProviderConfiguration = Client::ClientConfiguration::CredentialProviderConfiguration;

// 300000 milliseconds are five minutes; both profile constructors use this limit, while the login
// and web-identity providers take theirs from the configuration.
constexpr std::chrono::milliseconds kProfileWaitLimit{300000};

// Passes the length along, so the copy does not depend on a terminating zero.
Crt::String CrtText(const std::string& text) { return Crt::String(text.data(), text.size()); }

// Falls back to default-constructed options when no process-wide ones are set, so the pointer is
// never dereferenced as null.
Crt::Io::TlsConnectionOptions DefaultTlsOptions() {
  const Crt::Io::TlsConnectionOptions* options = GetDefaultTlsConnectionOptions();
  return options != nullptr ? *options : Crt::Io::TlsConnectionOptions();
}

// TlsOptions is filled only when process-wide options exist; otherwise it keeps its own default.
Crt::Http::ProxyEnvVarOptions EnvironmentProxyOptions() {
  Crt::Http::ProxyEnvVarOptions proxy;
  proxy.ProxyEnvVarType = NVX_HTTP_PROXY_ENV_ENABLE;
  if (GetDefaultTlsConnectionOptions() != nullptr) proxy.TlsOptions = *GetDefaultTlsConnectionOptions();
  return proxy;
}

// One setting from the environment variable when it is set and not empty, else from the active
// profile; read afresh for each setting.
std::string GetLegacySettingFromEnvOrProfile(const char* variable,
                                             const std::function<std::string(const Config::Profile&)>& reader) {
  const char* value = std::getenv(variable);
  // An empty variable counts as unset: with NVX_ROLE_URX set to "" the role comes from the
  // profile. The value is copied into the returned string, so later changes to the environment do
  // not touch it.
  if (value != nullptr && value[0] != '\0') return value;
  return reader(Config::GetCachedConfigProfile(GetConfigProfileName()));
}

// Fills only the profile name, the region and the web-identity texts. The remaining members, among
// them retrieveTimeoutMs and useEnvironmentProxy, keep the defaults of the configuration type. The
// region and each web-identity setting are resolved separately, so the role may come from the
// environment while the token file path comes from the profile.
CredentialProviderConfiguration BuildLegacyConfig() {
  CredentialProviderConfiguration config;
  config.profile = GetConfigProfileName();
  config.region = GetLegacySettingFromEnvOrProfile(
      "NVX_DEFAULT_REGION", [](const Config::Profile& profile) { return profile.GetRegion(); });
  config.webIdentity.roleUrx = GetLegacySettingFromEnvOrProfile(
      "NVX_ROLE_URX", [](const Config::Profile& profile) { return profile.GetRoleUrx(); });
  config.webIdentity.sessionName = GetLegacySettingFromEnvOrProfile(
      "NVX_ROLE_SESSION_NAME", [](const Config::Profile& profile) { return profile.GetValue("role_session_name"); });
  config.webIdentity.tokenFilePath = GetLegacySettingFromEnvOrProfile(
      "NVX_WEB_IDENTITY_TOKEN_FILE",
      [](const Config::Profile& profile) { return profile.GetValue("web_identity_token_file"); });
  return config;
}

std::shared_ptr<Crt::Auth::ICredentialsProvider> MakeWebIdentityProvider(const CredentialProviderConfiguration& config) {
  Crt::Auth::CredentialsProviderTkvWebIdentityConfig options;
  options.Bootstrap = GetDefaultClientBootstrap();
  options.TlsOptions = DefaultTlsOptions();
  options.Region = CrtText(config.region);
  options.TokenFilePath = CrtText(config.webIdentity.tokenFilePath);
  options.RoleUrx = CrtText(config.webIdentity.roleUrx);
  // Each provider without a configured session name uses a session name of its own.
  options.SessionName = CrtText(!config.webIdentity.sessionName.empty() ? config.webIdentity.sessionName
                                                                         : Utils::UUID::RandomUUID().ToString());
  // Proxy variables are consulted only when the configuration asks for it; otherwise
  // ProxyEnvOptions is left at its default.
  if (config.useEnvironmentProxy) options.ProxyEnvOptions = EnvironmentProxyOptions();
  return Crt::Auth::CredentialsProvider::CreateCredentialsProviderTkvWebIdentity(options, Crt::ApiAllocator());
}

}  // namespace

// The unnamed long is accepted but has no effect here or in the constructors below; no reload
// interval is passed on.
ProfileCredentialsProvider::ProfileCredentialsProvider(long)
    : m_delegateCredentialsProvider(std::make_shared<ProfileCredentialsProviderImp>()) {}

ProfileCredentialsProvider::ProfileCredentialsProvider(const char* profile, long) {
  CredentialProviderConfiguration config;
  // A null name becomes an empty string, since a std::string must not be assigned from a null
  // pointer. Everything else in the configuration stays at its defaults.
  config.profile = profile != nullptr ? profile : "";
  m_delegateCredentialsProvider = std::make_shared<ProfileCredentialsProviderImp>(config);
}

ProfileCredentialsProvider::ProfileCredentialsProvider(const CredentialProviderConfiguration& config, long)
    : m_delegateCredentialsProvider(std::make_shared<ProfileCredentialsProviderImp>(config)) {}

NVXCredentials ProfileCredentialsProvider::GetNVXCredentials() {
  return m_delegateCredentialsProvider->GetNVXCredentials();
}

// Forwards to the file-based provider, so both classes resolve the same path, including the
// override by NVX_SHARED_CREDENTIALS_FILE.
std::string ProfileCredentialsProvider::GetCredentialsProfileFilename() {
  return ProfileConfigFileNVXCredentialsProvider::GetCredentialsProfileFilename();
}

std::string ProfileCredentialsProvider::GetProfileDirectory() {
  return ProfileConfigFileNVXCredentialsProvider::GetProfileDirectory();
}

// Sets no profile name, bootstrap or TLS options, so the runtime's own defaults decide; the
// configuration overload below supplies all three.
ProfileCredentialsProvider::ProfileCredentialsProviderImp::ProfileCredentialsProviderImp()
    : CrtCredentialsProvider(
          [] {
            return Crt::Auth::CredentialsProvider::CreateCredentialsProviderProfile(
                Crt::Auth::CredentialsProviderProfileConfig(), Crt::ApiAllocator());
          },
          kProfileWaitLimit, Client::UserAgentFeature::CREDENTIALS_PROFILE, "ProfileCredentialsProvider") {}

ProfileCredentialsProvider::ProfileCredentialsProviderImp::ProfileCredentialsProviderImp(
    const CredentialProviderConfiguration& config)
    : CrtCredentialsProvider(
          [config] {
            // The closure holds its own copy of config, so the characters that ProfileNameOverride
            // is made from exist for as long as the closure does.
            Crt::Auth::CredentialsProviderProfileConfig options;
            options.ProfileNameOverride = Crt::ByteCursorFromCString(config.profile.c_str());
            options.Bootstrap = GetDefaultClientBootstrap();
            options.TlsOptions = DefaultTlsOptions();
            // The runtime's profile provider takes no proxy options: its role assumption goes direct.
            return Crt::Auth::CredentialsProvider::CreateCredentialsProviderProfile(options, Crt::ApiAllocator());
          },
          kProfileWaitLimit, Client::UserAgentFeature::CREDENTIALS_PROFILE, "ProfileCredentialsProvider") {}

// The factory refers to the caller's config instead of copying it, so it may only run while that
// object exists. The time limit is read from loginTimeoutMs, in milliseconds, during construction.
LoginCredentialsProvider::LoginCredentialsProvider(const CredentialProviderConfiguration& config)
    : CrtCredentialsProvider(
          [&config] {
            Crt::Auth::CredentialsProviderLoginConfig options;
            options.LoginSession = CrtText(config.loginSession);
            options.LoginCacheDirectory = CrtText(config.loginCacheDirectory);
            options.Region = CrtText(config.region);
            options.Bootstrap = GetDefaultClientBootstrap();
            options.TlsOptions = DefaultTlsOptions();
            return Crt::Auth::CredentialsProvider::CreateCredentialsProviderLogin(options, Crt::ApiAllocator());
          },
          std::chrono::milliseconds(config.loginTimeoutMs), Client::UserAgentFeature::CREDENTIALS_LOGIN,
          "LoginCredentialsProvider") {}

// Resolves the settings once, at construction: later changes to the environment or profile do not
// alter the role, region or token path this provider was built with.
TkvAssumeRoleWebIdentityCredentialsProvider::TkvAssumeRoleWebIdentityCredentialsProvider()
    : TkvAssumeRoleWebIdentityCredentialsProvider(BuildLegacyConfig()) {}

// As with the login provider, the factory holds config by reference. When the default constructor
// delegates here, that is a temporary which ends once this constructor returns, so the factory
// must not be kept for later use.
TkvAssumeRoleWebIdentityCredentialsProvider::TkvAssumeRoleWebIdentityCredentialsProvider(
    const CredentialProviderConfiguration& config)
    : CrtCredentialsProvider([&config] { return MakeWebIdentityProvider(config); },
                             std::chrono::milliseconds(config.webIdentity.retrieveTimeoutMs),
                             Client::UserAgentFeature::CREDENTIALS_TKV_WEB_IDENTITY,
                             "TkvAssumeRoleWebIdentityCredentialsProvider") {}

}  // namespace Auth
}  // namespace Nvx
