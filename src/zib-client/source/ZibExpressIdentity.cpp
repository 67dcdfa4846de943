/*
 * Turns a bucket name into session credentials and keeps them for reuse. Both providers read the
 * bucket from the request's parameters, take that bucket's mutex, look in the cache and call
 * CreateSession through getIdentity when they need a new session.
 * DefaultZibExpressIdentityProvider checks the remaining life on the calling thread, while
 * DefaultAsyncZibExpressIdentityProvider leaves early renewal to a background thread that also
 * drops buckets not used lately. A failed call gives an empty identity instead of an exception, so
 * callers have to test the keys before using them.
 */
#include <nvx/zib/ZibExpressIdentity.h>

#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/zib/ZibClient.h>

namespace Nvx {
namespace Zib {

namespace {
const char kZibExpressIdentityLogTag[] = "ZibExpressIdentityProvider";
constexpr std::chrono::milliseconds kDefaultSessionLife{300000};
constexpr std::chrono::milliseconds kRenewalMargin{60000};

// Marks failure. Its expiration is 0, far in the past, so an expiry check treats it as already
// expired.
ZibExpressIdentity EmptyIdentity() { return ZibExpressIdentity("", "", "", Utils::DateTime(static_cast<int64_t>(0))); }

// Text passes through unchanged and a bool becomes "true" or "false"; std::get would throw if the
// value held neither.
std::string AsText(const anvilo::PropertyValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::get<bool>(value) ? "true" : "false";
}

// Gives the cache its time to live. A session that ends five minutes from now gives about 300000
// ms; one already past gives a negative number.
std::chrono::milliseconds UntilExpiry(const ZibExpressIdentity& identity) {
  return std::chrono::milliseconds(identity.getExpiration().Millis() - Utils::DateTime::Now().Millis());
}
}  // namespace

ZibExpressIdentity ZibExpressIdentityProvider::getIdentity(const std::string& bucketName) const {
  Model::CreateSessionRequest request;
  request.bucket = bucketName;
  auto outcome = m_client.CreateSession(request);
  if (!outcome.IsSuccess()) {
    NVX_LOGSTREAM_ERROR(kZibExpressIdentityLogTag, "Failed to make ZibExpress Connect Call");
    return EmptyIdentity();
  }
  const auto& credentials = outcome.GetResult().GetCredentials();
  // A session that carries no expiration is taken to last 300000 ms from now, so the renewal
  // arithmetic still has a date to work with.
  const Utils::DateTime expiration = credentials.HasExpiration()
                                         ? credentials.GetExpiration()
                                         : Utils::DateTime::Now() + kDefaultSessionLife;
  return ZibExpressIdentity(credentials.GetAccessKeyId(), credentials.GetSecretAccessKey(),
                            credentials.GetSessionToken(), expiration);
}

// Flattens both property maps into request parameters and takes the same path as a signer would. A
// failed lookup still gives a non-null pointer, to an empty identity.
ZibExpressIdentityProvider::ResolveIdentityFutureOutcome ZibExpressIdentityProvider::getIdentity(
    const anvilo::PropertyMap& identityProperties, const anvilo::PropertyMap& additionalParameters) {
  auto parameters = std::make_shared<Http::ServiceSpecificParameters>();
  for (const auto* properties : {&identityProperties, &additionalParameters}) {
    // emplace keeps an entry that is already there, so on a duplicate key the identity property
    // wins over the additional parameter.
    for (const auto& [key, value] : *properties) parameters->parameterMap.emplace(key, AsText(value));
  }
  return std::make_unique<ZibExpressIdentity>(GetZibExpressIdentity(parameters));
}

// The map's lock is held just for the lookup, not while a session is created. The shared pointer
// keeps the mutex alive for a caller after that lock is released.
std::shared_ptr<std::mutex> ZibExpressIdentityProvider::GetMutexForBucketName(const std::string& bucketName) {
  std::lock_guard<std::mutex> lock(m_bucketNameMapMutex);
  auto& mutex = m_bucketNameMutex[bucketName];
  if (!mutex) mutex = std::make_shared<std::mutex>();
  return mutex;
}

// Leaves bucket untouched and returns false when the parameters are null or lack the key.
bool ZibExpressIdentityProvider::BucketOf(const std::shared_ptr<Http::ServiceSpecificParameters>& parameters,
                                          std::string& bucket) {
  if (parameters) {
    const auto found = parameters->parameterMap.find("bucketName");
    if (found != parameters->parameterMap.end()) {
      bucket = found->second;
      return true;
    }
  }
  NVX_LOGSTREAM_ERROR(kZibExpressIdentityLogTag, "property bucketName Required to make call");
  return false;
}

DefaultZibExpressIdentityProvider::DefaultZibExpressIdentityProvider(const ZibClient& client)
    : DefaultZibExpressIdentityProvider(client, std::make_shared<ZibExpressIdentityCache>(100)) {}

DefaultZibExpressIdentityProvider::DefaultZibExpressIdentityProvider(const ZibClient& client,
                                                                     std::shared_ptr<ZibExpressIdentityCache> cache)
    : ZibExpressIdentityProvider(client), m_credentialsCache(std::move(cache)) {}

ZibExpressIdentity DefaultZibExpressIdentityProvider::GetZibExpressIdentity(
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) {
  std::string bucket;
  if (!BucketOf(serviceSpecificParameters, bucket)) return EmptyIdentity();
  const auto bucketMutex = GetMutexForBucketName(bucket);
  // One session creation per bucket at a time; other buckets go on.
  std::lock_guard<std::mutex> lock(*bucketMutex);
  ZibExpressIdentity identity;
  const bool cached = m_credentialsCache->Get(bucket, identity);
  // Renews inside the last 60000 ms: a 300-second session is reused for 240 seconds and then
  // replaced. An empty identity fails this test too, so the next call tries again.
  if (!cached || identity.getExpiration() - kRenewalMargin < Utils::DateTime::Now()) {
    identity = getIdentity(bucket);
    m_credentialsCache->Put(bucket, identity, UntilExpiry(identity));
  }
  return identity;
}

DefaultAsyncZibExpressIdentityProvider::DefaultAsyncZibExpressIdentityProvider(const ZibClient& client,
                                                                               std::chrono::minutes refreshPeriod)
    : DefaultAsyncZibExpressIdentityProvider(client, std::make_shared<ZibExpressIdentityCache>(100), refreshPeriod) {}

DefaultAsyncZibExpressIdentityProvider::DefaultAsyncZibExpressIdentityProvider(
    const ZibClient& client, std::shared_ptr<ZibExpressIdentityCache> cache, std::chrono::minutes refreshPeriod)
    : ZibExpressIdentityProvider(client), m_credentialsCache(std::move(cache)) {
  // Started in the body, after the initializer list has set the cache, because the first cycle
  // runs at once and reads it.
  m_backgroundRefreshThread =
      std::make_unique<std::thread>([this, refreshPeriod]() { refreshIdentities(refreshPeriod); });
}

DefaultAsyncZibExpressIdentityProvider::~DefaultAsyncZibExpressIdentityProvider() {
  {
    // The flag changes under the mutex the thread waits with, so the wake-up cannot fall between
    // its test of the flag and its sleep. While a cycle runs, this line waits for it.
    std::lock_guard<std::mutex> lock(m_shutDownMutex);
    m_shouldStopBackgroundRefresh = true;
  }
  m_shutdownCondition.notify_all();
  // The thread uses members of this object, so it must have ended before they are destroyed.
  if (m_backgroundRefreshThread && m_backgroundRefreshThread->joinable()) m_backgroundRefreshThread->join();
}

ZibExpressIdentity DefaultAsyncZibExpressIdentityProvider::GetZibExpressIdentity(
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) {
  std::string bucket;
  if (!BucketOf(serviceSpecificParameters, bucket)) return EmptyIdentity();
  // Recorded before the lookup, so that a refresh reaching this bucket afterwards finds it in use
  // and keeps its identity.
  threadSafeKeyInsert(bucket);
  const auto bucketMutex = GetMutexForBucketName(bucket);
  std::lock_guard<std::mutex> lock(*bucketMutex);
  ZibExpressIdentity identity;
  // A cached identity is returned without a look at its expiration; renewing it in time is the
  // work of refreshIdentities.
  if (!m_credentialsCache->Get(bucket, identity)) {
    identity = getIdentity(bucket);
    m_credentialsCache->Put(bucket, identity, UntilExpiry(identity));
  }
  return identity;
}

void DefaultAsyncZibExpressIdentityProvider::refreshIdentities(std::chrono::minutes refreshPeriod) {
  const std::chrono::milliseconds period = refreshPeriod;
  // Held for the whole cycle and released only while waiting at the bottom of the loop.
  std::unique_lock<std::mutex> wake(m_shutDownMutex);
  while (!m_shouldStopBackgroundRefresh) {
    // Buckets nobody asked for since the last cycle lose their identity; the rest are renewed
    // when they expire within the period. No session is created under the cache's lock.
    for (const auto& bucket : m_credentialsCache->Keys()) {
      const auto bucketMutex = GetMutexForBucketName(bucket);
      std::lock_guard<std::mutex> lock(*bucketMutex);
      if (!threadSafeKeyHas(bucket)) {
        m_credentialsCache->Filter(
            [&bucket](const std::string& key, const ZibExpressIdentityCache::Value&) { return key == bucket; });
        continue;
      }
      ZibExpressIdentity identity;
      // The entry may have gone between the listing of the keys and this lock.
      if (!m_credentialsCache->Get(bucket, identity)) continue;
      const int64_t expiresMs = identity.getExpiration().Millis();
      // The first test keeps the subtraction above zero and passes over an empty identity. With a
      // period of 60000 ms, a session with 45 seconds left is renewed now, and one with 90 seconds
      // left waits for the next cycle.
      if (period.count() < expiresMs && identity.getExpiration() - period < Utils::DateTime::Now()) {
        const ZibExpressIdentity renewed = getIdentity(bucket);
        m_credentialsCache->Put(bucket, renewed, UntilExpiry(renewed));
      }
    }
    // Starts a new record of use: a bucket must be asked for again to survive the next cycle.
    threadSafeKeyEmpty();
    const auto deadline = std::chrono::steady_clock::now() + period;
    // The predicate sends a spurious wake-up back to sleep until the deadline and ends the wait
    // early on shutdown.
    m_shutdownCondition.wait_until(wake, deadline, [this] { return m_shouldStopBackgroundRefresh; });
  }
}

void DefaultAsyncZibExpressIdentityProvider::threadSafeKeyInsert(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_keysUsedMutex);
  m_keysUsed.insert(key);
}

bool DefaultAsyncZibExpressIdentityProvider::threadSafeKeyHas(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_keysUsedMutex);
  return m_keysUsed.count(key) != 0;
}

void DefaultAsyncZibExpressIdentityProvider::threadSafeKeyEmpty() {
  std::lock_guard<std::mutex> lock(m_keysUsedMutex);
  m_keysUsed.clear();
}

}  // namespace Zib
}  // namespace Nvx
