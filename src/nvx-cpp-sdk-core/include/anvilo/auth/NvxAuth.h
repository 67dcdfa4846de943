#pragma once
// The generic client's authentication vocabulary: scheme options, identity resolvers, the signer
// interface and the scheme that bundles a resolver with a signer.

#include <anvilo/identity/NvxIdentity.h>
#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/endpoint/EndpointParameter.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/utils/event/EventMessage.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace anvilo {

extern const char SIGNER_REGION_PROPERTY[];
extern const char SIGNER_SERVICE_NAME[];

using CoreError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;

// Names a scheme by its id, with the properties handed to its resolver and its signer.
class AuthSchemeOption {
 public:
  // No scheme chosen yet.
  AuthSchemeOption() : m_schemeId(nullptr) {}
  explicit AuthSchemeOption(const char* schemeId) : m_schemeId(schemeId) {}
  virtual ~AuthSchemeOption() = default;
  const char* schemeId() const { return m_schemeId; }
  virtual PropertyMap identityProperties() const { return m_identityProperties; }
  virtual PropertyMap signerProperties() const { return m_signerProperties; }
  virtual std::vector<Nvx::Endpoint::EndpointParameter> endpointParameters() const { return {}; }
  void putIdentityProperty(const std::string& key, const PropertyValue& value) { m_identityProperties[key] = value; }
  void putSignerProperty(const std::string& key, const PropertyValue& value) { m_signerProperties[key] = value; }

 private:
  const char* m_schemeId;
  PropertyMap m_identityProperties;
  PropertyMap m_signerProperties;
};

struct SigV4AuthSchemeOption {
  static AuthSchemeOption sigV4AuthSchemeOption;
};
struct SigV4aAuthSchemeOption {
  static AuthSchemeOption sigV4aAuthSchemeOption;
};
struct NoAuthSchemeOption {
  static AuthSchemeOption noAuthSchemeOption;
};
struct BearerTokenAuthSchemeOption {
  static AuthSchemeOption bearerTokenAuthSchemeOption;
};

class NvxCredentialIdentityResolver : public IdentityResolverBase<NvxCredentialIdentityBase> {
 public:
  virtual ResolveIdentityFutureOutcome getIdentity(const PropertyMap& identityProperties,
                                                   const PropertyMap& additionalParameters) = 0;
};

// From the provider's current credentials; session token and account only when not empty.
class DefaultNvxCredentialIdentityResolver : public NvxCredentialIdentityResolver {
 public:
  DefaultNvxCredentialIdentityResolver();
  explicit DefaultNvxCredentialIdentityResolver(std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> provider)
      : m_provider(std::move(provider)) {}
  ResolveIdentityFutureOutcome getIdentity(const PropertyMap&, const PropertyMap&) override;

 private:
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> m_provider;
};

// From the provider's current credentials, every optional present (texts possibly empty).
class NvxCredentialsProviderIdentityResolver : public NvxCredentialIdentityResolver {
 public:
  explicit NvxCredentialsProviderIdentityResolver(std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> provider)
      : m_provider(std::move(provider)) {}
  ResolveIdentityFutureOutcome getIdentity(const PropertyMap&, const PropertyMap&) override;

 private:
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> m_provider;
};

class SimpleNvxCredentialIdentityResolver : public NvxCredentialIdentityResolver {
 public:
  explicit SimpleNvxCredentialIdentityResolver(const Nvx::Auth::NVXCredentials& credentials)
      : m_credentials(credentials) {}
  ResolveIdentityFutureOutcome getIdentity(const PropertyMap&, const PropertyMap&) override;

 private:
  Nvx::Auth::NVXCredentials m_credentials;
};

// An identity without keys, for calls that go unsigned.
class NoAuthIdentityResolver : public NvxCredentialIdentityResolver {
 public:
  ResolveIdentityFutureOutcome getIdentity(const PropertyMap&, const PropertyMap&) override {
    return std::unique_ptr<NvxCredentialIdentityBase>(std::make_unique<NvxCredentialIdentity>());
  }
};

class NvxSignerCommon {
 public:
  virtual ~NvxSignerCommon() = default;
  virtual void SetClockSkew(const std::chrono::milliseconds& skew) { m_clockSkew.store(skew.count()); }
  virtual Nvx::Utils::DateTime GetSigningTimestamp() const {
    return Nvx::Utils::DateTime::Now() + GetClockSkewOffset();
  }
  virtual std::chrono::milliseconds GetClockSkewOffset() const { return std::chrono::milliseconds(m_clockSkew.load()); }

 private:
  std::atomic<int64_t> m_clockSkew{0};
};

template <typename IdentityT>
class NvxSignerBase;

template <>
class NvxSignerBase<NvxCredentialIdentityBase> : public NvxSignerCommon {
 public:
  using SigningOutcome = Nvx::Utils::Outcome<std::shared_ptr<Nvx::Http::HttpRequest>, CoreError>;
  using MessageOutcome = Nvx::Utils::Outcome<Nvx::Utils::Event::Message, CoreError>;

  virtual SigningOutcome sign(std::shared_ptr<Nvx::Http::HttpRequest> request,
                              const NvxCredentialIdentityBase& identity, PropertyMap properties) = 0;
  virtual SigningOutcome presign(std::shared_ptr<Nvx::Http::HttpRequest> request,
                                 const NvxCredentialIdentityBase& identity, PropertyMap properties,
                                 const std::string& region, const std::string& serviceName,
                                 long long expirationInSeconds) = 0;
  // Signers that cannot sign event messages refuse, leaving the message and chain untouched.
  virtual MessageOutcome signMessage(Nvx::Utils::Event::Message& message, std::string& priorSignature,
                                     const NvxCredentialIdentityBase& identity, PropertyMap properties);
};

template <typename IdentityT>
class AuthScheme;

template <>
class AuthScheme<NvxCredentialIdentityBase> {
 public:
  explicit AuthScheme(const char* schemeId) {
    std::strncpy(m_schemeId, schemeId != nullptr ? schemeId : "", sizeof m_schemeId - 1);
  }
  virtual ~AuthScheme() = default;
  const char* schemeId() const { return m_schemeId; }
  virtual std::shared_ptr<NvxCredentialIdentityResolver> identityResolver() = 0;
  virtual std::shared_ptr<NvxSignerBase<NvxCredentialIdentityBase>> signer() = 0;

 private:
  char m_schemeId[32] = {};
};

}  // namespace anvilo
