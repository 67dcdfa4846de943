#include <nvx/core/client/AsyncOperationState.h>

namespace Nvx {
namespace Client {

RequestLifetimeExtension::RequestLifetimeExtension(std::shared_ptr<NorvexWebServiceRequest> request)
    : m_request(std::move(request)), m_savedFactory(m_request->GetResponseStreamFactory()) {
  // The replacement shares the request, so every HTTP request that copied it keeps the request alive.
  std::shared_ptr<NorvexWebServiceRequest> keepAlive = m_request;
  Nvx::IOStreamFactory saved = m_savedFactory;
  m_request->SetResponseStreamFactory([keepAlive, saved]() { return saved(); });
}

RequestLifetimeExtension::~RequestLifetimeExtension() {
  // Breaks the cycle between the request and the factory that holds it.
  m_request->SetResponseStreamFactory(m_savedFactory);
}

AsyncOperationState::~AsyncOperationState() {
  m_lifetimeExtension.reset();
  m_telemetry.reset();
  m_boundRequest.reset();
  m_executor.reset();
}

void AsyncOperationState::ExtendRequestLifetime() {
  if (m_boundRequest && !m_lifetimeExtension) {
    m_lifetimeExtension = std::make_unique<RequestLifetimeExtension>(m_boundRequest);
  }
}

}  // namespace Client
}  // namespace Nvx
