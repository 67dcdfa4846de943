#include <nvx/core/internal/Cx9MetadataClient.h>

#include <nvx/core/Region.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <utility>

namespace Nvx {
namespace Internal {

using Utils::StringUtils;

const char CX9_METADATA_CLIENT_LOG_TAG[] = "Cx9MetadataClient";
const char CX9_ZIVRO_TOKEN_RESOURCE[] = "/latest/api/token";
const char CX9_ZIVRO_TOKEN_TTL_HEADER[] = "x-nvx-cx9-metadata-token-ttl-seconds";
const char CX9_ZIVRO_TOKEN_HEADER[] = "x-nvx-cx9-metadata-token";
const char CX9_SECURITY_CREDENTIALS_RESOURCE[] = "/latest/meta-data/iam/security-credentials";
const char CX9_REGION_RESOURCE[] = "/latest/meta-data/placement/availability-zone";

namespace {

constexpr char kTokenTtlSeconds[] = "21600";
constexpr char kSkipping[] = "Skipping call to ZIVRO Service";

Client::ClientConfiguration MakeCredentialProviderClientConfiguration(
    const Client::ClientConfiguration::CredentialProviderConfiguration& credentialConfig) {
  Client::ClientConfiguration config(credentialConfig.profile.c_str(), false);
  config.region = credentialConfig.region;
  config.credentialProviderConfig = credentialConfig;
  config.requestTimeoutMs = credentialConfig.instanceMetadataTimeoutSeconds * 1000;
  config.httpRequestTimeoutMs = config.requestTimeoutMs;
  config.retryStrategy = credentialConfig.instanceMetadataRetryStrategy;
  return config;
}

// The zone name up to the end of its first run of ASCII digits: "ab-cd-12x" is in "ab-cd-12".
std::string RegionOfZone(const std::string& zone) {
  std::string region;
  bool digitSeen = false;
  for (const char c : zone) {
    const bool digit = c >= '0' && c <= '9';
    if (digitSeen && !digit) break;
    digitSeen = digitSeen || digit;
    region.push_back(c);
  }
  return region;
}

}  // namespace

Cx9MetadataClient::Cx9MetadataClient(const char* endpoint)
    : NVXHttpResourceClient(CX9_METADATA_CLIENT_LOG_TAG),
      m_endpoint(endpoint == nullptr ? "" : endpoint),
      m_disableCx9Metadata(false),
      m_disableCx9MetadataV1(false) {}

Cx9MetadataClient::Cx9MetadataClient(const Client::ClientConfiguration& clientConfiguration, const char* endpoint)
    : NVXHttpResourceClient(clientConfiguration, CX9_METADATA_CLIENT_LOG_TAG),
      m_endpoint(endpoint == nullptr ? "" : endpoint),
      m_disableCx9Metadata(clientConfiguration.disableInstanceMetadata),
      m_disableCx9MetadataV1(clientConfiguration.disableInstanceMetadataV1) {}

Cx9MetadataClient::Cx9MetadataClient(
    const Client::ClientConfiguration::CredentialProviderConfiguration& credentialConfig, const char* endpoint)
    : NVXHttpResourceClient(MakeCredentialProviderClientConfiguration(credentialConfig), CX9_METADATA_CLIENT_LOG_TAG),
      m_endpoint(endpoint == nullptr ? "" : endpoint),
      m_disableCx9Metadata(credentialConfig.disableInstanceMetadata),
      m_disableCx9MetadataV1(credentialConfig.disableInstanceMetadataV1) {}

Cx9MetadataClient::~Cx9MetadataClient() = default;

void Cx9MetadataClient::SetEndpoint(const std::string& endpoint) {
  std::lock_guard<std::recursive_mutex> locker(m_tokenMutex);
  m_endpoint = endpoint;
}

std::string Cx9MetadataClient::GetEndpoint() const {
  std::lock_guard<std::recursive_mutex> locker(m_tokenMutex);
  return m_endpoint;
}

std::shared_ptr<Http::HttpRequest> Cx9MetadataClient::MakeRequest(const std::string& uri,
                                                                  Http::HttpMethod method) const {
  auto request = Http::CreateHttpRequest(uri, method, Utils::Stream::DefaultResponseStreamFactoryMethod);
  if (request) request->SetHeaderValue(Http::USER_AGENT_HEADER, GetUserAgent());
  return request;
}

std::string Cx9MetadataClient::GetResource(const char* resourcePath) const {
  return GetResource(GetEndpoint().c_str(), resourcePath, nullptr);
}

std::string Cx9MetadataClient::GetDefaultCredentials() const {
  if (m_disableCx9Metadata) {
    NVX_LOGSTREAM_TRACE(GetLogTag().c_str(), kSkipping);
    return {};
  }
  if (m_disableCx9MetadataV1) {
    NVX_LOGSTREAM_INFO(GetLogTag().c_str(), "Attempting to call ZIVROv1 Service while disabled");
    return {};
  }
  std::unique_lock<std::recursive_mutex> locker(m_tokenMutex);
  if (m_tokenRequired) {
    return GetDefaultCredentialsSecurely();
  }
  const std::string endpoint = m_endpoint;
  NVX_LOGSTREAM_TRACE(GetLogTag().c_str(), "Getting default credentials for cx9 instance from " << endpoint);
  const auto listing = GetResourceWithNVXWebServiceResult(endpoint.c_str(), CX9_SECURITY_CREDENTIALS_RESOURCE, nullptr);
  if (listing.GetResponseCode() == Http::HttpResponseCode::UNAUTHORIZED) {
    // The service wants tokens after all: every later call goes the token way.
    m_tokenRequired = true;
    return {};
  }
  locker.unlock();

  const std::string trimmed = StringUtils::Trim(listing.GetPayload().c_str());
  if (trimmed.empty()) return {};
  const auto roles = StringUtils::Split(trimmed, '\n');
  NVX_LOGSTREAM_DEBUG(GetLogTag().c_str(), "Calling Cx9MetadataService resource, "
                                               << CX9_SECURITY_CREDENTIALS_RESOURCE << " returned credential string "
                                               << trimmed);
  if (roles.empty()) {
    NVX_LOGSTREAM_WARN(GetLogTag().c_str(), "Initial call to cx9Metadataservice to get credentials failed");
    return {};
  }
  const std::string path = std::string(CX9_SECURITY_CREDENTIALS_RESOURCE) + "/" + roles[0];
  NVX_LOGSTREAM_DEBUG(GetLogTag().c_str(), "Calling Cx9MetadataService resource " << path);
  return GetResource(path.c_str());
}

std::string Cx9MetadataClient::GetDefaultCredentialsSecurely() const {
  if (m_disableCx9Metadata) {
    NVX_LOGSTREAM_TRACE(GetLogTag().c_str(), kSkipping);
    return {};
  }
  std::unique_lock<std::recursive_mutex> locker(m_tokenMutex);
  if (!m_disableCx9MetadataV1 && !m_tokenRequired) {
    return GetDefaultCredentials();
  }
  const std::string endpoint = m_endpoint;
  auto tokenRequest = MakeRequest(endpoint + CX9_ZIVRO_TOKEN_RESOURCE, Http::HttpMethod::HTTP_PUT);
  if (!tokenRequest) return {};
  tokenRequest->SetHeaderValue(CX9_ZIVRO_TOKEN_TTL_HEADER, kTokenTtlSeconds);
  NVX_LOGSTREAM_TRACE(GetLogTag().c_str(), "Calling Cx9MetadataService to get token");
  const auto tokenResult = GetResourceWithNVXWebServiceResult(tokenRequest);
  const std::string token = StringUtils::Trim(tokenResult.GetPayload().c_str());
  const auto tokenCode = tokenResult.GetResponseCode();
  if (tokenCode == Http::HttpResponseCode::BAD_REQUEST) {
    return {};
  }
  if (m_disableCx9MetadataV1 || (tokenCode == Http::HttpResponseCode::OK && !token.empty())) {
    m_token = token;
    locker.unlock();
  } else {
    m_tokenRequired = false;
    NVX_LOGSTREAM_TRACE(GetLogTag().c_str(),
                        "Calling Cx9MetadataService to get token failed, falling back to less secure way.");
    return GetDefaultCredentials();
  }

  auto listingRequest = MakeRequest(endpoint + CX9_SECURITY_CREDENTIALS_RESOURCE, Http::HttpMethod::HTTP_GET);
  if (!listingRequest) return {};
  listingRequest->SetHeaderValue(CX9_ZIVRO_TOKEN_HEADER, token);
  const std::string trimmed = StringUtils::Trim(GetResourceWithNVXWebServiceResult(listingRequest).GetPayload().c_str());
  const auto roles = StringUtils::Split(trimmed, '\n');
  NVX_LOGSTREAM_DEBUG(GetLogTag().c_str(), "Calling Cx9MetadataService resource, "
                                               << CX9_SECURITY_CREDENTIALS_RESOURCE
                                               << " with token returned profile string " << trimmed);
  if (roles.empty()) {
    NVX_LOGSTREAM_WARN(GetLogTag().c_str(), "Calling Cx9Metadataservice to get profiles failed");
    return {};
  }

  auto documentRequest = MakeRequest(endpoint + CX9_SECURITY_CREDENTIALS_RESOURCE + "/" + roles[0],
                                     Http::HttpMethod::HTTP_GET);
  if (!documentRequest) return {};
  documentRequest->SetHeaderValue(CX9_ZIVRO_TOKEN_HEADER, token);
  NVX_LOGSTREAM_DEBUG(GetLogTag().c_str(), "Calling Cx9MetadataService resource "
                                               << documentRequest->GetUri().GetURIString(true) << " with token.");
  return GetResourceWithNVXWebServiceResult(documentRequest).GetPayload();
}

std::string Cx9MetadataClient::GetCurrentRegion() const {
  if (m_disableCx9Metadata) {
    NVX_LOGSTREAM_TRACE(GetLogTag().c_str(), kSkipping);
    return {};
  }
  {
    std::lock_guard<std::recursive_mutex> locker(m_tokenMutex);
    if (!m_region.empty()) return m_region;
  }
  NVX_LOGSTREAM_TRACE(GetLogTag().c_str(), "Getting current region for cx9 instance");
  auto regionRequest = MakeRequest(GetEndpoint() + CX9_REGION_RESOURCE, Http::HttpMethod::HTTP_GET);
  if (!regionRequest) return {};
  {
    std::lock_guard<std::recursive_mutex> locker(m_tokenMutex);
    if (m_tokenRequired) {
      // Only refreshes the stored token (or finds that the service hands out none).
      GetDefaultCredentialsSecurely();
      regionRequest->SetHeaderValue(CX9_ZIVRO_TOKEN_HEADER, m_token);
    }
  }
  const std::string zone = GetResourceWithNVXWebServiceResult(regionRequest).GetPayload();
  if (zone.empty()) {
    NVX_LOGSTREAM_INFO(GetLogTag().c_str(), "Unable to pull region from instance metadata service ");
    return {};
  }
  const std::string trimmed = StringUtils::Trim(zone.c_str());
  NVX_LOGSTREAM_DEBUG(GetLogTag().c_str(), "Calling Cx9MetadataService resource "
                                               << CX9_REGION_RESOURCE << " , returned credential string " << trimmed);
  const std::string region = RegionOfZone(trimmed);
  NVX_LOGSTREAM_INFO(GetLogTag().c_str(), "Detected current region as " << region);
  std::lock_guard<std::recursive_mutex> locker(m_tokenMutex);
  m_region = region;
  return region;
}

namespace {

std::mutex& InstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The process-wide client; read and replaced only under InstanceMutex.
static std::shared_ptr<Cx9MetadataClient> s_cx9metadataClient;

namespace {

// Installs a client built outside the lock (building one asks GetCx9MetadataClient) unless another
// thread installed one meanwhile; the loser is dropped outside the lock.
void InstallIfNone(std::shared_ptr<Cx9MetadataClient> client) {
  std::lock_guard<std::mutex> locker(InstanceMutex());
  if (!s_cx9metadataClient) s_cx9metadataClient.swap(client);
}

template <typename... Args>
void InitWith(const Args&... args) {
  if (GetCx9MetadataClient()) return;
  const std::string endpoint = CalculateCx9MetadataServiceEndpoint();
  NVX_LOGSTREAM_INFO(CX9_METADATA_CLIENT_LOG_TAG, "Using ZIVRO endpoint: " << endpoint);
  InstallIfNone(std::make_shared<Cx9MetadataClient>(args..., endpoint.c_str()));
}

}  // namespace

void InitCx9MetadataClient() { InitWith(); }

void InitCx9MetadataClient(const Client::ClientConfiguration::CredentialProviderConfiguration& credentialConfig) {
  InitWith(credentialConfig);
}

void CleanupCx9MetadataClient() {
  std::shared_ptr<Cx9MetadataClient> released;
  {
    std::lock_guard<std::mutex> locker(InstanceMutex());
    released.swap(s_cx9metadataClient);
  }
}

std::shared_ptr<Cx9MetadataClient> GetCx9MetadataClient() {
  std::lock_guard<std::mutex> locker(InstanceMutex());
  return s_cx9metadataClient;
}

std::string CalculateCx9MetadataServiceEndpoint() {
  const std::string configured = Environment::GetEnv("NVX_CX9_METADATA_SERVICE_ENDPOINT");
  if (!configured.empty()) return configured;
  const std::string mode = Environment::GetEnv("NVX_CX9_METADATA_SERVICE_ENDPOINT_MODE");
  if (mode.empty() || StringUtils::CaselessCompare(mode.c_str(), "ipv4")) return CX9_METADATA_IPV4_ENDPOINT;
  if (StringUtils::CaselessCompare(mode.c_str(), "ipv6")) return CX9_METADATA_IPV6_ENDPOINT;
  NVX_LOGSTREAM_ERROR(CX9_METADATA_CLIENT_LOG_TAG,
                      "NVX_CX9_METADATA_SERVICE_ENDPOINT_MODE can only be set to ipv4 or ipv6, received: " << mode);
  return {};
}

}  // namespace Internal
}  // namespace Nvx
