#pragma once

#include <anvilo/tracing/Meter.h>
#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/utils/UUID.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Threading {
class Executor;
}  // namespace Threading
}  // namespace Utils

namespace Client {

// The span and duration timer of one asynchronous operation; ending it records the duration.
class OperationTelemetry {
 public:
  OperationTelemetry(std::shared_ptr<anvilo::components::tracing::TraceSpan> span, const std::string& metricName,
                     std::shared_ptr<anvilo::components::tracing::Meter> meter,
                     anvilo::components::tracing::Attributes attributes)
      : m_span(std::move(span)), m_timer(metricName, std::move(meter), std::move(attributes)) {}

 private:
  std::shared_ptr<anvilo::components::tracing::TraceSpan> m_span;
  anvilo::components::tracing::TracingUtils::ScopedMetricTimer m_timer;
};

// Keeps a request alive while HTTP requests made from it exist: its response-stream factory is
// swapped for one that holds the request; destruction puts the original factory back.
class RequestLifetimeExtension {
 public:
  explicit RequestLifetimeExtension(std::shared_ptr<NorvexWebServiceRequest> request);
  ~RequestLifetimeExtension();
  RequestLifetimeExtension(const RequestLifetimeExtension&) = delete;
  RequestLifetimeExtension& operator=(const RequestLifetimeExtension&) = delete;

 private:
  std::shared_ptr<NorvexWebServiceRequest> m_request;
  Nvx::IOStreamFactory m_savedFactory;
};

// The shared state of one generated asynchronous operation. Exactly one caller claims it
// (TryTake); that side delivers the outcome.
class AsyncOperationState {
 public:
  explicit AsyncOperationState(std::shared_ptr<Utils::Threading::Executor> executor)
      : m_executor(std::move(executor)) {}
  virtual ~AsyncOperationState();
  AsyncOperationState(const AsyncOperationState&) = delete;
  AsyncOperationState& operator=(const AsyncOperationState&) = delete;

  // This system sends every request synchronously on the client's executor.
  static bool IsAsyncIOEnabled() { return false; }

  const std::shared_ptr<Utils::Threading::Executor>& GetExecutor() const { return m_executor; }
  void AdoptTelemetry(std::unique_ptr<OperationTelemetry> telemetry, bool endBeforeConversion) {
    m_telemetry = std::move(telemetry);
    m_endTelemetryBeforeConversion = endBeforeConversion;
  }
  // Made at most once per state, for the bound request.
  void ExtendRequestLifetime();
  bool TryTake() { return !m_taken.exchange(true); }
  bool IsTaken() const { return m_taken.load(); }
  void BindRequest(std::shared_ptr<NorvexWebServiceRequest> request) { m_boundRequest = std::move(request); }
  const std::shared_ptr<NorvexWebServiceRequest>& GetBoundRequest() const { return m_boundRequest; }
  void EndTelemetryBeforeConversion() {
    if (m_endTelemetryBeforeConversion) m_telemetry.reset();
  }
  void EndOperation() {
    m_telemetry.reset();
    m_lifetimeExtension.reset();
    m_boundRequest.reset();
  }
  bool HasLifetimeExtension() const { return m_lifetimeExtension != nullptr; }

  // Times a generated operation: with a state the duration is recorded when its telemetry ends.
  template <typename OutcomeT, typename Fn>
  static OutcomeT MakeCallWithTiming(const NorvexWebServiceRequest& request,
                                     const std::shared_ptr<anvilo::components::tracing::TraceSpan>& span, Fn&& fn,
                                     const std::string& metricName,
                                     const std::shared_ptr<anvilo::components::tracing::Meter>& meter,
                                     anvilo::components::tracing::Attributes attributes) {
    if (const auto state = request.GetAsyncOperationState()) {
      state->AdoptTelemetry(std::make_unique<OperationTelemetry>(span, metricName, meter, std::move(attributes)), true);
      OutcomeT outcome = fn();
      if (span) span->releaseScope();
      return outcome;
    }
    return anvilo::components::tracing::TracingUtils::MakeCallWithTiming(std::forward<Fn>(fn), metricName, meter,
                                                                         std::move(attributes), "");
  }

 private:
  std::shared_ptr<Utils::Threading::Executor> m_executor;
  std::shared_ptr<NorvexWebServiceRequest> m_boundRequest;
  std::unique_ptr<OperationTelemetry> m_telemetry;
  bool m_endTelemetryBeforeConversion = false;
  std::unique_ptr<RequestLifetimeExtension> m_lifetimeExtension;
  std::atomic<bool> m_taken{false};
};

// A state that receives the protocol outcome of its operation.
template <typename ProtocolOutcome>
class ProtocolAsyncOperationState : public AsyncOperationState {
 public:
  using AsyncOperationState::AsyncOperationState;
  virtual void Complete(ProtocolOutcome&& outcome) = 0;
};

// The state of one generated operation: converts the protocol outcome into the typed one and hands
// it to the operation's handler, once.
template <typename TypedOutcome, typename ProtocolOutcome>
class OutcomeAsyncOperationState : public ProtocolAsyncOperationState<ProtocolOutcome> {
 public:
  using Handler = std::function<void(TypedOutcome&&)>;

  OutcomeAsyncOperationState(std::shared_ptr<Utils::Threading::Executor> executor, Handler handler)
      : ProtocolAsyncOperationState<ProtocolOutcome>(std::move(executor)), m_handler(std::move(handler)) {}

  void Complete(ProtocolOutcome&& outcome) override {
    this->EndTelemetryBeforeConversion();
    TypedOutcome typed = outcome.IsSuccess() ? TypedOutcome(typename TypedOutcome::ResultType(outcome.GetResult()))
                                             : TypedOutcome(typename TypedOutcome::ErrorType(outcome.GetError()));
    this->EndOperation();
    Handler handler = std::move(m_handler);
    m_handler = nullptr;
    if (handler) handler(std::move(typed));
  }

 private:
  Handler m_handler;
};

// A generated request wrapper that answers its state while nobody has claimed it.
template <typename ModeledRequest>
class AsyncOperationRequest : public ModeledRequest {
 public:
  AsyncOperationRequest(const ModeledRequest& request, const std::shared_ptr<AsyncOperationState>& state)
      : ModeledRequest(request), m_state(state) {}
  std::shared_ptr<AsyncOperationState> GetAsyncOperationState() const override {
    auto state = m_state.lock();
    if (!state || state->IsTaken()) return nullptr;
    return state;
  }

 private:
  std::weak_ptr<AsyncOperationState> m_state;
};

// The caller's tag for an asynchronous call, handed to its handler unchanged.
class AsyncCallerContext {
 public:
  AsyncCallerContext() : m_uuid(Utils::UUID::PseudoRandomUUID()) {}
  virtual ~AsyncCallerContext() = default;
  const std::string& GetUUID() const { return m_uuid; }
  void SetUUID(const std::string& value) { m_uuid = value; }

 private:
  std::string m_uuid;
  std::string m_first;
  std::string m_second;
  std::vector<int64_t> m_values;
};

}  // namespace Client
}  // namespace Nvx
