#pragma once

#include <anvilo/tracing/TelemetryProvider.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#include <memory>
#include <string>
#include <utility>

namespace anvilo {
namespace components {
namespace tracing {

class NoopHistogram : public Histogram {
 public:
  void record(double, Attributes) override {}
};

class NoopMonotonicCounter : public MonotonicCounter {
 public:
  void add(long, Attributes) override {}
};

class NoopMeter : public Meter {
 public:
  std::unique_ptr<MonotonicCounter> CreateCounter(const std::string&, const std::string&, const std::string&) override;
  std::unique_ptr<Histogram> CreateHistogram(const std::string&, const std::string&, const std::string&) override;
};

// A new meter on every call.
class NoopMeterProvider : public MeterProvider {
 public:
  std::shared_ptr<Meter> GetMeter(const std::string&, const Attributes&) override;
};

class NoopTracerSpan : public TraceSpan {
 public:
  explicit NoopTracerSpan(std::string name) : TraceSpan(std::move(name)) {}
  void emitEvent(const std::string&, const Attributes&) override {}
  void setAttribute(const std::string&, const std::string&) override {}
  void end() override {}
};

class NoopTracer : public Tracer {
 public:
  std::shared_ptr<TraceSpan> CreateSpan(std::string name, const Attributes&, SpanKind) override;
};

// The same tracer on every call.
class NoopTracerProvider : public TracerProvider {
 public:
  explicit NoopTracerProvider(std::shared_ptr<Tracer> tracer) : m_tracer(std::move(tracer)) {}
  std::shared_ptr<Tracer> GetTracer(std::string, const Attributes&) override { return m_tracer; }

 private:
  std::shared_ptr<Tracer> m_tracer;
};

// The telemetry of a client that reports nothing: the default of every client configuration.
class NoopTelemetryProvider {
 public:
  // A new provider whose every operation does nothing; the caller owns it.
  static Nvx::UniquePtr<TelemetryProvider> CreateProvider();
};

}  // namespace tracing
}  // namespace components
}  // namespace anvilo
