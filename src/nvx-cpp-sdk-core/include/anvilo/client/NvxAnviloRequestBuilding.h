#pragma once
// Body framing and tracking headers of the generic client's HTTP requests.

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/client/RequestCompression.h>
#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/HttpRequest.h>

#include <memory>
#include <string>

namespace anvilo {
namespace client {

inline constexpr char ANVILO_NVX_SKARVEL_FUNCTION_NAME[] = "NVX_SKARVEL_FUNCTION_NAME";
inline constexpr char ANVILO_X_NVZN_TRACE_ID[] = "_X_NVZN_TRACE_ID";
inline constexpr char NVX_ANVILO_CLIENT_UTILS_TAG[] = "NvxAnviloClientUtils";
inline constexpr char NVX_CLIENT_REQUEST_COMPRESSION_LOG_TAG[] = "RequestPayloadCompression";

namespace RecursionDetection {
// Inside the function service, passes its trace id on (non-printable bytes %-escaped), unless the
// request already carries one.
void AppendRecursionDetectionHeader(const std::shared_ptr<Nvx::Http::HttpRequest>& request);
}  // namespace RecursionDetection

namespace RequestPayloadCompression {
// Sends the modeled request's body compressed; when compression fails, uncompressed.
void AddCompressedContentBodyToRequest(const Nvx::NorvexWebServiceRequest* request,
                                       const std::shared_ptr<Nvx::Http::HttpRequest>& httpRequest,
                                       const Nvx::Client::CompressionAlgorithm& algorithm,
                                       const std::shared_ptr<Nvx::Http::HttpClient>& httpClient);
}  // namespace RequestPayloadCompression

namespace Utils {
// Attaches the body and frames it: a length taken by seeking, or chunked transfer, plus an MD5
// digest when asked. A body whose length cannot be measured goes chunked.
void AddContentBodyToRequest(const std::shared_ptr<Nvx::Http::HttpRequest>& httpRequest,
                             const std::shared_ptr<Nvx::IOStream>& body,
                             const std::shared_ptr<Nvx::Http::HttpClient>& httpClient, bool needsContentMd5,
                             bool isChunked);
// Sets the header, or appends ",value" to the value it already has.
void AppendHeaderValueToRequest(const std::shared_ptr<Nvx::Http::HttpRequest>& httpRequest, const std::string& name,
                                const std::string& value);
}  // namespace Utils

}  // namespace client
}  // namespace anvilo
