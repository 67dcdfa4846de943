#pragma once

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Nvx {
namespace Auth {

// Asks its providers in order and hands out the first complete credentials, asking the provider that
// gave them first the next time.
class NVXCredentialsProviderChain : public NVXCredentialsProvider {
 public:
  NVXCredentialsProviderChain() = default;
  NVXCredentials GetNVXCredentials() override;
  const std::vector<std::shared_ptr<NVXCredentialsProvider>>& GetProviders() const { return m_providerChain; }

 protected:
  void AddProvider(const std::shared_ptr<NVXCredentialsProvider>& provider);

 private:
  NVXCredentials WalkChain();

  std::vector<std::shared_ptr<NVXCredentialsProvider>> m_providerChain;
  // The provider that answered last, asked first without any lock: it is one of m_providerChain's,
  // which the chain keeps as long as it lives.
  std::atomic<NVXCredentialsProvider*> m_cachedProvider{nullptr};
  // One walk of the chain at a time.
  std::mutex m_walkMutex;
};

// The SDK's standard sources, in order: the environment, the shared files' profile, a web-identity
// token file, single sign-on, a login session (the configured form only), then the container
// endpoint when a container credentials URI is set, else the instance-metadata service unless
// NVX_CX9_METADATA_DISABLED is "true" in any case. The variables are read once, at construction.
class DefaultNVXCredentialsProviderChain : public NVXCredentialsProviderChain {
 public:
  DefaultNVXCredentialsProviderChain();
  explicit DefaultNVXCredentialsProviderChain(const Client::ClientConfiguration::CredentialProviderConfiguration& config);
  // The same providers, shared; nothing remembered.
  DefaultNVXCredentialsProviderChain(const DefaultNVXCredentialsProviderChain& other);

 private:
  void AddLastProvider(const Client::ClientConfiguration::CredentialProviderConfiguration* config);
};

}  // namespace Auth
}  // namespace Nvx
