#pragma once

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/UserAgentFeature.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Nvx {
namespace Crt {
namespace Auth {
class Credentials;
class ICredentialsProvider;
}  // namespace Auth
}  // namespace Crt

namespace Auth {

// Serves the credentials of a runtime credentials provider synchronously: they are cached and asked
// for again when missing or within five minutes of expiry, the calling thread waiting for the
// runtime's answer up to a limit. A reload that fails or times out keeps cached credentials that
// have not expired yet. The runtime provider is made once, at construction.
class CrtCredentialsProvider : public NVXCredentialsProvider {
 public:
  using ProviderFactory = std::function<std::shared_ptr<Crt::Auth::ICredentialsProvider>()>;

  CrtCredentialsProvider(const ProviderFactory& factory, std::chrono::milliseconds waitLimit,
                         Client::UserAgentFeature feature, const char* name);
  ~CrtCredentialsProvider() override;

  NVXCredentials GetNVXCredentials() override;

  const std::string& GetProviderName() const { return m_providerName; }
  static NVXCredentials ExtractCredentialsFromCrt(const Crt::Auth::Credentials& credentials);

 protected:
  void Reload() override;

 private:
  enum class InitState : int32_t { Ok = 0, Failed = 1 };
  void RefreshIfExpired();
  bool NeedsReload() const;

  std::shared_ptr<Crt::Auth::ICredentialsProvider> m_credentialsProvider;
  NVXCredentials m_credentials;
  std::chrono::milliseconds m_providerFuturesTimeoutMs;
  Client::UserAgentFeature m_feature;
  std::string m_providerName;
  InitState m_initializationState;
};

}  // namespace Auth
}  // namespace Nvx
