/*
 * Adjusts each HTTP request before it is signed and sent, and checks the reply before it is
 * parsed. The checksum step either puts a finished checksum in a header or, for a streaming body,
 * attaches a hash to the request; it also registers hashes against which the reply is compared.
 * The chunking step acts only on a request that carries such a hash, so it has to run after the
 * checksum step. It announces the framing in headers before signing and wraps the body itself
 * after signing.
 */
#include <anvilo/client/UserAgentInterceptor.h>
#include <anvilo/client/features/ChunkingInterceptor.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/checksum/XXHash.h>
#include <nvx/core/utils/crypto/Hashes.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <sstream>

namespace anvilo {
namespace client {

using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;

// Only features already recorded on the modeled request reach the header, so a step that records
// some, as the checksum step does, must run earlier to be counted in the same attempt. A null
// request is passed through, not reported as an error.
interceptor::Interceptor::ModifyRequestOutcome UserAgentInterceptor::ModifyBeforeSigning(
    interceptor::InterceptorContext& context) {
  const auto& request = context.GetTransmitRequest();
  if (request) {
    request->SetHeaderValue(Nvx::Http::USER_AGENT_HEADER,
                            m_userAgent.SerializeWithFeatures(context.GetModeledRequest().GetUserAgentFeatures()));
  }
  return request;
}

namespace {

const char kChecksumTag[] = "NvxAnviloClientChecksums";
// Used for requests and replies alike; the lower-case algorithm name is appended, as in
// "x-nvz-checksum-crc32".
const char kChecksumHeaderPrefix[] = "x-nvz-checksum-";

using Nvx::Client::UserAgentFeature;
using Nvx::Utils::HashingUtils;

// Ties an algorithm name to two ways of computing it: newHash makes an object that is fed piece by
// piece while a body streams, digest reads a whole stream in one call.
struct ChecksumHandler {
  const char* name;
  std::shared_ptr<Nvx::Utils::Crypto::Hash> (*newHash)();
  Nvx::Utils::ByteBuffer (*digest)(std::istream&);
  UserAgentFeature feature;
};

// Gives every hash type a plain function with the same signature, so that they fit in one table of
// function pointers.
template <typename HashT>
std::shared_ptr<Nvx::Utils::Crypto::Hash> NewHash() {
  return std::make_shared<HashT>();
}

// The match is exact and case-sensitive: "crc32" is found, "CRC32" is not, so callers lower the
// name first. The result points into a static table and stays valid; an unknown name gives null.
const ChecksumHandler* FindHandler(const std::string& name) {
  static const ChecksumHandler kAlgorithms[] = {
      {"crc64nvme", NewHash<Nvx::Utils::Crypto::CRC64>, HashingUtils::CalculateCRC64,
       UserAgentFeature::CHECKSUM_CRC64NVME},
      {"crc32", NewHash<Nvx::Utils::Crypto::CRC32>, HashingUtils::CalculateCRC32, UserAgentFeature::CHECKSUM_CRC32},
      {"crc32c", NewHash<Nvx::Utils::Crypto::CRC32C>, HashingUtils::CalculateCRC32C,
       UserAgentFeature::CHECKSUM_CRC32C},
      {"sha512", NewHash<Nvx::Utils::Crypto::Sha512>, HashingUtils::CalculateSHA512,
       UserAgentFeature::CHECKSUM_SHA512},
      {"sha256", NewHash<Nvx::Utils::Crypto::Sha256>, HashingUtils::CalculateSHA256,
       UserAgentFeature::CHECKSUM_SHA256},
      {"sha1", NewHash<Nvx::Utils::Crypto::Sha1>, HashingUtils::CalculateSHA1, UserAgentFeature::CHECKSUM_SHA1},
      {"xxhash64", NewHash<Nvx::Utils::Checksum::XXHash64>, HashingUtils::CalculateXXHash64,
       UserAgentFeature::CHECKSUM_XXHASH64},
      {"xxhash3", NewHash<Nvx::Utils::Checksum::XXHash3>, HashingUtils::CalculateXXHash3,
       UserAgentFeature::CHECKSUM_XXHASH3},
      {"xxhash128", NewHash<Nvx::Utils::Checksum::XXHash128>, HashingUtils::CalculateXXHash128,
       UserAgentFeature::CHECKSUM_XXHASH128},
  };
  for (const auto& handler : kAlgorithms) {
    if (name == handler.name) return &handler;
  }
  return nullptr;
}

// Records the configured policies even when no checksum is made for this request. A policy value
// outside the two known ones is logged and does not stop the request.
void AddChecksumConfigurationFeatures(const Nvx::NorvexWebServiceRequest& modeled, Nvx::Client::ChecksumPolicy request,
                                      Nvx::Client::ChecksumPolicy response) {
  using Nvx::Client::ChecksumPolicy;
  if (request == ChecksumPolicy::WhenSupported) {
    modeled.AddUserAgentFeature(UserAgentFeature::REQUEST_CHECKSUM_WHEN_SUPPORTED);
  } else if (request == ChecksumPolicy::WhenRequired) {
    modeled.AddUserAgentFeature(UserAgentFeature::REQUEST_CHECKSUM_WHEN_REQUIRED);
  } else {
    NVX_LOG(Nvx::Utils::Logging::LogLevel::Error, kChecksumTag,
            "could not add useragent feature for checksum request configuration");
  }
  if (response == ChecksumPolicy::WhenSupported) {
    modeled.AddUserAgentFeature(UserAgentFeature::RESPONSE_CHECKSUM_WHEN_SUPPORTED);
  } else if (response == ChecksumPolicy::WhenRequired) {
    modeled.AddUserAgentFeature(UserAgentFeature::RESPONSE_CHECKSUM_WHEN_REQUIRED);
  } else {
    NVX_LOG(Nvx::Utils::Logging::LogLevel::Error, kChecksumTag,
            "could not add useragent feature for checksum response configuration");
  }
}

void AddChecksumFeatureForChecksumName(const std::string& name, const Nvx::NorvexWebServiceRequest& modeled) {
  if (const ChecksumHandler* handler = FindHandler(name)) {
    modeled.AddUserAgentFeature(handler->feature);
  } else {
    NVX_LOGSTREAM_ERROR(kChecksumTag, "could not add useragent feature for checksum " << name);
  }
}

// Handles a checksum the caller did not supply. An unknown algorithm is only a warning: the
// request goes on without a checksum.
void CalculateAndSetChecksum(const Nvx::NorvexWebServiceRequest& modeled,
                             const std::shared_ptr<Nvx::Http::HttpRequest>& request, const std::string& name,
                             const std::string& headerName) {
  const ChecksumHandler* handler = FindHandler(name);
  if (handler == nullptr) {
    NVX_LOGSTREAM_WARN(kChecksumTag, "Checksum algorithm: " << name << " is not supported by SDK.");
    return;
  }
  modeled.AddUserAgentFeature(handler->feature);
  if (!modeled.IsStreaming()) {
    std::shared_ptr<Nvx::IOStream> body = modeled.GetBody();
    // A request without a body still gets a header, holding the checksum of zero bytes.
    if (!body) body = std::make_shared<std::stringstream>();
    request->SetHeaderValue(headerName, HashingUtils::Base64Encode(handler->digest(*body)));
  } else if (!request->GetRequestHash().second) {
    request->SetRequestHash(name, handler->newHash());
  }
}

// Handles a checksum the caller put in the modeled headers; it is passed on and not recomputed.
// For a streaming body the value is wrapped as a hash object, so the trailer code can treat it
// like a computed one.
void HandleProvidedChecksum(const Nvx::NorvexWebServiceRequest& modeled,
                            const std::shared_ptr<Nvx::Http::HttpRequest>& request, const std::string& name,
                            const std::string& headerName, const std::string& value) {
  if (!modeled.IsStreaming()) {
    request->SetHeaderValue(headerName, value);
    return;
  }
  AddChecksumFeatureForChecksumName(name, modeled);
  if (!request->GetRequestHash().second) {
    request->SetRequestHash(name, std::make_shared<Nvx::Utils::Crypto::PrecalculatedHash>(value));
  }
}

// Registers a new hash for each supported algorithm, to be compared in
// ModifyBeforeDeserialization. Unsupported names are skipped with a warning, and the mode header
// is set even if none is left.
void SetResponseChecksum(const Nvx::NorvexWebServiceRequest& modeled,
                         const std::shared_ptr<Nvx::Http::HttpRequest>& request) {
  for (const auto& name : modeled.GetResponseChecksumAlgorithmNames()) {
    const std::string lower = Nvx::Utils::StringUtils::ToLower(name.c_str());
    if (const ChecksumHandler* handler = FindHandler(lower)) {
      request->AddResponseValidationHash(lower, handler->newHash());
    } else {
      NVX_LOGSTREAM_WARN(kChecksumTag,
                         "Checksum algorithm: " << lower << " is not supported in validating response body yet.");
    }
  }
  request->SetHeaderValue("x-nvz-checksum-mode", "enabled");
}

// "<value>-<n>" with n a non-zero decimal number: a checksum of parts, not of the body.
bool IsCompositeChecksum(const std::string& value) {
  // The last dash counts: in "abc=-3" it is at 4 and the text after it gives 3, so the value is
  // composite; "abc=-" and "abc=-0" are not. Standard Base64 has no dash, so a plain digest does
  // not match.
  const std::size_t dash = value.rfind('-');
  if (dash == std::string::npos || dash + 1 >= value.size()) return false;
  return Nvx::Utils::StringUtils::ConvertToInt32(value.c_str() + dash + 1) != 0;
}

}  // namespace

// The request and response halves are decided separately, so a request may get either, both or
// neither. All of it has to happen before signing, so that the headers set here exist when the
// signature is made.
interceptor::Interceptor::ModifyRequestOutcome ChecksumInterceptor::ModifyBeforeSigning(
    interceptor::InterceptorContext& context) {
  const auto& request = context.GetTransmitRequest();
  if (!request) {
    return NVXError<CoreErrors>(CoreErrors::VALIDATION, "ValidationErrorException",
                                "Checksum request validation missing request", false);
  }
  const auto& modeled = context.GetModeledRequest();
  AddChecksumConfigurationFeatures(modeled, m_requestChecksumCalculation, m_responseChecksumValidation);
  using Nvx::Client::ChecksumPolicy;
  // Under WhenSupported a non-empty algorithm name is enough; under WhenRequired the algorithm
  // must have been set on the request. An operation that requires a checksum gets one under either
  // policy. So "crc32" as a mere default yields a checksum under WhenSupported but not under
  // WhenRequired.
  const bool wanted =
      (!modeled.GetChecksumAlgorithmName().empty() && m_requestChecksumCalculation == ChecksumPolicy::WhenSupported) ||
      (modeled.ChecksumAlgorithmIsSet() && m_requestChecksumCalculation == ChecksumPolicy::WhenRequired) ||
      modeled.RequestChecksumRequired();
  if (wanted) {
    const std::string name = Nvx::Utils::StringUtils::ToLower(modeled.GetChecksumAlgorithmName().c_str());
    // The name can still be empty when only RequestChecksumRequired made this true; then nothing
    // is added.
    if (!name.empty()) {
      const std::string headerName = kChecksumHeaderPrefix + name;
      // A local copy, which keeps the iterator below valid while the request is being changed.
      const auto headers = modeled.GetHeaders();
      const auto provided = headers.find(headerName);
      if (provided == headers.end()) {
        CalculateAndSetChecksum(modeled, request, name, headerName);
      } else {
        HandleProvidedChecksum(modeled, request, name, headerName, provided->second);
      }
    }
  }
  if (!modeled.GetResponseChecksumAlgorithmNames().empty() &&
      m_responseChecksumValidation == ChecksumPolicy::WhenSupported) {
    SetResponseChecksum(modeled, request);
  } else if (modeled.ShouldValidateResponseChecksum()) {
    SetResponseChecksum(modeled, request);
  }
  return request;
}

// The first registered algorithm whose header is in the reply decides the result; later ones are
// not looked at. A reply with none of these headers passes unchecked. The hashes must have taken
// in the body before this runs, since nothing here feeds them.
interceptor::Interceptor::ModifyResponseOutcome ChecksumInterceptor::ModifyBeforeDeserialization(
    interceptor::InterceptorContext& context) {
  const auto& request = context.GetTransmitRequest();
  const auto& response = context.GetTransmitResponse();
  if (!request || !response) {
    return NVXError<CoreErrors>(CoreErrors::VALIDATION, "ValidationErrorException",
                                "Checksum response validation missing request or response", false);
  }
  for (const auto& [name, hash] : request->GetResponseValidationHashes()) {
    const std::string headerName = kChecksumHeaderPrefix + name;
    if (!response->HasHeader(headerName.c_str())) continue;
    const std::string value = response->GetHeader(headerName);
    // A checksum of parts cannot equal a hash over the whole body, so the reply is accepted
    // without comparing, and no other algorithm is tried.
    if (IsCompositeChecksum(value)) {
      NVX_LOGSTREAM_DEBUG(kChecksumTag, "Skipping checksum validation for composite checksum: " << value);
      return response;
    }
    const auto digest = hash->GetHash();
    const std::string computed = digest.IsSuccess() ? HashingUtils::Base64Encode(digest.GetResult()) : std::string();
    if (computed != value) {
      // Status, headers and remote address are copied because this error replaces the reply: the
      // attempt loop stores it as the final outcome and does not consult the retry strategy.
      NVXError<CoreErrors> error(CoreErrors::VALIDATION, "", "Response checksums mismatch", false);
      error.SetResponseHeaders(response->GetHeaders());
      error.SetResponseCode(response->GetResponseCode());
      error.SetRemoteHostIpAddress(response->GetOriginatingRequest().GetResolvedRemoteHost());
      NVX_LOGSTREAM_ERROR(kChecksumTag, error);
      return error;
    }
    NVX_LOGSTREAM_DEBUG(kChecksumTag, "Successfully calculated a checksum for " << request->GetUri().GetURIString()
                                          << " using checksum algorithm: " << name);
    return response;
  }
  return response;
}

namespace features {

namespace {
// In bytes. Smaller sizes are refused; 8192 itself is accepted.
constexpr uint64_t kMinimumBufferSize = 8192;

Nvx::Client::NVXError<CoreErrors> SmallBufferError() {
  return NVXError<CoreErrors>(CoreErrors::VALIDATION, "ValidationErrorException",
                              "nvx-chunked buffer must be over 8KiB to content encode", false);
}
}  // namespace

// Both hooks ask this and must get the same answer, or the headers would announce a framing the
// body lacks. A body whose checksum already went into a header has no hash attached here and is
// left unframed.
bool ChunkingInterceptor::ShouldApplyChunking(const std::shared_ptr<Nvx::Http::HttpRequest>& request,
                                              const interceptor::InterceptorContext& context) const {
  if (const std::string* signer = context.GetAttribute("signer_name");
      signer != nullptr && *signer == "AsymmetricSignatureV4") {
    return false;
  }
  return m_chunkedMode == 0 && request && request->GetContentBody() && request->GetRequestHash().second;
}

interceptor::Interceptor::ModifyRequestOutcome ChunkingInterceptor::ModifyBeforeSigning(
    interceptor::InterceptorContext& context) {
  // Checked before anything else, so too small a buffer fails even requests that would not be
  // chunked.
  if (m_bufferSize < kMinimumBufferSize) return SmallBufferError();
  const auto& request = context.GetTransmitRequest();
  if (!ShouldApplyChunking(request, context)) return request;
  const std::string checksumHeader = "x-nvz-checksum-" + request->GetRequestHash().first;
  // The checksum is sent after the body, so it must not also stand as a header; the trailer header
  // names it instead.
  request->DeleteHeader(checksumHeader.c_str());
  request->SetHeaderValue(Nvx::Http::NVX_TRAILER_HEADER, checksumHeader);
  request->SetHeaderValue(Nvx::Http::TRANSFER_ENCODING_HEADER, Nvx::Http::CHUNKED_VALUE);
  if (!request->HasHeader(Nvx::Http::CONTENT_ENCODING_HEADER)) {
    request->SetHeaderValue(Nvx::Http::CONTENT_ENCODING_HEADER, Nvx::Http::NVX_CHUNKED_VALUE);
  } else {
    const std::string existing = request->GetHeaderValue(Nvx::Http::CONTENT_ENCODING_HEADER);
    // An existing "gzip" is kept behind the chunked value, separated by a comma. If the chunked
    // value is already there, nothing is added a second time.
    if (existing.find(Nvx::Http::NVX_CHUNKED_VALUE) == std::string::npos) {
      request->SetHeaderValue(Nvx::Http::CONTENT_ENCODING_HEADER,
                              std::string(Nvx::Http::NVX_CHUNKED_VALUE) + "," + existing);
    }
  }
  // The stated length is that of the raw body, and framing makes it longer: 10 bytes become "A", a
  // line end, the 10 bytes and a line end, 15 in all before the closing chunk. So the old length
  // moves to the decoded-length header.
  if (request->HasHeader(Nvx::Http::CONTENT_LENGTH_HEADER)) {
    request->SetHeaderValue(Nvx::Http::DECODED_CONTENT_LENGTH_HEADER,
                            request->GetHeaderValue(Nvx::Http::CONTENT_LENGTH_HEADER));
    request->DeleteHeader(Nvx::Http::CONTENT_LENGTH_HEADER);
  }
  return request;
}

interceptor::Interceptor::ModifyRequestOutcome ChunkingInterceptor::ModifyBeforeTransmit(
    interceptor::InterceptorContext& context) {
  if (m_bufferSize < kMinimumBufferSize) return SmallBufferError();
  const auto& request = context.GetTransmitRequest();
  if (!ShouldApplyChunking(request, context) || !request->GetContentBody()) return request;
  const auto body = request->GetContentBody();
  // The stream gets a raw pointer, since the request owns the stream and a shared pointer back
  // would keep both alive forever. The request must therefore outlive any reading of the body.
  request->AddContentBody(
      std::make_shared<NvxChunkedIOStream>(request.get(), body, static_cast<std::size_t>(m_bufferSize)));
  return request;
}

}  // namespace features
}  // namespace client
}  // namespace anvilo
