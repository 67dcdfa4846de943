#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace anvilo {
namespace components {
namespace tracing {

using Attributes = std::map<std::string, std::string>;

// A distribution of recorded values (durations, speeds) under one metric name.
class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void record(double value, Attributes attributes) = 0;
};

// A count that only grows.
class MonotonicCounter {
 public:
  virtual ~MonotonicCounter() = default;
  virtual void add(long value, Attributes attributes) = 0;
};

// Makes the instruments of one named meter; a factory may answer null when it makes none.
class Meter {
 public:
  virtual ~Meter() = default;
  virtual std::unique_ptr<MonotonicCounter> CreateCounter(const std::string& name, const std::string& units,
                                                          const std::string& description) = 0;
  virtual std::unique_ptr<Histogram> CreateHistogram(const std::string& name, const std::string& units,
                                                     const std::string& description) = 0;
};

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  virtual std::shared_ptr<Meter> GetMeter(const std::string& scope, const Attributes& attributes) = 0;
};

enum class SpanKind { INTERNAL = 0, SERVER = 1, CLIENT = 2 };

// One traced unit of work.
class TraceSpan {
 public:
  explicit TraceSpan(std::string name) : m_name(std::move(name)) {}
  virtual ~TraceSpan() = default;
  const std::string& GetName() const { return m_name; }
  virtual void emitEvent(const std::string& name, const Attributes& attributes) = 0;
  virtual void setAttribute(const std::string& key, const std::string& value) = 0;
  virtual void end() = 0;
  // Leaves the span as the current one of its thread.
  virtual void releaseScope() {}

 private:
  std::string m_name;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual std::shared_ptr<TraceSpan> CreateSpan(std::string name, const Attributes& attributes, SpanKind spanKind) = 0;
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual std::shared_ptr<Tracer> GetTracer(std::string scope, const Attributes& attributes) = 0;
};

}  // namespace tracing
}  // namespace components
}  // namespace anvilo
