#pragma once

#include <nvx/core/auth/signer/NVXAuthSigner.h>

#include <memory>

namespace Nvx {
namespace Auth {
class NVXBearerTokenProviderBase;
}  // namespace Auth

namespace Client {

// Puts "Bearer <token>" into the "authorization" header of HTTPS requests.
class NVXAuthBearerSigner : public NVXAuthSigner {
 public:
  explicit NVXAuthBearerSigner(const std::shared_ptr<Auth::NVXBearerTokenProviderBase>& bearerTokenProvider)
      : m_bearerTokenProvider(bearerTokenProvider) {}

  bool SignRequest(Http::HttpRequest& request) const override;
  using NVXAuthSigner::SignRequest;
  // The token goes into the header, never into the query string; the expiry is ignored.
  bool PresignRequest(Http::HttpRequest& request, long long expirationInSeconds) const override;
  bool PresignRequest(Http::HttpRequest& request, const char* region, long long expirationInSeconds) const override;
  bool PresignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                      long long expirationInSeconds) const override;
  const char* GetName() const override;

 private:
  std::shared_ptr<Auth::NVXBearerTokenProviderBase> m_bearerTokenProvider;
};

}  // namespace Client
}  // namespace Nvx
