#include "auth/nvx_profile_config.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nvx/core/platform/Security.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace {

const char PARSER_TAG[] = "Nvx::Config::ConfigFileProfileFSM";
const char LOADER_TAG[] = "NvxProfileConfigFileLoader";
const char WHITESPACE_CHARACTERS[] = "\t ";
const char IDENTIFIER_ALLOWED_CHARACTERS[] =
    "%+-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

const char REGION_KEY[] = "region";
const char SSO_START_URL_KEY[] = "sso_start_url";
const char SSO_REGION_KEY[] = "sso_region";
const char SSO_ACCOUNT_ID_KEY[] = "sso_account_id";
const char SSO_ROLE_NAME_KEY[] = "sso_role_name";
const char ROLE_URX_KEY[] = "role_urx";
const char EXTERNAL_ID_KEY[] = "external_id";
const char CREDENTIAL_PROCESS_COMMAND[] = "credential_process";
const char SOURCE_PROFILE_KEY[] = "source_profile";
const char DEFAULTS_MODE_KEY[] = "defaults_mode";
const char ACCESS_KEY_ID_KEY[] = "nvx_access_key_id";
const char SECRET_KEY_KEY[] = "nvx_secret_access_key";
const char SESSION_TOKEN_KEY[] = "nvx_session_token";
const char SSO_SESSION_KEY[] = "sso_session";
const char SSO_SESSION_SECTION[] = "sso-session";
const char MASK[] = "*****";

struct ProfilePropertyAccessFunctions {
  const char* key;
  std::function<void(NvxProfileConfig&, const std::string&)> setter;
  std::function<const std::string&(const NvxProfileConfig&)> getter;
};

struct SsoSessionPropertyAccessFunctions {
  const char* key;
  std::function<void(NvxProfileConfig::SsoSession&, const std::string&)> setter;
  std::function<const std::string&(const NvxProfileConfig::SsoSession&)> getter;
};

#define PROFILE_ROW(KEY, FIELD)                                                               \
  ProfilePropertyAccessFunctions {                                                            \
    KEY, [](NvxProfileConfig& p, const std::string& v) { p.Set##FIELD(v); },                  \
        [](const NvxProfileConfig& p) -> const std::string& { return p.Get##FIELD(); }        \
  }

// The writer emits the rows in this order.
const std::vector<ProfilePropertyAccessFunctions>& ProfilePropertyFuncs() {
  static const std::vector<ProfilePropertyAccessFunctions> rows{
      PROFILE_ROW(REGION_KEY, Region),
      PROFILE_ROW(SSO_START_URL_KEY, SsoStartUrl),
      PROFILE_ROW(SSO_REGION_KEY, SsoRegion),
      PROFILE_ROW(SSO_ACCOUNT_ID_KEY, SsoAccountId),
      PROFILE_ROW(SSO_ROLE_NAME_KEY, SsoRoleName),
      PROFILE_ROW(ROLE_URX_KEY, RoleUrx),
      PROFILE_ROW(EXTERNAL_ID_KEY, ExternalId),
      PROFILE_ROW(CREDENTIAL_PROCESS_COMMAND, CredentialProcess),
      PROFILE_ROW(SOURCE_PROFILE_KEY, SourceProfile),
      PROFILE_ROW(DEFAULTS_MODE_KEY, DefaultsMode),
  };
  return rows;
}
#undef PROFILE_ROW

const std::vector<SsoSessionPropertyAccessFunctions>& SsoSessionPropertyFuncs() {
  static const std::vector<SsoSessionPropertyAccessFunctions> rows{
      {SSO_REGION_KEY, [](NvxProfileConfig::SsoSession& s, const std::string& v) { s.SetSsoRegion(v); },
       [](const NvxProfileConfig::SsoSession& s) -> const std::string& { return s.GetSsoRegion(); }},
      {SSO_START_URL_KEY, [](NvxProfileConfig::SsoSession& s, const std::string& v) { s.SetSsoStartUrl(v); },
       [](const NvxProfileConfig::SsoSession& s) -> const std::string& { return s.GetSsoStartUrl(); }},
  };
  return rows;
}

template <typename Row>
const Row* FindInStaticArray(const std::vector<Row>& rows, const std::string& key) {
  for (const Row& row : rows) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

// Values of these keys are secrets or may carry them (a command line, an
// external id): logs show the key only.
bool IsSecretKey(const std::string& key) {
  return key == CREDENTIAL_PROCESS_COMMAND || key == EXTERNAL_ID_KEY || strcasecmp(key.c_str(), ACCESS_KEY_ID_KEY) == 0 ||
         strcasecmp(key.c_str(), SECRET_KEY_KEY) == 0 || strcasecmp(key.c_str(), SESSION_TOKEN_KEY) == 0;
}

// A bad line as logs show it: a pair keeps its key only, a section line its
// bracketed part, anything else only its number.
std::string QuoteLine(const std::string& line, std::size_t line_number) {
  const std::size_t equals = line.find('=');
  if (equals != std::string::npos) return line.substr(0, equals + 1) + MASK;
  const std::size_t first = line.find_first_not_of(WHITESPACE_CHARACTERS);
  const std::size_t close = first == std::string::npos ? std::string::npos : line.find(']', first);
  if (first == std::string::npos || line[first] != '[' || close == std::string::npos) {
    return "line " + std::to_string(line_number);
  }
  return line.substr(0, close + 1);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsIdentifierCharacter(char c) { return c != '\0' && std::strchr(IDENTIFIER_ALLOWED_CHARACTERS, c) != nullptr; }

std::size_t SkipBlanks(const std::string& line, std::size_t pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  return pos;
}

// The identifier starting at `pos`; empty with `error` set when there is none
// or it is not followed by a blank or "]".
std::string ParseIdentifier(const std::string& line, std::size_t pos, std::string& error) {
  std::size_t end = pos;
  while (end < line.size() && IsIdentifierCharacter(line[end])) ++end;
  if (end == pos) {
    error = "identifier is missing";
    return {};
  }
  if (end >= line.size() || !(IsBlank(line[end]) || line[end] == ']')) {
    error = "a blank space character or closing bracket is expected after Identifier";
    return {};
  }
  return line.substr(pos, end - pos);
}

const std::string* FindPair(const ProfilePairs& pairs, const char* key) {
  auto it = pairs.find(key);
  return it == pairs.end() ? nullptr : &it->second;
}

}  // namespace

bool CaseInsensitiveProfileComp::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool NvxProfileConfig::SsoSession::operator==(const SsoSession& other) const {
  if (name_ != other.name_ || sso_region_ != other.sso_region_ || sso_start_url_ != other.sso_start_url_ ||
      pairs_.size() != other.pairs_.size()) {
    return false;
  }
  for (auto a = pairs_.begin(), b = other.pairs_.begin(); a != pairs_.end(); ++a, ++b) {
    if (a->first != b->first || a->second != b->second) return false;
  }
  return true;
}

std::string NvxProfileConfig::GetValue(const std::string& key) const {
  auto it = pairs_.find(key);
  return it == pairs_.end() ? std::string() : it->second;
}

ConfigFileProfileFSM::ConfigFileProfileFSM(bool use_profile_prefix) : use_profile_prefix_(use_profile_prefix) {}

void ConfigFileProfileFSM::ParseStream(std::istream& stream) {
  State state = State::AwaitingSection;
  std::string section_name;
  ProfilePairs pairs;
  std::string raw;
  std::size_t line_number = 0;
  while (state != State::ParseFailed && std::getline(stream, raw)) {
    ++line_number;
    std::string line = raw.substr(0, raw.find_first_of("#;"));
    if (line.size() < 3 || line.find_first_not_of(WHITESPACE_CHARACTERS) == std::string::npos) continue;
    if (line.find('[') != std::string::npos && line.find(']') != std::string::npos) {
      FlushSection(state, section_name, pairs);
      pairs.clear();
      ParseSectionDeclaration(line, line_number, section_name, state);
      continue;
    }
    const std::size_t equals = line.find('=');
    if ((state == State::InProfileSection || state == State::InSsoSessionSection) && equals != std::string::npos) {
      const std::string key = Nvx::Utils::StringUtils::Trim(line.substr(0, equals).c_str());
      std::string value = Nvx::Utils::StringUtils::Trim(line.substr(equals + 1).c_str());
      // A key seen before in another letter case keeps its first spelling.
      pairs[key] = std::move(value);
      continue;
    }
    if (state == State::InUnknownSection) continue;
    NVX_LOGSTREAM_ERROR(PARSER_TAG, "Unexpected line in the nvx shared profile: " << QuoteLine(raw, line_number));
    state = State::ParseFailed;
  }
  FlushSection(state, section_name, pairs);

  for (auto& [name, profile] : found_profiles_) {
    const std::string session_name = profile.GetValue(SSO_SESSION_KEY);
    if (session_name.empty()) continue;
    auto session = found_sso_sessions_.find(session_name);
    if (session == found_sso_sessions_.end()) {
      NVX_LOGSTREAM_ERROR(PARSER_TAG, "NVX profile has reference to a missing sso_session: " << name);
      state = State::ParseFailed;
      continue;
    }
    const auto& s = session->second;
    const bool url_conflict = !profile.GetSsoStartUrl().empty() && !s.GetSsoStartUrl().empty() &&
                              profile.GetSsoStartUrl() != s.GetSsoStartUrl();
    const bool region_conflict = !profile.GetSsoRegion().empty() && !s.GetSsoRegion().empty() &&
                                 profile.GetSsoRegion() != s.GetSsoRegion();
    if (url_conflict || region_conflict) {
      NVX_LOGSTREAM_ERROR(PARSER_TAG, "SSO profile has a start url or region conflict with sso session");
      profile.SetSsoStartUrl("");
      profile.SetSsoRegion("");
      profile.SetSsoAccountId("");
      profile.SetSsoRoleName("");
      continue;
    }
    profile.SetSsoSession(s);
  }
  if (state == State::ParseFailed) NVX_LOGSTREAM_ERROR(PARSER_TAG, "NVX shared profile config parsing failed");
}

void ConfigFileProfileFSM::ParseSectionDeclaration(const std::string& line, std::size_t line_number,
                                                   std::string& section_name, State& state) {
  const std::string quoted = QuoteLine(line, line_number);
  auto fail = [&](const std::string& message) {
    NVX_LOGSTREAM_ERROR(PARSER_TAG, message << quoted);
    section_name.clear();
    state = State::InUnknownSection;
  };
  std::size_t pos = SkipBlanks(line, 0);
  if (pos >= line.size() || line[pos] != '[') {
    return fail("First non-blank space character of a section definition must be [, line:");
  }
  pos = SkipBlanks(line, pos + 1);
  if (pos >= line.size()) return fail("Unknown section found in the nvx config file: ");

  if (line.compare(pos, 7, "profile") == 0) {
    if (pos + 7 >= line.size()) {
      return fail("Invalid profile declaration. No characters were found following the keyword 'profile': ");
    }
    const char next = line[pos + 7];
    if (next == ']') return fail("Invalid profile declaration. The next character after 'profile' cannot be ']': ");
    if (IsBlank(next)) {
      use_profile_prefix_ = true;
      pos = SkipBlanks(line, pos + 7);
    }
  }

  std::string error;
  std::string identifier = ParseIdentifier(line, pos, error);
  if (!error.empty()) return fail("Failed to parse section identifier: " + error + " ");
  pos += identifier.size();

  State next_state = State::InProfileSection;
  std::string name = identifier;
  if (use_profile_prefix_ && identifier == SSO_SESSION_SECTION) {
    const std::size_t after = SkipBlanks(line, pos);
    if (after == pos || after >= line.size()) {
      return fail("Expected a blank space after \"sso_session\" keyword: ");
    }
    name = ParseIdentifier(line, after, error);
    if (!error.empty()) return fail("Failed to parse section identifier: " + error + " ");
    pos = after + name.size();
    next_state = State::InSsoSessionSection;
  }

  pos = SkipBlanks(line, pos);
  if (pos >= line.size()) {
    return fail("Expected a non-blank space after section identifier (i.e. missing \"]\"): ");
  }
  if (line[pos] != ']') {
    return fail(
        "Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank characters before "
        "\"]\"): ");
  }
  pos = SkipBlanks(line, pos + 1);
  if (pos < line.size() && line[pos] != '#' && line[pos] != ';') {
    return fail("Found unexpected characters after closing bracket of Section Identifier ");
  }
  if (name.empty()) {
    NVX_LOGSTREAM_FATAL(PARSER_TAG, "Unexpected parser state after attempting to parse section " << quoted);
    NVX_LOG_FLUSH();
    section_name.clear();
    state = State::InUnknownSection;
    return;
  }
  state = next_state;
  section_name = name;
}

void ConfigFileProfileFSM::FlushSection(State state, const std::string& section_name, const ProfilePairs& pairs) {
  if (state == State::AwaitingSection || section_name.empty()) return;

  if (state == State::InSsoSessionSection) {
    NvxProfileConfig::SsoSession& session = found_sso_sessions_[section_name];
    for (const auto& [key, value] : pairs) {
      if (const auto* row = FindInStaticArray(SsoSessionPropertyFuncs(), key)) {
        NVX_LOGSTREAM_DEBUG(PARSER_TAG, "Found sso-session property " << row->key << " " << value);
        row->setter(session, value);
      } else {
        NVX_LOGSTREAM_INFO(PARSER_TAG, "Unknown property: " << key << " in the sso-session: " << section_name);
      }
    }
    session.SetName(section_name);
    session.SetAllKeyValPairs(pairs);
    return;
  }

  if (state != State::InProfileSection) {
    NVX_LOGSTREAM_FATAL(PARSER_TAG, "Unknown parser error: unexpected state " << static_cast<int>(state));
    NVX_LOG_FLUSH();
    return;
  }

  NvxProfileConfig& profile = found_profiles_[section_name];
  for (const auto& [key, value] : pairs) {
    if (const auto* row = FindInStaticArray(ProfilePropertyFuncs(), key)) {
      NVX_LOGSTREAM_DEBUG(PARSER_TAG, "Found " << row->key << " " << (IsSecretKey(key) ? MASK : value));
      row->setter(profile, value);
    } else if (key != ACCESS_KEY_ID_KEY && key != SECRET_KEY_KEY && key != SESSION_TOKEN_KEY &&
               key != SSO_SESSION_KEY) {
      NVX_LOGSTREAM_INFO(PARSER_TAG, "Unknown property: " << key << " in the profile: " << section_name);
    }
  }

  if (const std::string* access_key = FindPair(pairs, ACCESS_KEY_ID_KEY)) {
    NVX_LOGSTREAM_DEBUG(PARSER_TAG, "found access key " << MASK);
    const std::string* secret = FindPair(pairs, SECRET_KEY_KEY);
    const std::string* token = FindPair(pairs, SESSION_TOKEN_KEY);
    if (secret == nullptr) {
      NVX_LOGSTREAM_ERROR(PARSER_TAG,
                          "No secret access key found even though an access key was specified. This will cause all "
                          "signed NVX calls to fail.");
    }
    profile.SetCredentials(Nvx::Auth::NVXCredentials(*access_key, secret ? *secret : std::string(),
                                                     token ? *token : std::string()));
  }

  if (!profile.GetSsoStartUrl().empty() || !profile.GetSsoRegion().empty() || !profile.GetSsoAccountId().empty() ||
      !profile.GetSsoRoleName().empty()) {
    const bool with_session = FindPair(pairs, SSO_SESSION_KEY) != nullptr;
    const bool valid = with_session ? (!profile.GetSsoAccountId().empty() && !profile.GetSsoRoleName().empty())
                                    : (!profile.GetSsoStartUrl().empty() && !profile.GetSsoRegion().empty() &&
                                       !profile.GetSsoAccountId().empty() && !profile.GetSsoRoleName().empty());
    if (!valid) {
      profile.SetSsoStartUrl("");
      profile.SetSsoRegion("");
      profile.SetSsoAccountId("");
      profile.SetSsoRoleName("");
      NVX_LOGSTREAM_ERROR(PARSER_TAG, "invalid SSO configuration for nvx profile " << section_name);
    }
  }
  profile.SetName(section_name);
  profile.SetAllKeyValPairs(pairs);
}

NvxProfileConfigFileLoader::NvxProfileConfigFileLoader(const std::string& file_name, bool use_profile_prefix)
    : file_name_(file_name), use_profile_prefix_(use_profile_prefix) {
  NVX_LOGSTREAM_INFO(LOADER_TAG, "Initializing config loader against fileName "
                                     << file_name_ << " and using profilePrefix = " << (use_profile_prefix ? "1" : "0"));
}

bool NvxProfileConfigFileLoader::Load() {
  if (LoadInternal()) {
    NVX_LOGSTREAM_INFO(LOADER_TAG, "Successfully reloaded configuration.");
    last_load_time_ = Nvx::Utils::DateTime::Now();
    NVX_LOGSTREAM_TRACE(LOADER_TAG,
                        "reloaded config at " << last_load_time_.ToGmtString(Nvx::Utils::DateFormat::ISO_8601));
    return true;
  }
  NVX_LOGSTREAM_INFO(LOADER_TAG, "Failed to reload configuration.");
  return false;
}

bool NvxProfileConfigFileLoader::LoadInternal() {
  profiles_.clear();
  std::ifstream input(file_name_);
  if (!input.is_open()) {
    NVX_LOGSTREAM_INFO(LOADER_TAG, "Unable to open config file " << file_name_ << " for reading.");
    return false;
  }
  ConfigFileProfileFSM parser(use_profile_prefix_);
  parser.ParseStream(input);
  profiles_ = parser.GetProfiles();
  return !profiles_.empty();
}

bool NvxProfileConfigFileLoader::PersistProfiles(const std::map<std::string, NvxProfileConfig>& profiles) {
  if (PersistInternal(profiles)) {
    NVX_LOGSTREAM_INFO(LOADER_TAG, "Successfully persisted configuration.");
    profiles_ = profiles;
    last_load_time_ = Nvx::Utils::DateTime::Now();
    NVX_LOGSTREAM_TRACE(LOADER_TAG,
                        "persisted config at " << last_load_time_.ToGmtString(Nvx::Utils::DateFormat::ISO_8601));
    return true;
  }
  NVX_LOGSTREAM_WARN(LOADER_TAG, "Failed to persist configuration.");
  return false;
}

namespace {

// Holds the file's text, which carries secrets; wiped when done.
class SecretText {
 public:
  ~SecretText() { Nvx::Security::SecureMemClear(reinterpret_cast<unsigned char*>(text_.data()), text_.size()); }
  void Line(const std::string& line) {
    std::string grown;
    if (text_.size() + line.size() + 1 > text_.capacity()) {
      grown.reserve(2 * (text_.size() + line.size() + 1));
      grown = text_;
      Nvx::Security::SecureMemClear(reinterpret_cast<unsigned char*>(text_.data()), text_.size());
      text_.swap(grown);
    }
    text_.append(line);
    text_.push_back('\n');
  }
  void Pair(const std::string& key, const std::string& value) {
    if (!value.empty()) Line(key + "=" + value);
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

bool WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a temporary file beside the target and renames it over the target:
// a failed write leaves the old file whole. A new file gets mode 0600; an
// existing one keeps its mode. A symbolic link is followed, so the file it
// names is replaced and the link stays.
bool ReplaceFile(const std::string& file_name, const std::string& text, std::string& error) {
  std::string target = file_name;
  char resolved[PATH_MAX];
  struct stat link_status {};
  if (lstat(file_name.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
    if (realpath(file_name.c_str(), resolved) == nullptr) {
      error = std::strerror(errno);
      return false;
    }
    target = resolved;
  }
  struct stat status {};
  const bool exists = stat(target.c_str(), &status) == 0;
  if (exists) {
    if (!S_ISREG(status.st_mode)) {
      error = "not a regular file";
      return false;
    }
    if (access(target.c_str(), W_OK) != 0) {
      error = std::strerror(errno);
      return false;
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = directory + "/." + base + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600 whatever the umask
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  auto fail = [&](int code) {
    error = std::strerror(code);
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    return false;
  };
  if (exists && (status.st_mode & 0777) != 0600 && fchmod(fd, status.st_mode & 0777) != 0) return fail(errno);
  if (!WriteAll(fd, text) || fsync(fd) != 0) return fail(errno);
  if (close(fd) != 0) {
    error = std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    error = std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool NvxProfileConfigFileLoader::PersistInternal(const std::map<std::string, NvxProfileConfig>& profiles) {
  SecretText out;
  std::unordered_map<std::string, NvxProfileConfig::SsoSession> sessions;
  std::vector<std::string> session_order;
  for (const auto& [key, profile] : profiles) {
    NVX_LOGSTREAM_DEBUG(LOADER_TAG, "Writing profile " << key << " to disk.");
    out.Line(std::string("[") + (use_profile_prefix_ ? "profile" : "") + " " + profile.GetName() + "]");
    const auto& credentials = profile.GetCredentials();
    out.Pair(ACCESS_KEY_ID_KEY, credentials.GetNVXAccessKeyId());
    out.Pair(SECRET_KEY_KEY, credentials.GetNVXSecretKey());
    out.Pair(SESSION_TOKEN_KEY, credentials.GetSessionToken());
    for (const auto& row : ProfilePropertyFuncs()) out.Pair(row.key, row.getter(profile));
    if (profile.IsSsoSessionSet()) {
      const auto& session = profile.GetSsoSession();
      auto found = sessions.find(session.GetName());
      if (found == sessions.end()) {
        sessions.emplace(session.GetName(), session);
        session_order.push_back(session.GetName());
      } else if (found->second != session) {
        NVX_LOGSTREAM_WARN(LOADER_TAG,
                           "2 or more profiles reference 'sso-session' section with the same name but different "
                           "properties: "
                               << session.GetName());
      }
      out.Line(std::string(SSO_SESSION_KEY) + "=" + session.GetName());
    }
    out.Line("");
  }
  for (const auto& name : session_order) {
    const auto& session = sessions.at(name);
    NVX_LOGSTREAM_DEBUG(LOADER_TAG, "Writing sso-session " << name << " to disk.");
    out.Line(std::string("[") + SSO_SESSION_SECTION + " " + name + "]");
    for (const auto& row : SsoSessionPropertyFuncs()) out.Pair(row.key, row.getter(session));
    out.Line("");
  }
  std::string error;
  if (!ReplaceFile(file_name_, out.Text(), error)) {
    NVX_LOGSTREAM_WARN(LOADER_TAG, "Unable to open config file " << file_name_ << " for writing.");
    return false;
  }
  NVX_LOGSTREAM_INFO(LOADER_TAG, "Profiles written to config file " << file_name_);
  return true;
}
