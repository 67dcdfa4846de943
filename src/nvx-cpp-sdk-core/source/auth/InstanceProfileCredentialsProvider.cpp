#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/config/Cx9InstanceProfileConfigLoader.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Auth {

namespace {

const char INSTANCE_TAG[] = "InstanceProfileCredentialsProvider";
const char INSTANCE_PROFILE[] = "InstanceProfile";
// Credentials this close to their expiration are fetched again before they are handed out.
constexpr int64_t INSTANCE_PROFILE_EXPIRATION_GRACE_MS = 5000;

NVXCredentials LoaderCredentials(const Config::Cx9InstanceProfileConfigLoader& loader, bool* found = nullptr) {
  const auto& profiles = loader.GetProfiles();
  const auto it = profiles.find(INSTANCE_PROFILE);
  if (found != nullptr) *found = it != profiles.end();
  return it == profiles.end() ? NVXCredentials() : it->second.GetCredentials();
}

}  // namespace

InstanceProfileCredentialsProvider::InstanceProfileCredentialsProvider(long refreshRateMs)
    : m_ec2MetadataConfigLoader(std::make_shared<Config::Cx9InstanceProfileConfigLoader>()),
      m_loadFrequencyMs(refreshRateMs) {
  NVX_LOGSTREAM_INFO(INSTANCE_TAG,
                     "Creating Instance with default Cx9MetadataClient and refresh rate " << refreshRateMs);
}

InstanceProfileCredentialsProvider::InstanceProfileCredentialsProvider(
    const std::shared_ptr<Config::Cx9InstanceProfileConfigLoader>& loader, long refreshRateMs)
    : m_ec2MetadataConfigLoader(loader), m_loadFrequencyMs(refreshRateMs) {
  NVX_LOGSTREAM_INFO(INSTANCE_TAG,
                     "Creating Instance with injected Cx9MetadataClient and refresh rate " << refreshRateMs);
}

InstanceProfileCredentialsProvider::InstanceProfileCredentialsProvider(
    const Client::ClientConfiguration::CredentialProviderConfiguration& config, long refreshRateMs)
    : m_ec2MetadataConfigLoader(std::make_shared<Config::Cx9InstanceProfileConfigLoader>(config)),
      m_loadFrequencyMs(refreshRateMs) {
  NVX_LOGSTREAM_INFO(INSTANCE_TAG, "Creating Instance with Zivro timeout: "
                                       << config.instanceMetadataTimeoutSeconds
                                       << "s, attempts: " << config.instanceMetadataMaxAttempts);
}

InstanceProfileCredentialsProvider::~InstanceProfileCredentialsProvider() = default;

bool InstanceProfileCredentialsProvider::ExpiresSoon() const {
  const NVXCredentials credentials = LoaderCredentials(*m_ec2MetadataConfigLoader);
  return (credentials.GetExpiration() - Utils::DateTime::Now()) < INSTANCE_PROFILE_EXPIRATION_GRACE_MS;
}

bool InstanceProfileCredentialsProvider::AreFresh(const NVXCredentials& credentials) {
  return !credentials.IsEmpty() && !IsTimeToRefresh(m_loadFrequencyMs) && !ExpiresSoon();
}

void InstanceProfileCredentialsProvider::RefreshIfExpired() {
  NVX_LOGSTREAM_DEBUG(INSTANCE_TAG, "Checking if latest credential pull has expired.");
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  if (!m_ec2MetadataConfigLoader) return;
  bool found = false;
  const NVXCredentials credentials = LoaderCredentials(*m_ec2MetadataConfigLoader, &found);
  if (found) {
    if (AreFresh(credentials)) return;
    guard.UpgradeToWriterLock();
    // Another thread may have fetched while no hold was kept.
    if (AreFresh(LoaderCredentials(*m_ec2MetadataConfigLoader))) return;
  } else {
    guard.UpgradeToWriterLock();
  }
  Reload();
}

void InstanceProfileCredentialsProvider::Reload() {
  NVX_LOGSTREAM_INFO(INSTANCE_TAG, "Credentials have expired attempting to re-pull from Cx9 Metadata Service.");
  if (!m_ec2MetadataConfigLoader) {
    NVX_LOGSTREAM_ERROR(INSTANCE_TAG, "Cx9 Metadata config loader is a nullptr");
    return;
  }
  // A failed fetch also counts as a load; the next call finds the credentials missing and fetches again.
  m_ec2MetadataConfigLoader->Load();
  NVXCredentialsProvider::Reload();
}

NVXCredentials InstanceProfileCredentialsProvider::GetNVXCredentials() {
  if (!m_ec2MetadataConfigLoader) {
    NVX_LOGSTREAM_ERROR(INSTANCE_TAG, "Cx9 Metadata config loader is a nullptr");
    return NVXCredentials();
  }
  RefreshIfExpired();
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  NVXCredentials credentials = LoaderCredentials(*m_ec2MetadataConfigLoader);
  if (!credentials.IsEmpty()) {
    credentials.AddUserAgentFeature(Client::UserAgentFeature::CREDENTIALS_INSTANCE_METADATA);
  }
  return credentials;
}

}  // namespace Auth
}  // namespace Nvx
