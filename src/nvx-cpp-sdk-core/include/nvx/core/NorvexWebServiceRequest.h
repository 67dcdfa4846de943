#pragma once

#include <nvx/core/RetryContext.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/RequestCompression.h>
#include <nvx/core/client/UserAgentFeature.h>
#include <nvx/core/endpoint/EndpointParameter.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Nvx {

namespace Client {
// The shared state of one asynchronous operation; the asynchronous pipeline defines it.
class AsyncOperationState;
}  // namespace Client

class NorvexWebServiceRequest;

using RequestRetryHandler = std::function<void(const NorvexWebServiceRequest&)>;
using RequestSignedHandler = std::function<void(const Http::HttpRequest&)>;

// What the request pipeline needs from any operation's request record: body, headers, custom headers,
// the response stream factory, the caller's callbacks and the yes/no questions an operation answers.
// Clients receive records by const reference and note retry context, features and service parameters
// on them, so one record serves one operation at a time.
class NorvexWebServiceRequest {
 public:
  NorvexWebServiceRequest();
  NorvexWebServiceRequest(const NorvexWebServiceRequest&) = default;
  NorvexWebServiceRequest& operator=(const NorvexWebServiceRequest&) = default;
  virtual ~NorvexWebServiceRequest() = default;

  // The body, or null for none.
  virtual std::shared_ptr<Nvx::IOStream> GetBody() const = 0;
  virtual Http::HeaderValueCollection GetHeaders() const = 0;
  virtual Http::HeaderValueCollection GetAdditionalCustomHeaders() const { return m_additionalCustomHeaders; }
  // Stored under the lower-cased name with the value trimmed, replacing what that name held.
  virtual void SetAdditionalCustomHeaderValue(const std::string& headerName, const std::string& headerValue);
  virtual void AddQueryStringParameters(Http::URI& uri) const { (void)uri; }
  virtual void PutToPresignedUrl(Http::URI& uri) const {
    DumpBodyToUrl(uri);
    AddQueryStringParameters(uri);
  }
  virtual bool IsStreaming() const { return false; }
  virtual bool IsEventStreamRequest() const { return false; }
  virtual bool HasEventStreamResponse() const { return false; }
  virtual bool SignBody() const { return true; }
  virtual bool HasEmbeddedError(Nvx::IOStream& body, const Http::HeaderValueCollection& header) const {
    (void)body;
    (void)header;
    return false;
  }
  virtual bool IsChunked() const { return false; }
  virtual bool IsLongPollingOperation() const { return false; }

  virtual void SetRequestSignedHandler(const RequestSignedHandler& handler) { m_onRequestSigned = handler; }
  virtual const RequestSignedHandler& GetRequestSignedHandler() const { return m_onRequestSigned; }
  virtual void SetHeadersReceivedEventHandler(const Http::HeadersReceivedEventHandler& handler) {
    m_onHeadersReceived = handler;
  }
  virtual void SetHeadersReceivedEventHandler(Http::HeadersReceivedEventHandler&& handler) {
    m_onHeadersReceived = std::move(handler);
  }
  virtual void SetDataReceivedEventHandler(const Http::DataReceivedEventHandler& handler) {
    m_onDataReceived = handler;
  }
  virtual void SetDataReceivedEventHandler(Http::DataReceivedEventHandler&& handler) {
    m_onDataReceived = std::move(handler);
  }
  virtual void SetDataSentEventHandler(const Http::DataSentEventHandler& handler) { m_onDataSent = handler; }
  virtual void SetDataSentEventHandler(Http::DataSentEventHandler&& handler) { m_onDataSent = std::move(handler); }
  virtual void SetContinueRequestHandler(const Http::ContinueRequestHandler& handler) {
    m_continueRequest = handler;
  }
  virtual void SetContinueRequestHandler(Http::ContinueRequestHandler&& handler) {
    m_continueRequest = std::move(handler);
  }
  virtual void SetRequestRetryHandler(const RequestRetryHandler& handler) { m_requestRetryHandler = handler; }
  virtual void SetRequestRetryHandler(RequestRetryHandler&& handler) { m_requestRetryHandler = std::move(handler); }
  virtual const Http::HeadersReceivedEventHandler& GetHeadersReceivedEventHandler() const {
    return m_onHeadersReceived;
  }
  virtual const Http::DataReceivedEventHandler& GetDataReceivedEventHandler() const { return m_onDataReceived; }
  virtual const Http::DataSentEventHandler& GetDataSentEventHandler() const { return m_onDataSent; }
  virtual const Http::ContinueRequestHandler& GetContinueRequestHandler() const { return m_continueRequest; }
  virtual const RequestRetryHandler& GetRequestRetryHandler() const { return m_requestRetryHandler; }

  virtual bool ShouldComputeContentMd5() const { return false; }
  virtual bool ShouldValidateResponseChecksum() const { return false; }
  virtual std::vector<std::string> GetResponseChecksumAlgorithmNames() const { return {}; }
  virtual std::string GetChecksumAlgorithmName() const { return {}; }
  // The operation's name; only an explicit call reaches this base form, which logs the misuse.
  virtual const char* GetServiceRequestName() const = 0;
  virtual void SetServiceSpecificParameters(const std::shared_ptr<Http::ServiceSpecificParameters>& parameters) const {
    m_serviceSpecificParameters = parameters;
  }
  virtual std::shared_ptr<Http::ServiceSpecificParameters> GetServiceSpecificParameters() const {
    return m_serviceSpecificParameters;
  }
  virtual Endpoint::EndpointParameters GetEndpointContextParams() const { return {}; }
  virtual Client::CompressionAlgorithm GetSelectedCompressionAlgorithm(Client::RequestCompressionConfig config) const;
  virtual bool RequestChecksumRequired() const { return false; }
  virtual std::shared_ptr<Client::AsyncOperationState> GetAsyncOperationState() const { return nullptr; }
  virtual std::vector<std::string> GetRequestSpecificSupportedAuth() const { return {}; }
  virtual bool ChecksumAlgorithmIsSet() const { return false; }
  virtual void DumpBodyToUrl(Http::URI& uri) const { (void)uri; }

  const Nvx::IOStreamFactory& GetResponseStreamFactory() const { return m_responseStreamFactory; }
  void SetResponseStreamFactory(const Nvx::IOStreamFactory& factory) { m_responseStreamFactory = factory; }
  // Features this request used, reported in its User-Agent; a feature is kept once.
  void AddUserAgentFeature(Client::UserAgentFeature feature) const { m_userAgentFeatures.insert(feature); }
  const std::set<Client::UserAgentFeature>& GetUserAgentFeatures() const { return m_userAgentFeatures; }
  void SetRetryContext(const RetryContext& context) const { m_retryContext = context; }
  const RetryContext& GetRetryContext() const { return m_retryContext; }

 private:
  Http::HeaderValueCollection m_additionalCustomHeaders;
  Nvx::IOStreamFactory m_responseStreamFactory;
  Http::HeadersReceivedEventHandler m_onHeadersReceived;
  Http::DataReceivedEventHandler m_onDataReceived;
  Http::DataSentEventHandler m_onDataSent;
  Http::ContinueRequestHandler m_continueRequest;
  RequestSignedHandler m_onRequestSigned;
  RequestRetryHandler m_requestRetryHandler;
  mutable std::shared_ptr<Http::ServiceSpecificParameters> m_serviceSpecificParameters;
  mutable std::set<Client::UserAgentFeature> m_userAgentFeatures;
  mutable RetryContext m_retryContext;
};

// A request whose body is the record serialised to text by the operation's generated code.
class NorvexSerializableWebServiceRequest : public NorvexWebServiceRequest {
 public:
  // Null when the serialised text is empty: no body at all, never an empty one.
  std::shared_ptr<Nvx::IOStream> GetBody() const override;
  virtual std::string SerializePayload() const = 0;
};

// A request that sends a caller-supplied stream with a content type.
class NorvexStreamingWebServiceRequest : public NorvexWebServiceRequest {
 public:
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return m_bodyStream; }
  // The operation's own headers plus "content-type", unless the operation already set one.
  Http::HeaderValueCollection GetHeaders() const override;
  bool IsStreaming() const override { return true; }

  void SetBody(const std::shared_ptr<Nvx::IOStream>& body) { m_bodyStream = body; }
  const std::string& GetContentType() const { return m_contentType; }
  void SetContentType(const std::string& contentType) { m_contentType = contentType; }

 protected:
  virtual Http::HeaderValueCollection GetRequestSpecificHeaders() const { return {}; }

 private:
  std::shared_ptr<Nvx::IOStream> m_bodyStream;
  std::string m_contentType;
};

}  // namespace Nvx
