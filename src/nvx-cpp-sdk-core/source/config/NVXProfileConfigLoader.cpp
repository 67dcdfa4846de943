#include "ProfileFileFormat.h"

#include <nvx/core/config/ConfigFileProfileFSM.h>
#include <nvx/core/config/NVXProfileConfigLoader.h>
#include <nvx/core/platform/Security.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

namespace Nvx {
namespace Config {

namespace {

const char BASE_TAG[] = "Nvx::Config::NVXProfileConfigLoaderBase";
const char FILE_LOADER_TAG[] = "Nvx::Config::NVXConfigFileProfileConfigLoader";

// Holds the text of a file about to be written; it carries secrets, so it is wiped when done.
class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Security::SecureMemClear(reinterpret_cast<unsigned char*>(m_text.data()), m_text.size()); }

  // Appends one line. Keeps growth in place so no stale copy of a secret is left behind by a reallocation.
  void Line(const std::string& text) {
    Reserve(m_text.size() + text.size() + 1);
    m_text.append(text);
    m_text.push_back('\n');
  }
  void Line(const char* key, const std::string& value) {
    Reserve(m_text.size() + std::strlen(key) + value.size() + 2);
    m_text.append(key);
    m_text.push_back('=');
    m_text.append(value);
    m_text.push_back('\n');
  }
  const std::string& Text() const { return m_text; }

 private:
  void Reserve(std::size_t size) {
    if (size <= m_text.capacity()) {
      return;
    }
    std::string grown;
    grown.reserve(size * 2);
    grown.append(m_text);
    Security::SecureMemClear(reinterpret_cast<unsigned char*>(m_text.data()), m_text.size());
    m_text.swap(grown);
  }

  std::string m_text;
};

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// A text that would start a new line in the file would change what a reader of it finds.
bool ProfileWritesSafely(const Profile& profile) {
  const Auth::NVXCredentials& credentials = profile.GetCredentials();
  if (HasLineBreak(profile.GetName()) || HasLineBreak(credentials.GetNVXAccessKeyId()) ||
      HasLineBreak(credentials.GetNVXSecretKey()) || HasLineBreak(credentials.GetSessionToken())) {
    return false;
  }
  for (const auto& property : PROFILE_PROPERTY_FUNCS) {
    if (HasLineBreak((profile.*(property.getter))())) {
      return false;
    }
  }
  if (profile.IsSsoSessionSet()) {
    const Profile::SsoSession& session = profile.GetSsoSession();
    if (HasLineBreak(session.GetName()) || HasLineBreak(session.GetSsoRegion()) ||
        HasLineBreak(session.GetSsoStartUrl())) {
      return false;
    }
  }
  return true;
}

void RenderProfiles(const std::map<std::string, Profile>& profiles, bool useProfilePrefix, SecretText& out) {
  // Sessions in the order first met, each written once.
  std::vector<const Profile::SsoSession*> sessions;
  for (const auto& [key, profile] : profiles) {
    NVX_LOGSTREAM_DEBUG(FILE_LOADER_TAG, "Writing profile " << key << " to disk.");
    out.Line(std::string("[") + (useProfilePrefix ? std::string(PROFILE_SECTION) + " " : std::string()) +
             profile.GetName() + "]");
    const Auth::NVXCredentials& credentials = profile.GetCredentials();
    if (!credentials.GetNVXAccessKeyId().empty()) {
      out.Line(ACCESS_KEY_ID_KEY, credentials.GetNVXAccessKeyId());
    }
    if (!credentials.GetNVXSecretKey().empty()) {
      out.Line(SECRET_KEY_KEY, credentials.GetNVXSecretKey());
    }
    if (!credentials.GetSessionToken().empty()) {
      out.Line(SESSION_TOKEN_KEY, credentials.GetSessionToken());
    }
    for (const auto& property : PROFILE_PROPERTY_FUNCS) {
      const std::string& value = (profile.*(property.getter))();
      if (!value.empty()) {
        out.Line(property.key, value);
      }
    }
    if (profile.IsSsoSessionSet()) {
      const Profile::SsoSession& session = profile.GetSsoSession();
      const Profile::SsoSession* recorded = nullptr;
      for (const Profile::SsoSession* candidate : sessions) {
        if (candidate->GetName() == session.GetName()) {
          recorded = candidate;
          break;
        }
      }
      if (recorded == nullptr) {
        sessions.push_back(&session);
      } else if (!(*recorded == session)) {
        NVX_LOGSTREAM_WARN(FILE_LOADER_TAG,
                           "2 or more profiles reference 'sso-session' section with the same name but different "
                           "properties: "
                               << session.GetName());
      }
      out.Line(SSO_SESSION_KEY, session.GetName());
    }
    out.Line("");
  }
  for (const Profile::SsoSession* session : sessions) {
    NVX_LOGSTREAM_DEBUG(FILE_LOADER_TAG, "Writing sso-session " << session->GetName() << " to disk.");
    out.Line(std::string("[") + SSO_SESSION_SECTION + " " + session->GetName() + "]");
    if (!session->GetSsoRegion().empty()) {
      out.Line(SSO_REGION_KEY, session->GetSsoRegion());
    }
    if (!session->GetSsoStartUrl().empty()) {
      out.Line(SSO_START_URL_KEY, session->GetSsoStartUrl());
    }
    out.Line("");
  }
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Follows symbolic links to the file they finally name, which need not exist yet.
bool ResolveTarget(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return true;
    }
    std::vector<char> buffer(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
    const ssize_t length = readlink(target.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
      return false;
    }
    std::string link(buffer.data(), static_cast<std::size_t>(length));
    target = (!link.empty() && link[0] == '/') ? link : DirectoryOf(target) + "/" + link;
  }
  return false;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

enum class WriteResult { OK, CANNOT_OPEN, FAILED };

// Writes the text to a temporary file beside the target and renames it over the target. On any
// failure the target keeps its old bytes and the temporary file is removed.
WriteResult ReplaceFile(const std::string& fileName, const std::string& text, std::string& error) {
  std::string target;
  if (!ResolveTarget(fileName, target)) {
    error = "too many symbolic links";
    return WriteResult::CANNOT_OPEN;
  }
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat status {};
  const bool exists = stat(target.c_str(), &status) == 0;
  if (exists) {
    // Only a regular file that may be written is replaced: never a directory, device or pipe.
    if (!S_ISREG(status.st_mode)) {
      error = "not a regular file";
      return WriteResult::CANNOT_OPEN;
    }
    const int probe = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) {
      error = std::strerror(errno);
      return WriteResult::CANNOT_OPEN;
    }
    close(probe);
    mode = status.st_mode & 0777;
  }

  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = DirectoryOf(target) + "/." + base + ".XXXXXX";
  // mkostemp creates the file with mode 0600 whatever the umask.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return WriteResult::CANNOT_OPEN;
  }
  auto failWith = [&](int code) {
    error = std::strerror(code);
    close(fd);
    unlink(temporary.c_str());
    return WriteResult::FAILED;
  };
  if (exists && mode != (S_IRUSR | S_IWUSR) && fchmod(fd, mode) != 0) {
    return failWith(errno);
  }
  if (exists && (status.st_uid != geteuid() || status.st_gid != getegid())) {
    // Keeps the file's owner where the process may; a file it cannot hand over stays the writer's.
    (void)!fchown(fd, status.st_uid, status.st_gid);
  }
  if (!WriteAll(fd, text) || fsync(fd) != 0) {
    return failWith(errno);
  }
  if (close(fd) != 0) {
    error = std::strerror(errno);
    unlink(temporary.c_str());
    return WriteResult::FAILED;
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    error = std::strerror(errno);
    unlink(temporary.c_str());
    return WriteResult::FAILED;
  }
  return WriteResult::OK;
}

}  // namespace

bool NVXProfileConfigLoader::Load() {
  if (LoadInternal()) {
    NVX_LOGSTREAM_INFO(BASE_TAG, "Successfully reloaded configuration.");
    m_lastLoadTime = Utils::DateTime::Now();
    NVX_LOGSTREAM_TRACE(BASE_TAG, "reloaded config at " << m_lastLoadTime.ToGmtString(Utils::DateFormat::ISO_8601));
    return true;
  }
  NVX_LOGSTREAM_INFO(BASE_TAG, "Failed to reload configuration.");
  return false;
}

bool NVXProfileConfigLoader::PersistProfiles(const std::map<std::string, Profile>& profiles) {
  if (PersistInternal(profiles)) {
    NVX_LOGSTREAM_INFO(BASE_TAG, "Successfully persisted configuration.");
    m_profiles = profiles;
    m_lastLoadTime = Utils::DateTime::Now();
    NVX_LOGSTREAM_TRACE(BASE_TAG, "persisted config at " << m_lastLoadTime.ToGmtString(Utils::DateFormat::ISO_8601));
    return true;
  }
  NVX_LOGSTREAM_WARN(BASE_TAG, "Failed to persist configuration.");
  return false;
}

NVXConfigFileProfileConfigLoader::NVXConfigFileProfileConfigLoader(const std::string& fileName, bool useProfilePrefix)
    : m_fileName(fileName), m_useProfilePrefix(useProfilePrefix) {
  NVX_LOGSTREAM_INFO(FILE_LOADER_TAG, "Initializing config loader against fileName "
                                          << m_fileName << " and using profilePrefix = " << (useProfilePrefix ? 1 : 0));
}

bool NVXConfigFileProfileConfigLoader::LoadInternal() {
  m_profiles.clear();
  std::ifstream input(m_fileName);
  if (!input.is_open()) {
    NVX_LOGSTREAM_INFO(FILE_LOADER_TAG, "Unable to open config file " << m_fileName << " for reading.");
    return false;
  }
  ConfigFileProfileFSM parser(m_useProfilePrefix);
  parser.ParseStream(input);
  m_profiles = parser.GetProfiles();
  return !m_profiles.empty();
}

bool NVXConfigFileProfileConfigLoader::PersistInternal(const std::map<std::string, Profile>& profiles) {
  for (const auto& [key, profile] : profiles) {
    if (!ProfileWritesSafely(profile)) {
      NVX_LOGSTREAM_WARN(FILE_LOADER_TAG, "A profile holds a line break in its name or in a value; nothing was written to "
                                              << m_fileName);
      return false;
    }
  }
  SecretText text;
  RenderProfiles(profiles, m_useProfilePrefix, text);

  std::string error;
  switch (ReplaceFile(m_fileName, text.Text(), error)) {
    case WriteResult::CANNOT_OPEN:
      NVX_LOGSTREAM_WARN(FILE_LOADER_TAG, "Unable to open config file " << m_fileName << " for writing.");
      return false;
    case WriteResult::FAILED:
      NVX_LOGSTREAM_WARN(FILE_LOADER_TAG, "Unable to write config file " << m_fileName << ": " << error);
      return false;
    case WriteResult::OK:
      break;
  }
  NVX_LOGSTREAM_INFO(FILE_LOADER_TAG, "Profiles written to config file " << m_fileName);
  return true;
}

}  // namespace Config
}  // namespace Nvx
