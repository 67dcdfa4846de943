#pragma once

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/NVXXMLClient.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/stream/ResponseStream.h>
#include <nvx/zib/ZibClientConfiguration.h>
#include <nvx/zib/ZibErrorMarshaller.h>
#include <nvx/zib/ZibExpressIdentity.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Nvx {
namespace Zib {

using ZibError = Client::NVXError<Client::CoreErrors>;

namespace Model {

// One object, whole or one byte range ("bytes=a-b").
struct GetObjectRequest {
  std::string bucket;
  std::string key;
  std::string range;
  // Asks the store for the object's checksum header ("ENABLED").
  bool checksumModeEnabled = false;
  // Where the body goes (a stream made with Nvx::New, which the result releases); empty for the
  // SDK's default stream.
  IOStreamFactory responseStreamFactory;
};

class GetObjectResult {
 public:
  GetObjectResult() = default;
  GetObjectResult(Utils::Stream::ResponseStream&& body, const Http::HeaderValueCollection& headers,
                  Http::HttpResponseCode code);
  IOStream& GetBody() const { return m_body.GetUnderlyingStream(); }
  int64_t GetContentLength() const { return m_contentLength; }
  const std::string& GetContentRange() const { return m_contentRange; }
  const std::string& GetETag() const { return m_eTag; }
  const std::string& GetChecksumCRC32() const { return m_checksumCrc32; }
  Http::HttpResponseCode GetResponseCode() const { return m_code; }

 private:
  Utils::Stream::ResponseStream m_body;
  int64_t m_contentLength = 0;
  std::string m_contentRange;
  std::string m_eTag;
  std::string m_checksumCrc32;
  Http::HttpResponseCode m_code = Http::HttpResponseCode::REQUEST_NOT_MADE;
};

struct HeadObjectRequest {
  std::string bucket;
  std::string key;
};

class HeadObjectResult {
 public:
  HeadObjectResult() = default;
  explicit HeadObjectResult(const Http::HeaderValueCollection& headers);
  int64_t GetContentLength() const { return m_contentLength; }
  const std::string& GetETag() const { return m_eTag; }

 private:
  int64_t m_contentLength = 0;
  std::string m_eTag;
};

// A session of a directory bucket.
struct CreateSessionRequest {
  std::string bucket;
};

class SessionCredentials {
 public:
  SessionCredentials() = default;
  SessionCredentials(std::string accessKeyId, std::string secretAccessKey, std::string sessionToken,
                     bool hasExpiration, const Utils::DateTime& expiration)
      : m_accessKeyId(std::move(accessKeyId)),
        m_secretAccessKey(std::move(secretAccessKey)),
        m_sessionToken(std::move(sessionToken)),
        m_hasExpiration(hasExpiration),
        m_expiration(expiration) {}
  const std::string& GetAccessKeyId() const { return m_accessKeyId; }
  const std::string& GetSecretAccessKey() const { return m_secretAccessKey; }
  const std::string& GetSessionToken() const { return m_sessionToken; }
  bool HasExpiration() const { return m_hasExpiration; }
  const Utils::DateTime& GetExpiration() const { return m_expiration; }

 private:
  std::string m_accessKeyId;
  std::string m_secretAccessKey;
  std::string m_sessionToken;
  bool m_hasExpiration = false;
  Utils::DateTime m_expiration;
};

class CreateSessionResult {
 public:
  CreateSessionResult() = default;
  explicit CreateSessionResult(const SessionCredentials& credentials) : m_credentials(credentials) {}
  const SessionCredentials& GetCredentials() const { return m_credentials; }

 private:
  SessionCredentials m_credentials;
};

using GetObjectOutcome = Utils::Outcome<GetObjectResult, ZibError>;
using CreateSessionOutcome = Utils::Outcome<CreateSessionResult, ZibError>;
using HeadObjectOutcome = Utils::Outcome<HeadObjectResult, ZibError>;

}  // namespace Model

namespace Endpoint {

// The object store's endpoint provider: the generic rule-set provider over the store's built-in rules.
// One provider may serve several clients; each client sets its own context parameters on it.
class ZibEndpointProvider : public Nvx::Endpoint::DefaultEndpointProvider {
 public:
  ZibEndpointProvider();
};

}  // namespace Endpoint

// The object-store client: reads of objects and their sizes, and presigned object URLs. Each
// request's endpoint comes from the store's rule set: path style when asked for or when the
// endpoint is an IP address, else the bucket in the host name.
class ZibClient : public Client::NVXXMLClient {
 public:
  ZibClient(const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider,
            const ZibClientConfiguration& configuration = ZibClientConfiguration());
  // With the caller's endpoint provider (a null one gets a provider of its own).
  ZibClient(const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider,
            const std::shared_ptr<Endpoint::ZibEndpointProvider>& endpointProvider,
            const ZibClientConfiguration& configuration = ZibClientConfiguration());
  ~ZibClient() override;

  Model::GetObjectOutcome GetObject(const Model::GetObjectRequest& request) const;
  Model::HeadObjectOutcome HeadObject(const Model::HeadObjectRequest& request) const;
  // Always signed with the client's own keys, never with a session.
  virtual Model::CreateSessionOutcome CreateSession(const Model::CreateSessionRequest& request) const;

  std::string GeneratePresignedUrl(const std::string& bucket, const std::string& key, Http::HttpMethod method,
                                   uint64_t expirationInSeconds = 3600) const;
  virtual std::string GeneratePresignedUrl(const std::string& bucket, const std::string& key,
                                           Http::HttpMethod method, const Http::HeaderValueCollection& customizedHeaders,
                                           uint64_t expirationInSeconds = 3600) const;
  std::string GeneratePresignedUrlWithSSEZib(const std::string& bucket, const std::string& key,
                                             Http::HttpMethod method, uint64_t expirationInSeconds = 3600) const;
  std::string GeneratePresignedUrlWithSSEZib(const std::string& bucket, const std::string& key,
                                             Http::HttpMethod method, Http::HeaderValueCollection customizedHeaders,
                                             uint64_t expirationInSeconds = 3600) const;
  std::string GeneratePresignedUrlWithSSEKMS(const std::string& bucket, const std::string& key,
                                             Http::HttpMethod method, const std::string& kmsMasterKeyId = "",
                                             uint64_t expirationInSeconds = 3600) const;
  std::string GeneratePresignedUrlWithSSEKMS(const std::string& bucket, const std::string& key,
                                             Http::HttpMethod method, Http::HeaderValueCollection customizedHeaders,
                                             const std::string& kmsMasterKeyId = "",
                                             uint64_t expirationInSeconds = 3600) const;
  std::string GeneratePresignedUrlWithSSEC(const std::string& bucket, const std::string& key,
                                           Http::HttpMethod method, const std::string& base64EncodedAES256Key,
                                           uint64_t expirationInSeconds = 3600) const;
  std::string GeneratePresignedUrlWithSSEC(const std::string& bucket, const std::string& key,
                                           Http::HttpMethod method, Http::HeaderValueCollection customizedHeaders,
                                           const std::string& base64EncodedAES256Key,
                                           uint64_t expirationInSeconds = 3600) const;
  bool MultipartUploadSupported() const { return true; }

  const ZibClientConfiguration& GetClientConfiguration() const { return m_configuration; }
  // The endpoint of one bucket's requests, as the rule set resolves it.
  Nvx::Endpoint::ResolveEndpointOutcome ResolveBucketEndpoint(const std::string& bucket, bool forSession = false) const;

 private:
  ZibClientConfiguration m_configuration;
  std::shared_ptr<ZibExpressIdentityProvider> m_identityProvider;
  std::shared_ptr<Endpoint::ZibEndpointProvider> m_endpointProvider;
};

// The store's rule set.
const std::string& ZibEndpointRules();

}  // namespace Zib
}  // namespace Nvx
