#pragma once

// Runtime credentials and credentials providers as C++ objects: one reference per wrapper, an
// asynchronous GetCredentials whose callback runs on whichever thread the provider answers on, and
// a factory for each kind of source.

#include <nvx/crt/Types.h>
#include <nvx/crt/http/HttpConnection.h>
#include <nvx/crt/io/Bootstrap.h>
#include <nvx/crt/io/TlsOptions.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct nvx_credentials;
struct nvx_credentials_provider;

namespace Nvx {
namespace Crt {
namespace Auth {

// One reference to runtime credentials; false (and empty values) when none are held.
class Credentials final {
 public:
  // Adds a reference to the given credentials (none for null).
  explicit Credentials(const nvx_credentials* credentials) noexcept;
  Credentials(ByteCursor accessKeyId, ByteCursor secretAccessKey, ByteCursor sessionToken,
              uint64_t expirationTimepointInSeconds, Allocator* allocator = ApiAllocator()) noexcept;
  // Anonymous credentials.
  explicit Credentials(Allocator* allocator = ApiAllocator()) noexcept;
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  Credentials(Credentials&&) = delete;
  Credentials& operator=(Credentials&&) = delete;

  ByteCursor GetAccessKeyId() const noexcept;
  ByteCursor GetSecretAccessKey() const noexcept;
  ByteCursor GetSessionToken() const noexcept;
  ByteCursor GetAccountId() const noexcept;
  uint64_t GetExpirationTimepointInSeconds() const noexcept;

  explicit operator bool() const noexcept { return m_credentials != nullptr; }
  const nvx_credentials* GetUnderlyingHandle() const noexcept { return m_credentials; }

 private:
  const nvx_credentials* m_credentials;
};

// Receives the credentials (possibly holding none) and 0, or a runtime error code.
using OnCredentialsResolved = std::function<void(std::shared_ptr<Credentials>, int errorCode)>;
// The source of a delegate provider.
using GetCredentialsHandler = std::function<std::shared_ptr<Credentials>()>;

class ICredentialsProvider {
 public:
  virtual ~ICredentialsProvider() = default;
  // True when the request reached the runtime: the callback then runs exactly once.
  virtual bool GetCredentials(const OnCredentialsResolved& onCredentialsResolved) const = 0;
  virtual nvx_credentials_provider* GetUnderlyingHandle() const noexcept = 0;
  virtual bool IsValid() const noexcept = 0;
};

// Cursors are borrowed: they need to stay valid during the factory call only.
struct CredentialsProviderStaticConfig {
  ByteCursor AccessKeyId{};
  ByteCursor SecretAccessKey{};
  ByteCursor SessionToken{};
};

struct CredentialsProviderProfileConfig {
  // Empty: no override.
  ByteCursor ProfileNameOverride{};
  ByteCursor ConfigFileNameOverride{};
  ByteCursor CredentialsFileNameOverride{};
  // Borrowed, may be null; this provider takes no default bootstrap.
  Io::ClientBootstrap* Bootstrap = nullptr;
  // Borrowed, may be null; else the context of TlsOptions when they are initialised.
  Io::TlsContext* TlsContext = nullptr;
  Io::TlsConnectionOptions TlsOptions;
};

struct CredentialsProviderZivroConfig {
  // Borrowed; null takes the process-wide default bootstrap.
  Io::ClientBootstrap* Bootstrap = nullptr;
};

struct CredentialsProviderChainConfig {
  Vector<std::shared_ptr<ICredentialsProvider>> Providers;
};

struct CredentialsProviderCachedConfig {
  std::shared_ptr<ICredentialsProvider> Provider;
  // 0: credentials are kept until their own expiration comes near.
  int64_t CachedCredentialTTLMilliseconds = 0;
};

struct CredentialsProviderChainDefaultConfig {
  Io::ClientBootstrap* Bootstrap = nullptr;
  Io::TlsContext* TlsContext = nullptr;
};

struct CredentialsProviderX509Config {
  Io::ClientBootstrap* Bootstrap = nullptr;
  // Carry the client certificate and key; required by the runtime.
  Io::TlsConnectionOptions TlsOptions;
  String ThingName;
  String RoleAlias;
  String Endpoint;
  Optional<Http::HttpClientConnectionProxyOptions> ProxyOptions;
};

struct CredentialsProviderDelegateConfig {
  GetCredentialsHandler Handler;
};

// An identity and its logins exchanged for temporary credentials (refreshed behind a cache).
struct CredentialsProviderVessariConfig {
  String Endpoint;
  String Identity;
  // Pairs of identity-provider name and token.
  std::optional<Vector<std::pair<String, String>>> Logins;
  std::optional<String> CustomRoleUrx;
  Io::ClientBootstrap* Bootstrap = nullptr;
  Io::TlsContext TlsCtx;
  Optional<Http::HttpClientConnectionProxyOptions> ProxyOptions;
};

struct CredentialsProviderTkvWebIdentityConfig {
  String Region;
  String RoleUrx;
  String SessionName;
  String TokenFilePath;
  Io::ClientBootstrap* Bootstrap = nullptr;
  Io::TlsConnectionOptions TlsOptions;
  Optional<Http::ProxyEnvVarOptions> ProxyEnvOptions;
};

// A role assumed at the token service with the credentials of a source provider.
struct CredentialsProviderTkvConfig {
  // Required: its credentials sign the AssumeRole request.
  std::shared_ptr<ICredentialsProvider> Provider;
  String RoleUrx;
  String SessionName;
  // 0 (or anything below the service's minimum of 900) asks for 900 seconds.
  uint16_t DurationSeconds = 0;
  Io::ClientBootstrap* Bootstrap = nullptr;
  Io::TlsContext TlsCtx;
  Optional<Http::HttpClientConnectionProxyOptions> ProxyOptions;
};

// A browser login's cached token refreshed at the sign-in service. Empty texts are resolved by the
// runtime: the profile's login session, the cache directory from the environment, the region from
// the cached token or the profile.
struct CredentialsProviderLoginConfig {
  String LoginSession;
  String LoginCacheDirectory;
  String Region;
  Io::ClientBootstrap* Bootstrap = nullptr;
  Io::TlsConnectionOptions TlsOptions;
};

// Owns one runtime provider. Always held by a shared reference: a pending GetCredentials keeps it
// alive until the runtime has answered.
class CredentialsProvider final : public ICredentialsProvider,
                                  public std::enable_shared_from_this<CredentialsProvider> {
 public:
  // Takes over the provider's reference.
  CredentialsProvider(nvx_credentials_provider* provider, Allocator* allocator = ApiAllocator()) noexcept;
  ~CredentialsProvider() override;
  CredentialsProvider(const CredentialsProvider&) = delete;
  CredentialsProvider& operator=(const CredentialsProvider&) = delete;

  bool GetCredentials(const OnCredentialsResolved& onCredentialsResolved) const override;
  nvx_credentials_provider* GetUnderlyingHandle() const noexcept override { return m_provider; }
  bool IsValid() const noexcept override { return m_provider != nullptr; }

  // Each gives an empty reference on failure, with the runtime's last error set.
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderStatic(
      const CredentialsProviderStaticConfig& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderAnonymous(Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderEnvironment(
      Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderProfile(
      const CredentialsProviderProfileConfig& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderZivro(
      const CredentialsProviderZivroConfig& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderChain(
      const CredentialsProviderChainConfig& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderCached(
      const CredentialsProviderCachedConfig& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderChainDefault(
      const CredentialsProviderChainDefaultConfig& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderX509(
      const CredentialsProviderX509Config& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderDelegate(
      const CredentialsProviderDelegateConfig& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderVessari(
      const CredentialsProviderVessariConfig& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderTkvWebIdentity(
      const CredentialsProviderTkvWebIdentityConfig& config, Allocator* allocator = ApiAllocator());
  // Empty, with an error logged, without a source provider.
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderTkv(
      const CredentialsProviderTkvConfig& config, Allocator* allocator = ApiAllocator());
  static std::shared_ptr<ICredentialsProvider> CreateCredentialsProviderLogin(
      const CredentialsProviderLoginConfig& config, Allocator* allocator = ApiAllocator());

 private:
  static void s_onCredentialsResolved(nvx_credentials* credentials, int errorCode, void* userData);
  static std::shared_ptr<ICredentialsProvider> Wrap(nvx_credentials_provider* provider, Allocator* allocator);

  Allocator* m_allocator;
  nvx_credentials_provider* m_provider;
};

}  // namespace Auth
}  // namespace Crt
}  // namespace Nvx
