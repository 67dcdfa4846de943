#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <sstream>
#include <utility>

namespace Nvx {

NorvexWebServiceRequest::NorvexWebServiceRequest()
    : m_responseStreamFactory(Utils::Stream::DefaultResponseStreamFactoryMethod) {}

void NorvexWebServiceRequest::SetAdditionalCustomHeaderValue(const std::string& headerName,
                                                             const std::string& headerValue) {
  m_additionalCustomHeaders[Utils::StringUtils::ToLower(headerName.c_str())] =
      Utils::StringUtils::Trim(headerValue.c_str());
}

const char* NorvexWebServiceRequest::GetServiceRequestName() const {
  NVX_LOGSTREAM_ERROR("NorvexWebServiceRequest", "GetServiceRequestName has been called on a base abstract request class!");
  return "NorvexWebServiceRequest";
}

Client::CompressionAlgorithm NorvexWebServiceRequest::GetSelectedCompressionAlgorithm(
    Client::RequestCompressionConfig config) const {
  (void)config;
  return Client::CompressionAlgorithm::NONE;
}

std::shared_ptr<Nvx::IOStream> NorvexSerializableWebServiceRequest::GetBody() const {
  std::string payload = SerializePayload();
  if (payload.empty()) {
    return nullptr;
  }
  // The payload is handed to the stream whole: a write into it could run out of memory, which a
  // stream only records as a bad state, and the request would go out with its body cut.
  return std::make_shared<std::stringstream>(std::move(payload),
                                             std::ios_base::in | std::ios_base::out | std::ios_base::binary);
}

Http::HeaderValueCollection NorvexStreamingWebServiceRequest::GetHeaders() const {
  Http::HeaderValueCollection headers = GetRequestSpecificHeaders();
  headers.emplace(Http::CONTENT_TYPE_HEADER, m_contentType);
  return headers;
}

}  // namespace Nvx
