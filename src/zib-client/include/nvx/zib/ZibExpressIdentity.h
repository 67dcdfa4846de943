#pragma once

#include <anvilo/identity/NvxIdentity.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/cache/Cache.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace Nvx {
namespace Zib {

class ZibClient;

// The keys of one directory-bucket session.
class ZibExpressIdentity : public anvilo::NvxCredentialIdentityBase {
 public:
  ZibExpressIdentity() = default;
  ZibExpressIdentity(std::string accessKeyId, std::string secretAccessKey, std::string sessionToken,
                     const Utils::DateTime& expiration)
      : m_accessKeyId(std::move(accessKeyId)),
        m_secretAccessKey(std::move(secretAccessKey)),
        m_sessionToken(std::move(sessionToken)),
        m_expiration(expiration) {}

  Crt::Optional<Utils::DateTime> expiration() const override { return m_expiration; }
  Crt::Optional<std::string> accountId() const override { return {}; }
  std::string accessKeyId() const override { return m_accessKeyId; }
  std::string secretAccessKey() const override { return m_secretAccessKey; }
  Crt::Optional<std::string> sessionToken() const override { return m_sessionToken; }

  const Utils::DateTime& getExpiration() const { return m_expiration; }
  const std::string& getSessionToken() const { return m_sessionToken; }

 private:
  std::string m_accessKeyId;
  std::string m_secretAccessKey;
  std::string m_sessionToken;
  Utils::DateTime m_expiration{static_cast<int64_t>(0)};
};

using ZibExpressIdentityCache = Utils::ConcurrentCache<std::string, ZibExpressIdentity>;

// Creates a session per bucket through the client's CreateSession and hands its identity out. The
// client must outlive the provider (it owns it through its signers).
class ZibExpressIdentityProvider : public anvilo::IdentityResolverBase<ZibExpressIdentity> {
 public:
  explicit ZibExpressIdentityProvider(const ZibClient& client) : m_client(client) {}
  ~ZibExpressIdentityProvider() override = default;

  // A new session for the bucket; an empty identity (expired at the epoch) when the call failed.
  ZibExpressIdentity getIdentity(const std::string& bucketName) const;
  // The identity for the parameter "bucketName" of both maps (the first map's value wins).
  virtual ResolveIdentityFutureOutcome getIdentity(const anvilo::PropertyMap& identityProperties,
                                                   const anvilo::PropertyMap& additionalParameters);
  virtual ZibExpressIdentity GetZibExpressIdentity(
      const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) = 0;

 protected:
  std::shared_ptr<std::mutex> GetMutexForBucketName(const std::string& bucketName);
  // The bucket the parameters name, or false after the error log line.
  static bool BucketOf(const std::shared_ptr<Http::ServiceSpecificParameters>& parameters, std::string& bucket);

  const ZibClient& m_client;

 private:
  std::mutex m_bucketNameMapMutex;
  std::map<std::string, std::shared_ptr<std::mutex>> m_bucketNameMutex;
};

// Renews a bucket's session when a request finds it missing or within a minute of expiry.
class DefaultZibExpressIdentityProvider : public ZibExpressIdentityProvider {
 public:
  explicit DefaultZibExpressIdentityProvider(const ZibClient& client);
  DefaultZibExpressIdentityProvider(const ZibClient& client, std::shared_ptr<ZibExpressIdentityCache> cache);
  ZibExpressIdentity GetZibExpressIdentity(
      const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) override;

 private:
  std::shared_ptr<ZibExpressIdentityCache> m_credentialsCache;
};

// Renews the sessions of recently used buckets on a thread of its own, every refresh period.
class DefaultAsyncZibExpressIdentityProvider : public ZibExpressIdentityProvider {
 public:
  DefaultAsyncZibExpressIdentityProvider(const ZibClient& client, std::chrono::minutes refreshPeriod);
  DefaultAsyncZibExpressIdentityProvider(const ZibClient& client, std::shared_ptr<ZibExpressIdentityCache> cache,
                                         std::chrono::minutes refreshPeriod);
  ~DefaultAsyncZibExpressIdentityProvider() override;
  ZibExpressIdentity GetZibExpressIdentity(
      const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) override;

 private:
  void refreshIdentities(std::chrono::minutes refreshPeriod);
  void threadSafeKeyInsert(const std::string& key);
  bool threadSafeKeyHas(const std::string& key);
  void threadSafeKeyEmpty();

  std::shared_ptr<ZibExpressIdentityCache> m_credentialsCache;
  std::set<std::string> m_keysUsed;
  std::mutex m_keysUsedMutex;
  bool m_shouldStopBackgroundRefresh = false;
  std::unique_ptr<std::thread> m_backgroundRefreshThread;
  std::mutex m_shutDownMutex;
  std::condition_variable m_shutdownCondition;
};

}  // namespace Zib
}  // namespace Nvx
