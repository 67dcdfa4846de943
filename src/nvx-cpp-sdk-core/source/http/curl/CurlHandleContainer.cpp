/*
 * Lends libcurl easy handles to requests and takes them back, creating them on demand up to a
 * fixed maximum. A request gets a handle from AcquireCurlHandle and must hand it back exactly
 * once, through ReleaseCurlHandle if its transfer ended well or DestroyCurlHandle if not. Idle
 * handles sit in m_handleContainer. Two counts describe the rest: m_poolSize, guarded by
 * m_containerLock, is how many handles exist, and m_inUse, touched only in callbacks passed to
 * m_handleContainer, is how many are lent out. Shutdown waits for the lent ones before it frees
 * the idle ones.
 */
#include <nvx/core/http/curl/CurlHandleContainer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include "CurlMemory.h"

#include <curl/curl.h>

#include <algorithm>

namespace Nvx {
namespace Http {

using Utils::Logging::LogLevel;

namespace {
constexpr char kCurlHandleContainerTag[] = "CurlHandleContainer";
}

// A log line that cannot be written (memory ran out) must not stop a handle
// from being counted or given back.
#define NVX_POOL_LOG(statement) \
  do {                          \
    try {                       \
      statement;                \
    } catch (...) {             \
    }                           \
  } while (0)

// Creates no handle: the first AcquireCurlHandle does. The timeouts, the keep-alive interval and
// lowSpeedTime are all in milliseconds.
CurlHandleContainer::CurlHandleContainer(unsigned maxSize, int64_t httpRequestTimeout, int64_t connectTimeout,
                                         bool tcpKeepAlive, uint64_t tcpKeepAliveInterval, int64_t lowSpeedTime,
                                         uint64_t lowSpeedLimit, Version version)
    // A pool that may hold no handle would make every request wait forever: it holds at least one.
    : m_maxPoolSize(maxSize == 0 ? 1 : maxSize),
      m_httpRequestTimeout(httpRequestTimeout),
      m_connectTimeout(connectTimeout),
      m_enableTcpKeepAlive(tcpKeepAlive),
      m_tcpKeepAliveIntervalMs(tcpKeepAliveInterval),
      m_lowSpeedTime(lowSpeedTime),
      m_lowSpeedLimit(lowSpeedLimit),
      m_version(version) {
  NVX_LOGSTREAM(LogLevel::Info, kCurlHandleContainerTag, "Initializing CurlHandleContainer with size " << maxSize);
  m_handleContainer.Reserve(m_maxPoolSize);
}

CurlHandleContainer::~CurlHandleContainer() { Shutdown(); }

void CurlHandleContainer::Shutdown() {
  // CurlHttpClient's destructor calls this, then the container's own destructor does so again: the
  // second call must find nothing left to do.
  if (m_cleanedUp) return;
  m_cleanedUp = true;
  NVX_POOL_LOG(NVX_LOG(LogLevel::Info, kCurlHandleContainerTag, "Cleaning up CurlHandleContainer."));
  // Waits only for handles a request still holds: one that was given up
  // (destroyed without replacement) is not waited for.
  for (CURL* handle : m_handleContainer.ShutdownAndWait([this] { return m_inUse > 0; })) {
    NVX_POOL_LOG(NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Cleaning up " << handle));
    curl_easy_cleanup(handle);
  }
  // Taken only after the wait: a request ending through DestroyCurlHandle needs this lock before
  // it can lower m_inUse, so holding it while waiting would deadlock.
  std::lock_guard<std::mutex> lock(m_containerLock);
  m_poolSize = 0;
}

unsigned CurlHandleContainer::GetPoolSize() {
  std::lock_guard<std::mutex> lock(m_containerLock);
  return m_poolSize;
}

unsigned CurlHandleContainer::GetHandlesInUse() {
  unsigned inUse = 0;
  m_handleContainer.Locked([&] { inUse = m_inUse; });
  return inUse;
}

long CurlHandleContainer::ConvertHttpVersion(Version version) {
  switch (version) {
    case Version::HTTP_VERSION_NONE: return CURL_HTTP_VERSION_NONE;
    case Version::HTTP_VERSION_1_0: return CURL_HTTP_VERSION_1_0;
    case Version::HTTP_VERSION_1_1: return CURL_HTTP_VERSION_1_1;
    case Version::HTTP_VERSION_2_0: return CURL_HTTP_VERSION_2_0;
    case Version::HTTP_VERSION_2TLS: return CURL_HTTP_VERSION_2TLS;
    case Version::HTTP_VERSION_2_PRIOR_KNOWLEDGE: return CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
    case Version::HTTP_VERSION_3: return CURL_HTTP_VERSION_3;
    case Version::HTTP_VERSION_3ONLY: return CURL_HTTP_VERSION_3ONLY;
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new version is left out.
  return CURL_HTTP_VERSION_2TLS;
}

// libcurl takes whole seconds and reads 0 as "no low-speed check", so a short non-zero time
// becomes 1 instead of switching the check off: 2500 gives 2, 999 gives 1, 0 stays 0.
long CurlHandleContainer::LowSpeedTimeSeconds(int64_t lowSpeedTimeMs) {
  if (lowSpeedTimeMs >= 1000) return static_cast<long>(lowSpeedTimeMs / 1000);
  return lowSpeedTimeMs != 0 ? 1 : 0;
}

// Blocks until a handle is free, with no overall time limit. Null means that the container was
// shut down or that no handle exists and none could be made, so the caller must test for it.
CURL* CurlHandleContainer::AcquireCurlHandle() {
  NVX_LOG(LogLevel::Debug, kCurlHandleContainerTag, "Attempting to acquire curl connection.");
  if (m_handleContainer.IsShutdown()) return nullptr;
  if (!m_handleContainer.HasResourcesAvailable()) {
    NVX_LOG(LogLevel::Debug, kCurlHandleContainerTag, "No current connections available in pool. Attempting to create new connections.");
    CheckAndGrowPool();
  }
  // Failed growth is no error while handles exist, since one of them can still come back; with
  // none, waiting would be pointless.
  if (GetPoolSize() == 0) {
    NVX_LOG(LogLevel::Error, kCurlHandleContainerTag, "No curl handle exists and none could be created.");
    return nullptr;
  }
  bool reported = false;
  while (true) {
    // Waits up to a second per round, so that a shutdown or an emptied pool is noticed between
    // rounds. The error below is logged once per call, not once per round.
    if (auto handle = m_handleContainer.TryAcquire(1000, [this] { ++m_inUse; })) {
      NVX_LOG(LogLevel::Debug, kCurlHandleContainerTag, "Connection has been released. Continuing.");
      NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Returning connection handle " << *handle);
      return *handle;
    }
    if (m_handleContainer.IsShutdown()) return nullptr;
    // No handle exists (each one failed to be created or replaced): none can be
    // given back, so the pool grows now or the caller learns it cannot.
    if (GetPoolSize() == 0 && !CheckAndGrowPool()) {
      NVX_LOG(LogLevel::Error, kCurlHandleContainerTag, "No curl handle exists and none could be created.");
      return nullptr;
    }
    if (!reported) {
      reported = true;
      NVX_LOG(LogLevel::Error, kCurlHandleContainerTag,
              "Unable to Acquire a curl handle within 1 second. Waiting further, this method will start failing in "
              "1.12.x. Please increase the pool size.");
    }
  }
}

void CurlHandleContainer::ReleaseCurlHandle(CURL* handle) {
  if (handle == nullptr) return;
  const uint64_t failuresBefore = Internal::CurlAllocationFailures();
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, nullptr);
  // The reset drops the callbacks and pointers that lead to locals of the finished request, but
  // keeps live connections and the DNS cache for the next one. It also clears the pool's own
  // options, hence the call after it.
  curl_easy_reset(handle);
  SetDefaultOptionsOnHandle(handle);
  // A reset that lost an allocation leaves a handle whose next transfer can stall: it is replaced.
  if (Internal::CurlAllocationFailures() != failuresBefore) {
    DestroyCurlHandle(handle);
    return;
  }
  NVX_POOL_LOG(NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Releasing curl handle " << handle));
  m_handleContainer.Release(handle, [this] { if (m_inUse > 0) --m_inUse; });
  NVX_POOL_LOG(NVX_LOG(LogLevel::Debug, kCurlHandleContainerTag, "Notified waiting threads."));
}

// For a handle whose transfer went wrong. A replacement takes its place one for one, so m_poolSize
// stays as it was; if none can be made, the pool shrinks, say from 4 to 3, and a later
// CheckAndGrowPool may fill the gap.
void CurlHandleContainer::DestroyCurlHandle(CURL* handle) {
  if (handle == nullptr) return;
  curl_easy_cleanup(handle);
  NVX_POOL_LOG(NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Destroy curl handle: " << handle));
  CURL* replacement;
  unsigned poolSize;
  {
    std::lock_guard<std::mutex> lock(m_containerLock);
    replacement = CreateCurlHandleInPool();
    if (replacement == nullptr && m_poolSize > 0) --m_poolSize;
    poolSize = m_poolSize;
  }
  // Lowered only after the replacement is pooled, so a Shutdown waiting on m_inUse does not finish
  // before the replacement is in place.
  m_handleContainer.Locked([this] { if (m_inUse > 0) --m_inUse; });
  if (replacement != nullptr) {
    NVX_POOL_LOG(NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Created replacement handle and released to pool: " << replacement));
  } else {
    NVX_POOL_LOG(NVX_LOGSTREAM(LogLevel::Error, kCurlHandleContainerTag, "Failed to create a replacement handle. The handle pool size reduced to " << poolSize));
  }
}

bool CurlHandleContainer::CheckAndGrowPool() {
  std::lock_guard<std::mutex> lock(m_containerLock);
  if (m_poolSize >= m_maxPoolSize) {
    NVX_POOL_LOG(NVX_LOG(LogLevel::Info, kCurlHandleContainerTag, "Pool cannot be grown any further, already at max size."));
    return false;
  }
  // Each growth adds twice the current size, cut to the room left: with a maximum of 25 the pool
  // goes 0, 2, 6, 18, 25. The check above keeps the subtraction from wrapping.
  const unsigned batch = std::min(m_poolSize > 0 ? m_poolSize * 2 : 2u, m_maxPoolSize - m_poolSize);
  NVX_POOL_LOG(NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "attempting to grow pool size by " << batch));
  unsigned created = 0;
  for (; created < batch; ++created) {
    if (CreateCurlHandleInPool() == nullptr) break;
  }
  NVX_POOL_LOG(NVX_LOGSTREAM(LogLevel::Info, kCurlHandleContainerTag, "Pool grown by " << created));
  m_poolSize += created;
  return created > 0;
}

// Callers hold m_containerLock and adjust m_poolSize themselves.
CURL* CurlHandleContainer::CreateCurlHandleInPool() {
  // The counter is shared by the whole process, so a failure on another thread in this window also
  // rejects the handle. It moves only through the allocators that InitGlobalState installs.
  const uint64_t failuresBefore = Internal::CurlAllocationFailures();
  CURL* handle = curl_easy_init();
  if (handle != nullptr) SetDefaultOptionsOnHandle(handle);
  // A handle made while one of libcurl's allocations failed may lack a part: none is pooled.
  if (handle != nullptr && Internal::CurlAllocationFailures() != failuresBefore) {
    curl_easy_cleanup(handle);
    handle = nullptr;
  }
  if (handle == nullptr) {
    NVX_POOL_LOG(NVX_LOG(LogLevel::Error, kCurlHandleContainerTag, "curl_easy_init failed to allocate."));
    return nullptr;
  }
  // No callback here, as a new handle was never counted in m_inUse. From this point another thread
  // may acquire it: callers may test or log the returned pointer, not use the handle.
  m_handleContainer.Release(handle);
  return handle;
}

void CurlHandleContainer::SetDefaultOptionsOnHandle(CURL* handle) {
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Only a starting value: SendRequest sets this limit again for each request, cut to what is left
  // of the caller's deadline.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_httpRequestTimeout));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeout));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(m_lowSpeedLimit));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, LowSpeedTimeSeconds(m_lowSpeedTime));
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, m_enableTcpKeepAlive ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, static_cast<long>(m_tcpKeepAliveIntervalMs / 1000));
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, static_cast<long>(m_tcpKeepAliveIntervalMs / 1000));
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, ConvertHttpVersion(m_version));
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, static_cast<long>(m_maxPoolSize));
}

}  // namespace Http
}  // namespace Nvx
