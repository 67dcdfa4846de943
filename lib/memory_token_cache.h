#pragma once
// A small process-wide cache of shared entries keyed by text, owned by the
// Driver.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class CacheEntry {
 public:
  virtual ~CacheEntry() = default;
};

// A token of a sign-in flow: the token itself, the refresh token (empty when
// none was given), its expiry and the OAuth client that can refresh it. Never
// changed once built; a new or refreshed token is a new entry.
class TokenCacheEntry : public CacheEntry {
 public:
  TokenCacheEntry(std::string token, std::string refreshToken, std::chrono::system_clock::time_point expiration,
                  std::string clientId = "", std::string clientSecret = "")
      : token(std::move(token)),
        refreshToken(std::move(refreshToken)),
        expiration(expiration),
        clientId(std::move(clientId)),
        clientSecret(std::move(clientSecret)) {}

  const std::string token;
  const std::string refreshToken;
  const std::chrono::system_clock::time_point expiration;
  const std::string clientId;
  const std::string clientSecret;
};

class MemoryCache {
 public:
  virtual ~MemoryCache() = default;
  virtual void store(const std::string& key, std::shared_ptr<CacheEntry> entry) = 0;
  virtual std::shared_ptr<CacheEntry> get(const std::string& key) = 0;
  virtual void remove(const std::string& key) = 0;
  virtual void clear() = 0;
};

class MemoryTokenCache : public MemoryCache {
 public:
  void store(const std::string& key, std::shared_ptr<CacheEntry> entry) override {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    entries_[key] = std::move(entry);
  }
  std::shared_ptr<CacheEntry> get(const std::string& key) override {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }
  void remove(const std::string& key) override {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    entries_.erase(key);
  }
  void clear() override {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    entries_.clear();
  }

 private:
  std::mutex cache_mutex_;
  std::unordered_map<std::string, std::shared_ptr<CacheEntry>> entries_;
};
