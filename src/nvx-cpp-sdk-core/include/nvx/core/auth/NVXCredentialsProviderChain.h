#pragma once

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>

#include <memory>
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
  void AddProvider(const std::shared_ptr<NVXCredentialsProvider>& provider) { m_providerChain.push_back(provider); }

 private:
  std::vector<std::shared_ptr<NVXCredentialsProvider>> m_providerChain;
  std::shared_ptr<NVXCredentialsProvider> m_cachedProvider;
  mutable Utils::Threading::ReaderWriterLock m_cachedProviderLock;
};

// The SDK's standard sources, in order: the environment, the shared credentials file's profile, then
// the instance-metadata service unless NVX_CX9_METADATA_DISABLED is "true" in any case or a container
// credentials URI is set. The variables are read once, at construction.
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
