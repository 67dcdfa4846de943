#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/client/UserAgentFeature.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/crt/Optional.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>

namespace anvilo {

// A value of an identity or signer property: a text or a flag.
using PropertyValue = std::variant<std::string, bool>;
using PropertyMap = std::unordered_map<std::string, PropertyValue>;

// What a signer signs with.
class NvxIdentity {
 public:
  virtual ~NvxIdentity() = default;
  virtual Nvx::Crt::Optional<Nvx::Utils::DateTime> expiration() const = 0;
  virtual Nvx::Crt::Optional<std::string> accountId() const = 0;
  virtual std::set<Nvx::Client::UserAgentFeature> GetUserAgentFeatures() const { return {}; }
};

class NvxCredentialIdentityBase : public NvxIdentity {
 public:
  virtual std::string accessKeyId() const = 0;
  virtual std::string secretAccessKey() const = 0;
  virtual Nvx::Crt::Optional<std::string> sessionToken() const = 0;
};

// Keys with an optional session token, expiry and account.
class NvxCredentialIdentity : public NvxCredentialIdentityBase {
 public:
  NvxCredentialIdentity() = default;
  NvxCredentialIdentity(const std::string& accessKeyId, const std::string& secretAccessKey,
                        const Nvx::Crt::Optional<std::string>& sessionToken,
                        const Nvx::Crt::Optional<Nvx::Utils::DateTime>& expiration,
                        const Nvx::Crt::Optional<std::string>& accountId)
      : m_accessKeyId(accessKeyId),
        m_secretAccessKey(secretAccessKey),
        m_sessionToken(sessionToken),
        m_expiration(expiration),
        m_accountId(accountId) {}

  Nvx::Crt::Optional<Nvx::Utils::DateTime> expiration() const override { return m_expiration; }
  Nvx::Crt::Optional<std::string> accountId() const override { return m_accountId; }
  std::string accessKeyId() const override { return m_accessKeyId; }
  std::string secretAccessKey() const override { return m_secretAccessKey; }
  Nvx::Crt::Optional<std::string> sessionToken() const override { return m_sessionToken; }

 private:
  std::string m_accessKeyId;
  std::string m_secretAccessKey;
  Nvx::Crt::Optional<std::string> m_sessionToken;
  Nvx::Crt::Optional<Nvx::Utils::DateTime> m_expiration;
  Nvx::Crt::Optional<std::string> m_accountId;
};

// The root of the resolvers that produce an identity of one kind.
template <typename IdentityT>
class IdentityResolverBase {
 public:
  using IdentityType = IdentityT;
  using ResolveIdentityFutureOutcome =
      Nvx::Utils::Outcome<std::unique_ptr<IdentityT>, Nvx::Client::NVXError<Nvx::Client::CoreErrors>>;
  virtual ~IdentityResolverBase() = default;
};

}  // namespace anvilo
