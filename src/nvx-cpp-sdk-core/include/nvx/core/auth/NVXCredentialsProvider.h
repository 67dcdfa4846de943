#pragma once

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/config/NVXProfileConfigLoader.h>
#include <nvx/core/utils/threading/ReaderWriterLock.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Nvx {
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

}  // namespace Auth
}  // namespace Nvx
