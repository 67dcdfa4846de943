// libFuzzer target of the CBOR error walk: any error body a service might send, read by both CBOR
// error marshallers, gives an error carrying the response's status, never a crash or a hang.
//
// Input: one control byte (bit 0: the query-compatible marshaller; bit 1: a query-error header),
// then the body.

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace Nvx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    Client::CoreErrorsMapper::InitCoreErrorsMapper();
    return true;
  }();
  (void)started;
  if (size == 0) return 0;
  static const Client::RpcV2ErrorMarshaller plain;
  static const Client::RpcV2ErrorMarshallerQueryCompatible compatible;
  const Client::NVXErrorMarshaller& marshaller =
      (data[0] & 1) ? static_cast<const Client::NVXErrorMarshaller&>(compatible) : plain;

  auto request =
      std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI("https://h/"), Http::HttpMethod::HTTP_POST);
  request->SetResponseStreamFactory(Utils::Stream::DefaultResponseStreamFactoryMethod);
  auto response = std::make_shared<Http::Standard::StandardHttpResponse>(request);
  response->SetResponseCode(Http::HttpResponseCode::BAD_REQUEST);
  if (data[0] & 2) response->AddHeader(Client::QUERY_ERROR_HEADER, "Custom.Code;Sender");
  response->GetResponseBody().write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  const auto error = marshaller.BuildNVXError(response);
  if (error.GetResponseCode() != Http::HttpResponseCode::BAD_REQUEST) std::abort();
  return 0;
}
