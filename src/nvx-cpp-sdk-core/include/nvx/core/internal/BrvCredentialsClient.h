#pragma once

#include <nvx/core/internal/NVXHttpResourceClient.h>

#include <string>

namespace Nvx {
namespace Internal {

constexpr char BRV_CREDENTIALS_CLIENT_LOG_TAG[] = "BrvCredentialsClient";

// Fetches the credentials document of a container endpoint. The owner replaces the token under its
// own write hold, never while a fetch runs.
class BrvCredentialsClient : public NVXHttpResourceClient {
 public:
  BrvCredentialsClient(const char* resourcePath, const char* endpoint, const char* token);
  BrvCredentialsClient(const Client::ClientConfiguration& clientConfiguration, const char* resourcePath,
                       const char* endpoint, const char* token);
  ~BrvCredentialsClient() override;

  // An empty token sends no "authorization" header.
  void SetToken(const std::string& token);
  // The body on status 200, else empty.
  virtual std::string GetBrvCredentials() const;

 private:
  std::string m_resourcePath;
  std::string m_endpoint;
  std::string m_token;
};

}  // namespace Internal
}  // namespace Nvx
