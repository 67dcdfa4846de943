#include "engine/result_transport_registry.h"

#include <sql.h>

#include <atomic>

#include "result_set_fetcher/result_set_block.h"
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

bool ResultTransportRegistry::Available(ResultTransport transport) const { return openers_.count(transport) != 0; }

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

namespace {

// Stands in for a row source that has not joined this build: the transport
// takes part in routing as in the finished driver, and opening it fails clearly.
// Each fetcher layer replaces its stand-in with its real opener.
template <ResultTransport kTransport>
std::unique_ptr<ResultSetFetcherBase> OpenNotYetBuilt(QueryContext&, Statement&, IResultService&) {
  OMBREL_THROW("Result transport '" + TransportName(kTransport) + "' is not available in this driver build.", "HYC00",
               SQL_ERROR, 0);
}

}  // namespace

void RegisterBuiltInResultTransports(ResultTransportRegistry& registry) {
  registry.Register(ResultTransport::GetQueryResults, &OpenGetQueryResults);
  registry.Register(ResultTransport::GetQueryResultsStream, &OpenGetQueryResultsStream);
  registry.Register(ResultTransport::Zib, &OpenNotYetBuilt<ResultTransport::Zib>);
}

void RegisterOptionalResultTransports(ResultTransportRegistry& registry) {
#if OMBREL_WITH_ARROW_IPC
  registry.Register(ResultTransport::GetQueryResultStream, &ombrel::arrow_ipc::OpenArrowResultTransport);
#else
  // A build without the Arrow reader has no Arrow transport.
  registry.Register(ResultTransport::GetQueryResultStream, &OpenNotYetBuilt<ResultTransport::GetQueryResultStream>);
#endif
}

}  // namespace ombrel::engine
