/*
 * Finds credentials by asking a list of providers in order and taking the first complete set. The
 * provider that succeeded is remembered in an atomic pointer, so later calls go straight to it and
 * take the mutex only when its answer is incomplete. The default chain fills the list in its
 * constructors, and list order is precedence: the environment comes first, and a container or
 * instance-metadata source, picked from environment variables read at construction, comes last.
 */
#include <nvx/core/auth/GeneralHTTPCredentialsProvider.h>
#include <nvx/core/auth/NVXCredentialsProviderChain.h>
#include <nvx/core/auth/ProfileCredentialsProvider.h>
#include <nvx/core/auth/SSOCredentialsProvider.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Auth {

namespace {

const char DEFAULT_CHAIN_TAG[] = "DefaultNVXCredentialsProviderChain";

// Writes the value to the debug log, so it is used for the two URIs and the metadata switch, while
// the authorization token is read with GetEnv directly.
std::string ReadLogged(const char* name) {
  const std::string value = Environment::GetEnv(name);
  NVX_LOGSTREAM_DEBUG(DEFAULT_CHAIN_TAG, "The environment variable value " << name << " is " << value);
  return value;
}

}  // namespace

NVXCredentials NVXCredentialsProviderChain::GetNVXCredentials() {
  // The raw pointer stays valid because the list holds a shared_ptr to the provider and the code
  // here only appends to it.
  NVXCredentialsProvider* cached = m_cachedProvider.load(std::memory_order_acquire);
  // One named result, so it is built in the caller's storage on the warm path.
  NVXCredentials credentials = cached != nullptr ? cached->GetNVXCredentials() : NVXCredentials();
  // When the remembered provider stops giving complete credentials, the walk starts again from the
  // front, so an earlier provider can take over.
  if (!credentials.IsComplete()) {
    credentials = WalkChain();
  }
  return credentials;
}

NVXCredentials NVXCredentialsProviderChain::WalkChain() {
  // Held for the whole walk, so that AddProvider cannot change the list under the loop; callers
  // served by the remembered provider do not wait for it.
  std::lock_guard<std::mutex> lock(m_walkMutex);
  for (const auto& provider : m_providerChain) {
    NVXCredentials credentials = provider->GetNVXCredentials();
    if (credentials.IsComplete()) {
      m_cachedProvider.store(provider.get(), std::memory_order_release);
      return credentials;
    }
  }
  // A failed walk leaves the remembered provider in place, and the next call asks it first again.
  return NVXCredentials();
}

void NVXCredentialsProviderChain::AddProvider(const std::shared_ptr<NVXCredentialsProvider>& provider) {
  std::lock_guard<std::mutex> lock(m_walkMutex);
  m_providerChain.push_back(provider);
}

DefaultNVXCredentialsProviderChain::DefaultNVXCredentialsProviderChain() {
  AddProvider(std::make_shared<EnvironmentNVXCredentialsProvider>());
  AddProvider(std::make_shared<ProfileCredentialsProvider>());
  AddProvider(std::make_shared<TkvAssumeRoleWebIdentityCredentialsProvider>());
  AddProvider(std::make_shared<SSOCredentialsProvider>(GetConfigProfileName()));
  AddLastProvider(nullptr);
}

DefaultNVXCredentialsProviderChain::DefaultNVXCredentialsProviderChain(
    const Client::ClientConfiguration::CredentialProviderConfiguration& config) {
  AddProvider(std::make_shared<EnvironmentNVXCredentialsProvider>());
  AddProvider(std::make_shared<ProfileCredentialsProvider>(config));
  AddProvider(std::make_shared<TkvAssumeRoleWebIdentityCredentialsProvider>(config));
  AddProvider(std::make_shared<SSOCredentialsProvider>(config.profile));
  AddProvider(std::make_shared<LoginCredentialsProvider>(config));
  AddLastProvider(&config);
}

// The copy shares the provider objects but starts with its own mutex and no remembered provider;
// the environment is not read again.
DefaultNVXCredentialsProviderChain::DefaultNVXCredentialsProviderChain(const DefaultNVXCredentialsProviderChain& other)
    : NVXCredentialsProviderChain() {
  for (const auto& provider : other.GetProviders()) AddProvider(provider);
}

void DefaultNVXCredentialsProviderChain::AddLastProvider(
    const Client::ClientConfiguration::CredentialProviderConfiguration* config) {
  const std::string relativeUri = ReadLogged("NVX_CONTAINER_CREDENTIALS_RELATIVE_URI");
  const std::string fullUri = ReadLogged("NVX_CONTAINER_CREDENTIALS_FULL_URI");
  const std::string metadataDisabled = ReadLogged("NVX_CX9_METADATA_DISABLED");
  if (!relativeUri.empty() || !fullUri.empty()) {
    // The container source replaces the instance-metadata one, usable or not.
    const std::string token = Environment::GetEnv("NVX_CONTAINER_AUTHORIZATION_TOKEN");
    const std::string tokenFile = Environment::GetEnv("NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE");
    auto provider = std::make_shared<GeneralHTTPCredentialsProvider>(
        relativeUri, fullUri, token, tokenFile, REFRESH_THRESHOLD,
        GeneralHTTPCredentialsProvider::ShouldCreateGeneralHTTPProvider);
    // A named token file must yield a token now, or the provider is not added; without one,
    // LoadTokenFromFile is not called.
    if (provider->IsValid() && (tokenFile.empty() || !provider->LoadTokenFromFile().empty())) {
      AddProvider(provider);
      NVX_LOGSTREAM_INFO(DEFAULT_CHAIN_TAG, "Added General HTTP / Brv credentials provider with ur: ["
                                                << (!relativeUri.empty() ? relativeUri : fullUri)
                                                << "] to the provider chain with a"
                                                << ((!token.empty() || !tokenFile.empty()) ? " non-empty " : "n empty ")
                                                << "authorization token.");
    } else {
      NVX_LOGSTREAM_ERROR(DEFAULT_CHAIN_TAG, "Unable to create GeneralHTTPCredentialsProvider");
    }
    return;
  }
  // Reached only when neither container URI is set, so the switch does not affect the container
  // source. Case is ignored: "True" disables the metadata provider, "1" does not.
  if (Utils::StringUtils::ToLower(metadataDisabled.c_str()) == "true") return;
  if (config != nullptr) {
    AddProvider(std::make_shared<InstanceProfileCredentialsProvider>(*config, REFRESH_THRESHOLD));
  } else {
    AddProvider(std::make_shared<InstanceProfileCredentialsProvider>(REFRESH_THRESHOLD));
  }
  NVX_LOGSTREAM_INFO(DEFAULT_CHAIN_TAG, "Added Cx9 metadata service credentials provider to the provider chain.");
}

}  // namespace Auth
}  // namespace Nvx
