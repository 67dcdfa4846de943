/*
 * Ties property names to the setters and getters of Profile and its SsoSession, so that code can
 * walk a table instead of naming each property. A row holds the key and two member pointers, which
 * are called on whichever object is being filled or read. Supporting another plain string property
 * takes an accessor pair and one row, since the counts are computed from the arrays.
 */
#pragma once

// Names and property tables of the shared profile file format, shared by its parser and its writer.

#include <nvx/core/config/Profile.h>

#include <cstddef>
#include <string>

namespace Nvx {
namespace Config {

inline constexpr char PROFILE_SECTION[] = "profile";
inline constexpr char SSO_SESSION_SECTION[] = "sso-session";
inline constexpr char SERVICES_SECTION[] = "services";
inline constexpr char DEFAULT_PROFILE[] = "default";
// The credential keys, sso_session and services have no row in the tables below, so a loop over
// the tables does not reach them.
inline constexpr char ACCESS_KEY_ID_KEY[] = "nvx_access_key_id";
inline constexpr char SECRET_KEY_KEY[] = "nvx_secret_access_key";
inline constexpr char SESSION_TOKEN_KEY[] = "nvx_session_token";
inline constexpr char ACCOUNT_ID_KEY[] = "nvx_account_id";
inline constexpr char SSO_SESSION_KEY[] = "sso_session";
inline constexpr char ENDPOINT_URL_KEY[] = "endpoint_url";
inline constexpr char SERVICES_KEY[] = "services";
inline constexpr char SSO_REGION_KEY[] = "sso_region";
inline constexpr char SSO_START_URL_KEY[] = "sso_start_url";

// The pointer types fix the signatures: a getter that returned its string by value would not
// compile as a row.
struct ProfilePropertyAccessFunctions {
  const char* key;
  void (Profile::*setter)(const std::string&);
  const std::string& (Profile::*getter)() const;
};

struct SsoSessionPropertyAccessFunctions {
  const char* key;
  void (Profile::SsoSession::*setter)(const std::string&);
  const std::string& (Profile::SsoSession::*getter)() const;
};

// The order is also the order in which the writer emits the properties.
inline constexpr ProfilePropertyAccessFunctions PROFILE_PROPERTY_FUNCS[] = {
    {"region", &Profile::SetRegion, &Profile::GetRegion},
    {SSO_START_URL_KEY, &Profile::SetSsoStartUrl, &Profile::GetSsoStartUrl},
    {SSO_REGION_KEY, &Profile::SetSsoRegion, &Profile::GetSsoRegion},
    {"sso_account_id", &Profile::SetSsoAccountId, &Profile::GetSsoAccountId},
    {"sso_role_name", &Profile::SetSsoRoleName, &Profile::GetSsoRoleName},
    {"role_urx", &Profile::SetRoleUrx, &Profile::GetRoleUrx},
    {"external_id", &Profile::SetExternalId, &Profile::GetExternalId},
    {"credential_process", &Profile::SetCredentialProcess, &Profile::GetCredentialProcess},
    {"source_profile", &Profile::SetSourceProfile, &Profile::GetSourceProfile},
    {"defaults_mode", &Profile::SetDefaultsMode, &Profile::GetDefaultsMode},
    {ENDPOINT_URL_KEY, &Profile::SetGlobalEndpointUrl, &Profile::GetGlobalEndpointUrl},
};
// Follows the array, 11 rows at present, so a new row needs no edit here.
inline constexpr std::size_t PROFILE_PROPERTY_COUNT = sizeof(PROFILE_PROPERTY_FUNCS) / sizeof(PROFILE_PROPERTY_FUNCS[0]);

// Both keys also occur in the profile table, but these rows act on an SsoSession, and region comes
// first here.
inline constexpr SsoSessionPropertyAccessFunctions SSO_SESSION_PROPERTY_FUNCS[] = {
    {SSO_REGION_KEY, &Profile::SsoSession::SetSsoRegion, &Profile::SsoSession::GetSsoRegion},
    {SSO_START_URL_KEY, &Profile::SsoSession::SetSsoStartUrl, &Profile::SsoSession::GetSsoStartUrl},
};
inline constexpr std::size_t SSO_SESSION_PROPERTY_COUNT =
    sizeof(SSO_SESSION_PROPERTY_FUNCS) / sizeof(SSO_SESSION_PROPERTY_FUNCS[0]);

}  // namespace Config
}  // namespace Nvx
