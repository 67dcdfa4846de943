/*
 * Keeps the parsed credentials and config files in memory and answers profile lookups from them.
 * Each file sits in a CachedFile with its own loader and lock, so reloading one does not block
 * readers of the other. Lookups run under a reader lock and hand out copies, while reloads hold
 * the writer lock. The free functions forward to the single s_configManager, which
 * InitConfigAndCredentialsCacheManager has to create first; without it they return empty values
 * and reloads do nothing.
 */
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>

namespace Nvx {
namespace Config {

using Utils::Threading::ReaderLockGuard;
using Utils::Threading::WriterLockGuard;

// Created and destroyed only by SDK start-up and shut-down, which never overlap with lookups.
ConfigAndCredentialsCacheManager* s_configManager = nullptr;

template <typename Reader>
auto ConfigAndCredentialsCacheManager::CachedFile::Read(const std::string& profileName, Reader reader) const {
  // The reader runs while this lock is held and gets a pointer into the loader's map, or null for
  // an unknown profile. It has to return a value and not keep the pointer, because a reload may
  // replace the map as soon as the lock is released. It must not trigger a reload of the same file
  // either, as that would wait for this very lock.
  ReaderLockGuard guard(lock);
  const auto& profiles = loader.GetProfiles();
  auto found = profiles.find(profileName);
  return reader(found == profiles.end() ? nullptr : &found->second);
}

void ConfigAndCredentialsCacheManager::CachedFile::Reload(const std::string& fileName) {
  // Held across the whole load, so readers see either the old profiles or the new ones and no
  // half-parsed mix.
  WriterLockGuard guard(lock);
  loader.SetFileName(fileName);
  loader.Load();
}

bool ConfigAndCredentialsCacheManager::CachedFile::Has(const std::string& profileName) const {
  return Read(profileName, [](const Profile* profile) { return profile != nullptr; });
}

Profile ConfigAndCredentialsCacheManager::CachedFile::Get(const std::string& profileName) const {
  // An unknown profile yields a default-constructed one, so callers that need to tell the cases
  // apart have to use Has.
  return Read(profileName, [](const Profile* profile) { return profile != nullptr ? *profile : Profile(); });
}

std::map<std::string, Profile> ConfigAndCredentialsCacheManager::CachedFile::GetAll() const {
  ReaderLockGuard guard(lock);
  // The copy is made before the guard is released, so the caller's map is unaffected by later
  // reloads.
  return loader.GetProfiles();
}

ConfigAndCredentialsCacheManager::ConfigAndCredentialsCacheManager()
    : m_credentials(Auth::ProfileConfigFileNVXCredentialsProvider::GetCredentialsProfileFilename(), false),
      m_config(Auth::GetConfigProfileFilename(), true) {
  // Both files are loaded during construction, so lookups can be answered as soon as the manager
  // exists.
  ReloadCredentialsFile();
  ReloadConfigFile();
}

void ConfigAndCredentialsCacheManager::ReloadCredentialsFile() {
  // The file name is worked out anew on each reload, so a changed location is picked up without
  // recreating the manager.
  m_credentials.Reload(Auth::ProfileConfigFileNVXCredentialsProvider::GetCredentialsProfileFilename());
}

void ConfigAndCredentialsCacheManager::ReloadConfigFile() { m_config.Reload(Auth::GetConfigProfileFilename()); }

bool ConfigAndCredentialsCacheManager::HasConfigProfile(const std::string& profileName) const {
  return m_config.Has(profileName);
}

Profile ConfigAndCredentialsCacheManager::GetConfigProfile(const std::string& profileName) const {
  return m_config.Get(profileName);
}

std::map<std::string, Profile> ConfigAndCredentialsCacheManager::GetConfigProfiles() const { return m_config.GetAll(); }

std::string ConfigAndCredentialsCacheManager::GetConfig(const std::string& profileName, const std::string& key) const {
  // Reads the one value under the lock instead of copying the whole profile out first. An unknown
  // profile gives an empty string.
  return m_config.Read(profileName,
                       [&key](const Profile* profile) { return profile != nullptr ? profile->GetValue(key) : std::string(); });
}

bool ConfigAndCredentialsCacheManager::HasCredentialsProfile(const std::string& profileName) const {
  return m_credentials.Has(profileName);
}

Profile ConfigAndCredentialsCacheManager::GetCredentialsProfile(const std::string& profileName) const {
  return m_credentials.Get(profileName);
}

std::map<std::string, Profile> ConfigAndCredentialsCacheManager::GetCredentialsProfiles() const {
  return m_credentials.GetAll();
}

Auth::NVXCredentials ConfigAndCredentialsCacheManager::GetCredentials(const std::string& profileName) const {
  // Only the credentials are copied; an unknown profile gives default-constructed ones rather than
  // an error.
  return m_credentials.Read(profileName, [](const Profile* profile) {
    return profile != nullptr ? profile->GetCredentials() : Auth::NVXCredentials();
  });
}

void InitConfigAndCredentialsCacheManager() {
  // A repeated call keeps the existing manager and its loaded profiles. The test takes no lock and
  // relies on start-up not running alongside other use.
  if (s_configManager == nullptr) {
    s_configManager = new ConfigAndCredentialsCacheManager();
  }
}

void CleanupConfigAndCredentialsCacheManager() {
  delete s_configManager;
  // Clearing the pointer makes later lookups return empty values instead of reaching the deleted
  // object, and lets the manager be created again.
  s_configManager = nullptr;
}

void ReloadCachedConfigFile() {
  // Before start-up and after clean-up there is nothing to refresh, so the call is ignored.
  if (s_configManager != nullptr) {
    s_configManager->ReloadConfigFile();
  }
}

void ReloadCachedCredentialsFile() {
  if (s_configManager != nullptr) {
    s_configManager->ReloadCredentialsFile();
  }
}

bool HasCachedConfigProfile(const std::string& profileName) {
  return s_configManager != nullptr && s_configManager->HasConfigProfile(profileName);
}

Profile GetCachedConfigProfile(const std::string& profileName) {
  return s_configManager != nullptr ? s_configManager->GetConfigProfile(profileName) : Profile();
}

std::map<std::string, Profile> GetCachedConfigProfiles() {
  return s_configManager != nullptr ? s_configManager->GetConfigProfiles() : std::map<std::string, Profile>();
}

std::string GetCachedConfigValue(const std::string& key) {
  // Looks in the currently selected config profile. An empty result does not reveal whether the
  // manager or the profile was missing.
  return s_configManager != nullptr ? s_configManager->GetConfig(Auth::GetConfigProfileName(), key) : std::string();
}

std::string GetCachedConfigValue(const std::string& profileName, const std::string& key) {
  return s_configManager != nullptr ? s_configManager->GetConfig(profileName, key) : std::string();
}

bool HasCachedCredentialsProfile(const std::string& profileName) {
  return s_configManager != nullptr && s_configManager->HasCredentialsProfile(profileName);
}

Profile GetCachedCredentialsProfile(const std::string& profileName) {
  return s_configManager != nullptr ? s_configManager->GetCredentialsProfile(profileName) : Profile();
}

std::map<std::string, Profile> GetCachedCredentialsProfiles() {
  return s_configManager != nullptr ? s_configManager->GetCredentialsProfiles() : std::map<std::string, Profile>();
}

Auth::NVXCredentials GetCachedCredentials(const std::string& profileName) {
  // Callers receive default-constructed credentials when there is no manager, the same answer as
  // for an unknown profile.
  return s_configManager != nullptr ? s_configManager->GetCredentials(profileName) : Auth::NVXCredentials();
}

}  // namespace Config
}  // namespace Nvx
