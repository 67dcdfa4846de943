/*
 * Builds the settings for a request signature and runs the signing of an HTTP request against
 * them. NvxSigningConfig keeps one C config struct plus the C++ strings and shared pointers that
 * the struct points into, and its setters keep the two in step. Sigv4HttpRequestSigner checks the
 * config and request, packs what the operation needs into a heap record, and starts the C signer.
 * The outcome comes back through s_onSigningComplete, which writes the signature into the request,
 * calls the caller's callback and frees the record. A config therefore needs credentials or a
 * provider set before it is handed to SignRequest.
 */
#include <nvx/crt/auth/Sigv4Signing.h>

#include <nvx/auth/signable.h>
#include <nvx/auth/signing.h>
#include <nvx/auth/signing_result.h>
#include <nvx/common/error.h>

#include <cstring>

namespace Nvx {
namespace Crt {
namespace Auth {

namespace SignedBodyValue {
const char* EmptySha256Str() { return "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"; }
// Used in place of a body hash, so the signature does not cover the body. The spelling is part of
// the signing protocol and must not change.
const char* UnsignedPayloadStr() { return "UNSIGNED-PAYLOAD"; }
const char* StreamingNvx4HmacSha256PayloadStr() { return "STREAMING-NVX4-HMAC-SHA256-PAYLOAD"; }
const char* StreamingNvx4HmacSha256EventsStr() { return "STREAMING-NVX4-HMAC-SHA256-EVENTS"; }
}  // namespace SignedBodyValue

namespace {

// Changes only the bits in flag and leaves the others alone. With flags 5 and flag 4, on gives 5
// again and off gives 1.
void SetFlag(uint32_t& flags, uint32_t flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }

}  // namespace

// The strings use the caller's allocator, so region, service and body value text is allocated
// there too.
NvxSigningConfig::NvxSigningConfig(Allocator* allocator)
    : m_allocator(allocator),
      m_signingRegion(StlAllocator<char>(allocator)),
      m_serviceName(StlAllocator<char>(allocator)),
      m_signedBodyValue(StlAllocator<char>(allocator)) {
  // Zeroing first means the fields not assigned below, such as the header callback, its user data,
  // the credential handles and the expiration, start as null or zero.
  std::memset(&m_config, 0, sizeof(m_config));
  m_config.config_type = NVX_SIGNING_CONFIG_NVX;
  m_config.algorithm = NVX_SIGNING_ALGORITHM_V4;
  m_config.signature_type = NVX_ST_HTTP_REQUEST_HEADERS;
  // The cursors hold a pointer and a length into this object's own strings. Whoever changes one of
  // those strings must rebuild its cursor.
  m_config.region = ByteCursorFromString(m_signingRegion);
  m_config.service = ByteCursorFromString(m_serviceName);
  m_config.signed_body_value = ByteCursorFromString(m_signedBodyValue);
  // The signing time is fixed at construction. A config kept for later requests goes on using it
  // until SetSigningTimepoint is called.
  nvx_date_time_init_epoch_millis(&m_config.date, DateTime::Now().Millis());
  // Both URI path flags start on, while omitting the session token starts off.
  m_config.flags = NVX_SIGNING_FLAG_USE_DOUBLE_URI_ENCODE | NVX_SIGNING_FLAG_SHOULD_NORMALIZE_URI_PATH;
  m_config.signed_body_header = NVX_SBHT_NONE;
}

// The cast carries the number across unchanged, so the values of SigningAlgorithm must match those
// of nvx_signing_algorithm. The signature type and signed body header accessors rely on the same
// match.
void NvxSigningConfig::SetSigningAlgorithm(SigningAlgorithm algorithm) noexcept {
  m_config.algorithm = static_cast<nvx_signing_algorithm>(algorithm);
}
SigningAlgorithm NvxSigningConfig::GetSigningAlgorithm() const noexcept {
  return static_cast<SigningAlgorithm>(m_config.algorithm);
}
void NvxSigningConfig::SetSignatureType(SignatureType signatureType) noexcept {
  m_config.signature_type = static_cast<nvx_signature_type>(signatureType);
}
SignatureType NvxSigningConfig::GetSignatureType() const noexcept {
  return static_cast<SignatureType>(m_config.signature_type);
}
// The text is copied first: the caller's string may go right after the call.
// Out of memory leaves the field empty (a signature the service then rejects) rather than ending the process.
void NvxSigningConfig::SetRegion(const String& region) noexcept {
  try {
    // Assigning may move the string to a new buffer, which leaves the old cursor pointing at freed
    // memory until it is rebuilt below.
    m_signingRegion.assign(region.data(), region.size());
  } catch (const std::bad_alloc&) {
    m_signingRegion.clear();
  }
  m_config.region = ByteCursorFromString(m_signingRegion);
}
// Copies the text and rebuilds the cursor in the same way as SetRegion, with the same empty result
// when memory runs out.
void NvxSigningConfig::SetService(const String& service) noexcept {
  try {
    m_serviceName.assign(service.data(), service.size());
  } catch (const std::bad_alloc&) {
    m_serviceName.clear();
  }
  m_config.service = ByteCursorFromString(m_serviceName);
}
void NvxSigningConfig::SetSigningTimepoint(const DateTime& date) noexcept {
  nvx_date_time_init_epoch_millis(&m_config.date, date.Millis());
}
DateTime NvxSigningConfig::GetSigningTimepoint() const noexcept {
  // Reads the time back in milliseconds, the unit it was set with, so a DateTime passes through
  // the struct at that precision.
  return DateTime(static_cast<uint64_t>(nvx_date_time_as_millis(&m_config.date)));
}
void NvxSigningConfig::SetUseDoubleUriEncode(bool useDoubleUriEncode) noexcept {
  SetFlag(m_config.flags, NVX_SIGNING_FLAG_USE_DOUBLE_URI_ENCODE, useDoubleUriEncode);
}
bool NvxSigningConfig::GetUseDoubleUriEncode() const noexcept {
  return (m_config.flags & NVX_SIGNING_FLAG_USE_DOUBLE_URI_ENCODE) != 0;
}
void NvxSigningConfig::SetShouldNormalizeUriPath(bool shouldNormalizeUriPath) noexcept {
  SetFlag(m_config.flags, NVX_SIGNING_FLAG_SHOULD_NORMALIZE_URI_PATH, shouldNormalizeUriPath);
}
bool NvxSigningConfig::GetShouldNormalizeUriPath() const noexcept {
  return (m_config.flags & NVX_SIGNING_FLAG_SHOULD_NORMALIZE_URI_PATH) != 0;
}
void NvxSigningConfig::SetOmitSessionToken(bool omitSessionToken) noexcept {
  SetFlag(m_config.flags, NVX_SIGNING_FLAG_OMIT_SESSION_TOKEN, omitSessionToken);
}
bool NvxSigningConfig::GetOmitSessionToken() const noexcept {
  return (m_config.flags & NVX_SIGNING_FLAG_OMIT_SESSION_TOKEN) != 0;
}
void NvxSigningConfig::SetShouldSignHeaderCallback(ShouldSignHeaderCb callback) noexcept {
  m_config.should_sign_header = callback;
}
ShouldSignHeaderCb NvxSigningConfig::GetShouldSignHeaderCallback() const noexcept {
  return m_config.should_sign_header;
}
// The pointer is stored as given and never freed here. It has to stay valid for as long as signing
// may use the header callback.
void NvxSigningConfig::SetShouldSignHeaderUserData(void* userData) noexcept { m_config.should_sign_header_ud = userData; }
void* NvxSigningConfig::GetShouldSignHeaderUserData() const noexcept { return m_config.should_sign_header_ud; }
// Same copy and cursor rebuild as SetRegion. Running out of memory leaves the value empty.
void NvxSigningConfig::SetSignedBodyValue(const String& signedBodyValue) noexcept {
  try {
    m_signedBodyValue.assign(signedBodyValue.data(), signedBodyValue.size());
  } catch (const std::bad_alloc&) {
    m_signedBodyValue.clear();
  }
  m_config.signed_body_value = ByteCursorFromString(m_signedBodyValue);
}
void NvxSigningConfig::SetSignedBodyHeader(SignedBodyHeaderType signedBodyHeaderType) noexcept {
  m_config.signed_body_header = static_cast<nvx_signed_body_header_type>(signedBodyHeaderType);
}
SignedBodyHeaderType NvxSigningConfig::GetSignedBodyHeader() const noexcept {
  return static_cast<SignedBodyHeaderType>(m_config.signed_body_header);
}
void NvxSigningConfig::SetExpirationInSeconds(uint64_t expirationInSeconds) noexcept {
  m_config.expiration_in_seconds = expirationInSeconds;
}
uint64_t NvxSigningConfig::GetExpirationInSeconds() const noexcept { return m_config.expiration_in_seconds; }
void NvxSigningConfig::SetCredentialsProvider(const std::shared_ptr<ICredentialsProvider>& credentialsProvider) noexcept {
  // The struct takes only a raw handle, so the shared pointer is kept beside it to hold the
  // provider alive. A null provider clears both.
  m_credentialsProvider = credentialsProvider;
  m_config.credentials_provider = credentialsProvider ? credentialsProvider->GetUnderlyingHandle() : nullptr;
}
void NvxSigningConfig::SetCredentials(const std::shared_ptr<Credentials>& credentials) noexcept {
  // Ownership works as for the provider: the shared pointer keeps the raw handle below valid.
  // Setting one does not clear the other.
  m_credentials = credentials;
  m_config.credentials = credentials ? credentials->GetUnderlyingHandle() : nullptr;
}

namespace {

// One signing in flight: the request stays alive through it even when its caller lets go.
struct HttpSignerCallbackData {
  Allocator* allocator = nullptr;
  nvx_signable* signable = nullptr;
  OnHttpRequestSigningComplete onRequestSigningComplete;
  std::shared_ptr<Http::HttpRequest> request;
};

// The signable was built from the request's message, so it goes first; deleting the record then
// drops the reference to the request.
void Release(HttpSignerCallbackData* data) {
  if (data->signable != nullptr) nvx_signable_destroy(data->signable);
  data->signable = nullptr;
  Delete(data, data->allocator);
}

// Runs once the signer is done and takes over the record from SignRequest. An error code from the
// signer is passed on as it is, and the result is applied only on success.
void s_onSigningComplete(nvx_signing_result* result, int errorCode, void* userData) {
  auto* data = static_cast<HttpSignerCallbackData*>(userData);
  if (errorCode == NVX_OP_SUCCESS) {
    // A result that cannot be applied leaves the request unsigned: that must reach the caller as a
    // failure, never as success.
    if (result == nullptr) {
      errorCode = NVX_ERROR_INVALID_STATE;
    } else if (nvx_apply_signing_result_to_http_request(data->request->GetUnderlyingMessage(), data->allocator,
                                                        result) != NVX_OP_SUCCESS) {
      errorCode = nvx_last_error_or_unknown_error();
    }
  }
  // The caller's callback may be empty or may throw. An exception must not travel into the C code
  // that called this function, and the record still has to be released afterwards.
  try {
    if (data->onRequestSigningComplete) data->onRequestSigningComplete(data->request, errorCode);
  } catch (...) {
  }
  Release(data);
}

}  // namespace

Sigv4HttpRequestSigner::Sigv4HttpRequestSigner(Allocator* allocator) : m_allocator(allocator) {}

// True means signing has started and the outcome will arrive through the callback. False means it
// did not start: the reason is raised as the last error and the callback is not called from here.
bool Sigv4HttpRequestSigner::SignRequest(const std::shared_ptr<Http::HttpRequest>& request, const ISigningConfig& config,
                                         const OnHttpRequestSigningComplete& completionCallback) {
  // This check is what makes the static_cast below valid, since another config type would have a
  // different layout.
  if (config.GetType() != NVX_SIGNING_CONFIG_NVX) {
    nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    return false;
  }
  const auto& signingConfig = static_cast<const NvxSigningConfig&>(config);
  // Either source of credentials is enough.
  if (!signingConfig.GetCredentialsProvider() && !signingConfig.GetCredentials()) {
    nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    return false;
  }
  if (!request || !*request) {
    nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    return false;
  }
  HttpSignerCallbackData* data = nullptr;
  try {
    data = New<HttpSignerCallbackData>(m_allocator);
    data->allocator = m_allocator;
    data->onRequestSigningComplete = completionCallback;
    data->request = request;
  } catch (...) {
    // If New itself threw, data is still null. Otherwise copying the callback failed, and the
    // record must go before returning.
    if (data != nullptr) Delete(data, m_allocator);
    nvx_raise_error(NVX_ERROR_OOM);
    return false;
  }
  data->signable = nvx_signable_new_http_request(m_allocator, request->GetUnderlyingMessage());
  if (data->signable == nullptr) {
    // The error is read before Release, because the cleanup calls could replace it, and is raised
    // again afterwards.
    const int error = nvx_last_error_or_unknown_error();
    Release(data);
    nvx_raise_error(error);
    return false;
  }
  // Once this succeeds the record belongs to s_onSigningComplete and must not be touched here. On
  // failure it is still ours to release.
  if (nvx_sign_request_nvx(m_allocator, data->signable, signingConfig.GetUnderlyingHandle(), s_onSigningComplete,
                           data) != NVX_OP_SUCCESS) {
    const int error = nvx_last_error_or_unknown_error();
    Release(data);
    nvx_raise_error(error);
    return false;
  }
  return true;
}

}  // namespace Auth
}  // namespace Crt
}  // namespace Nvx
