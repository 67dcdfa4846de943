#pragma once

#include <nvx/core/auth/NVXCredentialsProvider.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Nvx {
namespace Internal {
class BrvCredentialsClient;
}  // namespace Internal

namespace Auth {

// True for the container hosts, 127.0.0.N with N below 256 (leading zeros allowed) and the IPv6
// loopback written "::1", "[::1]" or in full with single-digit groups, bracketed or not.
bool IsAllowedIp(const std::string& host);

// Credentials of a container endpoint, fetched again when empty, expiring within five seconds or
// once the refresh interval has passed. Only endpoints that cannot leak the credentials are used:
// a relative path on the container host, an HTTPS URL, or a container or loopback host.
class GeneralHTTPCredentialsProvider : public NVXCredentialsProvider {
 public:
  static constexpr char NVX_CONTAINER_CREDENTIALS_RELATIVE_URI[] = "NVX_CONTAINER_CREDENTIALS_RELATIVE_URI";
  static constexpr char NVX_CONTAINER_CREDENTIALS_FULL_URI[] = "NVX_CONTAINER_CREDENTIALS_FULL_URI";
  static constexpr char NVX_CONTAINER_AUTHORIZATION_TOKEN[] = "NVX_CONTAINER_AUTHORIZATION_TOKEN";
  static constexpr char NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE[] = "NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE";

  using ShouldCreateFunc = std::function<bool(const std::string&, const std::string&, const std::string&)>;

  GeneralHTTPCredentialsProvider(const std::string& relativeUri, const std::string& absoluteUri,
                                 const std::string& authToken = "", const std::string& authTokenFilePath = "",
                                 long refreshRateMs = REFRESH_THRESHOLD,
                                 ShouldCreateFunc shouldCreateFunc = ShouldCreateGeneralHTTPProvider);
  GeneralHTTPCredentialsProvider(const std::shared_ptr<Internal::BrvCredentialsClient>& client,
                                 long refreshRateMs = REFRESH_THRESHOLD);
  ~GeneralHTTPCredentialsProvider() override;

  static bool ShouldCreateGeneralHTTPProvider(const std::string& relativeUri, const std::string& absoluteUri,
                                              const std::string& authToken);

  // Whether the URIs were accepted and a client made.
  bool IsValid() const { return m_brvCredentialsClient != nullptr; }
  NVXCredentials GetNVXCredentials() override;
  // The token file's content less one final line end; empty, after an ERROR line, when the file
  // cannot be read or another CR or LF is left in it.
  std::string LoadTokenFromFile() const;

 protected:
  void Reload() override;
  bool ExpiresSoon() const;

 private:
  void RefreshIfExpired();
  bool NeedsReload();

  std::shared_ptr<Internal::BrvCredentialsClient> m_brvCredentialsClient;
  std::string m_authTokenFilePath;
  int64_t m_loadFrequencyMs;
  NVXCredentials m_credentials;
};

}  // namespace Auth
}  // namespace Nvx
