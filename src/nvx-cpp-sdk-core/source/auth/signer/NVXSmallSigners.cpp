#include <nvx/core/auth/NVXBearerToken.h>
#include <nvx/core/auth/signer/NVXAuthBearerSigner.h>
#include <nvx/core/auth/signer/NVXNullSigner.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Client {

namespace {
const char BEARER_LOG_TAG[] = "NVXAuthBearerSigner";
}  // namespace

const char* NVXNullSigner::GetName() const { return Auth::NULL_SIGNER; }

const char* NVXAuthBearerSigner::GetName() const { return Auth::BEARER_SIGNER; }

bool NVXAuthBearerSigner::SignRequest(Http::HttpRequest& request) const {
  if (request.GetUri().GetScheme() != Http::Scheme::HTTPS) {
    NVX_LOGSTREAM_ERROR(BEARER_LOG_TAG, "HTTPS scheme must be used with a bearer token authorization");
    return false;
  }
  if (!m_bearerTokenProvider) {
    NVX_LOGSTREAM_FATAL(BEARER_LOG_TAG, "Unexpected nullptr NVXAuthBearerSigner::m_bearerTokenProvider");
    NVX_LOG_FLUSH();
    return false;
  }
  const Auth::NVXBearerToken token = m_bearerTokenProvider->GetNVXBearerToken();
  if (token.IsExpiredOrEmpty()) {
    NVX_LOGSTREAM_ERROR(BEARER_LOG_TAG, "Invalid bearer token to use: expired or empty");
    return false;
  }
  request.SetHeaderValue(Http::NVX_AUTHORIZATION_HEADER, "Bearer " + token.GetToken());
  return true;
}

bool NVXAuthBearerSigner::PresignRequest(Http::HttpRequest& request, long long) const { return SignRequest(request); }

bool NVXAuthBearerSigner::PresignRequest(Http::HttpRequest& request, const char*, long long expirationInSeconds) const {
  return PresignRequest(request, expirationInSeconds);
}

bool NVXAuthBearerSigner::PresignRequest(Http::HttpRequest& request, const char*, const char*,
                                         long long expirationInSeconds) const {
  return PresignRequest(request, expirationInSeconds);
}

}  // namespace Client
}  // namespace Nvx
