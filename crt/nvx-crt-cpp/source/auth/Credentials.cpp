#include <nvx/crt/auth/Credentials.h>

#include <nvx/crt/Api.h>

#include <nvx/auth/auth.h>
#include <nvx/auth/credentials.h>
#include <nvx/common/logging.h>
#include <nvx/io/tls_channel_handler.h>

#include <cstring>

namespace Nvx {
namespace Crt {
namespace Auth {

// ---- Credentials ----

Credentials::Credentials(const nvx_credentials* credentials) noexcept : m_credentials(credentials) {
  if (m_credentials != nullptr) nvx_credentials_acquire(m_credentials);
}

Credentials::Credentials(ByteCursor accessKeyId, ByteCursor secretAccessKey, ByteCursor sessionToken,
                         uint64_t expirationTimepointInSeconds, Allocator* allocator) noexcept
    : m_credentials(
          nvx_credentials_new(allocator, accessKeyId, secretAccessKey, sessionToken, expirationTimepointInSeconds)) {}

Credentials::Credentials(Allocator* allocator) noexcept : m_credentials(nvx_credentials_new_anonymous(allocator)) {}

Credentials::~Credentials() {
  nvx_credentials_release(m_credentials);
  m_credentials = nullptr;
}

ByteCursor Credentials::GetAccessKeyId() const noexcept {
  return m_credentials ? nvx_credentials_get_access_key_id(m_credentials) : ByteCursor{};
}

ByteCursor Credentials::GetSecretAccessKey() const noexcept {
  return m_credentials ? nvx_credentials_get_secret_access_key(m_credentials) : ByteCursor{};
}

ByteCursor Credentials::GetSessionToken() const noexcept {
  return m_credentials ? nvx_credentials_get_session_token(m_credentials) : ByteCursor{};
}

ByteCursor Credentials::GetAccountId() const noexcept {
  return m_credentials ? nvx_credentials_get_account_id(m_credentials) : ByteCursor{};
}

uint64_t Credentials::GetExpirationTimepointInSeconds() const noexcept {
  return m_credentials ? nvx_credentials_get_expiration_timepoint_seconds(m_credentials) : 0;
}

// ---- CredentialsProvider ----

namespace {

// One GetCredentials in flight: the caller's callback and the provider it asked, kept alive until
// the runtime answers.
struct CallbackRecord {
  OnCredentialsResolved callback;
  std::shared_ptr<const CredentialsProvider> provider;
  Allocator* allocator;
};

// The delegate's source, alive until the runtime provider shuts down.
struct DelegateRecord {
  Allocator* allocator;
  GetCredentialsHandler handler;
};

void s_onDelegateShutdown(void* userData) {
  auto* record = static_cast<DelegateRecord*>(userData);
  Delete(record, record->allocator);
}

int s_delegateGetCredentials(void* delegateUserData, nvx_on_get_credentials_callback_fn callback,
                             void* callbackUserData) {
  auto* record = static_cast<DelegateRecord*>(delegateUserData);
  // An exception must not cross the runtime's C frames: a handler that is empty or throws answers
  // with no credentials and the delegate's failure.
  std::shared_ptr<Credentials> credentials;
  int errorCode = 0;
  try {
    if (record->handler) {
      credentials = record->handler();
    } else {
      errorCode = NVX_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE;
    }
  } catch (...) {
    credentials.reset();
    errorCode = NVX_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE;
  }
  callback(credentials ? const_cast<nvx_credentials*>(credentials->GetUnderlyingHandle()) : nullptr, errorCode,
           callbackUserData);
  return NVX_OP_SUCCESS;
}

nvx_client_bootstrap* BootstrapOrDefault(Io::ClientBootstrap* bootstrap) {
  if (bootstrap == nullptr) bootstrap = ApiHandle::GetOrCreateStaticDefaultClientBootstrap();
  return bootstrap != nullptr ? bootstrap->GetUnderlyingHandle() : nullptr;
}

nvx_tls_ctx* ContextOf(const Io::TlsConnectionOptions& options) {
  return options ? options.GetUnderlyingHandle()->ctx : nullptr;
}

}  // namespace

CredentialsProvider::CredentialsProvider(nvx_credentials_provider* provider, Allocator* allocator) noexcept
    : m_allocator(allocator), m_provider(provider) {}

CredentialsProvider::~CredentialsProvider() {
  if (m_provider != nullptr) {
    nvx_credentials_provider_release(m_provider);
    m_provider = nullptr;
  }
}

bool CredentialsProvider::GetCredentials(const OnCredentialsResolved& onCredentialsResolved) const {
  if (m_provider == nullptr) return false;
  CallbackRecord* record = nullptr;
  try {
    record = New<CallbackRecord>(m_allocator, CallbackRecord{onCredentialsResolved, shared_from_this(), m_allocator});
  } catch (const std::bad_weak_ptr&) {
    throw;
  } catch (...) {
    return false;
  }
  if (record == nullptr) return false;
  // A query that cannot start (out of memory) never calls back: the failure is this call's, and waiting
  // for the callback would wait for ever.
  if (nvx_credentials_provider_get_credentials(m_provider, s_onCredentialsResolved, record) != NVX_OP_SUCCESS) {
    const int error = nvx_last_error_or_unknown_error();
    Delete(record, m_allocator);
    nvx_raise_error(error);
    return false;
  }
  return true;
}

void CredentialsProvider::s_onCredentialsResolved(nvx_credentials* credentials, int errorCode, void* userData) {
  auto* record = static_cast<CallbackRecord*>(userData);
  Allocator* allocator = record->allocator;
  std::shared_ptr<Credentials> shared;
  try {
    Credentials* object = New<Credentials>(allocator, static_cast<const nvx_credentials*>(credentials));
    shared = std::shared_ptr<Credentials>(object, [allocator](Credentials* p) { Delete(p, allocator); });
  } catch (...) {
    shared.reset();
    // Credentials that could not be wrapped are a failure, never "resolved, but none".
    if (credentials != nullptr && errorCode == NVX_OP_SUCCESS) errorCode = NVX_ERROR_OOM;
  }
  // Whatever the callback does, the record (and with it the provider reference) goes afterwards.
  struct Release {
    CallbackRecord* record;
    Allocator* allocator;
    ~Release() { Delete(record, allocator); }
  } release{record, allocator};
  // Runs on a runtime thread under C frames: nothing may escape from here.
  try {
    if (record->callback) record->callback(shared, errorCode);
  } catch (...) {
  }
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::Wrap(nvx_credentials_provider* provider,
                                                                Allocator* allocator) {
  if (provider == nullptr) return nullptr;
  try {
    CredentialsProvider* wrapper = New<CredentialsProvider>(allocator, provider, allocator);
    return std::shared_ptr<CredentialsProvider>(wrapper, [allocator](CredentialsProvider* p) { Delete(p, allocator); });
  } catch (...) {
    nvx_credentials_provider_release(provider);
    return nullptr;
  }
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderStatic(
    const CredentialsProviderStaticConfig& config, Allocator* allocator) {
  nvx_credentials_provider_static_options options;
  std::memset(&options, 0, sizeof(options));
  options.access_key_id = config.AccessKeyId;
  options.secret_access_key = config.SecretAccessKey;
  options.session_token = config.SessionToken;
  return Wrap(nvx_credentials_provider_new_static(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderAnonymous(Allocator* allocator) {
  nvx_credentials_provider_shutdown_options options;
  std::memset(&options, 0, sizeof(options));
  return Wrap(nvx_credentials_provider_new_anonymous(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderEnvironment(Allocator* allocator) {
  nvx_credentials_provider_environment_options options;
  std::memset(&options, 0, sizeof(options));
  return Wrap(nvx_credentials_provider_new_environment(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderProfile(
    const CredentialsProviderProfileConfig& config, Allocator* allocator) {
  nvx_credentials_provider_profile_options options;
  std::memset(&options, 0, sizeof(options));
  options.profile_name_override = config.ProfileNameOverride;
  options.config_file_name_override = config.ConfigFileNameOverride;
  options.credentials_file_name_override = config.CredentialsFileNameOverride;
  options.bootstrap = config.Bootstrap != nullptr ? config.Bootstrap->GetUnderlyingHandle() : nullptr;
  options.tls_ctx = config.TlsContext != nullptr ? config.TlsContext->GetUnderlyingHandle() : ContextOf(config.TlsOptions);
  return Wrap(nvx_credentials_provider_new_profile(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderZivro(
    const CredentialsProviderZivroConfig& config, Allocator* allocator) {
  nvx_credentials_provider_zivro_options options;
  std::memset(&options, 0, sizeof(options));
  options.bootstrap = BootstrapOrDefault(config.Bootstrap);
  return Wrap(nvx_credentials_provider_new_zivro(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderChain(
    const CredentialsProviderChainConfig& config, Allocator* allocator) {
  nvx_credentials_provider_chain_options options;
  std::memset(&options, 0, sizeof(options));
  const std::size_t count = config.Providers.size();
  nvx_credentials_provider** handles = nullptr;
  if (count > 0) {
    handles = static_cast<nvx_credentials_provider**>(nvx_mem_acquire(ApiAllocator(), count * sizeof(*handles)));
    if (handles == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      handles[i] = config.Providers[i] ? config.Providers[i]->GetUnderlyingHandle() : nullptr;
    }
  }
  options.providers = handles;
  options.provider_count = count;
  nvx_credentials_provider* provider = nvx_credentials_provider_new_chain(allocator, &options);
  // The chain holds its own references to its members.
  nvx_mem_release(ApiAllocator(), handles);
  return Wrap(provider, allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderCached(
    const CredentialsProviderCachedConfig& config, Allocator* allocator) {
  nvx_credentials_provider_cached_options options;
  std::memset(&options, 0, sizeof(options));
  options.source = config.Provider ? config.Provider->GetUnderlyingHandle() : nullptr;
  options.refresh_time_in_milliseconds =
      config.CachedCredentialTTLMilliseconds > 0 ? static_cast<uint64_t>(config.CachedCredentialTTLMilliseconds) : 0;
  return Wrap(nvx_credentials_provider_new_cached(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderChainDefault(
    const CredentialsProviderChainDefaultConfig& config, Allocator* allocator) {
  nvx_credentials_provider_chain_default_options options;
  std::memset(&options, 0, sizeof(options));
  options.bootstrap = BootstrapOrDefault(config.Bootstrap);
  options.tls_ctx = config.TlsContext != nullptr ? config.TlsContext->GetUnderlyingHandle() : nullptr;
  return Wrap(nvx_credentials_provider_new_chain_default(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderX509(
    const CredentialsProviderX509Config& config, Allocator* allocator) {
  nvx_credentials_provider_x509_options options;
  std::memset(&options, 0, sizeof(options));
  options.bootstrap = BootstrapOrDefault(config.Bootstrap);
  options.tls_connection_options = config.TlsOptions ? config.TlsOptions.GetUnderlyingHandle() : nullptr;
  options.thing_name = ByteCursorFromString(config.ThingName);
  options.role_alias = ByteCursorFromString(config.RoleAlias);
  options.endpoint = ByteCursorFromString(config.Endpoint);
  nvx_http_proxy_options proxy;
  if (config.ProxyOptions) {
    config.ProxyOptions->InitializeRawProxyOptions(proxy);
    options.proxy_options = &proxy;
  }
  return Wrap(nvx_credentials_provider_new_x509(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderDelegate(
    const CredentialsProviderDelegateConfig& config, Allocator* allocator) {
  DelegateRecord* record = nullptr;
  try {
    record = New<DelegateRecord>(allocator, DelegateRecord{allocator, config.Handler});
  } catch (...) {
    return nullptr;
  }
  nvx_credentials_provider_delegate_options options;
  std::memset(&options, 0, sizeof(options));
  options.shutdown_options.shutdown_callback = s_onDelegateShutdown;
  options.shutdown_options.shutdown_user_data = record;
  options.get_credentials = s_delegateGetCredentials;
  options.delegate_user_data = record;
  nvx_credentials_provider* provider = nvx_credentials_provider_new_delegate(allocator, &options);
  if (provider == nullptr) {
    // No runtime provider: nobody else will ever free the record.
    Delete(record, allocator);
    return nullptr;
  }
  return Wrap(provider, allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderVessari(
    const CredentialsProviderVessariConfig& config, Allocator* allocator) {
  nvx_credentials_provider_identity_pool_options options;
  std::memset(&options, 0, sizeof(options));
  options.endpoint = ByteCursorFromString(config.Endpoint);
  options.identity = ByteCursorFromString(config.Identity);
  nvx_identity_pool_provider_token_pair* logins = nullptr;
  if (config.Logins && !config.Logins->empty()) {
    const std::size_t count = config.Logins->size();
    logins = static_cast<nvx_identity_pool_provider_token_pair*>(nvx_mem_acquire(ApiAllocator(), count * sizeof(*logins)));
    if (logins == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      logins[i].identity_provider_name = ByteCursorFromString((*config.Logins)[i].first);
      logins[i].identity_provider_token = ByteCursorFromString((*config.Logins)[i].second);
    }
    options.logins = logins;
    options.login_count = count;
  }
  ByteCursor customRole{};
  if (config.CustomRoleUrx) {
    customRole = ByteCursorFromString(*config.CustomRoleUrx);
    options.custom_role_urx = &customRole;
  }
  options.bootstrap = BootstrapOrDefault(config.Bootstrap);
  options.tls_ctx = config.TlsCtx.GetUnderlyingHandle();
  nvx_http_proxy_options proxy;
  if (config.ProxyOptions) {
    config.ProxyOptions->InitializeRawProxyOptions(proxy);
    options.http_proxy_options = &proxy;
  }
  nvx_credentials_provider* provider = nvx_credentials_provider_new_identity_pool_caching(allocator, &options);
  nvx_mem_release(ApiAllocator(), logins);
  return Wrap(provider, allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderTkvWebIdentity(
    const CredentialsProviderTkvWebIdentityConfig& config, Allocator* allocator) {
  nvx_credentials_provider_tkv_web_identity_options options;
  std::memset(&options, 0, sizeof(options));
  options.bootstrap = BootstrapOrDefault(config.Bootstrap);
  options.tls_ctx = ContextOf(config.TlsOptions);
  options.region = ByteCursorFromString(config.Region);
  options.role_urx = ByteCursorFromString(config.RoleUrx);
  options.role_session_name = ByteCursorFromString(config.SessionName);
  options.token_file_path = ByteCursorFromString(config.TokenFilePath);
  nvx_http_proxy_env_settings proxy;
  if (config.ProxyEnvOptions) {
    config.ProxyEnvOptions->InitializeRawProxyOptions(proxy);
    options.proxy_ev_settings = &proxy;
  }
  return Wrap(nvx_credentials_provider_new_tkv_web_identity(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderTkv(
    const CredentialsProviderTkvConfig& config, Allocator* allocator) {
  if (!config.Provider) {
    NVX_LOGF_ERROR(NVX_LS_AUTH_CREDENTIALS_PROVIDER,
                   "Failed to build TKV credentials provider - missing required 'Provider' configuration parameter");
    return nullptr;
  }
  nvx_credentials_provider_tkv_options options;
  std::memset(&options, 0, sizeof(options));
  options.creds_provider = config.Provider->GetUnderlyingHandle();
  options.role_urx = ByteCursorFromString(config.RoleUrx);
  options.session_name = ByteCursorFromString(config.SessionName);
  options.duration_seconds = config.DurationSeconds;
  options.bootstrap = BootstrapOrDefault(config.Bootstrap);
  options.tls_ctx = config.TlsCtx.GetUnderlyingHandle();
  nvx_http_proxy_options proxy;
  if (config.ProxyOptions) {
    config.ProxyOptions->InitializeRawProxyOptions(proxy);
    options.http_proxy_options = &proxy;
  }
  return Wrap(nvx_credentials_provider_new_tkv(allocator, &options), allocator);
}

std::shared_ptr<ICredentialsProvider> CredentialsProvider::CreateCredentialsProviderLogin(
    const CredentialsProviderLoginConfig& config, Allocator* allocator) {
  nvx_credentials_provider_login_options options;
  std::memset(&options, 0, sizeof(options));
  options.login_session = ByteCursorFromString(config.LoginSession);
  options.region = ByteCursorFromString(config.Region);
  options.cache_directory = ByteCursorFromString(config.LoginCacheDirectory);
  options.bootstrap = BootstrapOrDefault(config.Bootstrap);
  options.tls_ctx = ContextOf(config.TlsOptions);
  return Wrap(nvx_credentials_provider_new_login(allocator, &options), allocator);
}

}  // namespace Auth
}  // namespace Crt
}  // namespace Nvx
