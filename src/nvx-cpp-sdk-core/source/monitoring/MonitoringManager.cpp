/*
 * Keeps the process-wide list of monitors and passes each request event on to all of them.
 * OnRequestStarted collects one context per monitor, and the caller gives that list back with
 * every later event, where position i of the list belongs to monitor i. InitMonitoring has to run
 * before events have any effect, and CleanupMonitoring ends that; outside this span the events do
 * nothing.
 */
#include <nvx/core/monitoring/DefaultMonitoring.h>
#include <nvx/core/monitoring/MonitoringManager.h>

namespace Nvx {
namespace Monitoring {

namespace {

using Monitors = std::vector<std::unique_ptr<MonitoringInterface>>;

// Written only by SDK start and shut-down; read without a lock in between.
Monitors* s_monitors = nullptr;

}  // namespace

void InitMonitoring(const std::vector<MonitoringFactoryCreateFunction>& monitoringFactoryCreateFunctions) {
  // A repeated call changes nothing, and the factories it brings are not used.
  if (s_monitors != nullptr) {
    return;
  }
  // The list has to exist before AddMonitoring runs, because that function returns at once when it
  // is null.
  s_monitors = new Monitors();
  AddMonitoring(monitoringFactoryCreateFunctions);
  DefaultMonitoringFactory defaultFactory;
  // The default monitor goes after those from the given factories, and is absent when its settings
  // disable it.
  if (auto monitor = defaultFactory.CreateMonitoringInstance()) {
    s_monitors->push_back(std::move(monitor));
  }
}

// Appends at the end, so the positions of existing monitors, and with them the contexts of running
// calls, stay valid. Empty functions, null factories and null monitors are skipped: the list never
// holds a null, which is why the event functions dereference without a check.
void AddMonitoring(const std::vector<MonitoringFactoryCreateFunction>& monitoringFactoryCreateFunctions) {
  if (s_monitors == nullptr) {
    return;
  }
  for (const auto& create : monitoringFactoryCreateFunctions) {
    if (!create) continue;
    std::unique_ptr<MonitoringFactory> factory = create();
    if (!factory) continue;
    if (auto monitor = factory->CreateMonitoringInstance()) {
      s_monitors->push_back(std::move(monitor));
    }
  }
}

void CleanupMonitoring() {
  if (s_monitors == nullptr) {
    return;
  }
  // Destroys the monitors one by one from the back, the reverse of the order in which they were
  // added.
  while (!s_monitors->empty()) {
    s_monitors->pop_back();
  }
  delete s_monitors;
  // Back to null so that late events are ignored and InitMonitoring can build a new list.
  s_monitors = nullptr;
}

std::vector<void*> OnRequestStarted(const std::string& serviceName, const std::string& requestName,
                                    const std::shared_ptr<const Http::HttpRequest>& request) {
  std::vector<void*> contexts;
  if (s_monitors == nullptr) {
    return contexts;
  }
  contexts.reserve(s_monitors->size());
  for (const auto& monitor : *s_monitors) {
    // A null context is stored too. Leaving it out would shift the later ones onto the wrong
    // monitors.
    contexts.push_back(monitor->OnRequestStarted(serviceName, requestName, request));
  }
  return contexts;
}

namespace {
// Calls the operation on monitor i with context i; a shorter contexts list ends the walk.
template <typename Operation>
void ForEachMonitor(const std::vector<void*>& contexts, Operation operation) {
  if (s_monitors == nullptr) {
    return;
  }
  // With three monitors and two contexts only the first two are called, as happens when a monitor
  // was added after the request had started.
  const std::size_t count = std::min(s_monitors->size(), contexts.size());
  for (std::size_t i = 0; i < count; ++i) {
    operation(*(*s_monitors)[i], contexts[i]);
  }
}
}  // namespace

void OnRequestSucceeded(const std::string& serviceName, const std::string& requestName,
                        const std::shared_ptr<const Http::HttpRequest>& request,
                        const Client::HttpResponseOutcome& outcome, const CoreMetricsCollection& metricsFromCore,
                        const std::vector<void*>& contexts) {
  ForEachMonitor(contexts, [&](const MonitoringInterface& monitor, void* context) {
    monitor.OnRequestSucceeded(serviceName, requestName, request, outcome, metricsFromCore, context);
  });
}

void OnRequestFailed(const std::string& serviceName, const std::string& requestName,
                     const std::shared_ptr<const Http::HttpRequest>& request,
                     const Client::HttpResponseOutcome& outcome, const CoreMetricsCollection& metricsFromCore,
                     const std::vector<void*>& contexts) {
  ForEachMonitor(contexts, [&](const MonitoringInterface& monitor, void* context) {
    monitor.OnRequestFailed(serviceName, requestName, request, outcome, metricsFromCore, context);
  });
}

void OnRequestRetry(const std::string& serviceName, const std::string& requestName,
                    const std::shared_ptr<const Http::HttpRequest>& request, const std::vector<void*>& contexts) {
  ForEachMonitor(contexts, [&](const MonitoringInterface& monitor, void* context) {
    monitor.OnRequestRetry(serviceName, requestName, request, context);
  });
}

// Has to be the last event for a contexts list, since a monitor may free its context here, as
// DefaultMonitoring does.
void OnFinish(const std::string& serviceName, const std::string& requestName,
              const std::shared_ptr<const Http::HttpRequest>& request, const std::vector<void*>& contexts) {
  ForEachMonitor(contexts, [&](const MonitoringInterface& monitor, void* context) {
    monitor.OnFinish(serviceName, requestName, request, context);
  });
}

}  // namespace Monitoring
}  // namespace Nvx
