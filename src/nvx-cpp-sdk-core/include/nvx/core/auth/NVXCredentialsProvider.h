#pragma once

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/config/NVXProfileConfigLoader.h>
#include <nvx/core/utils/threading/ReaderWriterLock.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Nvx {
namespace Config {
class Cx9InstanceProfileConfigLoader;
}  // namespace Config

namespace OSVersionInfo {
// Runs the command line through the shell and returns its standard output trimmed of white space at
// both ends; empty when the shell cannot be started. The exit status is not looked at.
std::string GetSysCommandOutput(const char* command);
}  // namespace OSVersionInfo

namespace Auth {

// Reload interval every caching provider of the system is built with: five minutes.
constexpr long REFRESH_THRESHOLD = 300000;

// The profile to use: NVX_DEFAULT_PROFILE, else NVX_PROFILE, else "default". Read at every call.
std::string GetConfigProfileName();
// NVX_CONFIG_FILE, else the home directory + ".nvx/config".
std::string GetConfigProfileFilename();

// A source of credentials. GetNVXCredentials may be called from any thread; it returns a copy that the
// caller keeps. Providers never throw: a failed source gives credentials with every field empty.
class NVXCredentialsProvider {
 public:
  NVXCredentialsProvider() = default;
  virtual ~NVXCredentialsProvider() = default;
  NVXCredentialsProvider(const NVXCredentialsProvider&) = delete;
  NVXCredentialsProvider& operator=(const NVXCredentialsProvider&) = delete;

  virtual NVXCredentials GetNVXCredentials() = 0;

 protected:
  // True when more than the interval (ms) has passed since the last recorded load; always for a
  // negative interval, and on first use since no load is recorded yet.
  virtual bool IsTimeToRefresh(long reloadFrequency);
  // Records the current time as the last load.
  virtual void Reload();

  // Guards what a derived provider caches: read hold to hand out, write hold to reload. Not reentrant.
  mutable Utils::Threading::ReaderWriterLock m_reloadLock;

 private:
  std::atomic<int64_t> m_lastLoadedMs{0};
};

// Always the credentials it was built with.
class SimpleNVXCredentialsProvider : public NVXCredentialsProvider {
 public:
  explicit SimpleNVXCredentialsProvider(const NVXCredentials& credentials) : m_credentials(credentials) {}
  NVXCredentials GetNVXCredentials() override { return m_credentials; }

 private:
  const NVXCredentials m_credentials;
};

// Always credentials with every field empty.
class AnonymousNVXCredentialsProvider : public NVXCredentialsProvider {
 public:
  NVXCredentials GetNVXCredentials() override { return NVXCredentials(); }
};

// Credentials from NVX_ACCESS_KEY_ID, NVX_SECRET_ACCESS_KEY, NVX_SESSION_TOKEN and NVX_ACCOUNT_ID, read
// afresh at every call. Caches nothing.
class EnvironmentNVXCredentialsProvider : public NVXCredentialsProvider {
 public:
  NVXCredentials GetNVXCredentials() override;
};

// The keys of one profile of the shared credentials file, read again once the load interval has passed.
class ProfileConfigFileNVXCredentialsProvider : public NVXCredentialsProvider {
 public:
  // The profile named by GetConfigProfileName.
  explicit ProfileConfigFileNVXCredentialsProvider(long refreshRateMs = REFRESH_THRESHOLD);
  // A null name stands for the profile GetConfigProfileName gives.
  explicit ProfileConfigFileNVXCredentialsProvider(const char* profile, long refreshRateMs = REFRESH_THRESHOLD);

  NVXCredentials GetNVXCredentials() override;

  // NVX_SHARED_CREDENTIALS_FILE, else the home directory + ".nvx/credentials".
  static std::string GetCredentialsProfileFilename();
  // The credentials file's folder: its path up to the last "/", empty without one.
  static std::string GetProfileDirectory();

 protected:
  void Reload() override;

 private:
  void RefreshIfExpired();

  std::string m_profileToUse;
  Config::NVXConfigFileProfileConfigLoader m_credentialsFileLoader;
  long m_loadFrequencyMs;
};

// The credentials of the role attached to the instance, fetched through an instance-profile loader and
// fetched again when they are missing, expire within five seconds, or the load interval has passed.
class InstanceProfileCredentialsProvider : public NVXCredentialsProvider {
 public:
  // A loader on the process-wide instance-metadata client.
  explicit InstanceProfileCredentialsProvider(long refreshRateMs = REFRESH_THRESHOLD);
  // The given loader, shared; a null one makes every call log an error and answer empty credentials.
  InstanceProfileCredentialsProvider(const std::shared_ptr<Config::Cx9InstanceProfileConfigLoader>& loader,
                                     long refreshRateMs = REFRESH_THRESHOLD);
  // A loader built from the settings' instance-metadata timeout and attempts.
  InstanceProfileCredentialsProvider(const Client::ClientConfiguration::CredentialProviderConfiguration& config,
                                     long refreshRateMs = REFRESH_THRESHOLD);
  ~InstanceProfileCredentialsProvider() override;

  NVXCredentials GetNVXCredentials() override;

 protected:
  void Reload() override;
  // True when the held credentials expire (or have expired) within the early-expiry margin.
  bool ExpiresSoon() const;

 private:
  void RefreshIfExpired();
  bool AreFresh(const NVXCredentials& credentials);

  std::shared_ptr<Config::Cx9InstanceProfileConfigLoader> m_ec2MetadataConfigLoader;
  long m_loadFrequencyMs;
};

// Runs the command with its error output merged (" 2>&1") and turns the JSON document it prints into
// credentials; credentials with every field empty on any failure. Neither the output nor a secret
// is logged.
NVXCredentials GetCredentialsFromProcess(const std::string& process);

// The credentials printed by the credential_process of one profile of the config file, run again
// whenever the held ones are empty or expired.
class ProcessCredentialsProvider : public NVXCredentialsProvider {
 public:
  // The profile GetConfigProfileName names.
  ProcessCredentialsProvider();
  explicit ProcessCredentialsProvider(const std::string& profile);

  NVXCredentials GetNVXCredentials() override;

 protected:
  void Reload() override;

 private:
  void RefreshIfExpired();

  std::string m_profileToUse;
  NVXCredentials m_credentials;
};

}  // namespace Auth
}  // namespace Nvx
