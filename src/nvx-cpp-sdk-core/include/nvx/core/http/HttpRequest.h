/*
 * Gathers what one outgoing HTTP message needs: address and method, signing values, timings,
 * hashes and the callbacks that report progress. The base class stores these values itself, while
 * a subclass supplies headers, body and response stream factory through the pure virtual methods.
 * Handlers are only stored by their setters; code that runs a transfer fetches them through the
 * getters. A response holds a pointer back to its request, so values recorded here can still be
 * read from the response.
 */
#pragma once

#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/crypto/Hash.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Nvx {
namespace Crt {
namespace Http {
// Declared only: ToCrtHttpRequest names the type inside a shared_ptr, which does not need the full
// definition here.
class HttpRequest;
}  // namespace Http
}  // namespace Crt

namespace Http {

// Both names are needed by the handler aliases below, ahead of the class definitions.
// HttpResponse.h includes this header, so including it here instead would make a cycle.
class HttpRequest;
class HttpResponse;

using HeadersReceivedEventHandler = std::function<void(const HttpRequest*, HttpResponse*)>;
using DataReceivedEventHandler = std::function<void(const HttpRequest*, HttpResponse*, int64_t)>;
using DataSentEventHandler = std::function<void(const HttpRequest*, int64_t)>;
using ContinueRequestHandler = std::function<bool(const HttpRequest*)>;

// Per-service values a request carries through the pipeline; the HTTP layer only stores them.
struct ServiceSpecificParameters {
  std::map<std::string, std::string> parameterMap;
};

// What is to be sent. Not synchronised: one request belongs to one attempt at a time.
class HttpRequest {
 public:
  using HashPair = std::pair<std::string, std::shared_ptr<Utils::Crypto::Hash>>;

  // The URI is copied, so later changes to the caller's object do not reach the request. The
  // method has no setter and stays as given, while the address can still be changed through
  // GetUri().
  HttpRequest(const URI& uri, HttpMethod method) : m_uri(uri), m_method(method) {}
  virtual ~HttpRequest() = default;

  // Returned by value: editing the result leaves the request's own headers as they were.
  virtual HeaderValueCollection GetHeaders() const = 0;
  virtual const std::string& GetHeaderValue(const char* headerName) const = 0;
  virtual void SetHeaderValue(const char* headerName, const std::string& headerValue) = 0;
  virtual void SetHeaderValue(const std::string& headerName, const std::string& headerValue) = 0;
  virtual void DeleteHeader(const char* headerName) = 0;
  virtual void AddContentBody(const std::shared_ptr<Nvx::IOStream>& strContext) = 0;
  virtual const std::shared_ptr<Nvx::IOStream>& GetContentBody() const = 0;
  virtual bool HasHeader(const char* name) const = 0;
  virtual int64_t GetSize() const = 0;
  virtual const Nvx::IOStreamFactory& GetResponseStreamFactory() const = 0;
  virtual void SetResponseStreamFactory(const Nvx::IOStreamFactory& factory) = 0;

  // Keeps the first value recorded under a name.
  virtual void AddRequestMetric(const std::string& key, int64_t value) { m_httpRequestMetrics.emplace(key, value); }
  // Replaces the whole set, where AddRequestMetric merges: with {a: 1} recorded, adding a = 5
  // keeps 1, but setting {b: 2} leaves only b. Handing back the map from GetRequestMetrics()
  // changes nothing.
  virtual void SetRequestMetrics(const std::map<std::string, int64_t>& metrics) {
    if (&metrics != &m_httpRequestMetrics) m_httpRequestMetrics = metrics;
  }
  virtual const std::map<std::string, int64_t>& GetRequestMetrics() const { return m_httpRequestMetrics; }
  // The runtime's form of this request, for the runtime signer; empty until the runtime's HTTP
  // messages are part of the build.
  virtual std::shared_ptr<Nvx::Crt::Http::HttpRequest> ToCrtHttpRequest();

  // Gives direct access for changes in place; the reference is valid only as long as the request
  // lives.
  URI& GetUri() { return m_uri; }
  const URI& GetUri() const { return m_uri; }
  HttpMethod GetMethod() const { return m_method; }

  void SetEventStreamRequest(bool value) { m_isEventStreamRequest = value; }
  bool IsEventStreamRequest() const { return m_isEventStreamRequest; }
  void SetHasEventStreamResponse(bool value) { m_hasEventStreamResponse = value; }
  bool HasEventStreamResponse() const { return m_hasEventStreamResponse; }

  // Each handler starts as an empty std::function, and calling an empty one throws
  // std::bad_function_call, so test it before the call. The pointers a handler receives carry no
  // ownership.
  void SetHeadersReceivedEventHandler(const HeadersReceivedEventHandler& h) { m_onHeadersReceived = h; }
  const HeadersReceivedEventHandler& GetHeadersReceivedEventHandler() const { return m_onHeadersReceived; }
  void SetDataReceivedEventHandler(const DataReceivedEventHandler& h) { m_onDataReceived = h; }
  const DataReceivedEventHandler& GetDataReceivedEventHandler() const { return m_onDataReceived; }
  void SetDataSentEventHandler(const DataSentEventHandler& h) { m_onDataSent = h; }
  const DataSentEventHandler& GetDataSentEventHandler() const { return m_onDataSent; }
  // HttpClient::ContinueRequest reads this one and takes a missing handler as true, so only an
  // installed handler can answer false.
  void SetContinueRequestHandler(const ContinueRequestHandler& h) { m_continueRequest = h; }
  const ContinueRequestHandler& GetContinueRequestHandler() const { return m_continueRequest; }

  void SetSigningRegion(const std::string& region) { m_signingRegion = region; }
  const std::string& GetSigningRegion() const { return m_signingRegion; }
  void SetSigningTimestamp(const Utils::DateTime& t) { m_signingTimestamp = t; }
  const std::optional<Utils::DateTime>& GetSigningTimestamp() const { return m_signingTimestamp; }
  void SetResponseStartTime(const Utils::DateTime& t) { m_responseStartTime = t; }
  const std::optional<Utils::DateTime>& GetResponseStartTime() const { return m_responseStartTime; }
  // Returns to the "not set" state, which the getter shows as an empty optional, so that a stale
  // time is not taken for a new one.
  void ClearResponseStartTime() { m_responseStartTime.reset(); }
  void SetSigningAccessKey(const std::string& key) { m_signingAccessKey = key; }
  const std::string& GetSigningAccessKey() const { return m_signingAccessKey; }
  void SetResolvedRemoteHost(const std::string& ip) { m_resolvedRemoteHost = ip; }
  const std::string& GetResolvedRemoteHost() const { return m_resolvedRemoteHost; }

  // Holds a single pair, so a second call replaces the first algorithm and hash. The hash object
  // is shared with the caller, not copied.
  void SetRequestHash(const std::string& algorithmName, const std::shared_ptr<Utils::Crypto::Hash>& hash) {
    m_requestHash = HashPair(algorithmName, hash);
  }
  const HashPair& GetRequestHash() const { return m_requestHash; }
  // Appends without looking for duplicates: adding the same algorithm name twice gives two
  // entries, kept in the order of the calls.
  void AddResponseValidationHash(const std::string& algorithmName, const std::shared_ptr<Utils::Crypto::Hash>& hash) {
    m_responseValidationHashes.emplace_back(algorithmName, hash);
  }
  const std::vector<HashPair>& GetResponseValidationHashes() const { return m_responseValidationHashes; }

  // Shared with the caller, so later changes to the map are seen through the request too. The
  // pointer is null until something is set.
  void SetServiceSpecificParameters(const std::shared_ptr<ServiceSpecificParameters>& p) { m_serviceSpecificParameters = p; }
  const std::shared_ptr<ServiceSpecificParameters>& GetServiceSpecificParameters() const {
    return m_serviceSpecificParameters;
  }

 private:
  URI m_uri;
  HttpMethod m_method;
  bool m_isEventStreamRequest = false;
  bool m_hasEventStreamResponse = false;
  HeadersReceivedEventHandler m_onHeadersReceived;
  DataReceivedEventHandler m_onDataReceived;
  DataSentEventHandler m_onDataSent;
  ContinueRequestHandler m_continueRequest;
  std::string m_signingRegion;
  std::optional<Utils::DateTime> m_signingTimestamp;
  std::optional<Utils::DateTime> m_responseStartTime;
  std::string m_signingAccessKey;
  std::string m_resolvedRemoteHost;
  std::map<std::string, int64_t> m_httpRequestMetrics;
  // Before SetRequestHash this is an empty name with a null hash pointer, so check the pointer
  // before using it.
  HashPair m_requestHash;
  std::vector<HashPair> m_responseValidationHashes;
  std::shared_ptr<ServiceSpecificParameters> m_serviceSpecificParameters;
};

}  // namespace Http
}  // namespace Nvx
