#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>

namespace Nvx {
namespace Config {

using Utils::Threading::ReaderLockGuard;
using Utils::Threading::WriterLockGuard;

// Created and destroyed only by SDK start-up and shut-down, which never overlap with lookups.
ConfigAndCredentialsCacheManager* s_configManager = nullptr;

namespace {

const Profile* FindProfile(const NVXConfigFileProfileConfigLoader& loader, const std::string& profileName) {
  const auto& profiles = loader.GetProfiles();
  auto found = profiles.find(profileName);
  return found == profiles.end() ? nullptr : &found->second;
}

}  // namespace

ConfigAndCredentialsCacheManager::ConfigAndCredentialsCacheManager()
    : m_credentialsFileLoader(Auth::ProfileConfigFileNVXCredentialsProvider::GetCredentialsProfileFilename(), false),
      m_configFileLoader(Auth::GetConfigProfileFilename(), true) {
  ReloadCredentialsFile();
  ReloadConfigFile();
}

void ConfigAndCredentialsCacheManager::ReloadCredentialsFile() {
  WriterLockGuard guard(m_credentialsLock);
  m_credentialsFileLoader.SetFileName(Auth::ProfileConfigFileNVXCredentialsProvider::GetCredentialsProfileFilename());
  m_credentialsFileLoader.Load();
}

void ConfigAndCredentialsCacheManager::ReloadConfigFile() {
  WriterLockGuard guard(m_configLock);
  m_configFileLoader.SetFileName(Auth::GetConfigProfileFilename());
  m_configFileLoader.Load();
}

bool ConfigAndCredentialsCacheManager::HasConfigProfile(const std::string& profileName) const {
  ReaderLockGuard guard(m_configLock);
  return FindProfile(m_configFileLoader, profileName) != nullptr;
}

Profile ConfigAndCredentialsCacheManager::GetConfigProfile(const std::string& profileName) const {
  ReaderLockGuard guard(m_configLock);
  const Profile* profile = FindProfile(m_configFileLoader, profileName);
  return profile != nullptr ? *profile : Profile();
}

std::map<std::string, Profile> ConfigAndCredentialsCacheManager::GetConfigProfiles() const {
  ReaderLockGuard guard(m_configLock);
  return m_configFileLoader.GetProfiles();
}

std::string ConfigAndCredentialsCacheManager::GetConfig(const std::string& profileName, const std::string& key) const {
  ReaderLockGuard guard(m_configLock);
  const Profile* profile = FindProfile(m_configFileLoader, profileName);
  return profile != nullptr ? profile->GetValue(key) : std::string();
}

bool ConfigAndCredentialsCacheManager::HasCredentialsProfile(const std::string& profileName) const {
  ReaderLockGuard guard(m_credentialsLock);
  return FindProfile(m_credentialsFileLoader, profileName) != nullptr;
}

Profile ConfigAndCredentialsCacheManager::GetCredentialsProfile(const std::string& profileName) const {
  ReaderLockGuard guard(m_credentialsLock);
  const Profile* profile = FindProfile(m_credentialsFileLoader, profileName);
  return profile != nullptr ? *profile : Profile();
}

std::map<std::string, Profile> ConfigAndCredentialsCacheManager::GetCredentialsProfiles() const {
  ReaderLockGuard guard(m_credentialsLock);
  return m_credentialsFileLoader.GetProfiles();
}

Auth::NVXCredentials ConfigAndCredentialsCacheManager::GetCredentials(const std::string& profileName) const {
  ReaderLockGuard guard(m_credentialsLock);
  const Profile* profile = FindProfile(m_credentialsFileLoader, profileName);
  return profile != nullptr ? profile->GetCredentials() : Auth::NVXCredentials();
}

void InitConfigAndCredentialsCacheManager() {
  if (s_configManager == nullptr) {
    s_configManager = new ConfigAndCredentialsCacheManager();
  }
}

void CleanupConfigAndCredentialsCacheManager() {
  delete s_configManager;
  s_configManager = nullptr;
}

void ReloadCachedConfigFile() {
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
  return s_configManager != nullptr ? s_configManager->GetCredentials(profileName) : Auth::NVXCredentials();
}

}  // namespace Config
}  // namespace Nvx
