#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/platform/FileSystem.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Auth {

namespace {

const char ENVIRONMENT_TAG[] = "EnvironmentNVXCredentialsProvider";
const char PROFILE_FILE_TAG[] = "ProfileConfigFileNVXCredentialsProvider";
const char PROFILE_DIRECTORY[] = ".nvx";

std::string FileInProfileDirectory(const char* variable, const char* fileName) {
  std::string path = Environment::GetEnv(variable);
  if (!path.empty()) {
    return path;
  }
  return FileSystem::GetHomeDirectory() + PROFILE_DIRECTORY + FileSystem::PATH_DELIM + fileName;
}

}  // namespace

std::string GetConfigProfileName() {
  std::string name = Environment::GetEnv("NVX_DEFAULT_PROFILE");
  if (name.empty()) {
    name = Environment::GetEnv("NVX_PROFILE");
  }
  return name.empty() ? std::string("default") : name;
}

std::string GetConfigProfileFilename() { return FileInProfileDirectory("NVX_CONFIG_FILE", "config"); }

bool NVXCredentialsProvider::IsTimeToRefresh(long reloadFrequency) {
  return Utils::DateTime::Now().Millis() - m_lastLoadedMs.load(std::memory_order_acquire) >
         static_cast<int64_t>(reloadFrequency);
}

void NVXCredentialsProvider::Reload() {
  m_lastLoadedMs.store(Utils::DateTime::Now().Millis(), std::memory_order_release);
}

NVXCredentials EnvironmentNVXCredentialsProvider::GetNVXCredentials() {
  NVXCredentials credentials;
  const std::string accessKey = Environment::GetEnv("NVX_ACCESS_KEY_ID");
  if (!accessKey.empty()) {
    credentials.SetNVXAccessKeyId(accessKey);
    NVX_LOGSTREAM_DEBUG(ENVIRONMENT_TAG, "Found credential in environment with access key id " << accessKey);
    const std::string secretKey = Environment::GetEnv("NVX_SECRET_ACCESS_KEY");
    if (!secretKey.empty()) {
      credentials.SetNVXSecretKey(secretKey);
      NVX_LOGSTREAM_DEBUG(ENVIRONMENT_TAG, "Found secret key");
    }
    const std::string sessionToken = Environment::GetEnv("NVX_SESSION_TOKEN");
    if (!sessionToken.empty()) {
      credentials.SetSessionToken(sessionToken);
      NVX_LOGSTREAM_DEBUG(ENVIRONMENT_TAG, "Found sessionToken");
    }
    const std::string accountId = Environment::GetEnv("NVX_ACCOUNT_ID");
    if (!accountId.empty()) {
      credentials.SetAccountId(accountId);
      NVX_LOGSTREAM_DEBUG(ENVIRONMENT_TAG, "Found accountId");
    }
  }
  if (!credentials.IsEmpty()) {
    credentials.AddUserAgentFeature(Client::UserAgentFeature::CREDENTIALS_ENV_VARS);
  }
  return credentials;
}

ProfileConfigFileNVXCredentialsProvider::ProfileConfigFileNVXCredentialsProvider(long refreshRateMs)
    : ProfileConfigFileNVXCredentialsProvider(nullptr, refreshRateMs) {}

ProfileConfigFileNVXCredentialsProvider::ProfileConfigFileNVXCredentialsProvider(const char* profile,
                                                                                 long refreshRateMs)
    : m_profileToUse(profile != nullptr ? std::string(profile) : GetConfigProfileName()),
      m_credentialsFileLoader(GetCredentialsProfileFilename()),
      m_loadFrequencyMs(refreshRateMs) {
  NVX_LOGSTREAM_INFO(PROFILE_FILE_TAG, "Setting provider to read credentials from "
                                           << GetCredentialsProfileFilename() << " for credentials file"
                                           << " and " << GetConfigProfileFilename() << " for the config file "
                                           << ", for use with profile " << m_profileToUse);
}

std::string ProfileConfigFileNVXCredentialsProvider::GetCredentialsProfileFilename() {
  return FileInProfileDirectory("NVX_SHARED_CREDENTIALS_FILE", "credentials");
}

std::string ProfileConfigFileNVXCredentialsProvider::GetProfileDirectory() {
  const std::string path = GetCredentialsProfileFilename();
  const std::size_t slash = path.rfind(FileSystem::PATH_DELIM);
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

NVXCredentials ProfileConfigFileNVXCredentialsProvider::GetNVXCredentials() {
  RefreshIfExpired();
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  const auto& profiles = m_credentialsFileLoader.GetProfiles();
  auto found = profiles.find(m_profileToUse);
  if (found == profiles.end()) {
    return NVXCredentials();
  }
  NVXCredentials credentials = found->second.GetCredentials();
  if (!credentials.IsEmpty()) {
    credentials.AddUserAgentFeature(Client::UserAgentFeature::CREDENTIALS_PROFILE);
  }
  return credentials;
}

void ProfileConfigFileNVXCredentialsProvider::Reload() {
  // A failed load counts as a load: the file is not looked for again before the interval passes.
  m_credentialsFileLoader.Load();
  NVXCredentialsProvider::Reload();
}

void ProfileConfigFileNVXCredentialsProvider::RefreshIfExpired() {
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  if (!IsTimeToRefresh(m_loadFrequencyMs)) {
    return;
  }
  guard.UpgradeToWriterLock();
  if (!IsTimeToRefresh(m_loadFrequencyMs)) {
    return;
  }
  Reload();
}

}  // namespace Auth
}  // namespace Nvx
