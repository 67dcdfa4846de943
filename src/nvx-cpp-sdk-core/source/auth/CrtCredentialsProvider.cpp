#include <nvx/core/auth/CrtCredentialsProvider.h>
#include <nvx/crt/auth/Credentials.h>

#include <condition_variable>
#include <mutex>

namespace Nvx {
namespace Auth {

namespace {

// Credentials within this many milliseconds of their expiration are asked for again.
constexpr int64_t kEarlyReloadMs = 300000;

std::string TextOf(const Crt::ByteCursor& cursor) {
  return cursor.len == 0 || cursor.ptr == nullptr ? std::string()
                                                  : std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// Where one reload meets its callback. Owned by both, so either may finish first; an answer that
// comes after the waiter gave up lands here and goes with it.
struct RefreshState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  NVXCredentials credentials;
};

}  // namespace

CrtCredentialsProvider::CrtCredentialsProvider(const ProviderFactory& factory, std::chrono::milliseconds waitLimit,
                                               Client::UserAgentFeature feature, const char* name)
    : m_credentialsProvider(factory ? factory() : nullptr),
      m_providerFuturesTimeoutMs(waitLimit),
      m_feature(feature),
      m_providerName(name != nullptr ? name : ""),
      m_initializationState(InitState::Failed) {
  if (m_credentialsProvider && m_credentialsProvider->IsValid()) m_initializationState = InitState::Ok;
}

CrtCredentialsProvider::~CrtCredentialsProvider() = default;

NVXCredentials CrtCredentialsProvider::ExtractCredentialsFromCrt(const Crt::Auth::Credentials& credentials) {
  NVXCredentials result;
  result.SetNVXAccessKeyId(TextOf(credentials.GetAccessKeyId()));
  result.SetNVXSecretKey(TextOf(credentials.GetSecretAccessKey()));
  result.SetSessionToken(TextOf(credentials.GetSessionToken()));
  result.SetExpiration(Utils::DateTime(static_cast<uint64_t>(credentials.GetExpirationTimepointInSeconds())));
  return result;
}

NVXCredentials CrtCredentialsProvider::GetNVXCredentials() {
  if (m_initializationState != InitState::Ok) return NVXCredentials();
  RefreshIfExpired();
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  return m_credentials;
}

bool CrtCredentialsProvider::NeedsReload() const {
  return m_credentials.IsEmpty() || (m_credentials.GetExpiration() - Utils::DateTime::Now()) < kEarlyReloadMs;
}

void CrtCredentialsProvider::RefreshIfExpired() {
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  if (!NeedsReload()) return;
  guard.UpgradeToWriterLock();
  if (!NeedsReload()) return;
  Reload();
}

void CrtCredentialsProvider::Reload() {
  if (!m_credentialsProvider) {
    m_credentials = NVXCredentials();
    return;
  }
  auto state = std::make_shared<RefreshState>();
  m_credentialsProvider->GetCredentials([state](std::shared_ptr<Crt::Auth::Credentials> credentials, int) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (credentials && *credentials) state->credentials = ExtractCredentialsFromCrt(*credentials);
    state->done = true;
    state->cv.notify_all();
  });
  NVXCredentials answer;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    const auto deadline = std::chrono::steady_clock::now() + m_providerFuturesTimeoutMs;
    state->cv.wait_until(lock, deadline, [&state] { return state->done; });
    answer = state->credentials;
  }
  if (answer.IsEmpty()) {
    // A failed or late answer does not throw away credentials that are still good: callers keep
    // getting them until they expire, and every call until then tries the runtime again.
    if (!m_credentials.IsEmpty() && !m_credentials.IsExpired()) return;
    m_credentials = NVXCredentials();
    return;
  }
  answer.AddUserAgentFeature(m_feature);
  m_credentials = std::move(answer);
}

}  // namespace Auth
}  // namespace Nvx
