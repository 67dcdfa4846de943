#pragma once
// A process-wide, thread-safe cache from a text key to a value that is slow to
// obtain (a service call). A stored value lives for a fixed time. While a key's
// value is being computed, other callers for that key wait for that one
// computation (a single flight) instead of starting their own. Failures are
// never stored. The mutex is held only for map work: never while computing,
// waiting, or calling OnJoinedFlight.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace ombrel::engine {

template <typename V>
class TtlSingleFlightCache {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFunction = std::function<Clock::time_point()>;
  using Compute = std::function<V()>;
  using StoreFilter = std::function<bool(const V&)>;

  explicit TtlSingleFlightCache(std::uint64_t ttl_ms, NowFunction now = &Clock::now)
      : ttl_(std::chrono::nanoseconds(static_cast<std::int64_t>(ttl_ms) * 1000000)), now_(std::move(now)) {
    entries_.max_load_factor(1.0f);
    flights_.max_load_factor(1.0f);
  }
  virtual ~TtlSingleFlightCache() = default;
  TtlSingleFlightCache(const TtlSingleFlightCache&) = delete;
  TtlSingleFlightCache& operator=(const TtlSingleFlightCache&) = delete;

  // The live stored value of the key, or the value of the flight under way for
  // it, or a value this caller computes as the flight's leader. `store` (may be
  // empty: store everything) decides whether a computed value is kept.
  V GetOrCompute(const std::string& key, const Compute& compute, const StoreFilter& store) {
    std::promise<V> promise;
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::optional<V> hit = LookupLocked(key)) return std::move(*hit);

    std::uint64_t failed_generation = 0;
    auto flight = flights_.find(key);
    if (flight != flights_.end() && !IsReady(flight->second.result)) {
      failed_generation = flight->second.generation;
      std::shared_future<V> result = flight->second.result;
      lock.unlock();
      OnJoinedFlight(key);
      try {
        return V(result.get());
      } catch (...) {
      }
      // The leader failed: retry once.
      promise = std::promise<V>();
      lock.lock();
      if (std::optional<V> hit = LookupLocked(key)) return std::move(*hit);
      flight = flights_.find(key);
      if (flight != flights_.end() &&
          (!IsReady(flight->second.result) || flight->second.generation > failed_generation)) {
        std::shared_future<V> retry = flight->second.result;
        lock.unlock();
        OnJoinedFlight(key);
        return V(retry.get());
      }
    }

    const Clock::time_point now = now_();
    SweepExpiredLocked(now);
    const std::uint64_t generation = ++generation_;
    Flight started{generation, promise.get_future().share(), now + ttl_};
    flights_.insert_or_assign(key, std::move(started));
    lock.unlock();
    return Lead(key, generation, promise, compute, store);
  }

  // Removes the key's entry when its stored value equals `value`, expired or not.
  void EraseIfValueMatches(const std::string& key, const V& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(key);
    if (it != entries_.end() && it->second.value == value) entries_.erase(it);
  }

 protected:
  // Called, without the mutex, each time a caller is about to wait on another
  // caller's flight for the key.
  virtual void OnJoinedFlight(const std::string& key) { (void)key; }

 private:
  struct Entry {
    V value;
    Clock::time_point expiry;
  };
  struct Flight {
    std::uint64_t generation;
    std::shared_future<V> result;
    Clock::time_point deadline;
  };

  static bool IsReady(const std::shared_future<V>& result) {
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  std::optional<V> LookupLocked(const std::string& key) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (now_() < it->second.expiry) return it->second.value;
    entries_.erase(it);
    return std::nullopt;
  }

  void SweepExpiredLocked(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.expiry <= now ? entries_.erase(it) : std::next(it);
    }
    // A running flight is never removed, however old.
    for (auto it = flights_.begin(); it != flights_.end();) {
      it = IsReady(it->second.result) && it->second.deadline <= now ? flights_.erase(it) : std::next(it);
    }
  }

  void StoreLocked(const std::string& key, const V& value) {
    const Clock::time_point now = now_();
    SweepExpiredLocked(now);
    entries_.insert_or_assign(key, Entry{value, now + ttl_});
  }

  V Lead(const std::string& key, std::uint64_t generation, std::promise<V>& promise, const Compute& compute,
         const StoreFilter& store) {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    try {
      if (!compute) throw std::bad_function_call();
      V value = compute();
      lock.lock();
      if (!store || store(value)) StoreLocked(key, value);
      const auto it = flights_.find(key);
      if (it != flights_.end() && it->second.generation == generation) flights_.erase(it);
      lock.unlock();
      promise.set_value(value);
      return value;
    } catch (...) {
      // The flight stays registered, finished with the failure, until a later
      // leader replaces it or a sweep removes it.
      if (lock.owns_lock()) lock.unlock();
      try {
        promise.set_exception(std::current_exception());
      } catch (const std::future_error&) {
      }
      throw;
    }
  }

  const Clock::duration ttl_;
  const NowFunction now_;
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, Flight> flights_;
};

}  // namespace ombrel::engine
