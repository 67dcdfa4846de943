/*
 * Keeps values in an ordered map with an absolute expiry time each, and wraps that map in a second
 * class for use across threads. Put turns a duration into an expiry and makes room when needed,
 * while Get merely compares the expiry with the current time. Cache does no locking of its own;
 * ConcurrentCache forwards each call to it under a lock.
 */
#pragma once

#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/threading/ReaderWriterLock.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <vector>

namespace Nvx {
namespace Utils {

// A map whose entries expire, holding at most `capacity` entries: a full cache first drops the
// expired entries, then the one that expires first.
template <typename KeyT, typename ValueT>
class Cache {
 public:
  struct Value {
    DateTime expiration;
    ValueT val;
  };

  explicit Cache(std::size_t capacity = 1000) : m_capacity(capacity) {}

  // The value while its entry has not expired; an expired entry stays until a Put or Prune.
  bool Get(const KeyT& key, ValueT& value) const {
    const auto found = m_entries.find(key);
    // An entry is still served at the exact moment it expires, and Prune uses the same boundary.
    // On a miss, value is left untouched.
    if (found == m_entries.end() || DateTime::Now() > found->second.expiration) return false;
    value = found->second.val;
    return true;
  }

  void Put(const KeyT& key, const ValueT& value, std::chrono::milliseconds duration) {
    const DateTime expiration = DateTime::Now() + duration;
    // Replacing an existing key does not grow the map, so a full cache evicts nothing here.
    if (auto found = m_entries.find(key); found != m_entries.end()) {
      found->second = Value{expiration, value};
      return;
    }
    // Pruning comes before the insert so the new entry cannot be the one evicted. With capacity 2,
    // expiries at 10 s and 20 s and the time at 5 s, the 10 s entry goes and the size returns to
    // 2.
    if (m_entries.size() >= m_capacity) Prune();
    m_entries.emplace(key, Value{expiration, value});
  }

  void Filter(const std::function<bool(const KeyT&, const Value&)>& drop) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      // Erasing invalidates the iterator, so the loop continues from the one erase returns.
      it = drop(it->first, it->second) ? m_entries.erase(it) : std::next(it);
    }
  }

  void Transform(const std::function<Value(const KeyT&, const Value&)>& change) {
    // The callback supplies the whole Value, so it can change the expiry too; keys stay fixed.
    for (auto& [key, value] : m_entries) value = change(key, value);
  }

  std::vector<KeyT> Keys() const {
    std::vector<KeyT> keys;
    for (const auto& entry : m_entries) keys.push_back(entry.first);
    return keys;
  }

  // Counts expired entries that have not been removed yet, and Keys lists them as well.
  std::size_t Size() const { return m_entries.size(); }

 private:
  void Prune() {
    const DateTime now = DateTime::Now();
    auto earliest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
      if (it->second.expiration < now) {
        it = m_entries.erase(it);
        continue;
      }
      // Only entries that survive the expiry check get here, so later erasures leave earliest
      // valid. On a tie the first in key order stays chosen.
      if (earliest == m_entries.end() || it->second.expiration < earliest->second.expiration) earliest = it;
      ++it;
    }
    // A live entry is dropped only if removing the expired ones freed no room.
    if (m_entries.size() >= m_capacity && earliest != m_entries.end()) m_entries.erase(earliest);
  }

  std::map<KeyT, Value> m_entries;
  std::size_t m_capacity;
};

// The cache behind a reader/writer lock: lookups share it, changes take it alone.
template <typename KeyT, typename ValueT>
class ConcurrentCache {
 public:
  using Value = typename Cache<KeyT, ValueT>::Value;

  explicit ConcurrentCache(std::size_t capacity = 1000) : m_cache(capacity) {}

  bool Get(const KeyT& key, ValueT& value) const {
    // A shared lock is enough because Cache::Get leaves expired entries in place.
    m_lock.LockReader();
    const bool found = m_cache.Get(key, value);
    m_lock.UnlockReader();
    return found;
  }
  void Put(const KeyT& key, const ValueT& value, std::chrono::milliseconds duration) {
    m_lock.LockWriter();
    m_cache.Put(key, value, duration);
    m_lock.UnlockWriter();
  }
  void Filter(const std::function<bool(const KeyT&, const Value&)>& drop) {
    // The callback runs with the writer lock held, so keep it short and do not call back into this
    // cache from it.
    m_lock.LockWriter();
    m_cache.Filter(drop);
    m_lock.UnlockWriter();
  }
  void Transform(const std::function<Value(const KeyT&, const Value&)>& change) {
    m_lock.LockWriter();
    m_cache.Transform(change);
    m_lock.UnlockWriter();
  }
  std::vector<KeyT> Keys() const {
    m_lock.LockReader();
    auto keys = m_cache.Keys();
    m_lock.UnlockReader();
    return keys;
  }
  std::size_t Size() const {
    m_lock.LockReader();
    const auto size = m_cache.Size();
    m_lock.UnlockReader();
    return size;
  }

 private:
  Cache<KeyT, ValueT> m_cache;
  // Mutable because the const lookups must lock it too.
  mutable Threading::ReaderWriterLock m_lock;
};

}  // namespace Utils
}  // namespace Nvx
