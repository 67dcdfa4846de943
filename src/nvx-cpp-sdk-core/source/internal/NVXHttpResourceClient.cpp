#include <nvx/core/internal/NVXHttpResourceClient.h>
#include <nvx/core/http/RequestDeadline.h>

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/client/UserAgent.h>
#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <iterator>

namespace Nvx {
namespace Internal {

using Client::CoreErrors;
using Client::NVXError;
using Http::HttpResponseCode;

namespace {

NorvexWebServiceResult<std::string> Failure(Http::HeaderValueCollection headers, HttpResponseCode code) {
  return NorvexWebServiceResult<std::string>(std::string(), std::move(headers), code);
}

}  // namespace

Client::ClientConfiguration MakeDefaultHttpResourceClientConfiguration(const char* logtag) {
  (void)logtag;
  Client::ClientConfiguration config;
  config.maxConnections = 2;
  config.scheme = Http::Scheme::HTTP;
  config.proxyHost = "";
  config.proxyUserName = "";
  config.proxyPassword = "";
  config.proxyPort = 0;
  // Short limits: the endpoints are local to the machine and the callers try the next source soon.
  config.connectTimeoutMs = 1000;
  config.requestTimeoutMs = 1000;
  // A whole answer within the same second: a source that trickles its reply
  // passes the low-speed check for ever.
  config.httpRequestTimeoutMs = config.requestTimeoutMs;
  // One immediate retry.
  config.retryStrategy = std::make_shared<Client::DefaultRetryStrategy>(1, 1000);
  return config;
}

NVXHttpResourceClient::NVXHttpResourceClient(const Client::ClientConfiguration& clientConfiguration,
                                             const char* logtag)
    : m_logtag(logtag == nullptr ? "" : logtag),
      m_userAgent(Client::ComputeUserAgentString(&clientConfiguration)),
      m_retryStrategy(clientConfiguration.retryStrategy) {
  if (!m_retryStrategy && clientConfiguration.providerFactories.retryStrategyFactory) {
    m_retryStrategy = clientConfiguration.providerFactories.retryStrategyFactory();
  }
  NVX_LOGSTREAM_INFO(m_logtag.c_str(), "Creating NVXHttpResourceClient with max connections "
                                           << clientConfiguration.maxConnections << " and scheme "
                                           << Http::SchemeMapper::ToString(clientConfiguration.scheme));
  m_httpClient = Http::CreateHttpClient(clientConfiguration);
}

NVXHttpResourceClient::NVXHttpResourceClient(const char* logtag)
    : NVXHttpResourceClient(MakeDefaultHttpResourceClientConfiguration(logtag), logtag) {}

NVXHttpResourceClient::~NVXHttpResourceClient() {
  m_errorMarshaller.reset();
  m_httpClient.reset();
  m_retryStrategy.reset();
}

void NVXHttpResourceClient::SetErrorMarshaller(std::unique_ptr<Client::NVXErrorMarshaller> errorMarshaller) {
  m_errorMarshaller = std::move(errorMarshaller);
}

std::string NVXHttpResourceClient::GetResource(const char* endpoint, const char* resourcePath,
                                               const char* authToken) const {
  return GetResourceWithNVXWebServiceResult(endpoint, resourcePath, authToken).GetPayload();
}

NorvexWebServiceResult<std::string> NVXHttpResourceClient::GetResourceWithNVXWebServiceResult(
    const char* endpoint, const char* resourcePath, const char* authToken) const {
  std::string uri = endpoint == nullptr ? "" : endpoint;
  if (resourcePath != nullptr) uri += resourcePath;
  auto request = Http::CreateHttpRequest(uri, Http::HttpMethod::HTTP_GET, Utils::Stream::DefaultResponseStreamFactoryMethod);
  if (!request) {
    NVX_LOGSTREAM_FATAL(m_logtag.c_str(), "Unable to create a request for " << uri);
    NVX_LOG_FLUSH();
    return Failure({}, HttpResponseCode::REQUEST_NOT_MADE);
  }
  request->SetHeaderValue(Http::USER_AGENT_HEADER, m_userAgent);
  if (authToken != nullptr) request->SetHeaderValue(Http::AUTHORIZATION_HEADER, authToken);
  return GetResourceWithNVXWebServiceResult(request);
}

NorvexWebServiceResult<std::string> NVXHttpResourceClient::GetResourceWithNVXWebServiceResult(
    const std::shared_ptr<Http::HttpRequest>& httpRequest) const {
  if (!httpRequest) return Failure({}, HttpResponseCode::REQUEST_NOT_MADE);
  const std::string uri = httpRequest->GetUri().GetURIString(true);
  NVX_LOGSTREAM_TRACE(m_logtag.c_str(), "Retrieving credentials from " << uri);
  if (!Utils::IsValidHost(httpRequest->GetUri().GetHost())) {
    NVX_LOGSTREAM_FATAL(m_logtag.c_str(), "Invalid endpoint host constructed: " << uri);
    NVX_LOG_FLUSH();
    return Failure({}, HttpResponseCode::REQUEST_NOT_MADE);
  }
  if (!m_httpClient) {
    NVX_LOGSTREAM_FATAL(m_logtag.c_str(), "Unable to get a response: missing http client!");
    NVX_LOG_FLUSH();
    return Failure({}, HttpResponseCode::REQUEST_NOT_MADE);
  }

  long retries = 0;
  std::shared_ptr<Http::HttpResponse> response = m_httpClient->MakeRequest(httpRequest);
  for (;;) {
    if (!response) {
      NVX_LOGSTREAM_FATAL(m_logtag.c_str(), "Unable to get a response: http client returned a nullptr!");
      NVX_LOG_FLUSH();
      return Failure({}, static_cast<HttpResponseCode>(444));
    }
    const HttpResponseCode code = response->GetResponseCode();
    // A 200 whose transfer then failed (cut, or stopped by a time limit) holds
    // part of a document: a failed attempt, not an answer.
    if (code == HttpResponseCode::OK && !response->HasClientError()) break;

    NVXError<CoreErrors> error;
    if (response->HasClientError() || code == HttpResponseCode::REQUEST_NOT_MADE) {
      NVX_LOGSTREAM_ERROR(m_logtag.c_str(), "Http request to retrieve credentials failed");
      error = NVXError<CoreErrors>(CoreErrors::NETWORK_CONNECTION, true);
    } else if (m_errorMarshaller && response->GetResponseBody().good() && response->GetResponseBody().tellp() > 0) {
      error = m_errorMarshaller->Marshall(*response);
    } else {
      NVX_LOGSTREAM_ERROR(m_logtag.c_str(),
                          "Http request to retrieve credentials failed with error code " << static_cast<int>(code));
      error = Client::CoreErrorsMapper::GetErrorForHttpResponseCode(code);
    }

    if (!m_retryStrategy || !m_retryStrategy->ShouldRetry(error, retries) || Http::RequestDeadlinePassed()) {
      NVX_LOGSTREAM_ERROR(m_logtag.c_str(), "Can not retrieve resource from " << uri);
      return Failure(response->GetHeaders(), error.GetResponseCode());
    }
    const long sleepMillis = m_retryStrategy->CalculateDelayBeforeNextRetry(error, retries);
    NVX_LOGSTREAM_WARN(m_logtag.c_str(),
                       "Request failed, now waiting " << sleepMillis << " ms before attempting again.");
    m_httpClient->RetryRequestSleep(sleepMillis);
    response = m_httpClient->MakeRequest(httpRequest);
    ++retries;
  }

  Nvx::IOStream& body = response->GetResponseBody();
  std::string payload((std::istreambuf_iterator<char>(body)), std::istreambuf_iterator<char>());
  return NorvexWebServiceResult<std::string>(std::move(payload), response->GetHeaders(), HttpResponseCode::OK);
}

}  // namespace Internal
}  // namespace Nvx
