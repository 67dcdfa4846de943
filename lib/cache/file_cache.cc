/*
 * Holds named texts in a map and moves them to and from a JSON file whose path comes from a hash
 * of the settings. Token and credential records are fixed keys in that one map: loading a record
 * runs Load and then picks out its keys, and saving one sets its keys and then runs Save, which
 * writes the whole map. Load, Save and the clean-up of expired files log standard exceptions
 * instead of passing them on, while the path and directory functions throw.
 */
#include "cache/file_cache.h"

#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "auth/auth_seams.h"
#include "auth/credentials_provider.h"
#include "auth/file_lock/file_lock.h"
#include "auth/token_expiration.h"
#include "logger.h"

namespace fs = std::filesystem;

const std::string FileCache::CACHE_DIR_NAME = ".ombrel-odbc";

namespace {

constexpr int LOCK_TIMEOUT_SECONDS = 120;
// LoadCredentials treats a record lacking one of these keys as absent, and SaveCredentials writes
// the same four. Keep the two in step: a name added only here would make freshly saved records
// count as incomplete.
const char* const CREDENTIAL_KEYS[] = {"AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"};

using ombrel::auth::MaskCacheFilePath;
using ombrel::auth::ParseTokenExpiration;

}  // namespace

FileCache::FileCache(const ConnectionSettings& settings, const std::vector<std::string>& hashParameterKeys,
                     const std::string& fileSuffix, const std::vector<std::string>& extraHashValues)
    : settings(settings),
      hashParameterKeys(hashParameterKeys),
      fileSuffix(fileSuffix),
      extraHashValues(extraHashValues) {}

void FileCache::Set(const std::string& key, const std::string& value) { entries[key] = value; }

// A missing key and a stored empty text look alike here; Has tells them apart.
std::string FileCache::Get(const std::string& key) const {
  const auto it = entries.find(key);
  return it == entries.end() ? std::string() : it->second;
}

bool FileCache::Has(const std::string& key) const { return entries.count(key) != 0; }

void FileCache::Remove(const std::string& key) { entries.erase(key); }

void FileCache::Clear() { entries.clear(); }

std::string FileCache::GetCacheDirectory() {
  const char* home = std::getenv("HOME");
  // Checked first because building a std::string from a null pointer is undefined.
  if (home == nullptr) throw std::runtime_error("HOME environment variable not set");
  return std::string(home) + "/" + CACHE_DIR_NAME;
}

void FileCache::EnsureCacheDirectory() {
  const std::string directory = GetCacheDirectory();
  std::error_code ec;
  // An existing directory is no error, so this can run before each use of the path.
  fs::create_directories(directory, ec);
  // Only the owner may see the cached credentials and tokens, whatever mode the folder had.
  if (!ec) fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, ec);
  // Covers both steps, since setting the mode reuses the same error code and is tried only after
  // the directory was made or found.
  if (ec) {
    OMBREL_LOG_ERROR("Failed to create cache directory: " + ec.message());
    throw std::runtime_error("Failed to create cache directory: " + ec.message());
  }
}

// Computed afresh on each call through the settings reference, so a setting changed between two
// calls can lead to a different file.
std::uint64_t FileCache::ComputeHash() const {
  return GetHashKeyFromParams(hashParameterKeys, settings, extraHashValues);
}

std::string FileCache::GetCacheFilePath() const {
  EnsureCacheDirectory();
  return GetCacheDirectory() + "/" + std::to_string(ComputeHash()) + fileSuffix + ".json";
}

void FileCache::Save() {
  try {
    const std::string path = GetCacheFilePath();
    OMBREL_LOG_DEBUG("Saving cache to: " + MaskCacheFilePath(path));
    Nvx::Utils::Json::JsonValue json;
    for (const auto& [key, value] : entries) json.WithString(key, value);
    // The text is built before the lock is taken, so the lock covers only the write.
    const std::string text = json.View().WriteReadable();
    UnixFileLock lock(path, LOCK_TIMEOUT_SECONDS);
    lock.SetFileContent(text);
  } catch (const std::exception& e) {
    // Save returns nothing, so this log line is the only sign of a failed write.
    OMBREL_LOG_ERROR(std::string("Failed to save cache: ") + e.what());
  }
}

void FileCache::Load() {
  try {
    const std::string path = GetCacheFilePath();
    // The error-code form: a thrown file-system error would carry the path, hash included, into the log.
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    // A file that is merely missing sets no error; this means its existence could not be
    // determined.
    if (ec) throw std::runtime_error(ec.message());
    if (!exists) {
      OMBREL_LOG_DEBUG("Cache file does not exist: " + MaskCacheFilePath(path));
      return;
    }
    OMBREL_LOG_DEBUG("Loading cache from: " + MaskCacheFilePath(path));
    UnixFileLock lock(path, LOCK_TIMEOUT_SECONDS);
    const std::string content = lock.GetFileContent();
    if (content.empty()) {
      OMBREL_LOG_DEBUG("Cache file is empty");
      return;
    }
    const Nvx::Utils::Json::JsonValue json(content);
    if (!json.WasParseSuccessful()) {
      OMBREL_LOG_ERROR("Failed to parse JSON in cache file: " + MaskCacheFilePath(path));
      return;
    }
    // Cleared only after the text has parsed, so the earlier returns keep what the map held, while
    // a successful load drops keys the file lacks.
    entries.clear();
    for (const auto& [name, value] : json.View().GetAllObjects()) {
      // A value that is not a string keeps its key but loses its content: an expiration stored as
      // the bare number 1700000000 loads as empty text, so Has is true and LoadTokenEntry then
      // rejects it.
      entries[name] = value.IsString() ? value.AsString() : std::string();
    }
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR(std::string("Failed to load cache: ") + e.what());
  }
}

std::shared_ptr<TokenCacheEntry> FileCache::LoadTokenEntry() {
  Load();
  // Only these two keys are required. The refresh token and the client id and secret come back as
  // empty text when absent.
  if (!Has("id_token") || !Has("expiration")) return nullptr;
  const std::string expiration_text = Get("expiration");
  // An expiry without digits is no record: the caller signs in again and saves afresh.
  const auto expiration = ParseTokenExpiration(expiration_text);
  if (!expiration) {
    OMBREL_LOG_ERROR("Invalid token expiration in cache file: " + expiration_text);
    return nullptr;
  }
  return std::make_shared<TokenCacheEntry>(Get("id_token"), Get("refresh_token"), *expiration, Get("client_id"),
                                           Get("client_secret"));
}

void FileCache::SaveTokenEntry(std::shared_ptr<TokenCacheEntry> entry) {
  if (!entry) return;
  Set("id_token", entry->token);
  Set("refresh_token", entry->refreshToken);
  // Stored as whole seconds with the fraction cut off: 1700000000.9 s becomes "1700000000".
  Set("expiration", std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(entry->expiration.time_since_epoch()).count()));
  // An empty client id or secret leaves the value already in the map, whereas the refresh token
  // above is overwritten even by empty text.
  if (!entry->clientId.empty()) Set("client_id", entry->clientId);
  if (!entry->clientSecret.empty()) Set("client_secret", entry->clientSecret);
  Save();
}

std::pair<bool, Nvx::Auth::NVXCredentials> FileCache::LoadCredentials() {
  Load();
  const std::pair<bool, Nvx::Auth::NVXCredentials> none{false, Nvx::Auth::NVXCredentials()};
  for (const char* key : CREDENTIAL_KEYS) {
    if (!Has(key)) return none;
  }
  const auto expiration = UsableCredentialsExpiration(Get("Expiration"), "");
  // An expiry that yields no usable time gives the same answer as a missing key: false with
  // default credentials.
  if (!expiration) return none;
  return {true, Nvx::Auth::NVXCredentials(Get("AccessKeyId"), Get("SecretAccessKey"), Get("SessionToken"),
                                          *expiration)};
}

void FileCache::SaveCredentials(const Nvx::Auth::NVXCredentials& credentials) {
  Set("AccessKeyId", credentials.GetNVXAccessKeyId());
  Set("SecretAccessKey", credentials.GetNVXSecretKey());
  Set("SessionToken", credentials.GetSessionToken());
  // This text is read back by LoadCredentials and, as ISO 8601, by RemoveExpiredSiblingFiles. A
  // format that no longer parsed there would keep expired files from being removed.
  Set("Expiration", credentials.GetExpiration().ToGmtString(CREDENTIALS_DATE_FORMAT));
  Save();
  RemoveExpiredSiblingFiles();
}

// Looks through the cache directory itself, not its subfolders, and deletes a file only after it
// has passed each test below; a file that cannot be judged stays. Problems reported through the
// error code concern one file and the loop goes on, while an exception ends the whole sweep.
void FileCache::RemoveExpiredSiblingFiles() const {
  try {
    const fs::path own = GetCacheFilePath();
    const std::string ending = fileSuffix + ".json";
    const Nvx::Utils::DateTime now(ombrel::auth::Now());
    for (const auto& entry : fs::directory_iterator(own.parent_path())) {
      const fs::path& path = entry.path();
      if (path == own) continue;
      std::error_code ec;
      if (!fs::is_regular_file(path, ec) || ec) continue;
      const std::string name = path.string();
      // The length test must come first: the subtraction is unsigned and would wrap for a path
      // shorter than the ending.
      if (name.size() < ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0) {
        continue;
      }
      // Taken before the content is read, so that a replacement during the read shows as a changed
      // time.
      const auto first_look = fs::last_write_time(path, ec);
      if (ec) continue;
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const Nvx::Utils::Json::JsonValue json(text.str());
      if (!json.WasParseSuccessful() || !json.View().KeyExists("Expiration")) continue;
      const Nvx::Utils::DateTime expiration(json.View().GetString("Expiration"), Nvx::Utils::DateFormat::ISO_8601);
      // A difference of exactly zero already counts as expired.
      if (!expiration.WasParseSuccessful() || expiration - now > 0) continue;
      // A writer that replaced the file since the first look keeps it.
      const auto second_look = fs::last_write_time(path, ec);
      if (ec || second_look != first_look) continue;
      // False without an error means the file was already gone, for example removed by another
      // process, and nothing is logged.
      if (fs::remove(path, ec)) {
        OMBREL_LOG_DEBUG("Removed expired credentials cache file: " + MaskCacheFilePath(name));
      } else if (ec) {
        OMBREL_LOG_WARN("Could not remove expired credentials cache file: " + MaskCacheFilePath(name) + ": " +
                        ec.message());
      }
    }
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR(std::string("Failed to remove expired credentials cache files: ") + e.what());
  }
}
