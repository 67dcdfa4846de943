/*
 * Signs HTTP requests, writing the result into headers or, for presigned URLs, into the query
 * string. The short overloads fill in the signer's region and service, fetch credentials, tag the
 * user agent and pass on to a full overload. For the symmetric algorithm this chains payload hash,
 * canonical request and string to sign, then signs with a derived key; the asymmetric algorithm
 * goes to the CRT runtime, whose results are copied back. The request is edited in place, so a
 * header or parameter that the signature must cover has to be set before the canonical request is
 * built.
 */
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/UserAgent.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <cctype>
#include <cstring>

#if defined(NVX_CRT_HAS_IO)
#include <nvx/common/error.h>
#include <nvx/crt/auth/Sigv4Signing.h>

#include <condition_variable>
#include <mutex>
#include <new>
#endif

namespace Nvx {
namespace Auth {
const char SIGV4_SIGNER[] = "SignatureV4";
const char ASYMMETRIC_SIGV4_SIGNER[] = "AsymmetricSignatureV4";
const char EVENTSTREAM_SIGV4_SIGNER[] = "EventStreamSignatureV4";
const char BEARER_SIGNER[] = "Bearer";
const char NULL_SIGNER[] = "NullSigner";
}  // namespace Auth

namespace Client {

namespace {

const char V4_LOG_TAG[] = "NVXAuthV4Signer";
// Stands in for the body hash when the checksum travels in a trailer after the body, so the body
// need not be read before it is sent.
const char STREAMING_UNSIGNED_PAYLOAD_TRAILER[] = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";
const char UNSIGNED_PAYLOAD[] = "UNSIGNED-PAYLOAD";
// Completed with the checksum's name: "sha256" gives the header "x-nvz-checksum-sha256".
const char CHECKSUM_HEADER_PREFIX[] = "x-nvz-checksum-";
// Compared exactly, case included, with the name in the request's hash pair.
const char SHA256_CHECKSUM_NAME[] = "sha256";

using Auth::NVXAuthHelper;

// Puts a body stream back at its start so that it can still be sent.
void Rewind(Nvx::IOStream& body) {
  // Reading to the end leaves the fail bit set, and seekg does nothing on a failed stream, so the
  // state has to be cleared before the seek.
  body.clear();
  body.seekg(0, std::ios_base::beg);
}

}  // namespace

// A null service name is stored as an empty string, and a null provider is accepted. The unsigned
// header names must be in lower case, since ShouldSignHeader lowers a name before it looks it up.
// A provider that is slow to answer its first fetch makes construction slow too.
NVXAuthV4Signer::NVXAuthV4Signer(const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider,
                                 const char* serviceName, const std::string& region,
                                 PayloadSigningPolicy signingPolicy, bool urlEscapePath,
                                 Auth::NVXSigningAlgorithm signingAlgorithm)
    : m_signingAlgorithm(signingAlgorithm),
      m_credentialsProvider(credentialsProvider),
      m_serviceName(serviceName == nullptr ? "" : serviceName),
      m_region(region),
      m_unsignedHeaders({"user-agent", NVXAuthHelper::X_NVZN_TRACE_ID, "transfer-encoding", "expect"}),
      m_payloadSigningPolicy(signingPolicy),
      m_urlEscapePath(urlEscapePath) {
  // Warms the provider up (its first fetch) before the first request needs it; the key is discarded.
  if (m_credentialsProvider) {
    const Auth::NVXCredentials credentials = m_credentialsProvider->GetNVXCredentials();
    (void)ComputeHash(credentials.GetNVXSecretKey(),
                      Utils::DateTime::Now().ToGmtString(NVXAuthHelper::SIMPLE_DATE_FORMAT_STR), m_region,
                      m_serviceName);
  }
}

NVXAuthV4Signer::~NVXAuthV4Signer() = default;

// The returned pointer refers to a constant array with static lifetime, so the caller must not
// free it and may keep it after the signer is gone.
const char* NVXAuthV4Signer::GetName() const {
  return m_signingAlgorithm == Auth::NVXSigningAlgorithm::ASYMMETRIC_SIGV4 ? Auth::ASYMMETRIC_SIGV4_SIGNER
                                                                            : Auth::SIGV4_SIGNER;
}

// Leaves region and service at the signer's own values and asks for the body to be signed.
bool NVXAuthV4Signer::SignRequest(Http::HttpRequest& request) const {
  return SignRequest(request, m_region.c_str(), m_serviceName.c_str(), true);
}

bool NVXAuthV4Signer::SignRequest(Http::HttpRequest& request, bool signBody) const {
  return SignRequest(request, m_region.c_str(), m_serviceName.c_str(), signBody);
}

bool NVXAuthV4Signer::SignRequest(Http::HttpRequest& request, const char* region, bool signBody) const {
  return SignRequest(request, region, m_serviceName.c_str(), signBody);
}

// Credentials are fetched anew for each call, so ones the provider has renewed are picked up.
// Changing the user agent here cannot upset a signature, as "user-agent" is among the unsigned
// headers.
bool NVXAuthV4Signer::SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                  bool signBody) const {
  const Auth::NVXCredentials credentials = GetCredentials(request.GetServiceSpecificParameters());
  UpdateUserAgentWithCredentialFeatures(request, Auth::CredentialsResolutionContext(credentials.GetUserAgentFeatures()));
  return SignRequestWithCreds(request, credentials, region, serviceName, signBody);
}

// Returns true both for a signed request and for one left unsigned because a key is empty, so true
// does not prove that an authorization header exists. After false the request may already carry
// some of the headers set on the way, such as the token or the date.
bool NVXAuthV4Signer::SignRequestWithCreds(Http::HttpRequest& request, const Auth::NVXCredentials& credentials,
                                           const char* region, const char* serviceName, bool signBody) const {
  // Null means "use the signer's own value". The test has to come first because building a
  // std::string from a null pointer is undefined.
  const std::string signingRegion = region == nullptr ? m_region : std::string(region);
  const std::string signingService = serviceName == nullptr ? m_serviceName : std::string(serviceName);

  // Without both halves of the key pair there is nothing to sign with; the request goes on
  // unsigned and this counts as success.
  if (credentials.GetNVXAccessKeyId().empty() || credentials.GetNVXSecretKey().empty()) {
    return true;
  }
  request.SetSigningAccessKey(credentials.GetNVXAccessKeyId());
  request.SetSigningRegion(signingRegion);

  // The two zeros mean no expiration and signature type 0, the variant that puts the signature
  // into headers. Leaving here keeps the token and date headers below from being set by hand, as
  // the runtime produces its own.
  if (m_signingAlgorithm == Auth::NVXSigningAlgorithm::ASYMMETRIC_SIGV4) {
    return SignRequestWithSigV4a(request, signingRegion.c_str(), signingService.c_str(), signBody, 0, 0);
  }

  // Set before the canonical headers are built, so that the token is covered by the signature.
  if (!credentials.GetSessionToken().empty()) {
    request.SetHeaderValue(Http::NVX_SECURITY_TOKEN, credentials.GetSessionToken());
  }

  std::string payloadHash;
  const auto& checksum = request.GetRequestHash();
  // All four conditions are needed for the trailer form: a checksum object, its name, a body and a
  // trailer header already on the request. The body is not read here, and the request hash stays
  // in place, unlike in the other branch, which clears it once its checksum header is set.
  if (checksum.second != nullptr && !checksum.first.empty() && request.GetContentBody() != nullptr &&
      request.HasHeader(Http::NVX_TRAILER_HEADER)) {
    payloadHash = STREAMING_UNSIGNED_PAYLOAD_TRAILER;
  } else {
    // Leaves the body rewound, which the checksum calculation below relies on when it reads the
    // same stream a second time.
    payloadHash = ComputePayloadHash(request);
    if (payloadHash.empty()) return false;
    const std::string checksumHeader = std::string(CHECKSUM_HEADER_PREFIX) + checksum.first;
    // A checksum header that is already present wins: it is neither recomputed nor overwritten.
    if (checksum.second != nullptr && !request.HasHeader(checksumHeader.c_str())) {
      std::string value;
      if (checksum.first == SHA256_CHECKSUM_NAME) {
        // The payload digest already is the SHA-256 checksum: the body is not read again.
        value = Utils::HashingUtils::Base64Encode(Utils::HashingUtils::HexDecode(payloadHash));
      } else {
        // A checksum that could not be computed is not sent empty: the request would go out
        // with a header that cannot match its body.
        const auto digest = request.GetContentBody() != nullptr ? checksum.second->Calculate(*request.GetContentBody())
                                                                : checksum.second->Calculate(std::string());
        // Done before the result is looked at, so the body is back at its start on failure as
        // well.
        if (request.GetContentBody() != nullptr) Rewind(*request.GetContentBody());
        if (!digest.IsSuccess()) {
          NVX_LOGSTREAM_ERROR(V4_LOG_TAG, "Unable to compute the " << checksum.first << " checksum of the request body");
          return false;
        }
        value = Utils::HashingUtils::Base64Encode(digest.GetResult());
      }
      // Added ahead of the canonical headers, so the signature can cover the checksum too.
      request.SetHeaderValue(checksumHeader, value);
      // Comes last because `checksum` may refer to the very pair that is reset here. With the hash
      // cleared, signing the request again does not calculate the checksum a second time.
      request.SetRequestHash("", nullptr);
    }
  }

  // Carries the same string that goes into the canonical request below; if the two differed, the
  // receiver could not rebuild the signed text from the header.
  if (m_includeSha256HashHeader) {
    request.SetHeaderValue(NVXAuthHelper::X_NVZ_CONTENT_SHA256, payloadHash);
  }

  // A timestamp fixed on the request takes precedence over the signer's clock. The full date and
  // the shorter scope date are both formatted from this one value in GMT, so they cannot fall on
  // different days when signing happens around midnight.
  const Utils::DateTime signingTime =
      request.GetSigningTimestamp().has_value() ? *request.GetSigningTimestamp() : GetSigningTimestamp();
  const std::string dateValue = signingTime.ToGmtString(Utils::DateFormat::ISO_8601_BASIC);
  request.SetHeaderValue(Http::NVX_DATE_HEADER, dateValue);

  // From here on, a new header is no longer covered by the signature. The one result serves twice:
  // the canonical request takes the headers from it and the authorization value takes the list of
  // signed names, so both describe the same set.
  const auto headers = NVXAuthHelper::LogCanonicalHeaders(
      NVXAuthHelper::BuildCanonicalHeaders(request, [this](const std::string& name) { return ShouldSignHeader(name); }),
      V4_LOG_TAG);
  const std::string hash = NVXAuthHelper::HashCanonicalRequest(
      NVXAuthHelper::CanonicalRequest(request, m_urlEscapePath, headers, payloadHash), V4_LOG_TAG);
  // An empty hash is the helper's sign of failure; signing it would give a well-formed but useless
  // signature.
  if (hash.empty()) return false;

  const std::string scopeDate = signingTime.ToGmtString(NVXAuthHelper::SIMPLE_DATE_FORMAT_STR);
  const std::string stringToSign = GenerateStringToSign(dateValue, scopeDate, hash, signingRegion, signingService);
  // Takes the same scope date, region and service as the string to sign. A mismatch in any of them
  // would yield a key that does not belong to the scope named in the request.
  const Utils::ByteBuffer key = ComputeHash(credentials.GetNVXSecretKey(), scopeDate, signingRegion, signingService);
  // A failed derivation or HMAC leaves no usable signature: the request must not go out with an
  // "authorization" header that names none.
  if (key.GetLength() == 0) return false;
  const std::string signature = GenerateSignature(stringToSign, key);
  if (signature.empty()) return false;

  const std::string authorization = NVXAuthHelper::AuthorizationValue(
      credentials.GetNVXAccessKeyId(), scopeDate, signingRegion, signingService, headers.signedHeaders, signature);
  NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "Signing request with: " << authorization);
  // Set after everything else, since its value contains the signature and so cannot be part of
  // what is signed.
  request.SetHeaderValue(Http::NVX_AUTHORIZATION_HEADER, authorization);
  return true;
}

bool NVXAuthV4Signer::PresignRequest(Http::HttpRequest& request, long long expirationInSeconds) const {
  return PresignRequest(request, m_region.c_str(), expirationInSeconds);
}

bool NVXAuthV4Signer::PresignRequest(Http::HttpRequest& request, const char* region,
                                     long long expirationInSeconds) const {
  return PresignRequest(request, region, m_serviceName.c_str(), expirationInSeconds);
}

bool NVXAuthV4Signer::PresignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                     long long expirationInSeconds) const {
  const Auth::NVXCredentials credentials = GetCredentials(request.GetServiceSpecificParameters());
  UpdateUserAgentWithCredentialFeatures(request, Auth::CredentialsResolutionContext(credentials.GetUserAgentFeatures()));
  return PresignRequest(request, credentials, region, serviceName, expirationInSeconds);
}

// Puts the whole signature into the URL instead of headers. Parameters are added in two stages:
// all but the signature before the canonical request is formed, so that they are covered by it,
// and the signature afterwards. As in SignRequestWithCreds, empty keys leave the request unsigned
// and return true. On a later failure the URL keeps the parameters already added.
bool NVXAuthV4Signer::PresignRequest(Http::HttpRequest& request, const Auth::NVXCredentials& credentials,
                                     const char* region, const char* serviceName,
                                     long long expirationInSeconds) const {
  const std::string signingRegion = region == nullptr ? m_region : std::string(region);
  const std::string signingService = serviceName == nullptr ? m_serviceName : std::string(serviceName);
  if (credentials.GetNVXAccessKeyId().empty() || credentials.GetNVXSecretKey().empty()) {
    return true;
  }
  // Type 1 asks for a signature in the query string. This returns before any parameter is added,
  // because the runtime builds the query itself and its query replaces the request's.
  if (m_signingAlgorithm == Auth::NVXSigningAlgorithm::ASYMMETRIC_SIGV4) {
    return SignRequestWithSigV4a(request, signingRegion.c_str(), signingService.c_str(), false, expirationInSeconds, 1);
  }

  // A reference to the request's own URI: the parameters added through it are seen by
  // CanonicalRequest, which is given the request.
  Http::URI& uri = request.GetUri();
  uri.AddQueryStringParameter(Http::X_NVZ_EXPIRES_HEADER, std::to_string(expirationInSeconds));
  if (!credentials.GetSessionToken().empty()) {
    uri.AddQueryStringParameter(Http::NVX_SECURITY_TOKEN, credentials.GetSessionToken());
  }
  const Utils::DateTime signingTime = GetSigningTimestamp();
  const std::string dateValue = signingTime.ToGmtString(Utils::DateFormat::ISO_8601_BASIC);
  uri.AddQueryStringParameter(Http::NVX_DATE_HEADER, dateValue);

  // Built before the rest of the query because the list of signed names is itself a query
  // parameter and has to be in the URL when the canonical request is formed.
  const auto headers =
      NVXAuthHelper::BuildCanonicalHeaders(request, [this](const std::string& name) { return ShouldSignHeader(name); });
  NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "Canonical Header String: " << NVXAuthHelper::MaskSecrets(headers.text));
  uri.AddQueryStringParameter("X-Nvz-SignedHeaders", headers.signedHeaders);
  NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "Signed Headers value: " << headers.signedHeaders);

  const std::string scopeDate = signingTime.ToGmtString(NVXAuthHelper::SIMPLE_DATE_FORMAT_STR);
  uri.AddQueryStringParameter("X-Nvz-Algorithm", NVXAuthHelper::NVX_HMAC_SHA256);
  // The scope is joined with slashes: key "K", region "r1" and service "svc" give "K/", the scope
  // date, then "/r1/svc/" and the closing NVX4_REQUEST text. Its parts must equal those used for
  // the string to sign and for the key.
  uri.AddQueryStringParameter("X-Nvz-Credential", credentials.GetNVXAccessKeyId() + "/" + scopeDate + "/" +
                                                      signingRegion + "/" + signingService + "/" +
                                                      NVXAuthHelper::NVX4_REQUEST);
  request.SetSigningAccessKey(credentials.GetNVXAccessKeyId());
  request.SetSigningRegion(signingRegion);

  // No body is hashed for a presigned URL. Services that ServiceRequireUnsignedPayload names get
  // the unsigned marker, and the others the hash of an empty payload.
  const std::string hash = NVXAuthHelper::HashCanonicalRequest(
      NVXAuthHelper::CanonicalRequest(
          request, m_urlEscapePath, headers,
          ServiceRequireUnsignedPayload(signingService) ? UNSIGNED_PAYLOAD : NVXAuthHelper::EMPTY_STRING_SHA256),
      V4_LOG_TAG);
  if (hash.empty()) return false;
  const std::string stringToSign = GenerateStringToSign(dateValue, scopeDate, hash, signingRegion, signingService);
  const std::string signature = GenerateSignature(
      stringToSign, ComputeHash(credentials.GetNVXSecretKey(), scopeDate, signingRegion, signingService));
  if (signature.empty()) return false;
  // Has to follow the canonical request, since a signature cannot cover itself.
  uri.AddQueryStringParameter("X-Nvz-Signature", signature);
  return true;
}

// With no provider, the empty credentials returned here make SignRequest and PresignRequest take
// their empty-key exit: the request stays unsigned and they return true.
Auth::NVXCredentials NVXAuthV4Signer::GetCredentials(
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const {
  (void)serviceSpecificParameters;
  // A signer built without a provider cannot fetch credentials: no signature rather than a crash.
  if (!m_credentialsProvider) {
    NVX_LOGSTREAM_ERROR(V4_LOG_TAG, "No credentials provider to sign the request with");
    return Auth::NVXCredentials();
  }
  return m_credentialsProvider->GetNVXCredentials();
}

// An exact, case-sensitive match on the service used for signing, which may be one passed by the
// caller instead of the signer's own. Both the symmetric and the asymmetric presigning ask it.
bool NVXAuthV4Signer::ServiceRequireUnsignedPayload(const std::string& serviceName) const {
  return serviceName == "zib" || serviceName == "zib-object-skarvel";
}

// Returns the SHA-256 of the body as 64 hex digits, or an empty string if hashing failed. A real
// digest is never empty, so callers can take the empty string as the error. A missing body is not
// an error: it gives the fixed hash of empty input.
std::string NVXAuthV4Signer::ComputePayloadHash(Http::HttpRequest& request) const {
  if (request.GetContentBody() == nullptr) {
    NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "Using cached empty string sha256 " << NVXAuthHelper::EMPTY_STRING_SHA256
                                                                        << " because payload is empty.");
    return NVXAuthHelper::EMPTY_STRING_SHA256;
  }
  auto& body = *request.GetContentBody();
  const Utils::ByteBuffer digest = Utils::HashingUtils::CalculateSHA256(body);
  // Hashing consumes the stream; without this the body would be sent from its end. It runs before
  // the length check, so a failed hash leaves the body at its start too.
  Rewind(body);
  if (digest.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(V4_LOG_TAG, "Unable to hash (sha256) request body");
    return {};
  }
  std::string hex = Utils::HashingUtils::HexEncode(digest);
  NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "Calculated sha256 " << hex << " for payload.");
  return hex;
}

std::string NVXAuthV4Signer::GenerateStringToSign(const std::string& dateValue, const std::string& simpleDate,
                                                  const std::string& canonicalRequestHash, const std::string& region,
                                                  const std::string& serviceName) const {
  return NVXAuthHelper::StringToSign(dateValue, simpleDate, canonicalRequestHash, region, serviceName);
}

Utils::ByteBuffer NVXAuthV4Signer::ComputeHash(const std::string& secretKey, const std::string& simpleDate,
                                               const std::string& region, const std::string& serviceName) const {
  return NVXAuthHelper::DeriveSigningKey(secretKey, simpleDate, region, serviceName, V4_LOG_TAG);
}

// The HMAC-SHA256 result of 32 bytes becomes 64 hex digits, the length GetAuthorizationHeader
// counts on. Failure gives an empty string, which the signing methods turn into false.
std::string NVXAuthV4Signer::GenerateSignature(const std::string& stringToSign, const Utils::ByteBuffer& key) const {
  NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "Final String to sign: " << stringToSign);
  const Utils::ByteBuffer signature = Utils::HashingUtils::CalculateSHA256HMAC(NVXAuthHelper::Bytes(stringToSign), key);
  if (signature.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(V4_LOG_TAG, "Unable to hmac (sha256) final string");
    NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "The final string is: \"" << stringToSign << "\"");
    return {};
  }
  std::string hex = Utils::HashingUtils::HexEncode(signature);
  NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "Final computed signing hash: " << hex);
  return hex;
}

// Derives the key from the credentials first, for callers that hold no key yet. Date, region and
// service must be the ones written into `stringToSign`.
std::string NVXAuthV4Signer::GenerateSignature(const Auth::NVXCredentials& credentials,
                                               const std::string& stringToSign, const std::string& simpleDate,
                                               const std::string& region, const std::string& serviceName) const {
  return GenerateSignature(stringToSign, ComputeHash(credentials.GetNVXSecretKey(), simpleDate, region, serviceName));
}

std::string NVXAuthV4Signer::GenerateSignature(const Auth::NVXCredentials& credentials,
                                               const std::string& stringToSign, const std::string& simpleDate) const {
  return GenerateSignature(credentials, stringToSign, simpleDate, m_region, m_serviceName);
}

// Header names are case-insensitive, so "User-Agent" is lowered to "user-agent" before the lookup
// in the set.
bool NVXAuthV4Signer::ShouldSignHeader(const std::string& header) const {
  return m_unsignedHeaders.find(Utils::StringUtils::ToLower(header.c_str())) == m_unsignedHeaders.end();
}

#if defined(NVX_CRT_HAS_IO)
namespace {
// The runtime ran out of memory signing: that is what the caller hears, not a signing failure.
void ThrowIfOutOfMemory(int runtimeError) {
  if (runtimeError == NVX_ERROR_OOM) throw std::bad_alloc();
}

// The runtime signer's header filter: every header but the signer's unsigned ones (held in lower
// case). Called from the runtime's C code, it compares in place: it allocates nothing, so it has
// nothing to throw.
bool ShouldSignHeaderForRuntime(const nvx_byte_cursor* name, void* userData) noexcept {
  // The runtime's name is a pointer with a length and need not end in a null character, so the
  // length has to be passed along.
  return NVXAuthHelper::IsSignedHeaderName(reinterpret_cast<const char*>(name->ptr), name->len,
                                           *static_cast<const std::set<std::string>*>(userData));
}
}  // namespace
#endif

// Hands signing to the runtime and blocks until it has answered. Signature type 0 puts the result
// into headers, 1 into the query string, and another value returns false. The runtime works on a
// converted request, and its output is copied back only after success. Running out of memory in
// the runtime is thrown as std::bad_alloc; other failures return false. Builds without the runtime
// return false as well.
bool NVXAuthV4Signer::SignRequestWithSigV4a(Http::HttpRequest& request, const char* region, const char* serviceName,
                                            bool signBody, long long expirationInSeconds, int signatureType) const {
  const Auth::NVXCredentials credentials = GetCredentials(request.GetServiceSpecificParameters());
  UpdateUserAgentWithCredentialFeatures(request, Auth::CredentialsResolutionContext(credentials.GetUserAgentFeatures()));
#if defined(NVX_CRT_HAS_IO)
  namespace CrtAuth = Nvx::Crt::Auth;
  Crt::Allocator* allocator = Crt::ApiAllocator();
  // Holding these as named references keeps the strings alive until the method ends, even if a
  // getter returns by value. The byte cursors below are plain pointers into them.
  const std::string& accessKeyId = credentials.GetNVXAccessKeyId();
  const std::string& secretKey = credentials.GetNVXSecretKey();
  const std::string& sessionToken = credentials.GetSessionToken();
  auto crtCredentials = std::make_shared<CrtAuth::Credentials>(
      Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(accessKeyId.data()), accessKeyId.size()),
      Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(secretKey.data()), secretKey.size()),
      Crt::ByteCursorFromArray(reinterpret_cast<const uint8_t*>(sessionToken.data()), sessionToken.size()),
      static_cast<uint64_t>(credentials.GetExpiration().Seconds()), allocator);

  CrtAuth::NvxSigningConfig config(allocator);
  config.SetSigningAlgorithm(CrtAuth::SigningAlgorithm::SigV4A);
  // The plain number is cast, so 0 and 1 have to match the enum's values for headers and query
  // parameters. Other numbers are turned away further down, before anything is signed.
  config.SetSignatureType(static_cast<CrtAuth::SignatureType>(signatureType));
  config.SetRegion(Crt::String(region, Crt::StlAllocator<char>(allocator)));
  config.SetService(Crt::String(serviceName, Crt::StlAllocator<char>(allocator)));
  const Utils::DateTime signingTime =
      request.GetSigningTimestamp().has_value() ? *request.GetSigningTimestamp() : GetSigningTimestamp();
  config.SetSigningTimepoint(Crt::DateTime(static_cast<uint64_t>(signingTime.Millis())));
  // The same flag steers path escaping in the symmetric path, through CanonicalRequest.
  config.SetUseDoubleUriEncode(m_urlEscapePath);
  config.SetShouldNormalizeUriPath(true);
  // The token is left to the runtime, because this path never sets the token header itself.
  config.SetOmitSessionToken(false);
  config.SetShouldSignHeaderCallback(ShouldSignHeaderForRuntime);
  // The cast drops const merely to fit the setter; ShouldSignHeaderForRuntime reads the set as
  // const. The pointer leads into this signer, which must therefore outlive the signing call.
  config.SetShouldSignHeaderUserData(const_cast<std::set<std::string>*>(&m_unsignedHeaders));

  if (signatureType == 1) {
    config.SetSignedBodyValue(Crt::String(
        ServiceRequireUnsignedPayload(serviceName) ? UNSIGNED_PAYLOAD : NVXAuthHelper::EMPTY_STRING_SHA256,
        Crt::StlAllocator<char>(allocator)));
    // Only the query string is copied back for this type, so a body hash header added by the
    // runtime would be lost.
    config.SetSignedBodyHeader(CrtAuth::SignedBodyHeaderType::None);
  } else if (signatureType == 0) {
    // The body may go unsigned only over HTTPS; on plain HTTP, signBody set to false has no
    // effect. A request without a body then gets the hash of empty input, and one with a body gets
    // no value set here.
    if (!signBody && request.GetUri().GetScheme() == Http::Scheme::HTTPS) {
      NVX_LOGSTREAM_DEBUG("NVXAuthSymmetricV4Signer",
                          "Note: Http payloads are not being signed. signPayloads=0 http scheme=https");
      config.SetSignedBodyValue(Crt::String(UNSIGNED_PAYLOAD, Crt::StlAllocator<char>(allocator)));
    } else if (!request.GetContentBody()) {
      NVX_LOGSTREAM_DEBUG("NVXAuthSymmetricV4Signer", "Using cached empty string sha256 "
                                                          << NVXAuthHelper::EMPTY_STRING_SHA256
                                                          << " because payload is empty.");
      config.SetSignedBodyValue(Crt::String(NVXAuthHelper::EMPTY_STRING_SHA256, Crt::StlAllocator<char>(allocator)));
    }
    config.SetSignedBodyHeader(m_includeSha256HashHeader ? CrtAuth::SignedBodyHeaderType::XNvzContentSha256
                                                         : CrtAuth::SignedBodyHeaderType::None);
  } else {
    NVX_LOGSTREAM_ERROR("NVXAuthSymmetricV4Signer",
                        "The signature type should be either \"HttpRequestViaHeaders\" or \"HttpRequestViaQueryParams\"");
    return false;
  }
  // Negative values become 0. Cast directly, -1 would turn into 18446744073709551615 seconds.
  config.SetExpirationInSeconds(static_cast<uint64_t>(expirationInSeconds > 0 ? expirationInSeconds : 0));
  config.SetCredentials(crtCredentials);

  const auto crtRequest = request.ToCrtHttpRequest();
  if (!crtRequest) {
    // The error is read straight after the failed call, before another runtime call can replace
    // it.
    ThrowIfOutOfMemory(Crt::LastError());
    return false;
  }
  if (!*crtCredentials) {
    ThrowIfOutOfMemory(Crt::LastErrorOrUnknown());
    return false;
  }

  // The runtime answers before its sign call returns when it holds credentials, but it may answer
  // later, on another thread: the result is waited for either way.
  struct Completion {
    // Guards both `finished` and `errorCode`, which the callback may write on another thread.
    std::mutex mutex;
    std::condition_variable done;
    // Lets the wait end at once if the callback ran before it began, and keeps a spurious wake-up
    // from being taken for an answer.
    bool finished = false;
    int errorCode = 0;
  };
  // Shared with the callback, which holds its own copy. The waiting thread can wake and return
  // while the callback is still releasing the mutex, so a Completion on the stack could vanish
  // under it.
  auto completion = std::make_shared<Completion>();
  CrtAuth::Sigv4HttpRequestSigner signer(allocator);
  const bool started = signer.SignRequest(
      crtRequest, config, [completion](const std::shared_ptr<Crt::Http::HttpRequest>&, int errorCode) {
        std::lock_guard<std::mutex> lock(completion->mutex);
        completion->errorCode = errorCode;
        completion->finished = true;
        completion->done.notify_all();
      });
  // Returns without waiting: if signing never started, the callback may never run and the wait
  // would not end.
  if (!started) {
    ThrowIfOutOfMemory(Crt::LastErrorOrUnknown());
    NVX_LOGSTREAM_ERROR("NVXAuthSymmetricV4Signer",
                        "Encountered internal error during signing process with NVX signature version 4 (Asymmetric):"
                            << nvx_error_str(Crt::LastErrorOrUnknown()));
    return false;
  }
  int errorCode = 0;
  {
    // The mutex is held while the error code is copied out and released with this block, before
    // the result is handled.
    std::unique_lock<std::mutex> lock(completion->mutex);
    completion->done.wait(lock, [&completion] { return completion->finished; });
    errorCode = completion->errorCode;
  }
  if (errorCode != 0) {
    ThrowIfOutOfMemory(errorCode);
    NVX_LOGSTREAM_ERROR("NVXAuthSymmetricV4Signer",
                        "Encountered internal error during signing process with NVX signature version 4 (Asymmetric):"
                            << nvx_error_str(errorCode));
    return false;
  }
  if (signatureType == 1) {
    const auto path = crtRequest->GetPath();
    if (!path) return false;
    // The signed path carries the whole query: it replaces the request's.
    const std::string signedPath(reinterpret_cast<const char*>(path->ptr), path->len);
    // The substring keeps the question mark: "/a?b=1" gives "?b=1". Without a query the request's
    // query string becomes empty.
    const std::size_t query = signedPath.find('?');
    request.GetUri().SetQueryString(query == std::string::npos ? std::string() : signedPath.substr(query));
  } else {
    // Copies all headers of the converted request, not just the new ones, so whatever the runtime
    // added reaches the real request without being listed here. Names and values are built from
    // pointer and length, as with the path.
    for (std::size_t i = 0; i < crtRequest->GetHeaderCount(); ++i) {
      const auto header = crtRequest->GetHeader(i);
      if (!header) continue;
      request.SetHeaderValue(std::string(reinterpret_cast<const char*>(header->name.ptr), header->name.len),
                             std::string(reinterpret_cast<const char*>(header->value.ptr), header->value.len));
    }
  }
  return true;
#else
  (void)region;
  (void)serviceName;
  (void)signBody;
  (void)expirationInSeconds;
  (void)signatureType;
  // Failing here keeps a request that needs an asymmetric signature from being reported as signed.
  NVX_LOGSTREAM_ERROR("NVXAuthSymmetricV4Signer",
                      "Encountered internal error during signing process with NVX signature version 4 (Asymmetric):"
                          << "asymmetric signing is not available in this build");
  return false;
#endif
}

// Appends the codes of the credential features to the metrics token of the user agent. With "sdk/1
// m/A,B" and one feature whose code is "C", the header becomes "sdk/1 m/A,B,C". A request without
// the header, without such a token or without features is left as it is.
void NVXAuthV4Signer::UpdateUserAgentWithCredentialFeatures(Http::HttpRequest& request,
                                                            const Auth::CredentialsResolutionContext& context) const {
  if (!request.HasHeader(Http::USER_AGENT_HEADER)) {
    NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "Request does not have User-Agent header, skipping credential feature update");
    return;
  }
  auto tokens = Utils::StringUtils::Split(request.GetHeaderValue(Http::USER_AGENT_HEADER), ' ');
  // The end iterator means "not found". It stays valid because the vector is not resized
  // afterwards; only the text of one token changes.
  auto metrics = tokens.end();
  for (auto it = tokens.begin(); it != tokens.end(); ++it) {
    if (it->find("m/") != std::string::npos) {
      metrics = it;
      break;
    }
  }
  if (metrics == tokens.end()) {
    NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "Custom User-Agent detected (no m/ prefix), skipping credential feature update");
    return;
  }
  const auto features = context.GetUserAgentFeatures();
  // Leaving early also avoids a stray comma, since the comma is added ahead of the joined codes.
  if (features.empty()) {
    NVX_LOGSTREAM_DEBUG(V4_LOG_TAG, "No credential features to add to User-Agent");
    return;
  }
  std::vector<std::string> codes;
  for (const auto feature : features) codes.push_back(UserAgent::BusinessMetricForFeature(feature));
  *metrics += "," + Utils::StringUtils::Join(codes, ',');
  request.SetHeaderValue(Http::USER_AGENT_HEADER, Utils::StringUtils::Join(tokens, ' '));
}

// Extracts the hex signature from the end of the authorization header. A missing header is treated
// like an empty value: it logs an error and returns an empty string.
std::string GetAuthorizationHeader(const Http::HttpRequest& request) {
  const std::string value =
      request.HasHeader(Http::NVX_AUTHORIZATION_HEADER) ? request.GetHeaderValue(Http::NVX_AUTHORIZATION_HEADER) : "";
  // Searches from the back, as the signature is the last part of the value. The match must begin
  // exactly 74 characters before the end: 10 are skipped below, which leaves the 64 hex digits of
  // a SHA-256 HMAC. A signature of another length is rejected.
  const auto pos = value.rfind(Auth::SIGNATURE);
  if (pos == std::string::npos || pos + 74 != value.size()) {
    NVX_LOGSTREAM_ERROR("NVXClient", "Failed to extract signature from authorization header.");
    return {};
  }
  return value.substr(pos + 10);
}

}  // namespace Client
}  // namespace Nvx
