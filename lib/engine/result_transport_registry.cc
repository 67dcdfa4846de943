#include "engine/result_transport_registry.h"

#include <sql.h>

#include <atomic>

#include "result_set_fetcher/result_set_block.h"
#include "result_set_fetcher/zib_result_set.h"
#if OMBREL_WITH_ARROW_IPC
#include "result_set_fetcher/arrow_ipc/arrow_transport.h"
#endif
#include "sql_exception.h"

namespace ombrel::engine {

namespace {
std::atomic<const ResultTransportRegistry*> g_installed_registry{nullptr};
}  // namespace

const ResultTransportRegistry& ResultTransportRegistry::Instance() {
  if (const ResultTransportRegistry* installed = g_installed_registry.load(std::memory_order_acquire)) {
    return *installed;
  }
  static const ResultTransportRegistry registry = BuildDefaultRegistry();
  return registry;
}

const ResultTransportRegistry* InstallResultTransportRegistry(const ResultTransportRegistry* registry) {
  return g_installed_registry.exchange(registry, std::memory_order_acq_rel);
}

ResultTransportRegistry ResultTransportRegistry::BuildDefaultRegistry() {
  ResultTransportRegistry registry;
  RegisterBuiltInResultTransports(registry);
  RegisterOptionalResultTransports(registry);
  return registry;
}

void ResultTransportRegistry::Register(ResultTransport transport, ResultTransportOpener opener) {
  if (openers_.count(transport) != 0) {
    OMBREL_THROW("Result transport '" + TransportName(transport) + "' is already registered.", "HY000", SQL_ERROR, 0);
  }
  openers_.emplace(transport, opener);
}

bool ResultTransportRegistry::Available(ResultTransport transport) const {
  const auto it = openers_.find(transport);
  return it != openers_.end() && it->second != nullptr;
}

ResultTransportOpener ResultTransportRegistry::OpenerFor(ResultTransport transport) const {
  const auto it = openers_.find(transport);
  if (it == openers_.end() || it->second == nullptr) {
    OMBREL_THROW("Result transport '" + TransportName(transport) + "' is not available in this driver build.",
                 "HYC00", SQL_ERROR, 0);
  }
  return it->second;
}

bool IsResultTransportAvailable(ResultTransport transport) {
  return ResultTransportRegistry::Instance().Available(transport);
}

// Only row sources this build can open are registered. A transport left out is
// unavailable: "auto" passes over its route rows to the next one that fits, and
// a ResultFetcher naming it is refused when the connection is made, before any
// query runs. A stand-in opener that fails would be chosen and fail only once
// the statement had already run.
void RegisterBuiltInResultTransports(ResultTransportRegistry& registry) {
  registry.Register(ResultTransport::GetQueryResults, &OpenGetQueryResults);
  registry.Register(ResultTransport::GetQueryResultsStream, &OpenGetQueryResultsStream);
  registry.Register(ResultTransport::Zib, &OpenZibResultTransport);
}

void RegisterOptionalResultTransports(ResultTransportRegistry& registry) {
#if OMBREL_WITH_ARROW_IPC
  registry.Register(ResultTransport::GetQueryResultStream, &ombrel::arrow_ipc::OpenArrowResultTransport);
#else
  // A build without the Arrow reader has no Arrow transport.
  (void)registry;
#endif
}

}  // namespace ombrel::engine
