#include <nvx/core/config/Cx9InstanceProfileConfigLoader.h>

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/internal/Cx9MetadataClient.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <random>

namespace Nvx {
namespace Config {

namespace {

constexpr char kTag[] = "Nvx::Config::Cx9InstanceProfileConfigLoader";
constexpr char kInstanceProfile[] = "InstanceProfile";

int64_t NowMillis() { return Utils::DateTime::Now().Millis(); }

}  // namespace

Cx9InstanceProfileConfigLoader::Cx9InstanceProfileConfigLoader(
    const std::shared_ptr<Internal::Cx9MetadataClient>& client) {
  if (client) {
    m_cx9metadataClient = client;
  } else {
    Internal::InitCx9MetadataClient();
    m_cx9metadataClient = Internal::GetCx9MetadataClient();
  }
}

Cx9InstanceProfileConfigLoader::Cx9InstanceProfileConfigLoader(
    const Client::ClientConfiguration::CredentialProviderConfiguration& credentialConfig) {
  Internal::InitCx9MetadataClient(credentialConfig);
  m_cx9metadataClient = Internal::GetCx9MetadataClient();
}

Cx9InstanceProfileConfigLoader::~Cx9InstanceProfileConfigLoader() { m_cx9metadataClient.reset(); }

int64_t Cx9InstanceProfileConfigLoader::calculateRetryTime() const {
  std::random_device device("/dev/urandom");
  std::mt19937_64 generator(device());
  std::uniform_int_distribution<int64_t> distribution(300000, 600000);
  return distribution(generator);
}

bool Cx9InstanceProfileConfigLoader::LoadInternal() {
  if (NowMillis() < m_retryUntilMs) {
    NVX_LOGSTREAM_ERROR(kTag, "Skipping ZIVRO call until " << m_retryUntilMs);
    return true;
  }
  // A failure that is no refusal must not hold the next request back.
  m_retryUntilMs = NowMillis();

  if (!m_cx9metadataClient) {
    NVX_LOGSTREAM_FATAL(kTag, "Cx9MetadataClient is a nullptr!");
    NVX_LOG_FLUSH();
    return false;
  }
  const std::string document = m_cx9metadataClient->GetDefaultCredentialsSecurely();
  if (document.empty()) return false;

  const Utils::Json::JsonValue json(document);
  if (!json.WasParseSuccessful()) {
    NVX_LOGSTREAM_ERROR(kTag, "Failed to parse output from Cx9MetadataService.");
    return false;
  }
  const auto view = json.View();
  const Utils::DateTime expiration(view.GetString("Expiration"), Utils::DateFormat::ISO_8601);
  if (expiration.WasParseSuccessful() && Utils::DateTime::Now() > expiration &&
      m_profiles.find(kInstanceProfile) != m_profiles.end()) {
    NVX_LOGSTREAM_ERROR(kTag, "Expiration Time of Credentials in the past, refusing to update credentials");
    m_retryUntilMs = NowMillis() + calculateRetryTime();
    return true;
  }
  if (view.GetString("Code") == "InternalServiceException") {
    NVX_LOGSTREAM_ERROR(kTag, "ZIVRO call failed, refusing to update credentials");
    m_retryUntilMs = NowMillis() + calculateRetryTime();
    return true;
  }

  const std::string accessKey = view.GetString("AccessKeyId");
  NVX_LOGSTREAM_INFO(kTag, "Successfully pulled credentials from metadata service with access key " << accessKey);
  const std::string secretKey = view.GetString("SecretAccessKey");
  const std::string token = view.GetString("Token");
  const std::string region = m_cx9metadataClient->GetCurrentRegion();

  Profile profile;
  profile.SetCredentials(Auth::NVXCredentials(accessKey, secretKey, token));
  profile.SetRegion(region);
  profile.SetName(kInstanceProfile);
  m_profiles[kInstanceProfile] = profile;
  return true;
}

}  // namespace Config
}  // namespace Nvx
