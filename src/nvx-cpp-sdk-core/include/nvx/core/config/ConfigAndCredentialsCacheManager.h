#pragma once

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/config/NVXProfileConfigLoader.h>
#include <nvx/core/config/Profile.h>
#include <nvx/core/utils/threading/ReaderWriterLock.h>

#include <map>
#include <string>

namespace Nvx {
namespace Config {

// The parsed shared config and credentials files, read once and again only on an explicit reload.
// Lookups run in parallel; a reload of one file holds back lookups of that file only. Every result
// is a copy, and an absent profile or key gives an empty one.
class ConfigAndCredentialsCacheManager {
 public:
  // Reads the credentials file, then the config file, from the paths the environment names now.
  ConfigAndCredentialsCacheManager();

  // Re-read one file, taking its path anew from the environment.
  void ReloadCredentialsFile();
  void ReloadConfigFile();

  bool HasConfigProfile(const std::string& profileName) const;
  Profile GetConfigProfile(const std::string& profileName) const;
  std::map<std::string, Profile> GetConfigProfiles() const;
  // The value written under the key in that config-file profile (exact, case-sensitive).
  std::string GetConfig(const std::string& profileName, const std::string& key) const;

  bool HasCredentialsProfile(const std::string& profileName) const;
  Profile GetCredentialsProfile(const std::string& profileName) const;
  std::map<std::string, Profile> GetCredentialsProfiles() const;
  Auth::NVXCredentials GetCredentials(const std::string& profileName) const;

 private:
  // One file's loader behind its own lock: lookups of one file never wait for a reload of the other.
  struct CachedFile {
    CachedFile(const std::string& fileName, bool useProfilePrefix) : loader(fileName, useProfilePrefix) {}
    void Reload(const std::string& fileName);
    bool Has(const std::string& profileName) const;
    Profile Get(const std::string& profileName) const;
    std::map<std::string, Profile> GetAll() const;
    // Runs the reader on the named profile, or on null, under a read hold.
    template <typename Reader>
    auto Read(const std::string& profileName, Reader reader) const;

    mutable Utils::Threading::ReaderWriterLock lock;
    NVXConfigFileProfileConfigLoader loader;
  };

  CachedFile m_credentials;
  CachedFile m_config;
};

// The process-wide cache. SDK start-up creates it and shut-down removes it; the two must not overlap
// with lookups. A second Init keeps the cache it finds.
void InitConfigAndCredentialsCacheManager();
void CleanupConfigAndCredentialsCacheManager();

// These answer from the process-wide cache. Without one they do nothing and answer as for an absent
// profile: false, or an empty result.
void ReloadCachedConfigFile();
void ReloadCachedCredentialsFile();
bool HasCachedConfigProfile(const std::string& profileName);
Profile GetCachedConfigProfile(const std::string& profileName);
std::map<std::string, Profile> GetCachedConfigProfiles();
// The key in the profile GetConfigProfileName names at the time of the call.
std::string GetCachedConfigValue(const std::string& key);
std::string GetCachedConfigValue(const std::string& profileName, const std::string& key);
bool HasCachedCredentialsProfile(const std::string& profileName);
Profile GetCachedCredentialsProfile(const std::string& profileName);
std::map<std::string, Profile> GetCachedCredentialsProfiles();
Auth::NVXCredentials GetCachedCredentials(const std::string& profileName);

}  // namespace Config
}  // namespace Nvx
