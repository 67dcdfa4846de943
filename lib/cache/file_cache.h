#pragma once
// A small flat map of texts kept in a JSON file under the user's home folder,
// so that credentials and tokens outlive a connection and are shared between
// connections and processes of one user. The file's name is a hash of chosen
// setting values and extra texts, followed by a suffix naming the provider.
// Every read and write of the file holds its exclusive lock. No failure of the
// file system, the JSON text or the lock leaves the loading and saving
// operations: each is logged and the caller goes on as if the cache were empty.

#include <nvx/core/auth/NVXCredentials.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connection_settings.h"
#include "memory_token_cache.h"

class FileCache {
 public:
  static const std::string CACHE_DIR_NAME;

  // Keeps a reference to the settings, which must outlive the cache. Touches
  // nothing on disk.
  FileCache(const ConnectionSettings& settings, const std::vector<std::string>& hashParameterKeys,
            const std::string& fileSuffix, const std::vector<std::string>& extraHashValues);
  virtual ~FileCache() = default;

  void Set(const std::string& key, const std::string& value);
  // The entry's value, or empty text.
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const;
  void Remove(const std::string& key);
  void Clear();

  // Replaces the entries with the file's content; a missing, empty or
  // unreadable file leaves them as they are.
  void Load();
  // Writes every entry to the file.
  void Save();

  // The token record of the file, or null when it holds none.
  virtual std::shared_ptr<TokenCacheEntry> LoadTokenEntry();
  virtual void SaveTokenEntry(std::shared_ptr<TokenCacheEntry> entry);

  // The file's credentials when complete and at least 120000 ms from expiry.
  std::pair<bool, Nvx::Auth::NVXCredentials> LoadCredentials();
  // Stores the credentials record with the other entries, then deletes the
  // expired credential files of the same suffix.
  void SaveCredentials(const Nvx::Auth::NVXCredentials& credentials);
  void RemoveExpiredSiblingFiles() const;

  // Creates the cache directory first; throws when HOME is unset or the
  // directory cannot be made.
  std::string GetCacheFilePath() const;
  std::uint64_t ComputeHash() const;
  // $HOME/.ombrel-odbc; throws "HOME environment variable not set".
  static std::string GetCacheDirectory();
  // Creates the directory with its parents and sets its mode to 0700.
  static void EnsureCacheDirectory();

 private:
  std::map<std::string, std::string> entries;
  const ConnectionSettings& settings;
  const std::vector<std::string> hashParameterKeys;
  const std::string fileSuffix;
  const std::vector<std::string> extraHashValues;
};
