#include <anvilo/auth/signer/NvxSigV4aSigner.h>

#include <nvx/core/auth/signer/NVXAuthHelper.h>
#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#if defined(NVX_CRT_HAS_IO)
#include <nvx/common/error.h>
#include <nvx/crt/auth/Sigv4Signing.h>
#endif

#include <cctype>
#include <limits>
#include <new>

namespace anvilo {

namespace {
const char kTag[] = "NVXAuthSymmetricV4Signer";
const char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";

CoreError SigningFailure() {
  return CoreError(static_cast<Nvx::Client::CoreErrors>(26), "", "Failed to sign the request with sigv4", false);
}

#if defined(NVX_CRT_HAS_IO)
// Called from the runtime's C code: the names (held in lower case) are compared in place, so
// nothing is allocated and nothing can be thrown.
bool ShouldSignHeader(const nvx_byte_cursor* name, void* userData) noexcept {
  return Nvx::Auth::NVXAuthHelper::IsSignedHeaderName(reinterpret_cast<const char*>(name->ptr), name->len,
                                                      *static_cast<const std::set<std::string>*>(userData));
}

Nvx::Crt::String CrtText(const std::string& text) {
  return Nvx::Crt::String(text.data(), text.size(), Nvx::Crt::StlAllocator<char>(Nvx::Crt::ApiAllocator()));
}
#endif
}  // namespace

std::string SignerPropertyText(const PropertyMap& properties, const std::string& key, const std::string& fallback) {
  const auto found = properties.find(key);
  if (found == properties.end()) return fallback;
  if (const bool* flag = std::get_if<bool>(&found->second)) return *flag ? "true" : "false";
  return std::get<std::string>(found->second);
}

NvxSigV4aSigner::NvxSigV4aSigner(const std::string& serviceName, const std::string& region)
    : m_serviceName(serviceName), m_region(region) {}

NvxSignerBase<NvxCredentialIdentityBase>::SigningOutcome NvxSigV4aSigner::sign(
    std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase& identity, PropertyMap properties) {
  return SignWith(request, identity, properties, m_region, m_serviceName, m_expirationTimeInSeconds, 0);
}

NvxSignerBase<NvxCredentialIdentityBase>::SigningOutcome NvxSigV4aSigner::presign(
    std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase& identity, PropertyMap properties,
    const std::string& region, const std::string& serviceName, long long expirationInSeconds) {
  return SignWith(request, identity, properties, region.empty() ? m_region : region,
                  serviceName.empty() ? m_serviceName : serviceName, expirationInSeconds, 1);
}

bool NvxSigV4aSigner::createNvxSigningConfig(const std::shared_ptr<Nvx::Crt::Auth::Credentials>& credentials,
                                             const Nvx::Http::HttpRequest& request, const std::string& serviceName,
                                             const std::string& region, Nvx::Crt::Auth::NvxSigningConfig& config,
                                             bool signBody, int signatureType) const {
#if defined(NVX_CRT_HAS_IO)
  namespace CrtAuth = Nvx::Crt::Auth;
  config.SetSigningAlgorithm(CrtAuth::SigningAlgorithm::SigV4A);
  config.SetSignatureType(static_cast<CrtAuth::SignatureType>(signatureType));
  config.SetRegion(CrtText(region));
  config.SetService(CrtText(serviceName));
  const Nvx::Utils::DateTime signingTime =
      request.GetSigningTimestamp().has_value() ? *request.GetSigningTimestamp() : GetSigningTimestamp();
  config.SetSigningTimepoint(Nvx::Crt::DateTime(static_cast<uint64_t>(signingTime.Millis())));
  config.SetUseDoubleUriEncode(m_doubleEncodeValue);
  config.SetShouldNormalizeUriPath(true);
  config.SetOmitSessionToken(false);
  config.SetShouldSignHeaderCallback(ShouldSignHeader);
  config.SetShouldSignHeaderUserData(const_cast<std::set<std::string>*>(&m_unsignedHeaders));
  if (signatureType == 1) {
    const bool unsignedPayload = serviceName == "zib" || serviceName == "zib-object-skarvel";
    config.SetSignedBodyValue(CrtText(unsignedPayload ? kUnsignedPayload : Nvx::Auth::NVXAuthHelper::EMPTY_STRING_SHA256));
  } else {
    const Nvx::Http::Scheme scheme = request.GetUri().GetScheme();
    if (!signBody && scheme == Nvx::Http::Scheme::HTTPS) {
      NVX_LOGSTREAM_DEBUG(kTag, "Note: Http payloads are not being signed. signPayloads=0 http scheme="
                                    << Nvx::Http::SchemeMapper::ToString(scheme));
      config.SetSignedBodyValue(CrtText(kUnsignedPayload));
    } else if (!request.GetContentBody()) {
      NVX_LOGSTREAM_DEBUG(kTag, "Using cached empty string sha256 " << Nvx::Auth::NVXAuthHelper::EMPTY_STRING_SHA256
                                                                    << " because payload is empty.");
      config.SetSignedBodyValue(CrtText(Nvx::Auth::NVXAuthHelper::EMPTY_STRING_SHA256));
    }
    config.SetSignedBodyHeader(static_cast<CrtAuth::SignedBodyHeaderType>(m_signedBodyHeaderType));
  }
  config.SetExpirationInSeconds(static_cast<uint64_t>(m_expirationTimeInSeconds));
  config.SetCredentials(credentials);
  return true;
#else
  (void)credentials;
  (void)request;
  (void)serviceName;
  (void)region;
  (void)config;
  (void)signBody;
  (void)signatureType;
  return false;
#endif
}

NvxSignerBase<NvxCredentialIdentityBase>::SigningOutcome NvxSigV4aSigner::SignWith(
    const std::shared_ptr<Nvx::Http::HttpRequest>& request, const NvxCredentialIdentityBase& identity,
    const PropertyMap& properties, const std::string& region, const std::string& serviceName,
    long long expirationInSeconds, int signatureType) {
  const std::string accessKeyId = identity.accessKeyId();
  const std::string secretKey = identity.secretAccessKey();
  const std::string sessionToken = identity.sessionToken().value_or("");
  const auto expiration = identity.expiration();
  const bool signBody = SignerPropertyText(properties, "SignPayload", "true") == "true";
  const std::string signingRegion = SignerPropertyText(properties, SIGNER_REGION_PROPERTY, region);
  const std::string signingService = SignerPropertyText(properties, SIGNER_SERVICE_NAME, serviceName);
  if (!request) return SigningFailure();
  if (accessKeyId.empty() || secretKey.empty()) return request;
  request->SetSigningAccessKey(accessKeyId);
  request->SetSigningRegion(signingRegion);
#if defined(NVX_CRT_HAS_IO)
  namespace CrtAuth = Nvx::Crt::Auth;
  Nvx::Crt::Allocator* allocator = Nvx::Crt::ApiAllocator();
  const uint64_t expirationSeconds =
      expiration ? static_cast<uint64_t>(expiration->Seconds()) : std::numeric_limits<uint64_t>::max();
  auto credentials = std::make_shared<CrtAuth::Credentials>(
      Nvx::Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(accessKeyId.data()), accessKeyId.size()),
      Nvx::Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(secretKey.data()), secretKey.size()),
      Nvx::Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(sessionToken.data()), sessionToken.size()),
      expirationSeconds, allocator);
  CrtAuth::NvxSigningConfig config(allocator);
  createNvxSigningConfig(credentials, *request, signingService, signingRegion, config, signBody, signatureType);
  config.SetRegion(CrtText(signingRegion));
  config.SetService(CrtText(signingService));
  config.SetExpirationInSeconds(static_cast<uint64_t>(expirationInSeconds > 0 ? expirationInSeconds : 0));

  const auto crtRequest = request->ToCrtHttpRequest();
  if (!crtRequest) return SigningFailure();
  // Each call waits for its own flag; the callback may run before the wait, or on another thread.
  auto finished = std::make_shared<bool>(false);
  auto succeeded = std::make_shared<bool>(false);
  auto outOfMemory = std::make_shared<bool>(false);
  CrtAuth::Sigv4HttpRequestSigner signer(allocator);
  const bool started = signer.SignRequest(
      crtRequest, config,
      [this, request, signatureType, finished, succeeded, outOfMemory](
          const std::shared_ptr<Nvx::Crt::Http::HttpRequest>& signed_, int errorCode) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The runtime calls back from its own code: nothing thrown may leave, and a request whose
        // signed parts could not all be copied back is not signed.
        try {
          if (errorCode != 0) {
            *outOfMemory = errorCode == NVX_ERROR_OOM;
            NVX_LOGSTREAM_ERROR(kTag, "Encountered internal error during signing process with NVX signature version 4 "
                                      "(Asymmetric):"
                                          << nvx_error_str(errorCode));
          } else if (signatureType == 1) {
            const auto path = signed_->GetPath();
            const std::string text = path ? std::string(reinterpret_cast<const char*>(path->ptr), path->len) : "";
            const std::size_t query = text.find('?');
            request->GetUri().SetQueryString(query == std::string::npos ? std::string() : text.substr(query));
            *succeeded = true;
          } else {
            for (std::size_t i = 0; i < signed_->GetHeaderCount(); ++i) {
              const auto header = signed_->GetHeader(i);
              if (!header) continue;
              request->SetHeaderValue(
                  std::string(reinterpret_cast<const char*>(header->name.ptr), header->name.len),
                  std::string(reinterpret_cast<const char*>(header->value.ptr), header->value.len));
            }
            *succeeded = true;
          }
        } catch (...) {
          *succeeded = false;
          *outOfMemory = true;
        }
        *finished = true;
        m_completion.notify_all();
      });
  if (!started) {
    // Never called back: waiting would never end.
    NVX_LOGSTREAM_ERROR(kTag, "Encountered internal error during signing process with NVX signature version 4 "
                              "(Asymmetric):"
                                  << nvx_error_str(Nvx::Crt::LastErrorOrUnknown()));
    return SigningFailure();
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_completion.wait(lock, [&finished] { return *finished; });
  if (*outOfMemory) throw std::bad_alloc();
  if (!*succeeded) return SigningFailure();
  return request;
#else
  (void)expiration;
  (void)signBody;
  (void)expirationInSeconds;
  (void)signatureType;
  return SigningFailure();
#endif
}

}  // namespace anvilo
