// The parts of the client base that meet the signers, the error marshaller's hints and resolved
// endpoints.
#include <nvx/core/client/NVXClient.h>

#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/Region.h>
#include <nvx/core/auth/signer-provider/NVXAuthSignerProvider.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/auth/signer/NVXNullSigner.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/client/NVXUrlPresigner.h>
#include <nvx/core/http/HttpClientFactory.h>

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

NVXAuthSigner* NVXUrlPresigner::GetSignerByName(const char* name) const { return m_client.GetSignerByName(name); }

std::string NVXUrlPresigner::GeneratePresignedUrl(
    const Http::URI& uri, Http::HttpMethod method, const char* region, const char* serviceName, const char* signerName,
    const Http::HeaderValueCollection& customizedHeaders, long long expirationInSeconds,
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const {
  NVXAuthSigner* signer = GetSignerByName(signerName);
  if (signer == nullptr) return {};
  auto request = Http::CreateHttpRequest(uri, method, Utils::Stream::DefaultResponseStreamFactoryMethod);
  // None outside InitAPI..ShutdownAPI: nothing to presign.
  if (!request) return {};
  request->SetServiceSpecificParameters(serviceSpecificParameters);
  for (const auto& [name, value] : customizedHeaders) request->SetHeaderValue(name, value);
  if (!signer->PresignRequest(*request, region, serviceName, expirationInSeconds)) return {};
  return request->GetUri().GetURIString(true);
}

std::string NVXUrlPresigner::GeneratePresignedUrl(
    const NorvexWebServiceRequest& request, const Http::URI& uri, Http::HttpMethod method, const char* region,
    const char* serviceName, const char* signerName, const std::multimap<std::string, std::string>& extraParams,
    long long expirationInSeconds,
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const {
  Http::URI withParams = uri;
  request.PutToPresignedUrl(withParams);
  for (const auto& [key, value] : extraParams) withParams.AddQueryStringParameter(key.c_str(), value);
  return GeneratePresignedUrl(withParams, method, region, serviceName, signerName, {}, expirationInSeconds,
                              serviceSpecificParameters);
}

namespace {
using Params = std::shared_ptr<Http::ServiceSpecificParameters>;
using Extra = std::multimap<std::string, std::string>;
}  // namespace

std::string NVXClient::GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, long long exp,
                                            const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(uri, method, nullptr, nullptr, Auth::SIGV4_SIGNER, {}, exp,
                                                     params);
}
std::string NVXClient::GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method,
                                            const Http::HeaderValueCollection& headers, long long exp,
                                            const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(uri, method, nullptr, nullptr, Auth::SIGV4_SIGNER, headers, exp,
                                                     params);
}
std::string NVXClient::GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                            long long exp, const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(uri, method, region, nullptr, Auth::SIGV4_SIGNER, {}, exp, params);
}
std::string NVXClient::GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                            const Http::HeaderValueCollection& headers, long long exp,
                                            const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(uri, method, region, nullptr, Auth::SIGV4_SIGNER, headers, exp,
                                                     params);
}
std::string NVXClient::GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                            const char* serviceName, long long exp, const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(uri, method, region, serviceName, Auth::SIGV4_SIGNER, {}, exp,
                                                     params);
}
std::string NVXClient::GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                            const char* serviceName, const Http::HeaderValueCollection& headers,
                                            long long exp, const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(uri, method, region, serviceName, Auth::SIGV4_SIGNER, headers,
                                                     exp, params);
}
std::string NVXClient::GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                            const char* serviceName, const char* signerName, long long exp,
                                            const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(uri, method, region, serviceName, signerName, {}, exp, params);
}
std::string NVXClient::GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                            const char* serviceName, const char* signerName,
                                            const Http::HeaderValueCollection& headers, long long exp,
                                            const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(uri, method, region, serviceName, signerName, headers, exp,
                                                     params);
}
std::string NVXClient::GeneratePresignedUrl(const NorvexWebServiceRequest& request, const Http::URI& uri,
                                            Http::HttpMethod method, const char* region, const Extra& extra,
                                            long long exp, const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(request, uri, method, region, nullptr, Auth::SIGV4_SIGNER, extra,
                                                     exp, params);
}
std::string NVXClient::GeneratePresignedUrl(const NorvexWebServiceRequest& request, const Http::URI& uri,
                                            Http::HttpMethod method, const char* region, const char* serviceName,
                                            const Extra& extra, long long exp, const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(request, uri, method, region, serviceName, Auth::SIGV4_SIGNER,
                                                     extra, exp, params);
}
std::string NVXClient::GeneratePresignedUrl(const NorvexWebServiceRequest& request, const Http::URI& uri,
                                            Http::HttpMethod method, const char* region, const char* serviceName,
                                            const char* signerName, const Extra& extra, long long exp,
                                            const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(request, uri, method, region, serviceName, signerName, extra, exp,
                                                     params);
}
std::string NVXClient::GeneratePresignedUrl(const NorvexWebServiceRequest& request, const Http::URI& uri,
                                            Http::HttpMethod method, const Extra& extra, long long exp,
                                            const Params params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(request, uri, method, nullptr, nullptr, Auth::SIGV4_SIGNER, extra,
                                                     exp, params);
}

}  // namespace Client
}  // namespace Nvx
