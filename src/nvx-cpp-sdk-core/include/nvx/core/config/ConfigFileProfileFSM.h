#pragma once

#include <nvx/core/config/Profile.h>

#include <cstddef>
#include <istream>
#include <map>
#include <string>

namespace Nvx {
namespace Config {

// Parses the INI-like text of the shared config and credentials files into profiles, with their
// sso-session and services sections attached. Bad input ends in the FAILURE state and log lines,
// never an exception. One instance parses one stream.
class ConfigFileProfileFSM {
 public:
  enum class State { START = 0, PROFILE_FOUND = 1, SSO_SESSION_FOUND = 2, SERVICES_FOUND = 3, OTHER_SECTION_FOUND = 4, FAILURE = 5 };

  // With the profile prefix on (the config file) a profile section reads "[profile name]", except
  // "[default]"; with it off (the credentials file) "[name]".
  explicit ConfigFileProfileFSM(bool useProfilePrefix);

  void ParseStream(std::istream& stream);

  const std::map<std::string, Profile>& GetProfiles() const { return m_profiles; }
  const std::map<std::string, Profile::SsoSession>& GetSsoSessions() const { return m_ssoSessions; }
  const std::map<std::string, std::map<std::string, std::string>>& GetServices() const { return m_services; }
  // FAILURE when the parse stopped at an unexpected line or a profile names a missing sso-session.
  State GetState() const { return m_state; }

  // The line up to a '#' or ';' that follows a blank or tab; empty for a line that starts with one.
  static std::string StripCommentFromLine(const std::string& line);
  // How a file line appears in a log message: never with what follows its first '=' (values may be
  // secrets), a line that is not a section header only by its number, a header up to its ']'.
  static std::string QuoteLine(const std::string& line, std::size_t lineNumber);

 private:
  void FlushSection(State state, const std::string& section, std::map<std::string, std::string>& keyValues);
  void ParseSectionDeclaration(const std::string& line, std::size_t lineNumber, std::string& sectionName, State& state);
  static std::string ParseIdentifier(const std::string& line, std::size_t position, std::string& errorMessage);
  void ResolveServicesReferences();
  void ResolveSsoSessionReferences();

  bool m_useProfilePrefix;
  std::map<std::string, Profile> m_profiles;
  std::map<std::string, Profile::SsoSession> m_ssoSessions;
  std::map<std::string, std::map<std::string, std::string>> m_services;
  State m_state = State::START;
};

}  // namespace Config
}  // namespace Nvx
