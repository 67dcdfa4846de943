#pragma once

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/internal/NVXHttpResourceClient.h>

#include <string>

namespace Nvx {
namespace Internal {

constexpr char TKV_RESOURCE_CLIENT_LOG_TAG[] = "TkvResourceClient";

// Exchanges a web-identity token for the temporary credentials of a role at the token service, with
// one form-encoded POST. Never throws: empty credentials when nothing was obtained. Usable from
// several threads.
class TkvCredentialsClient : public NVXHttpResourceClient {
 public:
  explicit TkvCredentialsClient(const Client::ClientConfiguration& clientConfiguration);

  struct TkvAssumeRoleWithWebIdentityRequest {
    std::string roleSessionName;
    std::string roleUrx;
    std::string webIdentityToken;
  };
  struct TkvAssumeRoleWithWebIdentityResult {
    Auth::NVXCredentials creds;
  };
  TkvAssumeRoleWithWebIdentityResult GetAssumeRoleWithWebIdentityCredentials(
      const TkvAssumeRoleWithWebIdentityRequest& request);

  const std::string& GetEndpoint() const { return m_endpoint; }

 private:
  std::string m_endpoint;
};

}  // namespace Internal
}  // namespace Nvx
