#include <nvx/core/http/curl/CurlHandleContainer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <curl/curl.h>

#include <algorithm>

namespace Nvx {
namespace Http {

using Utils::Logging::LogLevel;

namespace {
constexpr char kCurlHandleContainerTag[] = "CurlHandleContainer";
}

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
}

CurlHandleContainer::~CurlHandleContainer() {
  NVX_LOG(LogLevel::Info, kCurlHandleContainerTag, "Cleaning up CurlHandleContainer.");
  std::size_t expected;
  {
    std::lock_guard<std::mutex> lock(m_containerLock);
    expected = m_poolSize;
  }
  for (CURL* handle : m_handleContainer.ShutdownAndWait(expected)) {
    NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Cleaning up " << handle);
    curl_easy_cleanup(handle);
  }
  m_poolSize = 0;
}

unsigned CurlHandleContainer::GetPoolSize() {
  std::lock_guard<std::mutex> lock(m_containerLock);
  return m_poolSize;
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
  return CURL_HTTP_VERSION_2TLS;
}

long CurlHandleContainer::LowSpeedTimeSeconds(int64_t lowSpeedTimeMs) {
  if (lowSpeedTimeMs >= 1000) return static_cast<long>(lowSpeedTimeMs / 1000);
  return lowSpeedTimeMs != 0 ? 1 : 0;
}

CURL* CurlHandleContainer::AcquireCurlHandle() {
  NVX_LOG(LogLevel::Debug, kCurlHandleContainerTag, "Attempting to acquire curl connection.");
  if (!m_handleContainer.HasResourcesAvailable()) {
    NVX_LOG(LogLevel::Debug, kCurlHandleContainerTag, "No current connections available in pool. Attempting to create new connections.");
    CheckAndGrowPool();
  }
  bool reported = false;
  while (true) {
    if (auto handle = m_handleContainer.TryAcquire(1000)) {
      NVX_LOG(LogLevel::Debug, kCurlHandleContainerTag, "Connection has been released. Continuing.");
      NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Returning connection handle " << *handle);
      return *handle;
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
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, nullptr);
  curl_easy_reset(handle);
  SetDefaultOptionsOnHandle(handle);
  NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Releasing curl handle " << handle);
  m_handleContainer.Release(handle);
  NVX_LOG(LogLevel::Debug, kCurlHandleContainerTag, "Notified waiting threads.");
}

void CurlHandleContainer::DestroyCurlHandle(CURL* handle) {
  if (handle == nullptr) return;
  curl_easy_cleanup(handle);
  NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Destroy curl handle: " << handle);
  CURL* replacement;
  unsigned poolSize;
  {
    std::lock_guard<std::mutex> lock(m_containerLock);
    replacement = CreateCurlHandleInPool();
    if (replacement == nullptr && m_poolSize > 0) --m_poolSize;
    poolSize = m_poolSize;
  }
  if (replacement != nullptr) {
    NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "Created replacement handle and released to pool: " << replacement);
  } else {
    NVX_LOGSTREAM(LogLevel::Error, kCurlHandleContainerTag, "Failed to create a replacement handle. The handle pool size reduced to " << poolSize);
  }
}

bool CurlHandleContainer::CheckAndGrowPool() {
  std::lock_guard<std::mutex> lock(m_containerLock);
  if (m_poolSize >= m_maxPoolSize) {
    NVX_LOG(LogLevel::Info, kCurlHandleContainerTag, "Pool cannot be grown any further, already at max size.");
    return false;
  }
  const unsigned batch = std::min(m_poolSize > 0 ? m_poolSize * 2 : 2u, m_maxPoolSize - m_poolSize);
  NVX_LOGSTREAM(LogLevel::Debug, kCurlHandleContainerTag, "attempting to grow pool size by " << batch);
  unsigned created = 0;
  for (; created < batch; ++created) {
    if (CreateCurlHandleInPool() == nullptr) break;
  }
  NVX_LOGSTREAM(LogLevel::Info, kCurlHandleContainerTag, "Pool grown by " << created);
  m_poolSize += created;
  return created > 0;
}

CURL* CurlHandleContainer::CreateCurlHandleInPool() {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    NVX_LOG(LogLevel::Error, kCurlHandleContainerTag, "curl_easy_init failed to allocate.");
    return nullptr;
  }
  SetDefaultOptionsOnHandle(handle);
  m_handleContainer.Release(handle);
  return handle;
}

void CurlHandleContainer::SetDefaultOptionsOnHandle(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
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
