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
  std::lock_guard<std::mutex> lock(mutex_);
  if (releasing_) return false;
  ++active_;
  return true;
}

void HandleCalls::Leave() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  --active_;
  left_.notify_all();
}

bool HandleCalls::BeginRelease() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (releasing_) return false;
  releasing_ = true;
  return true;
}

void HandleCalls::CancelRelease() {
  std::lock_guard<std::mutex> lock(mutex_);
  releasing_ = false;
}

bool HandleCalls::Releasing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return releasing_;
}

std::uint32_t HandleCalls::Active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

void HandleCalls::AwaitAtMost(std::uint32_t remaining) {
  std::unique_lock<std::mutex> lock(mutex_);
  left_.wait(lock, [&] { return active_ <= remaining; });
}

std::size_t HandleRegistry::ThreadShard() noexcept {
  static std::atomic<std::size_t> next{0};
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
  return it->second;
}

std::size_t HandleRegistry::Size() const {
  std::shared_lock<std::shared_mutex> lock(shards_[ThreadShard()].mutex);
  return entries_.size();
}
