#pragma once
// A small process-wide cache of shared entries keyed by text, owned by the
// Driver.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class CacheEntry {
 public:
  virtual ~CacheEntry() = default;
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
