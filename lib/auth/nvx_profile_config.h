#pragma once
// The driver's own model, reader and writer of the shared profile files (the
// config file and the credentials file share one format). Kept apart from the
// SDK's profile parser: the shared-profile provider needs keys the SDK's record
// does not carry (role, source profile, external id) and every pair as read.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/utils/DateTime.h>

#include <cstddef>
#include <istream>
#include <map>
#include <string>

// Orders texts as strcasecmp does: ASCII letters without case, up to the first zero byte.
struct CaseInsensitiveProfileComp {
  bool operator()(const std::string& a, const std::string& b) const;
};

using ProfilePairs = std::map<std::string, std::string, CaseInsensitiveProfileComp>;

class NvxProfileConfig {
 public:
  class SsoSession {
   public:
    void SetName(const std::string& value) { name_ = value; }
    const std::string& GetName() const { return name_; }
    void SetSsoRegion(const std::string& value) { sso_region_ = value; }
    const std::string& GetSsoRegion() const { return sso_region_; }
    void SetSsoStartUrl(const std::string& value) { sso_start_url_ = value; }
    const std::string& GetSsoStartUrl() const { return sso_start_url_; }
    void SetAllKeyValPairs(const ProfilePairs& pairs) { pairs_ = pairs; }
    const ProfilePairs& GetAllKeyValPairs() const { return pairs_; }
    // Names, regions, start URLs and every pair equal byte for byte.
    bool operator==(const SsoSession& other) const;
    bool operator!=(const SsoSession& other) const { return !(*this == other); }

   private:
    std::string name_;
    std::string sso_region_;
    std::string sso_start_url_;
    ProfilePairs pairs_;
  };

  void SetName(const std::string& value) { name_ = value; }
  const std::string& GetName() const { return name_; }
  void SetRegion(const std::string& value) { region_ = value; }
  const std::string& GetRegion() const { return region_; }
  void SetCredentials(const Nvx::Auth::NVXCredentials& value) { credentials_ = value; }
  const Nvx::Auth::NVXCredentials& GetCredentials() const { return credentials_; }
  void SetRoleUrx(const std::string& value) { role_urx_ = value; }
  const std::string& GetRoleUrx() const { return role_urx_; }
  void SetExternalId(const std::string& value) { external_id_ = value; }
  const std::string& GetExternalId() const { return external_id_; }
  void SetSourceProfile(const std::string& value) { source_profile_ = value; }
  const std::string& GetSourceProfile() const { return source_profile_; }
  void SetCredentialProcess(const std::string& value) { credential_process_ = value; }
  const std::string& GetCredentialProcess() const { return credential_process_; }
  void SetSsoStartUrl(const std::string& value) { sso_start_url_ = value; }
  const std::string& GetSsoStartUrl() const { return sso_start_url_; }
  void SetSsoRegion(const std::string& value) { sso_region_ = value; }
  const std::string& GetSsoRegion() const { return sso_region_; }
  void SetSsoAccountId(const std::string& value) { sso_account_id_ = value; }
  const std::string& GetSsoAccountId() const { return sso_account_id_; }
  void SetSsoRoleName(const std::string& value) { sso_role_name_ = value; }
  const std::string& GetSsoRoleName() const { return sso_role_name_; }
  void SetDefaultsMode(const std::string& value) { defaults_mode_ = value; }
  const std::string& GetDefaultsMode() const { return defaults_mode_; }
  void SetAllKeyValPairs(const ProfilePairs& pairs) { pairs_ = pairs; }
  const ProfilePairs& GetAllKeyValPairs() const { return pairs_; }
  // The pair's value (key in any letter case), empty when absent.
  std::string GetValue(const std::string& key) const;

  bool IsSsoSessionSet() const { return sso_session_set_; }
  const SsoSession& GetSsoSession() const { return sso_session_; }
  void SetSsoSession(const SsoSession& session) {
    sso_session_set_ = true;
    sso_session_ = session;
  }

 private:
  std::string name_;
  std::string region_;
  Nvx::Auth::NVXCredentials credentials_;
  std::string role_urx_;
  std::string external_id_;
  std::string source_profile_;
  std::string credential_process_;
  std::string sso_start_url_;
  std::string sso_region_;
  std::string sso_account_id_;
  std::string sso_role_name_;
  std::string defaults_mode_;
  ProfilePairs pairs_;
  bool sso_session_set_ = false;
  SsoSession sso_session_;
};

// Reads one stream of the profile format. Never throws: a malformed section is
// skipped, an unexpected line ends the parse keeping the sections before it.
class ConfigFileProfileFSM {
 public:
  enum class State { AwaitingSection = 0, InProfileSection = 1, InSsoSessionSection = 2, InUnknownSection = 3,
                     ParseFailed = 4 };

  explicit ConfigFileProfileFSM(bool use_profile_prefix);

  void ParseStream(std::istream& stream);
  const std::map<std::string, NvxProfileConfig>& GetProfiles() const { return found_profiles_; }
  bool UsesProfilePrefix() const { return use_profile_prefix_; }

 private:
  void FlushSection(State state, const std::string& section_name, const ProfilePairs& pairs);
  void ParseSectionDeclaration(const std::string& line, std::size_t line_number, std::string& section_name,
                               State& state);

  bool use_profile_prefix_;
  std::map<std::string, NvxProfileConfig> found_profiles_;
  std::map<std::string, NvxProfileConfig::SsoSession> found_sso_sessions_;
};

// Reads one profile file into a map by name, and writes such a map back.
class NvxProfileConfigFileLoader {
 public:
  NvxProfileConfigFileLoader(const std::string& file_name, bool use_profile_prefix);
  virtual ~NvxProfileConfigFileLoader() = default;

  // True when the file was read and held at least one profile.
  bool Load();
  // Replaces the file by the profiles (through a temporary file renamed over
  // it, so a failed write keeps the old file). True only when the new file is
  // in place.
  bool PersistProfiles(const std::map<std::string, NvxProfileConfig>& profiles);

  const std::map<std::string, NvxProfileConfig>& GetProfiles() const { return profiles_; }
  const Nvx::Utils::DateTime& LastLoadTime() const { return last_load_time_; }
  const std::string& FileName() const { return file_name_; }

 protected:
  virtual bool LoadInternal();
  virtual bool PersistInternal(const std::map<std::string, NvxProfileConfig>& profiles);

 private:
  std::string file_name_;
  bool use_profile_prefix_;
  Nvx::Utils::DateTime last_load_time_;
  std::map<std::string, NvxProfileConfig> profiles_;
};
