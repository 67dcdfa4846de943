#include <nvx/core/Region.h>
#include <nvx/core/auth/GeneralHTTPCredentialsProvider.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/internal/BrvCredentialsClient.h>
#include <nvx/core/platform/Security.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <fstream>
#include <iterator>

namespace Nvx {
namespace Auth {

namespace {

const char TAG[] = "GeneralHTTPCredentialsProvider";
const char LOOPBACK_PREFIX[] = "127.0.0.";
constexpr int64_t EXPIRATION_GRACE_MS = 5000;

void WipeText(std::string& text) {
  if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
  text.clear();
}

}  // namespace

bool IsAllowedIp(const std::string& host) {
  if (host == Internal::NVX_BRV_CONTAINER_HOST || host == Internal::NVX_PDV_CONTAINER_HOST ||
      host == Internal::NVX_PDV_CONTAINER_HOST_IPV6) {
    return true;
  }
  if (host.rfind(LOOPBACK_PREFIX, 0) == 0 && host.size() >= 9 && host.size() <= 11) {
    const std::string octet = host.substr(8);
    bool digits = true;
    for (const char c : octet) digits = digits && c >= '0' && c <= '9';
    if (digits && Utils::StringUtils::ConvertToInt32(octet.c_str()) < 256) return true;
    NVX_LOGSTREAM_WARN(TAG, "Can't use General HTTP Provider: NVX_CONTAINER_CREDENTIALS_FULL_URI ip address is "
                            "malformed: "
                                << host);
    return false;
  }
  return host == "::1" || host == "[::1]" || host == "0:0:0:0:0:0:0:1" || host == "[0:0:0:0:0:0:0:1]";
}

bool GeneralHTTPCredentialsProvider::ShouldCreateGeneralHTTPProvider(const std::string& relativeUri,
                                                                     const std::string& absoluteUri,
                                                                     const std::string& authToken) {
  if (authToken.find("\r\n") != std::string::npos) {
    NVX_LOGSTREAM_WARN(TAG, "Can't use General HTTP Provider: NVX_CONTAINER_AUTHORIZATION_TOKEN env value contains "
                            "invalid characters (\\r\\n)");
    return false;
  }
  if (!relativeUri.empty()) {
    if (relativeUri[0] == '/') return true;
    NVX_LOGSTREAM_WARN(TAG, "Can't use General HTTP Provider: NVX_CONTAINER_CREDENTIALS_RELATIVE_URI does not begin "
                            "with /");
    return false;
  }
  if (absoluteUri.empty()) return false;
  if (Utils::StringUtils::ToLower(absoluteUri.c_str()).rfind("https://", 0) == 0) return true;
  const Http::URI uri(absoluteUri);
  const std::string host = uri.GetHost();
  if (IsAllowedIp(host)) return true;
  // A host name is not resolved here: only literal container or loopback addresses are trusted over
  // plain HTTP.
  NVX_LOGSTREAM_WARN(TAG, "Can't use General HTTP Provider: NVX_CONTAINER_CREDENTIALS_FULL_URI is not HTTPS and is "
                          "not within loop back CIDR: "
                              << host);
  return false;
}

GeneralHTTPCredentialsProvider::GeneralHTTPCredentialsProvider(const std::string& relativeUri,
                                                               const std::string& absoluteUri,
                                                               const std::string& authToken,
                                                               const std::string& authTokenFilePath,
                                                               long refreshRateMs, ShouldCreateFunc shouldCreateFunc)
    : m_authTokenFilePath(authTokenFilePath), m_loadFrequencyMs(refreshRateMs) {
  if (!shouldCreateFunc || !shouldCreateFunc(relativeUri, absoluteUri, authToken)) return;
  NVX_LOGSTREAM_INFO(TAG, "Creating GeneralHTTPCredentialsProvider with refresh rate " << refreshRateMs);
  if (!relativeUri.empty()) {
    const std::string endpoint = std::string("http://") + Internal::NVX_BRV_CONTAINER_HOST;
    m_brvCredentialsClient =
        std::make_shared<Internal::BrvCredentialsClient>(relativeUri.c_str(), endpoint.c_str(), authToken.c_str());
  } else if (!absoluteUri.empty()) {
    m_brvCredentialsClient =
        std::make_shared<Internal::BrvCredentialsClient>("", absoluteUri.c_str(), authToken.c_str());
  }
}

GeneralHTTPCredentialsProvider::GeneralHTTPCredentialsProvider(
    const std::shared_ptr<Internal::BrvCredentialsClient>& client, long refreshRateMs)
    : m_brvCredentialsClient(client), m_loadFrequencyMs(refreshRateMs) {
  NVX_LOGSTREAM_INFO(TAG, "Creating GeneralHTTPCredentialsProvider with a pre-allocated client " << refreshRateMs);
}

GeneralHTTPCredentialsProvider::~GeneralHTTPCredentialsProvider() = default;

std::string GeneralHTTPCredentialsProvider::LoadTokenFromFile() const {
  std::ifstream file(m_authTokenFilePath, std::ios::binary);
  if (!file.is_open()) {
    NVX_LOGSTREAM_ERROR(TAG, "Unable to retrieve credentials: failed to open Auth Token file .");
    return {};
  }
  std::string token((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file written by an editor or echo ends in one line end, which is not part of the token.
  if (token.size() >= 2 && token.compare(token.size() - 2, 2, "\r\n") == 0) {
    token.resize(token.size() - 2);
  } else if (!token.empty() && token.back() == '\n') {
    token.pop_back();
  }
  if (token.find_first_of("\r\n") != std::string::npos) {
    WipeText(token);
    NVX_LOGSTREAM_ERROR(TAG, "Unable to retrieve credentials: file in NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE contains "
                             "invalid characters (\\r\\n)");
    return {};
  }
  return token;
}

bool GeneralHTTPCredentialsProvider::ExpiresSoon() const {
  return (m_credentials.GetExpiration() - Utils::DateTime::Now()) < EXPIRATION_GRACE_MS;
}

bool GeneralHTTPCredentialsProvider::NeedsReload() {
  return m_credentials.IsEmpty() || IsTimeToRefresh(m_loadFrequencyMs) || ExpiresSoon();
}

void GeneralHTTPCredentialsProvider::RefreshIfExpired() {
  NVX_LOGSTREAM_DEBUG(TAG, "Checking if latest credential pull has expired.");
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  if (!NeedsReload()) return;
  guard.UpgradeToWriterLock();
  if (!NeedsReload()) return;
  Reload();
}

NVXCredentials GeneralHTTPCredentialsProvider::GetNVXCredentials() {
  RefreshIfExpired();
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  return m_credentials;
}

void GeneralHTTPCredentialsProvider::Reload() {
  NVX_LOGSTREAM_INFO(TAG, "Credentials have expired or will expire, attempting to re-pull from Brv IAM Service.");
  if (!m_brvCredentialsClient) {
    NVX_LOGSTREAM_ERROR(TAG, "Unable to retrieve credentials: Brv Credentials client is not initialized.");
    return;
  }
  if (!m_authTokenFilePath.empty()) {
    std::string token = LoadTokenFromFile();
    m_brvCredentialsClient->SetToken(token);
    WipeText(token);
  }
  std::string document = m_brvCredentialsClient->GetBrvCredentials();
  if (document.empty()) return;
  const Utils::Json::JsonValue json(document);
  WipeText(document);
  if (!json.WasParseSuccessful()) {
    NVX_LOGSTREAM_ERROR(TAG, "Failed to parse output from BrvCredentialService.");
    return;
  }
  const Utils::Json::JsonView view = json.View();
  const std::string accessKey = view.GetString("AccessKeyId");
  NVX_LOGSTREAM_DEBUG(TAG, "Successfully pulled credentials from metadata service with access key " << accessKey);
  m_credentials.SetNVXAccessKeyId(accessKey);
  std::string secret = view.GetString("SecretAccessKey");
  m_credentials.SetNVXSecretKey(secret);
  WipeText(secret);
  std::string token = view.GetString("Token");
  m_credentials.SetSessionToken(token);
  WipeText(token);
  m_credentials.SetExpiration(Utils::DateTime(view.GetString("Expiration"), Utils::DateFormat::ISO_8601));
  m_credentials.SetAccountId(view.GetString("AccountId"));
  if (!m_credentials.IsEmpty()) m_credentials.AddUserAgentFeature(Client::UserAgentFeature::CREDENTIALS_HTTP);
  NVXCredentialsProvider::Reload();
}

}  // namespace Auth
}  // namespace Nvx
