/*
 * Looks up handles for concurrent calls and lets a release wait until those calls are done. One
 * map serves all shards: a reader locks a single shard and a writer locks every one, so any reader
 * keeps writers out. A release goes through BeginRelease, then AwaitAtMost, with CancelRelease as
 * the way back.
 */
#include "handle_registry.h"

#include <atomic>
#include <mutex>

// Holds every shard's lock, taken in shard order so that two writers never
// deadlock, released in reverse.
class HandleRegistry::ExclusiveLock {
 public:
  explicit ExclusiveLock(const HandleRegistry& registry) noexcept : registry_(registry) {
    for (const Shard& shard : registry_.shards_) shard.mutex.lock();
  }
  ~ExclusiveLock() {
    for (auto it = registry_.shards_.rbegin(); it != registry_.shards_.rend(); ++it) it->mutex.unlock();
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  const HandleRegistry& registry_;
};

bool HandleCalls::Enter() {
  std::uint32_t state = state_.load(std::memory_order_acquire);
  do {
    // The test and the increment act as one step. If the word is 2 and a release makes it
    // 0x80000002 first, the exchange fails, reloads the word, and this test then refuses the call.
    if ((state & kReleasing) != 0) return false;
  } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire));
  return true;
}

void HandleCalls::Leave() noexcept {
  const std::uint32_t before = state_.fetch_sub(1, std::memory_order_acq_rel);
  // Only a release waits for calls to leave, and it marks the word before it
  // looks at the count: taking the mutex here orders this wake-up after its
  // check, so the wake-up cannot be lost.
  if ((before & kReleasing) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    left_.notify_all();
  }
}

// fetch_or returns the earlier word, so of several competing releases only the one that found the
// bit clear gets true.
bool HandleCalls::BeginRelease() {
  const std::uint32_t before = state_.fetch_or(kReleasing, std::memory_order_acq_rel);
  return (before & kReleasing) == 0;
}

void HandleCalls::CancelRelease() { state_.fetch_and(kActiveMask, std::memory_order_acq_rel); }

bool HandleCalls::Releasing() const { return (state_.load(std::memory_order_acquire) & kReleasing) != 0; }

std::uint32_t HandleCalls::Active() const { return state_.load(std::memory_order_acquire) & kActiveMask; }

// Call BeginRelease first, because Leave notifies only while the mark is set. A caller that is
// itself counted must pass at least 1, or it waits for itself.
void HandleCalls::AwaitAtMost(std::uint32_t remaining) {
  std::unique_lock<std::mutex> lock(mutex_);
  left_.wait(lock, [&] { return Active() <= remaining; });
}

std::size_t HandleRegistry::ThreadShard() noexcept {
  static std::atomic<std::size_t> next{0};
  // Shards repeat after sixteen threads: the 17th gets shard 0 again.
  thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

void HandleRegistry::Insert(void* handle, const Entry& entry) {
  Entry stored = entry;
  if (!stored.calls) stored.calls = std::make_shared<HandleCalls>();
  ExclusiveLock lock(*this);
  entries_.emplace(handle, std::move(stored));
}

void HandleRegistry::Erase(void* handle) noexcept {
  ExclusiveLock lock(*this);
  entries_.erase(handle);
}

std::optional<HandleRegistry::Entry> HandleRegistry::Find(void* handle) const {
  std::shared_lock<std::shared_mutex> lock(shards_[ThreadShard()].mutex);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return std::nullopt;
  // Copied under the lock; the copied pointer keeps the call count alive after another thread's
  // Erase.
  return it->second;
}

std::size_t HandleRegistry::Size() const {
  std::shared_lock<std::shared_mutex> lock(shards_[ThreadShard()].mutex);
  return entries_.size();
}
