#pragma once
// The process-wide map from a result transport to the function that opens its
// row source. A transport without an opener is unavailable: the route tables
// skip it and opening it fails.

#include <map>
#include <memory>

#include "engine/result_transport.h"

struct QueryContext;
class Statement;
class IResultService;
class ResultSetFetcherBase;

namespace ombrel::engine {

using ResultTransportOpener = std::unique_ptr<ResultSetFetcherBase> (*)(QueryContext&, Statement&, IResultService&);

class ResultTransportRegistry {
 public:
  ResultTransportRegistry() = default;

  // The process-wide registry, built on first use.
  static const ResultTransportRegistry& Instance();
  static ResultTransportRegistry BuildDefaultRegistry();

  // HY000 "Result transport '<name>' is already registered." for a second opener.
  void Register(ResultTransport transport, ResultTransportOpener opener);
  bool Available(ResultTransport transport) const;
  // The transport's opener; HYC00 "Result transport '<name>' is not available
  // in this driver build." when it has none.
  ResultTransportOpener OpenerFor(ResultTransport transport) const;
  // HYC00 "Result transport '<name>' is not available in this driver build."
  // when the transport has no opener.
  // A template only so that it is compiled where the fetcher type is complete.
  template <typename Fetcher = ResultSetFetcherBase>
  std::unique_ptr<Fetcher> Open(ResultTransport transport, QueryContext& context, Statement& statement,
                                             IResultService& results) const {
    return OpenerFor(transport)(context, statement, results);
  }

 private:
  std::map<ResultTransport, ResultTransportOpener> openers_;
};

// Makes `registry` the process-wide one until it is replaced again; null
// restores the built-in registry. Returns the one installed before (null for
// the built-in). The caller keeps `registry` alive while it is installed.
// Tests install registries of fake openers.
const ResultTransportRegistry* InstallResultTransportRegistry(const ResultTransportRegistry* registry);

// The availability test of the process-wide registry.
bool IsResultTransportAvailable(ResultTransport transport);

// The openers of the process-wide registry: the paged, streamed and
// object-storage row sources, then the Arrow IPC one.
void RegisterBuiltInResultTransports(ResultTransportRegistry& registry);
void RegisterOptionalResultTransports(ResultTransportRegistry& registry);

}  // namespace ombrel::engine
