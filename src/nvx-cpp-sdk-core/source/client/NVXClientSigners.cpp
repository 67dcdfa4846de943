// The parts of the client base that meet the signers, the error marshaller's hints and resolved
// endpoints.
#include <nvx/core/client/NVXClient.h>

#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/Region.h>
#include <nvx/core/auth/signer-provider/NVXAuthSignerProvider.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXNullSigner.h>
#include <nvx/core/client/NVXErrorMarshaller.h>

namespace Nvx {
namespace Client {

using anvilo::components::tracing::TracingUtils;

NVXClient::NVXClient(const ClientConfiguration& configuration, const std::shared_ptr<NVXAuthSigner>& signer,
                     const std::shared_ptr<NVXErrorMarshaller>& errorMarshaller)
    : m_signerProvider(std::make_shared<Auth::DefaultAuthSignerProvider>(signer)),
      m_errorMarshaller(errorMarshaller) {
  Init(configuration, ChecksumPolicy::WhenSupported, ChecksumPolicy::WhenSupported);
}

NVXClient::NVXClient(const ClientConfiguration& configuration,
                     const std::shared_ptr<Auth::NVXAuthSignerProvider>& signerProvider,
                     const std::shared_ptr<NVXErrorMarshaller>& errorMarshaller)
    : m_signerProvider(signerProvider), m_errorMarshaller(errorMarshaller) {
  Init(configuration, configuration.requestChecksumCalculation, configuration.responseChecksumValidation);
}

NVXAuthSigner* NVXClient::GetSignerByName(const char* name) const {
  if (!m_signerProvider) return nullptr;
  const auto signer = m_signerProvider->GetSigner(name != nullptr ? name : "");
  return signer.get();
}

bool NVXClient::SignWith(const char* signerName, Http::HttpRequest& request, const char* region,
                         const char* service, const std::map<std::string, std::string>& attributes) const {
  NVXAuthSigner* signer = GetSignerByName(signerName);
  if (signer == nullptr) return false;
  return TracingUtils::MakeCallWithTiming(
      [&]() -> bool { return signer->SignRequest(request, region, service, true); },
      TracingUtils::ANVILO_CLIENT_SIGNING_METRIC, GetMeter(), attributes);
}

std::string NVXClient::CorrectedRegion(const NVXError<CoreErrors>& error, const std::string* currentRegion) const {
  switch (error.GetResponseCode()) {
    case Http::HttpResponseCode::MOVED_PERMANENTLY:
    case Http::HttpResponseCode::TEMPORARY_REDIRECT:
    case Http::HttpResponseCode::BAD_REQUEST:
    case Http::HttpResponseCode::FORBIDDEN:
      break;
    default:
      return {};
  }
  if (!m_errorMarshaller || m_region != Region::NVX_GLOBAL) return {};
  std::string region = m_errorMarshaller->ExtractRegion(error);
  if (region.empty() || (currentRegion != nullptr && region == *currentRegion)) return {};
  return region;
}

std::string NVXClient::ExtractEndpointFromError(const NVXError<CoreErrors>& error) const {
  return m_errorMarshaller ? m_errorMarshaller->ExtractEndpoint(error) : std::string();
}

}  // namespace Client
}  // namespace Nvx
