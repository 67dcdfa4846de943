#pragma once
// Credentials of a named profile of the user's shared profile files: another
// sign-in type named by "plugin_name", a role assumed from a credential source
// or from a source profile, a credential process, or static keys.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "auth/nvx_profile_config.h"
#include "connection_settings.h"

class ProfileCredentialsProvider : public Nvx::Auth::ProfileConfigFileNVXCredentialsProvider {
 public:
  explicit ProfileCredentialsProvider(const ConnectionSettings& settings);

  // The cached credentials, resolved again when empty or within 120000 ms of
  // their expiry. Throws std::runtime_error when the profile cannot be resolved;
  // the cache then keeps what it held.
  Nvx::Auth::NVXCredentials GetNVXCredentials() override;

 protected:
  Nvx::Auth::NVXCredentials GetNVXCredentialsWithProfile(const std::string& profile_name);
  NvxProfileConfig LoadProfile(const std::string& profile_name);
  void SetConnectionParameter(const NvxProfileConfig& profile);
  void SetConnectionParametersFromProfile(const std::vector<std::string>& keys, const NvxProfileConfig& profile);
  Nvx::Auth::NVXCredentials AssumeRole(const std::string& role_urx, const Nvx::Auth::NVXCredentials& source,
                                       const std::string& external_id);

 private:
  std::string profile_name_;
  std::shared_ptr<NvxProfileConfigFileLoader> config_loader_;
  std::shared_ptr<NvxProfileConfigFileLoader> credentials_loader_;
  Nvx::Auth::NVXCredentials credentials_;
  ConnectionSettings settings_;
  std::unordered_set<std::string> visited_profiles_;
  std::mutex mutex_;
};
