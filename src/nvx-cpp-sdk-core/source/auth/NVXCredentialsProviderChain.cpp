#include <nvx/core/auth/NVXCredentialsProviderChain.h>

namespace Nvx {
namespace Auth {

NVXCredentials NVXCredentialsProviderChain::GetNVXCredentials() {
  Utils::Threading::ReaderLockGuard guard(m_cachedProviderLock);
  if (m_cachedProvider) {
    NVXCredentials credentials = m_cachedProvider->GetNVXCredentials();
    if (credentials.IsComplete()) return credentials;
  }
  guard.UpgradeToWriterLock();
  for (const auto& provider : m_providerChain) {
    NVXCredentials credentials = provider->GetNVXCredentials();
    if (credentials.IsComplete()) {
      m_cachedProvider = provider;
      return credentials;
    }
  }
  return NVXCredentials();
}

DefaultNVXCredentialsProviderChain::DefaultNVXCredentialsProviderChain() {
  AddProvider(std::make_shared<EnvironmentNVXCredentialsProvider>());
  AddProvider(std::make_shared<ProfileConfigFileNVXCredentialsProvider>());
}

DefaultNVXCredentialsProviderChain::DefaultNVXCredentialsProviderChain(
    const Client::ClientConfiguration::CredentialProviderConfiguration& config) {
  AddProvider(std::make_shared<EnvironmentNVXCredentialsProvider>());
  AddProvider(std::make_shared<ProfileConfigFileNVXCredentialsProvider>(
      config.profile.empty() ? nullptr : config.profile.c_str()));
}

}  // namespace Auth
}  // namespace Nvx
