#pragma once

#include <nvx/core/auth/CrtCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>

#include <memory>
#include <string>

namespace Nvx {
namespace Auth {

// The credentials of a profile of the shared config and credentials files, role assumption included,
// as the runtime's profile provider resolves them.
class ProfileCredentialsProvider : public NVXCredentialsProvider {
 public:
  // The refresh interval is accepted for compatibility and ignored: the credentials are reloaded five
  // minutes before they expire.
  explicit ProfileCredentialsProvider(long refreshRateMs = REFRESH_THRESHOLD);
  ProfileCredentialsProvider(const char* profile, long refreshRateMs = REFRESH_THRESHOLD);
  ProfileCredentialsProvider(const Client::ClientConfiguration::CredentialProviderConfiguration& config,
                             long refreshRateMs = REFRESH_THRESHOLD);

  NVXCredentials GetNVXCredentials() override;

  // NVX_SHARED_CREDENTIALS_FILE, else the home directory + ".nvx/credentials".
  static std::string GetCredentialsProfileFilename();
  // The credentials file's folder: its path up to the last "/", empty without one.
  static std::string GetProfileDirectory();

  class ProfileCredentialsProviderImp : public CrtCredentialsProvider {
   public:
    ProfileCredentialsProviderImp();
    explicit ProfileCredentialsProviderImp(const Client::ClientConfiguration::CredentialProviderConfiguration& config);
  };

 protected:
  // The implementation reloads by itself.
  void Reload() override {}

 private:
  std::shared_ptr<ProfileCredentialsProviderImp> m_delegateCredentialsProvider;
};

// The credentials of a login session, from the runtime's login provider and its cached login token.
class LoginCredentialsProvider : public CrtCredentialsProvider {
 public:
  explicit LoginCredentialsProvider(const Client::ClientConfiguration::CredentialProviderConfiguration& config);
};

// A role assumed with a web-identity token file at the token service, through the runtime's
// web-identity provider. Without a configuration, the settings come from NVX_DEFAULT_REGION,
// NVX_ROLE_URX, NVX_ROLE_SESSION_NAME and NVX_WEB_IDENTITY_TOKEN_FILE, else from the active profile.
class TkvAssumeRoleWebIdentityCredentialsProvider : public CrtCredentialsProvider {
 public:
  TkvAssumeRoleWebIdentityCredentialsProvider();
  explicit TkvAssumeRoleWebIdentityCredentialsProvider(
      const Client::ClientConfiguration::CredentialProviderConfiguration& config);
};

}  // namespace Auth
}  // namespace Nvx
