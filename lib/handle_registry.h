#pragma once
// The handle registry: every live handle object of the process, keyed by its
// handle value, with the index of its class. The dispatch frame looks a handle
// up on every ODBC call, so lookups must scale with threads: the registry is
// split into reader shards, each on its own cache line, and a thread takes only
// the reader lock of the shard it was given. Calls on different threads thus
// write to no shared line. Registration and unregistration, which are rare next
// to calls, take every shard's lock in shard order.
//
// The registry owns nothing: the objects behind the entries belong to the
// driver's ownership tree (driver, environment, connection, statement).

#include <array>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

class OdbcHandle;

class HandleRegistry {
 public:
  struct Entry {
    int index;         // class index: 0 environment, 1 connection, 2 statement, 3 descriptor
    OdbcHandle* base;  // the handle's OdbcHandle part
    void* object;      // the complete object, of the class `index` names
  };

  HandleRegistry() = default;
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

  // Adds `entry` under `handle`; a value already present keeps its entry.
  void Insert(void* handle, const Entry& entry);
  // Removes `handle`; a value that is not present is no error.
  void Erase(void* handle) noexcept;
  // The entry of `handle`, or none. Takes only this thread's shard.
  std::optional<Entry> Find(void* handle) const;
  std::size_t Size() const;

 private:
  // Enough for the threads an application calls from at once; a writer holds
  // them all, so not so many that lock-order checkers (ThreadSanitizer tracks
  // at most 64 held locks) lose count.
  static constexpr std::size_t kShards = 16;
  struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
  };
  class ExclusiveLock;

  // This thread's shard: threads are dealt shards in turn on their first
  // lookup, so up to kShards threads never share one.
  static std::size_t ThreadShard() noexcept;

  std::array<Shard, kShards> shards_;
  std::unordered_map<void*, Entry> entries_;
};
