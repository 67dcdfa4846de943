#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <memory>
#include <string>

namespace Nvx {
namespace Http {
class HttpResponse;
}  // namespace Http

namespace Client {

extern const char MESSAGE_LOWER_CASE[];
extern const char MESSAGE_CAMEL_CASE[];
extern const char ERROR_TYPE_HEADER[];
extern const char REQUEST_ID_HEADER[];
extern const char QUERY_ERROR_HEADER[];
extern const char TYPE[];
extern const char NVX_ERROR_MARSHALLER_LOG_TAG[];

// Turns an error answer of a service into an error, by the service's wire protocol. Stateless: one
// marshaller serves any number of threads.
class NVXErrorMarshaller {
 public:
  virtual ~NVXErrorMarshaller() = default;
  // The error a response with an error body carries.
  virtual NVXError<CoreErrors> Marshall(const Http::HttpResponse& response) const = 0;
  virtual NVXError<CoreErrors> FindErrorByName(const char* exceptionName) const;
  virtual NVXError<CoreErrors> FindErrorByHttpResponseCode(Http::HttpResponseCode code) const;
  // The whole error of a failed attempt: transport failure, empty body or error body, with the
  // response's headers, status and remote host.
  virtual NVXError<CoreErrors> BuildNVXError(const std::shared_ptr<Http::HttpResponse>& httpResponse) const;
  virtual std::string ExtractRegion(const NVXError<CoreErrors>& error) const;
  virtual std::string ExtractEndpoint(const NVXError<CoreErrors>& error) const;
  // The error a service exception name (optionally "namespace#Name" or "Name:detail") stands for.
  virtual NVXError<CoreErrors> Marshall(const std::string& exceptionName, const std::string& message) const;
  // Adjusts the error the JSON and CBOR marshallers built from a response; nothing here.
  virtual void MarshallError(NVXError<CoreErrors>& error, const Http::HttpResponse& response) const;

 protected:
  // BuildNVXError's steps; rewindBody puts a partly read body back at its start first.
  NVXError<CoreErrors> BuildFromResponse(const std::shared_ptr<Http::HttpResponse>& httpResponse,
                                         bool rewindBody) const;
};

class JsonErrorMarshaller : public NVXErrorMarshaller {
 public:
  using NVXErrorMarshaller::Marshall;
  NVXError<CoreErrors> Marshall(const Http::HttpResponse& response) const override;
  NVXError<CoreErrors> BuildNVXError(const std::shared_ptr<Http::HttpResponse>& httpResponse) const override;
  // The body from its current position to its end, parsed.
  static Utils::Json::JsonValue GetJsonPayloadHttpResponse(const Http::HttpResponse& response);
  const Utils::Json::JsonValue& GetJsonPayloadFromError(const NVXError<CoreErrors>& error) const;
};

// For services that also answer the query protocol: the exception name comes from the query-error
// header or the namespace-less "__type".
class JsonErrorMarshallerQueryCompatible : public JsonErrorMarshaller {
 public:
  void MarshallError(NVXError<CoreErrors>& error, const Http::HttpResponse& response) const override;
};

class XmlErrorMarshaller : public NVXErrorMarshaller {
 public:
  using NVXErrorMarshaller::Marshall;
  NVXError<CoreErrors> Marshall(const Http::HttpResponse& response) const override;
  NVXError<CoreErrors> BuildNVXError(const std::shared_ptr<Http::HttpResponse>& httpResponse) const override;
  const Utils::Xml::XmlDocument& GetXmlPayloadFromError(const NVXError<CoreErrors>& error) const;
};

#if defined(NVX_CRT_HAS_CBOR)
class RpcV2ErrorMarshaller : public NVXErrorMarshaller {
 public:
  using NVXErrorMarshaller::Marshall;
  NVXError<CoreErrors> Marshall(const Http::HttpResponse& response) const override;
  NVXError<CoreErrors> BuildNVXError(const std::shared_ptr<Http::HttpResponse>& httpResponse) const override;
};

class RpcV2ErrorMarshallerQueryCompatible : public RpcV2ErrorMarshaller {
 public:
  void MarshallError(NVXError<CoreErrors>& error, const Http::HttpResponse& response) const override;
};
#endif

namespace Internal {
// A 429 no table knows is still throttling.
void ClassifyUnmodeledTooManyRequests(NVXError<CoreErrors>& error);
}  // namespace Internal

}  // namespace Client
}  // namespace Nvx
