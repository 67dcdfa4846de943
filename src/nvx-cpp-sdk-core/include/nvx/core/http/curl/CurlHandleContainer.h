#pragma once

#include <nvx/core/http/HttpTypes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

typedef void CURL;

namespace Nvx {
namespace Utils {

// Idle resources handed out one user at a time; the last one released is handed out first.
template <typename RESOURCE>
class ExclusiveOwnershipResourceManager {
 public:
  // Room for `count` idle resources, so that giving one back never allocates
  // and cannot fail when memory has run out.
  void Reserve(std::size_t count) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_resources.reserve(count);
  }

  void Release(RESOURCE resource) {
    Release(resource, [] {});
  }

  // Releases and, in the same hold of the queue lock, runs `change`. The waiter
  // is woken under the lock: a shutdown that it lets finish may destroy the
  // manager at once.
  template <typename Change>
  void Release(RESOURCE resource, Change change) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_resources.push_back(resource);
    change();
    m_semaphore.notify_one();
  }

  // A resource within the timeout, or nothing (also after shutdown).
  std::optional<RESOURCE> TryAcquire(int64_t timeoutMs) {
    return TryAcquire(timeoutMs, [] {});
  }

  // As above; `taken` runs under the queue lock when a resource is handed out.
  template <typename Taken>
  std::optional<RESOURCE> TryAcquire(int64_t timeoutMs, Taken taken) {
    std::unique_lock<std::mutex> lock(m_queueLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    m_semaphore.wait_until(lock, deadline, [this] { return m_shutdown.load() || !m_resources.empty(); });
    if (m_shutdown.load() || m_resources.empty()) return std::nullopt;
    RESOURCE resource = m_resources.back();
    m_resources.pop_back();
    taken();
    return resource;
  }

  bool HasResourcesAvailable() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return !m_resources.empty() && !m_shutdown.load();
  }

  bool IsShutdown() const { return m_shutdown.load(); }

  // Stops handing out, waits while `stillOut` (called under the queue lock)
  // says some resource is still in use, and returns all that are home.
  template <typename StillOut>
  std::vector<RESOURCE> ShutdownAndWait(StillOut stillOut) {
    std::unique_lock<std::mutex> lock(m_queueLock);
    m_shutdown.exchange(true);
    m_semaphore.notify_all();
    m_semaphore.wait(lock, [&] { return !stillOut(); });
    std::vector<RESOURCE> all;
    all.swap(m_resources);
    m_semaphore.notify_one();
    return all;
  }

  // Runs `change` under the queue lock and wakes every waiter, so that a
  // shutdown waiting on what it changes sees it.
  template <typename Change>
  void Locked(Change change) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    change();
    m_semaphore.notify_all();
  }

 private:
  std::vector<RESOURCE> m_resources;
  std::mutex m_queueLock;
  std::condition_variable m_semaphore;
  std::atomic<bool> m_shutdown{false};
};

}  // namespace Utils

namespace Http {

// The libcurl easy handles of one client: created lazily in growing batches up to a maximum.
class CurlHandleContainer {
 public:
  CurlHandleContainer(unsigned maxSize = 50, int64_t httpRequestTimeout = 0, int64_t connectTimeout = 1000,
                      bool tcpKeepAlive = true, uint64_t tcpKeepAliveInterval = 30000, int64_t lowSpeedTime = 3000,
                      uint64_t lowSpeedLimit = 1, Version version = Version::HTTP_VERSION_2TLS);
  ~CurlHandleContainer();
  CurlHandleContainer(const CurlHandleContainer&) = delete;
  CurlHandleContainer& operator=(const CurlHandleContainer&) = delete;

  // Waits as long as it takes for a handle while one can come: null after
  // shutdown, or when no handle exists and none can be created (libcurl could
  // not allocate one), so that a caller never waits for a handle that cannot come.
  CURL* AcquireCurlHandle();
  // Each handle acquired goes back through exactly one of these two.
  void ReleaseCurlHandle(CURL* handle);
  // Gives up a handle after a failed transfer and puts a fresh one in its place.
  void DestroyCurlHandle(CURL* handle);

  // Stops handing out handles, waits until every request holding one has given
  // it back and cleans them all up; the destructor does it when it was not done.
  // Called by one thread, once the container's users are ending.
  void Shutdown();

  unsigned GetPoolSize();
  // Handles acquired and not yet given back.
  unsigned GetHandlesInUse();
  // The whole-transfer limit in milliseconds every handle starts with; 0 is none.
  int64_t GetHttpRequestTimeoutMs() const { return m_httpRequestTimeout; }
  static long ConvertHttpVersion(Version version);
  static long LowSpeedTimeSeconds(int64_t lowSpeedTimeMs);

 private:
  bool CheckAndGrowPool();
  CURL* CreateCurlHandleInPool();
  void SetDefaultOptionsOnHandle(CURL* handle);

  Utils::ExclusiveOwnershipResourceManager<CURL*> m_handleContainer;
  unsigned m_maxPoolSize;
  int64_t m_httpRequestTimeout;
  int64_t m_connectTimeout;
  bool m_enableTcpKeepAlive;
  uint64_t m_tcpKeepAliveIntervalMs;
  int64_t m_lowSpeedTime;
  uint64_t m_lowSpeedLimit;
  unsigned m_poolSize = 0;
  // Handles out with a request; changed under the queue lock, which the
  // destructor waits on.
  unsigned m_inUse = 0;
  bool m_cleanedUp = false;
  std::mutex m_containerLock;
  Version m_version;
};

}  // namespace Http
}  // namespace Nvx
