#include <anvilo/client/UserAgentInterceptor.h>
#include <anvilo/client/features/ChunkingInterceptor.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace anvilo {
namespace client {

using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;

interceptor::Interceptor::ModifyRequestOutcome UserAgentInterceptor::ModifyBeforeSigning(
    interceptor::InterceptorContext& context) {
  const auto& request = context.GetTransmitRequest();
  if (request) {
    request->SetHeaderValue(Nvx::Http::USER_AGENT_HEADER,
                            m_userAgent.SerializeWithFeatures(context.GetModeledRequest().GetUserAgentFeatures()));
  }
  return request;
}

interceptor::Interceptor::ModifyRequestOutcome ChecksumInterceptor::ModifyBeforeSigning(
    interceptor::InterceptorContext& context) {
  const auto& request = context.GetTransmitRequest();
  if (!request) {
    return NVXError<CoreErrors>(CoreErrors::VALIDATION, "ValidationErrorException",
                                "Checksum request validation missing request", false);
  }
  const auto& modeled = context.GetModeledRequest();
  using Nvx::Client::ChecksumPolicy;
  using Nvx::Client::UserAgentFeature;
  if (m_requestChecksumCalculation == ChecksumPolicy::WhenSupported) {
    modeled.AddUserAgentFeature(UserAgentFeature::REQUEST_CHECKSUM_WHEN_SUPPORTED);
  } else if (m_requestChecksumCalculation == ChecksumPolicy::WhenRequired) {
    modeled.AddUserAgentFeature(UserAgentFeature::REQUEST_CHECKSUM_WHEN_REQUIRED);
  } else {
    NVX_LOG(Nvx::Utils::Logging::LogLevel::Error, "NvxAnviloClientChecksums",
            "could not add useragent feature for checksum request configuration");
  }
  if (m_responseChecksumValidation == ChecksumPolicy::WhenSupported) {
    modeled.AddUserAgentFeature(UserAgentFeature::RESPONSE_CHECKSUM_WHEN_SUPPORTED);
  } else if (m_responseChecksumValidation == ChecksumPolicy::WhenRequired) {
    modeled.AddUserAgentFeature(UserAgentFeature::RESPONSE_CHECKSUM_WHEN_REQUIRED);
  } else {
    NVX_LOG(Nvx::Utils::Logging::LogLevel::Error, "NvxAnviloClientChecksums",
            "could not add useragent feature for checksum response configuration");
  }
  return request;
}

interceptor::Interceptor::ModifyResponseOutcome ChecksumInterceptor::ModifyBeforeDeserialization(
    interceptor::InterceptorContext& context) {
  if (!context.GetTransmitRequest() || !context.GetTransmitResponse()) {
    return NVXError<CoreErrors>(CoreErrors::VALIDATION, "ValidationErrorException",
                                "Checksum response validation missing request or response", false);
  }
  return context.GetTransmitResponse();
}

namespace features {

namespace {
constexpr uint64_t kMinimumBufferSize = 8192;

Nvx::Client::NVXError<CoreErrors> SmallBufferError() {
  return NVXError<CoreErrors>(CoreErrors::VALIDATION, "ValidationErrorException",
                              "nvx-chunked buffer must be over 8KiB to content encode", false);
}
}  // namespace

interceptor::Interceptor::ModifyRequestOutcome ChunkingInterceptor::ModifyBeforeSigning(
    interceptor::InterceptorContext& context) {
  if (m_bufferSize < kMinimumBufferSize) return SmallBufferError();
  return context.GetTransmitRequest();
}

interceptor::Interceptor::ModifyRequestOutcome ChunkingInterceptor::ModifyBeforeTransmit(
    interceptor::InterceptorContext& context) {
  if (m_bufferSize < kMinimumBufferSize) return SmallBufferError();
  return context.GetTransmitRequest();
}

}  // namespace features
}  // namespace client
}  // namespace anvilo
