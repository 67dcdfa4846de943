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
// driver's ownership tree (driver, environment, connection, statement). Each
// entry carries the handle's call count, which a call holds from its lookup to
// its return: a release waits until the calls that found the handle have left
// before it destroys the object, and refuses new ones meanwhile. The count is
// shared, so it outlives the object and a returning call never touches freed
// memory.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

class OdbcHandle;

// The calls in progress on one handle, and whether it is being released.
class HandleCalls {
 public:
  // Counts a call in; false once a release has begun (the call must treat
  // the handle as invalid).
  bool Enter();
  void Leave() noexcept;
  // Marks the handle as being released; false when another release already has.
  bool BeginRelease();
  // Undoes BeginRelease: a release that was refused keeps the handle usable.
  void CancelRelease();
  bool Releasing() const;
  std::uint32_t Active() const;
  // Blocks until at most `remaining` calls are in progress.
  void AwaitAtMost(std::uint32_t remaining);

 private:
  // Calls in progress in the low bits, the release mark in the top bit. Enter
  // and Leave, run by every ODBC call, touch only this word; the mutex and the
  // condition serve a release waiting for calls to leave.
  static constexpr std::uint32_t kReleasing = 0x80000000u;
  static constexpr std::uint32_t kActiveMask = kReleasing - 1;
  std::atomic<std::uint32_t> state_{0};
  std::mutex mutex_;
  std::condition_variable left_;
};

// One call counted on a handle for the length of a scope; `entered` is false
// (and nothing is counted) when the handle is gone or being released.
class HandleCallScope {
 public:
  explicit HandleCallScope(HandleCalls* calls) : calls_(calls != nullptr && calls->Enter() ? calls : nullptr) {}
  ~HandleCallScope() {
    if (calls_ != nullptr) calls_->Leave();
  }
  HandleCallScope(const HandleCallScope&) = delete;
  HandleCallScope& operator=(const HandleCallScope&) = delete;
  bool entered() const noexcept { return calls_ != nullptr; }

 private:
  HandleCalls* const calls_;
};

class HandleRegistry {
 public:
  struct Entry {
    int index;         // class index: 0 environment, 1 connection, 2 statement, 3 descriptor
    OdbcHandle* base;  // the handle's OdbcHandle part
    void* object;      // the complete object, of the class `index` names
    std::shared_ptr<HandleCalls> calls;  // made by Insert when not given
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
