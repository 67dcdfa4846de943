#pragma once

#include <nvx/core/auth/NVXCredentials.h>

#include <map>
#include <string>

namespace Nvx {
namespace Config {

// One named profile of the shared config or credentials file. A plain value: copied freely, no lock.
// Texts are kept byte for byte as read.
class Profile {
 public:
  // The endpoints of the services section a profile names, by service key (upper case, blanks as "_").
  class Services {
   public:
    Services() = default;
    Services(std::map<std::string, std::string> endpoints, std::string name)
        : m_endpoints(std::move(endpoints)), m_name(std::move(name)) {}
    const std::map<std::string, std::string>& GetEndpoints() const { return m_endpoints; }
    // The section the profile references, kept even when no section of that name exists.
    const std::string& GetName() const { return m_name; }
    bool IsSet() const { return !m_name.empty(); }

   private:
    std::map<std::string, std::string> m_endpoints;
    std::string m_name;
  };

  // One sso-session section.
  class SsoSession {
   public:
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& value) { m_name = value; }
    const std::string& GetSsoRegion() const { return m_ssoRegion; }
    void SetSsoRegion(const std::string& value) { m_ssoRegion = value; }
    const std::string& GetSsoStartUrl() const { return m_ssoStartUrl; }
    void SetSsoStartUrl(const std::string& value) { m_ssoStartUrl = value; }
    const std::map<std::string, std::string>& GetAllKeyValPairs() const { return m_allKeyValPairs; }
    void SetAllKeyValPairs(const std::map<std::string, std::string>& map) { m_allKeyValPairs = map; }
    // Every field equal, the key/value maps compared pair by pair.
    bool operator==(const SsoSession& other) const;
    bool operator!=(const SsoSession& other) const { return !(*this == other); }

   private:
    std::string m_name;
    std::string m_ssoRegion;
    std::string m_ssoStartUrl;
    std::map<std::string, std::string> m_allKeyValPairs;
  };

  Profile() = default;

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& value) { m_name = value; }
  const std::string& GetRegion() const { return m_region; }
  void SetRegion(const std::string& value) { m_region = value; }
  const Auth::NVXCredentials& GetCredentials() const { return m_credentials; }
  // Replaces every field of the stored credentials, the feature set included.
  void SetCredentials(const Auth::NVXCredentials& value) { m_credentials = value; }
  const std::string& GetRoleUrx() const { return m_roleUrx; }
  void SetRoleUrx(const std::string& value) { m_roleUrx = value; }
  const std::string& GetExternalId() const { return m_externalId; }
  void SetExternalId(const std::string& value) { m_externalId = value; }
  const std::string& GetSourceProfile() const { return m_sourceProfile; }
  void SetSourceProfile(const std::string& value) { m_sourceProfile = value; }
  const std::string& GetCredentialProcess() const { return m_credentialProcess; }
  void SetCredentialProcess(const std::string& value) { m_credentialProcess = value; }
  const std::string& GetSsoStartUrl() const { return m_ssoStartUrl; }
  void SetSsoStartUrl(const std::string& value) { m_ssoStartUrl = value; }
  const std::string& GetSsoRegion() const { return m_ssoRegion; }
  void SetSsoRegion(const std::string& value) { m_ssoRegion = value; }
  const std::string& GetSsoAccountId() const { return m_ssoAccountId; }
  void SetSsoAccountId(const std::string& value) { m_ssoAccountId = value; }
  const std::string& GetSsoRoleName() const { return m_ssoRoleName; }
  void SetSsoRoleName(const std::string& value) { m_ssoRoleName = value; }
  const std::string& GetDefaultsMode() const { return m_defaultsMode; }
  void SetDefaultsMode(const std::string& value) { m_defaultsMode = value; }
  const std::string& GetGlobalEndpointUrl() const { return m_globalEndpointUrl; }
  void SetGlobalEndpointUrl(const std::string& value) { m_globalEndpointUrl = value; }
  const std::map<std::string, std::string>& GetAllKeyValPairs() const { return m_allKeyValPairs; }
  void SetAllKeyValPairs(std::map<std::string, std::string>&& map) { m_allKeyValPairs = std::move(map); }
  void SetAllKeyValPairs(const std::map<std::string, std::string>& map) { m_allKeyValPairs = map; }
  const Services& GetServices() const { return m_services; }
  void SetServices(Services&& services) { m_services = std::move(services); }
  void SetServices(const Services& services) { m_services = services; }
  const SsoSession& GetSsoSession() const { return m_ssoSession; }
  bool IsSsoSessionSet() const { return m_ssoSessionSet; }
  void SetSsoSession(const SsoSession& session) {
    m_ssoSessionSet = true;
    m_ssoSession = session;
  }

  // The value written under the key in the profile's section (exact, case-sensitive); empty when absent.
  std::string GetValue(const std::string& key) const;

 private:
  std::string m_name;
  std::string m_region;
  Auth::NVXCredentials m_credentials;
  std::string m_roleUrx;
  std::string m_externalId;
  std::string m_sourceProfile;
  std::string m_credentialProcess;
  std::string m_ssoStartUrl;
  std::string m_ssoRegion;
  std::string m_ssoAccountId;
  std::string m_ssoRoleName;
  std::string m_defaultsMode;
  std::string m_globalEndpointUrl;
  std::map<std::string, std::string> m_allKeyValPairs;
  Services m_services;
  bool m_ssoSessionSet = false;
  SsoSession m_ssoSession;
};

}  // namespace Config
}  // namespace Nvx
