#include <anvilo/client/NvxAnviloClient.h>
#include <anvilo/client/NvxAnviloRequestBuilding.h>

#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/crypto/Hashes.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <cstdio>

namespace anvilo {
namespace client {

namespace RecursionDetection {
void AppendRecursionDetectionHeader(const std::shared_ptr<Nvx::Http::HttpRequest>& request) {
  if (!request || request->HasHeader(Nvx::Http::X_NVZN_TRACE_ID_HEADER)) return;
  if (Nvx::Environment::GetEnv(ANVILO_NVX_SKARVEL_FUNCTION_NAME).empty()) return;
  const std::string traceId = Nvx::Environment::GetEnv(ANVILO_X_NVZN_TRACE_ID);
  if (traceId.empty()) return;
  std::string encoded;
  encoded.reserve(traceId.size());
  for (const unsigned char c : traceId) {
    if (c >= 0x20 && c <= 0x7E) {
      encoded.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      encoded += escaped;
    }
  }
  request->SetHeaderValue(Nvx::Http::X_NVZN_TRACE_ID_HEADER, encoded);
}
}  // namespace RecursionDetection

namespace Utils {
void AppendHeaderValueToRequest(const std::shared_ptr<Nvx::Http::HttpRequest>& httpRequest, const std::string& name,
                                const std::string& value) {
  if (!httpRequest->HasHeader(name.c_str())) {
    httpRequest->SetHeaderValue(name, value);
  } else {
    httpRequest->SetHeaderValue(name, httpRequest->GetHeaderValue(name.c_str()) + "," + value);
  }
}

void AddContentBodyToRequest(const std::shared_ptr<Nvx::Http::HttpRequest>& httpRequest,
                             const std::shared_ptr<Nvx::IOStream>& body,
                             const std::shared_ptr<Nvx::Http::HttpClient>& httpClient, bool needsContentMd5,
                             bool isChunked) {
  httpRequest->AddContentBody(body);
  if (!body) {
    NVX_LOGSTREAM_TRACE(NVX_ANVILO_CLIENT_UTILS_TAG, "No content body, content-length headers");
    const auto method = httpRequest->GetMethod();
    if (method == Nvx::Http::HttpMethod::HTTP_POST || method == Nvx::Http::HttpMethod::HTTP_PUT) {
      httpRequest->SetHeaderValue(Nvx::Http::CONTENT_LENGTH_HEADER, "0");
    } else {
      httpRequest->DeleteHeader(Nvx::Http::CONTENT_LENGTH_HEADER);
    }
    return;
  }
  bool framed = false;
  if (isChunked && !httpRequest->HasHeader(Nvx::Http::CONTENT_LENGTH_HEADER)) {
    httpRequest->SetHeaderValue(Nvx::Http::TRANSFER_ENCODING_HEADER, Nvx::Http::CHUNKED_VALUE);
    framed = true;
  }
  if (!framed && !httpRequest->HasHeader(Nvx::Http::CONTENT_LENGTH_HEADER)) {
    if (httpClient && !httpClient->SupportsChunkedTransferEncoding()) {
      NVX_LOGSTREAM_WARN(NVX_ANVILO_CLIENT_UTILS_TAG, "This http client doesn't support transfer-encoding:chunked. "
                                                      << "The request may fail if it's not a seekable stream.");
    }
    NVX_LOGSTREAM_TRACE(NVX_ANVILO_CLIENT_UTILS_TAG,
                        "Found body, but content-length has not been set, attempting to compute content-length");
    body->seekg(0, std::ios_base::end);
    const auto length = static_cast<int64_t>(body->tellg());
    body->clear();
    body->seekg(0, std::ios_base::beg);
    body->clear();
    if (length < 0) {
      // A stream that cannot tell its size goes in chunks: a negative length must never be sent.
      httpRequest->SetHeaderValue(Nvx::Http::TRANSFER_ENCODING_HEADER, Nvx::Http::CHUNKED_VALUE);
    } else {
      httpRequest->SetHeaderValue(Nvx::Http::CONTENT_LENGTH_HEADER, std::to_string(length));
    }
  }
  if (needsContentMd5 && !httpRequest->HasHeader(Nvx::Http::CONTENT_MD5_HEADER)) {
    NVX_LOGSTREAM_TRACE(NVX_ANVILO_CLIENT_UTILS_TAG,
                        "Found body, and content-md5 needs to be set" << ", attempting to compute content-md5");
    Nvx::Utils::Crypto::MD5 md5;
    const auto digest = md5.Calculate(*body);
    body->clear();
    if (digest.IsSuccess()) {
      httpRequest->SetHeaderValue(Nvx::Http::CONTENT_MD5_HEADER,
                                  Nvx::Utils::HashingUtils::Base64Encode(digest.GetResult()));
    }
  }
}
}  // namespace Utils

namespace RequestPayloadCompression {
void AddCompressedContentBodyToRequest(const Nvx::NorvexWebServiceRequest* request,
                                       const std::shared_ptr<Nvx::Http::HttpRequest>& httpRequest,
                                       const Nvx::Client::CompressionAlgorithm& algorithm,
                                       const std::shared_ptr<Nvx::Http::HttpClient>& httpClient) {
  if (algorithm == Nvx::Client::CompressionAlgorithm::NONE || request == nullptr) return;
  const bool isChunked = request->IsStreaming() && request->IsChunked() && httpClient &&
                         httpClient->SupportsChunkedTransferEncoding();
  auto compressed = Nvx::Client::RequestCompression().compress(request->GetBody(), algorithm);
  if (compressed.IsSuccess()) {
    Utils::AppendHeaderValueToRequest(httpRequest, Nvx::Http::CONTENT_ENCODING_HEADER,
                                      algorithm == Nvx::Client::CompressionAlgorithm::GZIP ? "gzip" : "");
    Utils::AddContentBodyToRequest(httpRequest, compressed.GetResult(), httpClient,
                                   request->ShouldComputeContentMd5(), isChunked);
  } else {
    NVX_LOGSTREAM_ERROR(NVX_CLIENT_REQUEST_COMPRESSION_LOG_TAG, "Failed to compress request, submitting uncompressed");
    Utils::AddContentBodyToRequest(httpRequest, request->GetBody(), httpClient, request->ShouldComputeContentMd5(),
                                   isChunked);
  }
}
}  // namespace RequestPayloadCompression

std::shared_ptr<Nvx::Http::HttpRequest> NvxAnviloClientBase::BuildHttpRequest(
    const std::shared_ptr<NvxAnviloClientAsyncRequestContext>& context, const Nvx::Http::URI& uri,
    Nvx::Http::HttpMethod method) const {
  const Nvx::NorvexWebServiceRequest* request = context->request;
  const Nvx::IOStreamFactory factory =
      request != nullptr ? request->GetResponseStreamFactory() : Nvx::IOStreamFactory(Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
  auto httpRequest = Nvx::Http::CreateHttpRequest(uri, method, factory);
  if (!httpRequest) {
    NVX_LOGSTREAM_ERROR(NVX_ANVILO_CLIENT_LOG, "Failed to allocate an HttpRequest under a shared ptr");
    return nullptr;
  }
  httpRequest->SetHeaderValue(Nvx::Http::SDK_INVOCATION_ID_HEADER, context->invocationId);
  httpRequest->SetHeaderValue(Nvx::Http::SDK_REQUEST_HEADER, context->requestInfo.ToString());
  RecursionDetection::AppendRecursionDetectionHeader(httpRequest);
  if (request == nullptr) return httpRequest;

  for (const auto& [name, value] : request->GetHeaders()) httpRequest->SetHeaderValue(name, value);
  for (const auto& [name, value] : request->GetAdditionalCustomHeaders()) httpRequest->SetHeaderValue(name, value);
  httpRequest->SetHasEventStreamResponse(request->HasEventStreamResponse());

  if (request->IsEventStreamRequest()) {
    httpRequest->SetEventStreamRequest(true);
    httpRequest->AddContentBody(request->GetBody());
  } else {
    const auto algorithm = request->GetSelectedCompressionAlgorithm(m_clientConfig->requestCompression);
    if (algorithm != Nvx::Client::CompressionAlgorithm::NONE) {
      RequestPayloadCompression::AddCompressedContentBodyToRequest(request, httpRequest, algorithm, m_httpClient);
    } else {
      Utils::AddContentBodyToRequest(httpRequest, request->GetBody(), m_httpClient, request->ShouldComputeContentMd5(),
                                     request->IsStreaming() && request->IsChunked());
    }
  }
  if (request->IsStreaming() && !m_clientConfig->disableExpectHeader) {
    httpRequest->SetHeaderValue(Nvx::Http::EXPECT_HEADER, Nvx::Http::EXPECT_100_CONTINUE_VALUE);
  }
  httpRequest->SetHeadersReceivedEventHandler(request->GetHeadersReceivedEventHandler());
  httpRequest->SetDataReceivedEventHandler(request->GetDataReceivedEventHandler());
  httpRequest->SetDataSentEventHandler(request->GetDataSentEventHandler());
  httpRequest->SetContinueRequestHandler(request->GetContinueRequestHandler());
  httpRequest->SetServiceSpecificParameters(request->GetServiceSpecificParameters());
  request->AddQueryStringParameters(httpRequest->GetUri());
  return httpRequest;
}

}  // namespace client
}  // namespace anvilo
