/*
 * Parses profile files line by line into profiles, sso-sessions and service endpoints. ParseStream
 * collects the key-value pairs of a section until the next header, then FlushSection turns them
 * into a stored object and ParseSectionDeclaration sets the name and state for what follows.
 * References from profiles to services and sso-sessions are resolved after the last line, so
 * sections may appear in any order. A bad header skips just its own section, whereas an unexpected
 * line inside a section stops the parse and leaves the state at FAILURE.
 */
#include "ProfileFileFormat.h"

#include <nvx/core/config/ConfigFileProfileFSM.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <cstring>

namespace Nvx {
namespace Config {

namespace {

const char PARSER_TAG[] = "Nvx::Config::ConfigFileProfileFSM";
const char WHITESPACE_CHARACTERS[] = "\t ";
// Neither blanks nor brackets are allowed, so those characters end an identifier.
const char IDENTIFIER_ALLOWED_CHARACTERS[] = "%+-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
const char COMMENT_CHARS[] = "#;";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsIdentifierCharacter(char c) {
  // strchr matches the terminator when asked for a NUL, so that character is ruled out first.
  return c != '\0' && std::strchr(IDENTIFIER_ALLOWED_CHARACTERS, c) != nullptr;
}

template <typename Entry>
const Entry* FindInStaticArray(const Entry* entries, std::size_t count, const std::string& key) {
  // Returns a pointer into the static table, or null when the key is not listed. The count is
  // passed separately because the array arrives as a plain pointer.
  for (std::size_t i = 0; i < count; ++i) {
    if (key == entries[i].key) {
      return &entries[i];
    }
  }
  return nullptr;
}

// Splits "key = value" at the first '=' and trims both sides; false when there is no '='.
bool SplitKeyValue(const std::string& line, std::string& key, std::string& value) {
  // Splitting at the first '=' keeps later ones in the value: "a = b=c" gives key "a" and value
  // "b=c".
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) {
    return false;
  }
  key = Utils::StringUtils::Trim(line.substr(0, equals).c_str());
  value = Utils::StringUtils::Trim(line.substr(equals + 1).c_str());
  return true;
}

}  // namespace

ConfigFileProfileFSM::ConfigFileProfileFSM(bool useProfilePrefix) : m_useProfilePrefix(useProfilePrefix) {}

// A comment starts at the first character of a line or after a blank. So "a = b #c" becomes "a =
// b", while "a = b#c" is kept whole because the mark may belong to the value.
std::string ConfigFileProfileFSM::StripCommentFromLine(const std::string& line) {
  if (line.empty() || std::strchr(COMMENT_CHARS, line[0]) != nullptr) {
    return {};
  }
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (IsBlank(line[i]) && (line[i + 1] == '#' || line[i + 1] == ';')) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Prepares a line for the log without showing values, which may be secrets: "key = abc" becomes
// "key =*****". A section header is quoted up to its first closing bracket, and other text is
// replaced by its line number.
std::string ConfigFileProfileFSM::QuoteLine(const std::string& line, std::size_t lineNumber) {
  const std::size_t equals = line.find('=');
  if (equals != std::string::npos) {
    return line.substr(0, equals + 1) + "*****";
  }
  const std::size_t first = line.find_first_not_of(WHITESPACE_CHARACTERS);
  const std::size_t close = first == std::string::npos ? std::string::npos : line.find(']', first);
  if (first == std::string::npos || line[first] != '[' || close == std::string::npos) {
    return "line " + std::to_string(lineNumber);
  }
  return line.substr(0, close + 1);
}

void ConfigFileProfileFSM::ParseStream(std::istream& stream) {
  // The state is kept in a local while reading and copied to m_state at the end. keyValues and
  // sectionName describe the section being read and are not stored until FlushSection runs.
  State state = State::START;
  std::string sectionName;
  std::map<std::string, std::string> keyValues;
  std::string serviceKey;
  std::string rawLine;
  std::size_t lineNumber = 0;

  while (state != State::FAILURE && std::getline(stream, rawLine)) {
    ++lineNumber;
    // getline removes the newline but not the carriage return of Windows line endings, which would
    // otherwise end up in the line.
    if (!rawLine.empty() && rawLine.back() == '\r') {
      rawLine.pop_back();
    }
    const std::string line = StripCommentFromLine(rawLine);
    // The shortest lines that say something, such as "a=b" or "[a]", have three characters;
    // shorter ones are skipped, as are blank lines.
    if (line.size() < 3 || line.find_first_not_of(WHITESPACE_CHARACTERS) == std::string::npos) {
      continue;
    }
    // Brackets anywhere make a section declaration, even inside what would otherwise be a value.
    if (line.find('[') != std::string::npos && line.find(']') != std::string::npos) {
      // The finished section has to be flushed first, because ParseSectionDeclaration overwrites
      // both the name and the state. Flushing a profile also moves keyValues away, so clear() puts
      // the map back into a known state.
      FlushSection(state, sectionName, keyValues);
      keyValues.clear();
      serviceKey.clear();
      ParseSectionDeclaration(line, lineNumber, sectionName, state);
      continue;
    }

    bool unexpected = false;
    std::string key;
    std::string value;
    switch (state) {
      case State::PROFILE_FOUND:
      case State::SSO_SESSION_FOUND:
        if (SplitKeyValue(line, key, value)) {
          // A key repeated within one section keeps its last value.
          keyValues[key] = value;
        } else {
          unexpected = true;
        }
        break;
      case State::SERVICES_FOUND:
        // In a services section a line without '=' is passed over, while in a profile it ends the
        // parse.
        if (!SplitKeyValue(line, key, value)) {
          break;
        }
        // A key with no value opens the block of one service, and the lines after it belong to
        // that service. The name is normalized, so "my service =" is stored as "MY_SERVICE".
        if (!key.empty() && value.empty()) {
          serviceKey = Utils::StringUtils::ToUpper(key.c_str());
          Utils::StringUtils::Replace(serviceKey, " ", "_");
        } else if (serviceKey.empty()) {
          // An endpoint_url ahead of the first service name is tolerated and ignored, in any
          // letter case. Any other setting at this point fails the parse.
          if (Utils::StringUtils::CaselessCompare(key.c_str(), ENDPOINT_URL_KEY)) {
            NVX_LOGSTREAM_DEBUG(PARSER_TAG, "Ignoring global endpoint_url in [services " << sectionName << "]");
          } else {
            unexpected = true;
          }
        } else if (key == ENDPOINT_URL_KEY) {
          m_services[sectionName][serviceKey] = value;
        } else {
          // Within a service block endpoint_url is the one setting accepted, so any other key that
          // has a value is an error.
          unexpected = true;
        }
        break;
      // Lines below a rejected header are skipped until the next header.
      case State::OTHER_SECTION_FOUND:
        break;
      // Settings before the first header belong to no section and count as an error.
      case State::START:
      case State::FAILURE:
        unexpected = true;
        break;
    }
    if (unexpected) {
      // The line goes through QuoteLine so that a misplaced secret does not reach the log.
      NVX_LOGSTREAM_ERROR(PARSER_TAG, "Unexpected line in the nvx shared profile: " << QuoteLine(rawLine, lineNumber));
      state = State::FAILURE;
    }
  }

  // The last section has no header after it to trigger the flush. After a failure the unfinished
  // section is not stored, though sections completed earlier remain.
  FlushSection(state, sectionName, keyValues);
  ResolveServicesReferences();
  // A missing sso-session reference fails the whole parse, but only after every profile is resolved.
  m_state = state;
  // Has to come after m_state is assigned, since this step may itself set FAILURE and the
  // assignment would overwrite it.
  ResolveSsoSessionReferences();
  if (m_state == State::FAILURE) {
    NVX_LOGSTREAM_ERROR(PARSER_TAG, "NVX shared profile config parsing failed");
  }
}

void ConfigFileProfileFSM::ResolveServicesReferences() {
  for (auto& [name, profile] : m_profiles) {
    const std::string servicesName = profile.GetValue(SERVICES_KEY);
    if (servicesName.empty()) {
      continue;
    }
    auto found = m_services.find(servicesName);
    // A name without a matching section still attaches an empty endpoint map under that name, and
    // unlike a missing sso-session it does not fail the parse.
    profile.SetServices(Profile::Services(found == m_services.end() ? std::map<std::string, std::string>() : found->second,
                                          servicesName));
  }
}

void ConfigFileProfileFSM::ResolveSsoSessionReferences() {
  for (auto& [name, profile] : m_profiles) {
    const std::string sessionName = profile.GetValue(SSO_SESSION_KEY);
    if (sessionName.empty()) {
      continue;
    }
    auto found = m_ssoSessions.find(sessionName);
    if (found == m_ssoSessions.end()) {
      NVX_LOGSTREAM_ERROR(PARSER_TAG, "NVX profile has reference to a missing sso_session: " << sessionName);
      m_state = State::FAILURE;
      continue;
    }
    const Profile::SsoSession& session = found->second;
    // A conflict needs both sides to be set and to differ. A region of "r1" in the session against
    // "r2" in the profile conflicts, but a profile that leaves the region out accepts the
    // session's.
    const bool startUrlConflict = !session.GetSsoStartUrl().empty() && !profile.GetSsoStartUrl().empty() &&
                                  session.GetSsoStartUrl() != profile.GetSsoStartUrl();
    const bool regionConflict = !session.GetSsoRegion().empty() && !profile.GetSsoRegion().empty() &&
                                session.GetSsoRegion() != profile.GetSsoRegion();
    if (startUrlConflict || regionConflict) {
      NVX_LOGSTREAM_ERROR(PARSER_TAG, "SSO profile has a start url or region conflict with sso session");
      // On a conflict the profile loses its SSO settings and gets no session, so neither side is
      // silently preferred. The parse as a whole still succeeds.
      profile.SetSsoStartUrl("");
      profile.SetSsoRegion("");
      profile.SetSsoAccountId("");
      profile.SetSsoRoleName("");
      continue;
    }
    profile.SetSsoSession(session);
  }
}

// Turns the collected pairs into a stored object according to the state the section was read in.
// An empty section name marks a rejected header, so there is nothing to store.
void ConfigFileProfileFSM::FlushSection(State state, const std::string& section,
                                        std::map<std::string, std::string>& keyValues) {
  if (state == State::START || section.empty()) {
    return;
  }
  switch (state) {
    case State::SERVICES_FOUND:
      NVX_LOGSTREAM_DEBUG(PARSER_TAG, "Processed [services " << section << "] section");
      // Service endpoints were written to m_services while their lines were read, so there is
      // nothing left to do.
      return;
    case State::SSO_SESSION_FOUND: {
      // A session declared twice continues on the same entry. The pairs are visited in key order,
      // not file order.
      Profile::SsoSession& session = m_ssoSessions[section];
      for (const auto& [key, value] : keyValues) {
        const SsoSessionPropertyAccessFunctions* property =
            FindInStaticArray(SSO_SESSION_PROPERTY_FUNCS, SSO_SESSION_PROPERTY_COUNT, key);
        // Unknown keys are logged but not lost, as the full set of pairs is also stored on the
        // session.
        if (property != nullptr) {
          NVX_LOGSTREAM_DEBUG(PARSER_TAG, "Found sso-session property " << key << " " << value);
          (session.*(property->setter))(value);
        } else {
          NVX_LOGSTREAM_INFO(PARSER_TAG, "Unknown property: " << key << " in the sso-session: " << section);
        }
      }
      session.SetName(section);
      session.SetAllKeyValPairs(keyValues);
      return;
    }
    case State::PROFILE_FOUND: {
      // Reuses an existing entry, so a profile declared a second time builds on what the first
      // declaration set.
      Profile& profile = m_profiles[section];
      for (const auto& [key, value] : keyValues) {
        const ProfilePropertyAccessFunctions* property =
            FindInStaticArray(PROFILE_PROPERTY_FUNCS, PROFILE_PROPERTY_COUNT, key);
        if (property != nullptr) {
          NVX_LOGSTREAM_DEBUG(PARSER_TAG, "Found " << key << " " << value);
          (profile.*(property->setter))(value);
        } else if (key != ACCESS_KEY_ID_KEY && key != SECRET_KEY_KEY && key != SESSION_TOKEN_KEY &&
                   key != SSO_SESSION_KEY) {
          NVX_LOGSTREAM_INFO(PARSER_TAG, "Unknown property: " << key << " in the profile: " << section);
        }
      }

      // The access key decides whether credentials are set at all; a secret or session token
      // without it has no effect here.
      auto accessKey = keyValues.find(ACCESS_KEY_ID_KEY);
      if (accessKey != keyValues.end()) {
        NVX_LOGSTREAM_DEBUG(PARSER_TAG, "found access key " << accessKey->second);
        auto lookup = [&keyValues](const char* name) {
          auto found = keyValues.find(name);
          return found == keyValues.end() ? std::string() : found->second;
        };
        // A missing secret is reported, but the credentials are still stored with an empty secret.
        if (keyValues.find(SECRET_KEY_KEY) == keyValues.end()) {
          NVX_LOGSTREAM_ERROR(PARSER_TAG, "No secret access key found even though an access key was specified. "
                                          "This will cause all signed NVX calls to fail.");
        }
        Auth::NVXCredentials credentials(accessKey->second, lookup(SECRET_KEY_KEY), lookup(SESSION_TOKEN_KEY));
        credentials.SetAccountId(lookup(ACCOUNT_ID_KEY));
        profile.SetCredentials(credentials);
      }

      // One SSO value is enough to demand a complete set. A profile that has just an sso-session
      // reference sets none of the four and passes untouched.
      const bool anySso = !profile.GetSsoStartUrl().empty() || !profile.GetSsoRegion().empty() ||
                          !profile.GetSsoAccountId().empty() || !profile.GetSsoRoleName().empty();
      if (anySso) {
        const bool hasSession = keyValues.find(SSO_SESSION_KEY) != keyValues.end();
        const bool accountAndRole = !profile.GetSsoAccountId().empty() && !profile.GetSsoRoleName().empty();
        // With a session reference, start url and region may come from the session, so account and
        // role suffice. Without one all four are needed: account, role and start url but no region
        // clears the lot.
        const bool valid = hasSession ? accountAndRole
                                      : accountAndRole && !profile.GetSsoStartUrl().empty() && !profile.GetSsoRegion().empty();
        if (!valid) {
          profile.SetSsoStartUrl("");
          profile.SetSsoRegion("");
          profile.SetSsoAccountId("");
          profile.SetSsoRoleName("");
          NVX_LOGSTREAM_ERROR(PARSER_TAG, "invalid SSO configuration for nvx profile " << section);
        }
      }

      profile.SetName(section);
      // Moves the pairs out, so this has to stay the last use of keyValues; the lookups above
      // still need them.
      profile.SetAllKeyValPairs(std::move(keyValues));
      return;
    }
    default:
      NVX_LOGSTREAM_FATAL(PARSER_TAG, "Unknown parser error: unexpected state " << static_cast<int>(state));
      NVX_LOG_FLUSH();
      return;
  }
}

// Reads a header and reports through sectionName and state, which change together: either a name
// with its section kind, or an empty name with OTHER_SECTION_FOUND. The second outcome makes the
// parser skip that section and carry on with the next.
void ConfigFileProfileFSM::ParseSectionDeclaration(const std::string& line, std::size_t lineNumber,
                                                   std::string& sectionName, State& state) {
  // Returns nothing, so "return fail(...)" logs the reason, marks the section as rejected and
  // leaves the method in one step.
  auto fail = [&](const std::string& message) {
    NVX_LOGSTREAM_ERROR(PARSER_TAG, message << QuoteLine(line, lineNumber));
    sectionName.clear();
    state = State::OTHER_SECTION_FOUND;
  };

  std::size_t position = line.find_first_not_of(WHITESPACE_CHARACTERS);
  if (position == std::string::npos || line[position] != '[') {
    return fail("First non-blank space character of a section definition must be [, line:");
  }
  position = line.find_first_not_of(WHITESPACE_CHARACTERS, position + 1);
  if (position == std::string::npos) {
    return fail("Unknown section found in the nvx config file: ");
  }

  std::size_t identifierStart = position;
  bool keywordPresent = true;
  if (m_useProfilePrefix) {
    // The keyword counts when an occurrence of it starts within the first eight characters.
    const std::size_t keyword = line.rfind(PROFILE_SECTION, position + 7);
    if (keyword != std::string::npos) {
      // The character behind the seven-letter keyword has to be a blank. For "[profile dev]"
      // position is 1, the blank sits at 8 and the identifier starts at 9.
      if (position + 7 >= line.size() || !IsBlank(line[position + 7])) {
        return fail("Expected a blank space after \"profile\" keyword: ");
      }
      identifierStart = line.find_first_not_of(WHITESPACE_CHARACTERS, position + 7);
    } else {
      // Not an error yet, because some sections are allowed without the keyword; that is settled
      // once the identifier is known.
      keywordPresent = false;
    }
  }

  std::string error;
  // identifierStart may be npos when nothing follows the keyword; ParseIdentifier treats that as a
  // missing identifier.
  std::string identifier = ParseIdentifier(line, identifierStart, error);
  if (identifier.empty()) {
    return fail("Failed to parse section identifier: " + error + " ");
  }
  std::size_t after = identifierStart + identifier.size();
  // When prefixes are in use, "[dev]" is refused and "[profile dev]" accepted. The default profile
  // and the two special section kinds are exempt.
  if (!keywordPresent && identifier != DEFAULT_PROFILE && identifier != SSO_SESSION_SECTION &&
      identifier != SERVICES_SECTION) {
    return fail("In configuration files, the profile name must start with profile keyword (except default profile): ");
  }

  State newState = State::OTHER_SECTION_FOUND;
  std::string newName;
  // Reads the name that follows a section kind keyword; false (after logging) when there is none.
  auto readNamedSection = [&](State kind, const char* missingMessage, bool closingBracketIsMissing,
                              const char* parseMessage) {
    const std::size_t next = line.find_first_not_of(WHITESPACE_CHARACTERS, after);
    // For services a bracket directly after the keyword gets its own message. For an sso-session
    // it falls through to ParseIdentifier, which reports the missing identifier.
    if (next == std::string::npos || (closingBracketIsMissing && line[next] == ']')) {
      fail(missingMessage);
      return false;
    }
    identifier = ParseIdentifier(line, next, error);
    if (identifier.empty()) {
      fail(parseMessage + error + " ");
      return false;
    }
    newState = kind;
    newName = identifier;
    // Moves past the name as well, so that the bracket check below starts behind it and not behind
    // the keyword.
    after = next + identifier.size();
    return true;
  };
  // Here the identifier is itself the profile name. In files without prefixes SSO_SESSION_SECTION
  // has no special meaning and names an ordinary profile.
  if (!m_useProfilePrefix || (identifier != SSO_SESSION_SECTION && identifier != SERVICES_SECTION)) {
    newState = State::PROFILE_FOUND;
    newName = identifier;
  } else if (identifier == SSO_SESSION_SECTION &&
             !readNamedSection(State::SSO_SESSION_FOUND, "Expected a blank space after \"sso_session\" keyword: ", false,
                               "Failed to parse section identifier: ")) {
    return;
  }
  if (identifier == SERVICES_SECTION &&
      !readNamedSection(State::SERVICES_FOUND, "[services] section without name is not supported: ", true,
                        "Failed to parse services definition name: ")) {
    return;
  }

  const std::size_t close = line.find_first_not_of(WHITESPACE_CHARACTERS, after);
  if (close == std::string::npos) {
    return fail("Expected a non-blank space after section identifier (i.e. missing \"]\"): ");
  }
  // Just blanks may stand between the name and the bracket, so "[profile dev x]" is refused at the
  // x.
  if (line[close] != ']') {
    return fail("Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank characters "
                "before \"]\"): ");
  }
  const std::size_t trailing = line.find_first_not_of(WHITESPACE_CHARACTERS, close + 1);
  // A comment directly against the bracket, as in "[dev]#note", has no blank before it and so was
  // not removed by StripCommentFromLine; it has to be allowed here.
  if (trailing != std::string::npos && std::strchr(COMMENT_CHARS, line[trailing]) == nullptr) {
    return fail("Found unexpected characters after closing bracket of Section Identifier ");
  }

  if ((newState != State::PROFILE_FOUND && newState != State::SSO_SESSION_FOUND && newState != State::SERVICES_FOUND) ||
      newName.empty()) {
    NVX_LOGSTREAM_FATAL(PARSER_TAG,
                        "Unexpected parser state after attempting to parse section " << QuoteLine(line, lineNumber));
    NVX_LOG_FLUSH();
    sectionName.clear();
    state = State::OTHER_SECTION_FOUND;
    return;
  }
  // The caller's variables are set only after all checks have passed, so a rejected header cannot
  // leave a name paired with the wrong state.
  sectionName = newName;
  state = newState;
}

// Returns the run of identifier characters that starts at position, or an empty string with
// errorMessage set.
std::string ConfigFileProfileFSM::ParseIdentifier(const std::string& line, std::size_t position,
                                                  std::string& errorMessage) {
  std::size_t end = position;
  while (end < line.size() && IsIdentifierCharacter(line[end])) {
    ++end;
  }
  // Also catches npos as a position, which is larger than any line, so callers can pass on a
  // failed search unchecked.
  if (position >= line.size() || end == position) {
    errorMessage = "identifier is missing";
    return {};
  }
  // The identifier has to be followed by a blank or ']': "dev]" gives "dev", while "dev=" and a
  // line that ends right after "dev" are errors.
  if (end == line.size() || (!IsBlank(line[end]) && line[end] != ']')) {
    errorMessage = "a blank space character or closing bracket is expected after Identifier";
    return {};
  }
  return line.substr(position, end - position);
}

}  // namespace Config
}  // namespace Nvx
