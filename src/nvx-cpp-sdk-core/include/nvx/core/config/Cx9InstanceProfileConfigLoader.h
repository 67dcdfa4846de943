#pragma once

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/config/NVXProfileConfigLoader.h>

#include <cstdint>
#include <memory>

namespace Nvx {
namespace Internal {
class Cx9MetadataClient;
}  // namespace Internal

namespace Config {

// Turns the instance-metadata service's credentials document into the profile "InstanceProfile".
// Answers that report a failure of the service, or expired credentials while earlier ones are held,
// are refused (reported as success, the earlier profile kept) and hold requests back for five to
// ten minutes. No lock of its own: callers serialise Load and the reading of the profiles.
class Cx9InstanceProfileConfigLoader : public NVXProfileConfigLoader {
 public:
  // The given client, else the process-wide one (created when missing).
  explicit Cx9InstanceProfileConfigLoader(const std::shared_ptr<Internal::Cx9MetadataClient>& client = nullptr);
  // The process-wide client, created from these settings when it does not exist yet.
  explicit Cx9InstanceProfileConfigLoader(
      const Client::ClientConfiguration::CredentialProviderConfiguration& credentialConfig);
  ~Cx9InstanceProfileConfigLoader() override;

  // A random hold-off from 300000 to 600000 milliseconds.
  int64_t calculateRetryTime() const;

 protected:
  bool LoadInternal() override;

 private:
  std::shared_ptr<Internal::Cx9MetadataClient> m_cx9metadataClient;
  int64_t m_retryUntilMs = 0;
};

}  // namespace Config
}  // namespace Nvx
