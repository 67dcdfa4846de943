#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/platform/FileSystem.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <unistd.h>

#include <initializer_list>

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

// The four key variables' values, null for a variable that is unset or empty.
struct EnvironmentKeys {
  const char* accessKeyId = nullptr;
  const char* secretKey = nullptr;
  const char* sessionToken = nullptr;
  const char* accountId = nullptr;
};

// Fills the slot from an entry that is "<name>=<value>" (name without its "NVX_"), unless an earlier
// entry already did: the first entry of a name wins, as with getenv.
template <std::size_t N>
bool MatchVariable(const char* afterPrefix, const char (&name)[N], const char*& slot) {
  constexpr std::size_t length = N - 1;
  // Stops at the entry's end too: its terminating zero differs from every character of the name.
  for (std::size_t i = 0; i < length; ++i) {
    if (afterPrefix[i] != name[i]) {
      return false;
    }
  }
  if (afterPrefix[length] != '=') {
    return false;
  }
  if (slot == nullptr) {
    slot = afterPrefix + length + 1;
  }
  return true;
}

// Looks an entry up among the four names; the caller saw its first character is 'N'. After "NVX_"
// the names part in pairs at their first character, so an entry is compared with two names at most.
void MatchEntry(const char* entry, EnvironmentKeys& keys) {
  if (entry[1] != 'V' || entry[2] != 'X' || entry[3] != '_') {
    return;
  }
  const char* name = entry + 4;
  switch (name[0]) {
    case 'A':
      (void)(MatchVariable(name, "ACCESS_KEY_ID", keys.accessKeyId) ||
             MatchVariable(name, "ACCOUNT_ID", keys.accountId));
      break;
    case 'S':
      (void)(MatchVariable(name, "SECRET_ACCESS_KEY", keys.secretKey) ||
             MatchVariable(name, "SESSION_TOKEN", keys.sessionToken));
      break;
    default:
      break;
  }
}

// One pass over the environment for the four variables, where a lookup of each would walk it four
// times: this runs at every call of the environment provider, which sees each change at once. An
// entry costs a load and two compares unless its first character is 'N'; four are done per turn of
// the loop, each slot read only once the one before it was found to be an entry.
EnvironmentKeys ReadEnvironmentKeys() {
  EnvironmentKeys keys;
  char** entry = environ;
  if (entry == nullptr) {
    return keys;
  }
  for (;; entry += 4) {
    const char* text = entry[0];
    if (text == nullptr) break;
    if (text[0] == 'N') MatchEntry(text, keys);
    text = entry[1];
    if (text == nullptr) break;
    if (text[0] == 'N') MatchEntry(text, keys);
    text = entry[2];
    if (text == nullptr) break;
    if (text[0] == 'N') MatchEntry(text, keys);
    text = entry[3];
    if (text == nullptr) break;
    if (text[0] == 'N') MatchEntry(text, keys);
  }
  // An empty value counts as unset.
  for (const char** slot : {&keys.accessKeyId, &keys.secretKey, &keys.sessionToken, &keys.accountId}) {
    if (*slot != nullptr && **slot == '\0') {
      *slot = nullptr;
    }
  }
  return keys;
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
  const EnvironmentKeys keys = ReadEnvironmentKeys();
  NVXCredentials credentials;
  if (keys.accessKeyId == nullptr) {
    return credentials;
  }
  // Each text is copied straight into the record: no temporary string is left holding a secret.
  credentials.SetNVXAccessKeyId(keys.accessKeyId);
  NVX_LOGSTREAM_DEBUG(ENVIRONMENT_TAG,
                      "Found credential in environment with access key id " << credentials.GetNVXAccessKeyId());
  if (keys.secretKey != nullptr) {
    credentials.SetNVXSecretKey(keys.secretKey);
    NVX_LOGSTREAM_DEBUG(ENVIRONMENT_TAG, "Found secret key");
  }
  if (keys.sessionToken != nullptr) {
    credentials.SetSessionToken(keys.sessionToken);
    NVX_LOGSTREAM_DEBUG(ENVIRONMENT_TAG, "Found sessionToken");
  }
  if (keys.accountId != nullptr) {
    credentials.SetAccountId(keys.accountId);
    NVX_LOGSTREAM_DEBUG(ENVIRONMENT_TAG, "Found accountId");
  }
  // A key id was found, so the credentials are not empty.
  credentials.AddUserAgentFeature(Client::UserAgentFeature::CREDENTIALS_ENV_VARS);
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
