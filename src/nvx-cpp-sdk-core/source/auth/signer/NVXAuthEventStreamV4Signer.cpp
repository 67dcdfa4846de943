#include <nvx/core/auth/signer/NVXAuthEventStreamV4Signer.h>

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthHelper.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/event/EventMessage.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <algorithm>
#include <sstream>

namespace Nvx {
namespace Auth {
const char EVENTSTREAM_DATE_HEADER[] = ":date";
const char EVENTSTREAM_SIGNATURE_HEADER[] = ":chunk-signature";
}  // namespace Auth

namespace Client {

namespace {

const char EVENT_LOG_TAG[] = "NVXAuthEventStreamV4Signer";
const char STREAMING_EVENTS_PAYLOAD[] = "STREAMING-NVX4-HMAC-SHA256-EVENTS";
const char EVENT_STRING_TO_SIGN_ALGORITHM[] = "NVX4-HMAC-SHA256-PAYLOAD";

using Auth::NVXAuthHelper;

// The ":date" header as it enters the message signature: name length, name, type 8 (timestamp) and
// the milliseconds, most significant byte first.
std::string HashedDateHeader(int64_t millis) {
  std::string out;
  out.push_back(static_cast<char>(5));
  out += Auth::EVENTSTREAM_DATE_HEADER;
  out.push_back(static_cast<char>(8));
  const auto value = static_cast<uint64_t>(millis);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

}  // namespace

NVXAuthEventStreamV4Signer::NVXAuthEventStreamV4Signer(
    const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider, const char* serviceName,
    const std::string& region)
    : m_serviceName(serviceName == nullptr ? "" : serviceName),
      m_region(region),
      m_unsignedHeaders({NVXAuthHelper::X_NVZN_TRACE_ID, "user-agent"}),
      m_credentialsProvider(credentialsProvider) {}

const char* NVXAuthEventStreamV4Signer::GetName() const { return Auth::EVENTSTREAM_SIGV4_SIGNER; }

bool NVXAuthEventStreamV4Signer::SignRequest(Http::HttpRequest& request) const {
  return SignRequest(request, m_region.c_str(), m_serviceName.c_str(), true);
}

bool NVXAuthEventStreamV4Signer::SignRequest(Http::HttpRequest& request, bool signBody) const {
  return SignRequest(request, m_region.c_str(), m_serviceName.c_str(), signBody);
}

bool NVXAuthEventStreamV4Signer::SignRequest(Http::HttpRequest& request, const char* region, bool signBody) const {
  return SignRequest(request, region, m_serviceName.c_str(), signBody);
}

bool NVXAuthEventStreamV4Signer::SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                             bool signBody) const {
  return SignRequestWithCreds(request, CurrentCredentials(), region, serviceName, signBody);
}

Auth::NVXCredentials NVXAuthEventStreamV4Signer::CurrentCredentials() const {
  // A signer built without a provider cannot fetch credentials: no signature rather than a crash.
  if (!m_credentialsProvider) {
    NVX_LOGSTREAM_ERROR(EVENT_LOG_TAG, "No credentials provider to sign the request with");
    return Auth::NVXCredentials();
  }
  return m_credentialsProvider->GetNVXCredentials();
}

bool NVXAuthEventStreamV4Signer::SignRequestWithCreds(Http::HttpRequest& request,
                                                      const Auth::NVXCredentials& credentials, const char* region,
                                                      const char* serviceName, bool) const {
  if (credentials.GetNVXAccessKeyId().empty() || credentials.GetNVXSecretKey().empty()) {
    return true;
  }
  if (!credentials.GetSessionToken().empty()) {
    request.SetHeaderValue(Http::NVX_SECURITY_TOKEN, credentials.GetSessionToken());
  }
  request.SetHeaderValue(NVXAuthHelper::X_NVZ_CONTENT_SHA256, STREAMING_EVENTS_PAYLOAD);
  const Utils::DateTime signingTime =
      request.GetSigningTimestamp().has_value() ? *request.GetSigningTimestamp() : GetSigningTimestamp();
  const std::string dateValue = signingTime.ToGmtString(Utils::DateFormat::ISO_8601_BASIC);
  request.SetHeaderValue(Http::NVX_DATE_HEADER, dateValue);

  const auto headers = NVXAuthHelper::LogCanonicalHeaders(
      NVXAuthHelper::BuildCanonicalHeaders(request, [this](const std::string& name) { return ShouldSignHeader(name); }),
      EVENT_LOG_TAG);
  const std::string hash = NVXAuthHelper::HashCanonicalRequest(
      NVXAuthHelper::CanonicalRequest(request, true, headers, STREAMING_EVENTS_PAYLOAD), EVENT_LOG_TAG);
  if (hash.empty()) return false;

  const std::string signingRegion = region == nullptr ? m_region : std::string(region);
  const std::string signingService = serviceName == nullptr ? m_serviceName : std::string(serviceName);
  const std::string scopeDate = signingTime.ToGmtString(NVXAuthHelper::SIMPLE_DATE_FORMAT_STR);
  const std::string stringToSign = GenerateStringToSign(dateValue, scopeDate, hash, signingRegion, signingService);
  const Utils::ByteBuffer signature =
      GenerateSignature(credentials, stringToSign, scopeDate, signingRegion, signingService);
  // Without a signature the stream's chain has no seed: the request is not signed.
  if (signature.GetLength() == 0) return false;

  const std::string authorization =
      NVXAuthHelper::AuthorizationValue(credentials.GetNVXAccessKeyId(), scopeDate, signingRegion, signingService,
                                        headers.signedHeaders, Utils::HashingUtils::HexEncode(signature));
  NVX_LOGSTREAM_DEBUG(EVENT_LOG_TAG, "Signing request with: " << authorization);
  request.SetHeaderValue(Http::NVX_AUTHORIZATION_HEADER, authorization);
  request.SetSigningAccessKey(credentials.GetNVXAccessKeyId());
  request.SetSigningRegion(signingRegion);
  return true;
}

bool NVXAuthEventStreamV4Signer::SignEventMessage(Utils::Event::Message& message, std::string& priorSignature) const {
  if (!m_credentialsProvider) {
    NVX_LOGSTREAM_ERROR(EVENT_LOG_TAG, "No credentials provider to sign the event with");
    return false;
  }
  return SignEventMessageWithCreds(message, priorSignature, m_credentialsProvider->GetNVXCredentials());
}

bool NVXAuthEventStreamV4Signer::SignEventMessageWithCreds(Utils::Event::Message& message,
                                                           std::string& priorSignature,
                                                           const Auth::NVXCredentials& credentials) const {
  const Utils::DateTime signingTime = GetSigningTimestamp();
  const std::string scopeDate = signingTime.ToGmtString(NVXAuthHelper::SIMPLE_DATE_FORMAT_STR);
  const std::string timestamp = signingTime.ToGmtString(Utils::DateFormat::ISO_8601_BASIC);

  const Utils::ByteBuffer dateHeaderHash = Utils::HashingUtils::CalculateSHA256(HashedDateHeader(signingTime.Millis()));
  if (dateHeaderHash.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(EVENT_LOG_TAG, "Failed to hash (sha256) non-signature headers.");
    return false;
  }

  Utils::ByteBuffer payloadHash;
  const auto& payload = message.GetEventPayload();
  if (payload.empty()) {
    NVX_LOGSTREAM_INFO(EVENT_LOG_TAG, "Signing an event with an empty payload");
    payloadHash = Utils::HashingUtils::CalculateSHA256(std::string());
  } else {
    std::stringstream payloadStream(std::string(payload.begin(), payload.end()));
    payloadHash = Utils::HashingUtils::CalculateSHA256(payloadStream);
  }
  if (payloadHash.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(EVENT_LOG_TAG, "Failed to hash (sha256) non-signature headers.");
    return false;
  }
  NVX_LOGSTREAM_DEBUG(EVENT_LOG_TAG, "Payload hash  - " << Utils::HashingUtils::HexEncode(payloadHash));

  std::string stringToSign = EVENT_STRING_TO_SIGN_ALGORITHM;
  stringToSign += NVXAuthHelper::NEWLINE;
  stringToSign += timestamp;
  stringToSign += NVXAuthHelper::NEWLINE;
  stringToSign += scopeDate + "/" + m_region + "/" + m_serviceName + "/" + NVXAuthHelper::NVX4_REQUEST;
  stringToSign += NVXAuthHelper::NEWLINE;
  stringToSign += priorSignature;
  stringToSign += NVXAuthHelper::NEWLINE;
  stringToSign += Utils::HashingUtils::HexEncode(dateHeaderHash);
  stringToSign += NVXAuthHelper::NEWLINE;
  stringToSign += Utils::HashingUtils::HexEncode(payloadHash);
  NVX_LOGSTREAM_TRACE(EVENT_LOG_TAG, "EventStream Event Canonical Request String: " << stringToSign);

  if (credentials.GetNVXAccessKeyId().empty() && credentials.GetNVXSecretKey().empty()) {
    NVX_LOGSTREAM_TRACE(EVENT_LOG_TAG, "EventStream Event Signing Event With Empty Credentials");
  }
  const Utils::ByteBuffer signature = GenerateSignature(credentials, stringToSign, scopeDate, m_region, m_serviceName);
  // A message without a signature would break the chain for every later message.
  if (signature.GetLength() == 0) return false;
  const std::string signatureHex = Utils::HashingUtils::HexEncode(signature);
  NVX_LOGSTREAM_DEBUG(EVENT_LOG_TAG, "Final computed signing hash: " << signatureHex);
  priorSignature = signatureHex;

  // A message re-signed (a resend) gets the new time and signature, never the old ones.
  auto& headers = message.GetEventHeaders();
  headers.erase(Auth::EVENTSTREAM_DATE_HEADER);
  headers.erase(Auth::EVENTSTREAM_SIGNATURE_HEADER);
  message.InsertEventHeader(Auth::EVENTSTREAM_DATE_HEADER,
                            Utils::Event::EventHeaderValue(Utils::Event::EventHeaderValue::EventHeaderType::TIMESTAMP,
                                                           signingTime.Millis()));
  message.InsertEventHeader(Auth::EVENTSTREAM_SIGNATURE_HEADER,
                            Utils::Event::EventHeaderValue(Utils::Event::EventHeaderValue::EventHeaderType::BYTE_BUF,
                                                           signature.GetUnderlyingData(), signature.GetLength()));
  for (const auto& entry : message.GetEventHeaders()) {
    NVX_LOGSTREAM_TRACE(EVENT_LOG_TAG,
                        "NVXAuthEventStreamV4Signer::SignEventMessageWithCreds - Header: " << entry.first);
  }
  NVX_LOGSTREAM_INFO(EVENT_LOG_TAG, "Event chunk final signature - " << signatureHex);
  return true;
}

bool NVXAuthEventStreamV4Signer::ShouldSignHeader(const std::string& header) const {
  const std::string lower = Utils::StringUtils::ToLower(header.c_str());
  return std::find(m_unsignedHeaders.begin(), m_unsignedHeaders.end(), lower) == m_unsignedHeaders.end();
}

std::string NVXAuthEventStreamV4Signer::GenerateStringToSign(const std::string& dateValue,
                                                             const std::string& simpleDate,
                                                             const std::string& canonicalRequestHash,
                                                             const std::string& region,
                                                             const std::string& serviceName) const {
  return NVXAuthHelper::StringToSign(dateValue, simpleDate, canonicalRequestHash, region, serviceName);
}

Utils::ByteBuffer NVXAuthEventStreamV4Signer::GenerateSignature(const Auth::NVXCredentials& credentials,
                                                                const std::string& stringToSign,
                                                                const std::string& simpleDate,
                                                                const std::string& region,
                                                                const std::string& serviceName) const {
  Utils::Threading::ReaderLockGuard guard(m_derivedKeyLock);
  const auto cacheHolds = [&]() {
    return m_currentDateStr == simpleDate && m_currentSecretKey == credentials.GetNVXSecretKey() &&
           m_currentRegion == region && m_currentServiceName == serviceName && m_derivedKey.GetLength() != 0;
  };
  if (cacheHolds()) return GenerateSignature(stringToSign, m_derivedKey);

  guard.UpgradeToWriterLock();
  if (!cacheHolds()) {
    Utils::ByteBuffer key = ComputeHash(credentials.GetNVXSecretKey(), simpleDate, region, serviceName);
    // A failed derivation is never cached: the next call tries again.
    if (key.GetLength() == 0) return {};
    m_derivedKey = std::move(key);
    m_currentDateStr = simpleDate;
    m_currentSecretKey = credentials.GetNVXSecretKey();
    m_currentRegion = region;
    m_currentServiceName = serviceName;
  }
  return GenerateSignature(stringToSign, m_derivedKey);
}

Utils::ByteBuffer NVXAuthEventStreamV4Signer::GenerateSignature(const std::string& stringToSign,
                                                                const Utils::ByteBuffer& key) const {
  NVX_LOGSTREAM_DEBUG(EVENT_LOG_TAG, "Final String to sign: " << stringToSign);
  Utils::ByteBuffer signature = Utils::HashingUtils::CalculateSHA256HMAC(NVXAuthHelper::Bytes(stringToSign), key);
  if (signature.GetLength() == 0) {
    NVX_LOGSTREAM_ERROR(EVENT_LOG_TAG, "Unable to hmac (sha256) final string");
    NVX_LOGSTREAM_DEBUG(EVENT_LOG_TAG, "The final string is: \"" << stringToSign << "\"");
    return {};
  }
  return signature;
}

Utils::ByteBuffer NVXAuthEventStreamV4Signer::ComputeHash(const std::string& secretKey, const std::string& simpleDate,
                                                          const std::string& region,
                                                          const std::string& serviceName) const {
  return NVXAuthHelper::DeriveSigningKey(secretKey, simpleDate, region, serviceName, EVENT_LOG_TAG);
}

}  // namespace Client
}  // namespace Nvx
