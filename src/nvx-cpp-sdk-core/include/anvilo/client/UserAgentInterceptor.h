#pragma once

#include <anvilo/interceptor/Interceptor.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/UserAgent.h>

#include <string>

namespace anvilo {
namespace client {

// Writes the User-Agent header of every attempt, with the features the request recorded so far.
class UserAgentInterceptor : public interceptor::Interceptor {
 public:
  UserAgentInterceptor(const Nvx::Client::ClientConfiguration& configuration, const std::string& retryStrategyName,
                       const std::string& apiName)
      : m_userAgent(configuration, retryStrategyName, apiName) {}

  ModifyRequestOutcome ModifyBeforeSigning(interceptor::InterceptorContext& context) override;
  ModifyResponseOutcome ModifyBeforeDeserialization(interceptor::InterceptorContext& context) override {
    return context.GetTransmitResponse();
  }

  // Changed only while the client is set up, before requests run.
  Nvx::Client::UserAgent& GetUserAgent() { return m_userAgent; }
  const Nvx::Client::UserAgent& GetUserAgent() const { return m_userAgent; }

 private:
  Nvx::Client::UserAgent m_userAgent;
};

// Puts request checksums on bodies and checks response checksums. This form records which
// checksum settings the client runs with; bodies get checksums where an operation declares them.
class ChecksumInterceptor : public interceptor::Interceptor {
 public:
  ChecksumInterceptor() = default;
  ChecksumInterceptor(Nvx::Client::ChecksumPolicy requestChecksumCalculation,
                      Nvx::Client::ChecksumPolicy responseChecksumValidation)
      : m_requestChecksumCalculation(requestChecksumCalculation),
        m_responseChecksumValidation(responseChecksumValidation) {}

  ModifyRequestOutcome ModifyBeforeSigning(interceptor::InterceptorContext& context) override;
  ModifyResponseOutcome ModifyBeforeDeserialization(interceptor::InterceptorContext& context) override;

 private:
  Nvx::Client::ChecksumPolicy m_requestChecksumCalculation = Nvx::Client::ChecksumPolicy::WhenSupported;
  Nvx::Client::ChecksumPolicy m_responseChecksumValidation = Nvx::Client::ChecksumPolicy::WhenSupported;
};

}  // namespace client
}  // namespace anvilo
