#pragma once

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/utils/Outcome.h>

#include <map>
#include <memory>
#include <string>

namespace anvilo {
namespace interceptor {

// What the interceptors of one attempt see: the operation's request, the HTTP request being sent
// and, once it arrived, the HTTP response.
class InterceptorContext {
 public:
  explicit InterceptorContext(const Nvx::NorvexWebServiceRequest& modeledRequest) : m_modeledRequest(modeledRequest) {}
  virtual ~InterceptorContext() = default;

  // The first value set for a key stays.
  void SetAttribute(const std::string& key, const std::string& value) { m_attributes.emplace(key, value); }
  // The value of a key, or null.
  const std::string* GetAttribute(const std::string& key) const {
    const auto it = m_attributes.find(key);
    return it == m_attributes.end() ? nullptr : &it->second;
  }
  const Nvx::NorvexWebServiceRequest& GetModeledRequest() const { return m_modeledRequest; }
  const std::shared_ptr<Nvx::Http::HttpRequest>& GetTransmitRequest() const { return m_transmitRequest; }
  void SetTransmitRequest(const std::shared_ptr<Nvx::Http::HttpRequest>& request) { m_transmitRequest = request; }
  const std::shared_ptr<Nvx::Http::HttpResponse>& GetTransmitResponse() const { return m_transmitResponse; }
  void SetTransmitResponse(const std::shared_ptr<Nvx::Http::HttpResponse>& response) { m_transmitResponse = response; }

 private:
  std::map<std::string, std::string> m_attributes;
  const Nvx::NorvexWebServiceRequest& m_modeledRequest;
  std::shared_ptr<Nvx::Http::HttpRequest> m_transmitRequest;
  std::shared_ptr<Nvx::Http::HttpResponse> m_transmitResponse;
};

// A hook around each attempt: before signing, before sending and before the answer is read. A
// failure ends the attempt with its error.
class Interceptor {
 public:
  using ModifyRequestOutcome = Nvx::Utils::Outcome<std::shared_ptr<Nvx::Http::HttpRequest>,
                                                   Nvx::Client::NVXError<Nvx::Client::CoreErrors>>;
  using ModifyResponseOutcome = Nvx::Utils::Outcome<std::shared_ptr<Nvx::Http::HttpResponse>,
                                                    Nvx::Client::NVXError<Nvx::Client::CoreErrors>>;

  virtual ~Interceptor() = default;
  virtual ModifyRequestOutcome ModifyBeforeSigning(InterceptorContext& context) = 0;
  virtual ModifyRequestOutcome ModifyBeforeTransmit(InterceptorContext& context) {
    return context.GetTransmitRequest();
  }
  virtual ModifyResponseOutcome ModifyBeforeDeserialization(InterceptorContext& context) = 0;
};

}  // namespace interceptor
}  // namespace anvilo
