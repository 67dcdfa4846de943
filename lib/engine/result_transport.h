#pragma once
// Where a query's results are stored, the ways to read them, and the per-engine
// route tables by which the ResultFetcher option chooses one of those ways.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct QueryContext;

namespace Nvx::Ombrel::Model {
class WorkGroupConfiguration;
}

namespace ombrel::engine {

enum class ResultStorage : std::int32_t { Managed = 0, CustomerBucket = 1 };

enum class ResultTransport : std::int32_t {
  GetQueryResults = 0,
  GetQueryResultsStream = 1,
  Zib = 2,
  GetQueryResultStream = 3,
};

// Whether a transport can be opened in this process; every route-table
// operation takes it so tests can decide availability.
using TransportAvailability = bool (*)(ResultTransport);

// "managed" or "customer-bucket"; HY000 "Unhandled result storage in storage name." otherwise.
std::string StorageName(ResultStorage storage);
[[noreturn]] void ThrowUnhandledResultStorage(const std::string& context);
// The transport's ResultFetcher value; HY000 "Unhandled result transport." otherwise.
std::string TransportName(ResultTransport transport);

// Customer-bucket when the query wrote its results to an output location.
ResultStorage StorageOf(const QueryContext& context);
// Managed when the work group's managed query results are enabled.
ResultStorage StorageOf(const Nvx::Ombrel::Model::WorkGroupConfiguration& configuration);

struct ResultRoute {
  std::string_view option;  // "auto" or a transport name
  ResultStorage storage;
  ResultTransport transport;
  // Opened instead of `transport` for client-side-encrypted results, and when
  // `transport` fails with access denied (or not found, when allowed).
  std::optional<ResultTransport> fallback;
  bool fallback_on_not_found;
};

// Error kinds of object-storage read failures that a route's fallback may
// answer (the store's kinds, not the diagnostic native error, which is 0).
inline constexpr int kAccessDeniedErrorKind = 15;
inline constexpr int kResourceNotFoundErrorKind = 16;
inline constexpr int kNoSuchBucketErrorKind = 141;
inline constexpr int kNoSuchKeyErrorKind = 142;

// Whether the route's fallback is opened in place of its transport from the
// start: client-side-encrypted results are read through the fallback.
bool OpensFallbackFirst(const ResultRoute& route, const QueryContext& context);
// Whether a failure of the route's transport with this error kind may be
// answered by opening its fallback: access denied always, not found only where
// the route allows it.
bool FallbackPermitted(const ResultRoute& route, int error_kind);

class ResultRouteTable {
 public:
  constexpr ResultRouteTable(const ResultRoute* first, const ResultRoute* last, bool accepts_legacy_fetcher_toggles)
      : first_(first), last_(last), accepts_legacy_fetcher_toggles_(accepts_legacy_fetcher_toggles) {}

  // The first available row named `value` (empty: "auto", ASCII case-insensitive)
  // that serves `storage`. HY000 when rows of that name serve only the other
  // storage; HYC00 when no available row has the name.
  const ResultRoute& Resolve(std::string_view value, ResultStorage storage, TransportAvailability available) const;
  // Whether an available row is named `value` (and serves `storage`, when given).
  bool Supports(std::string_view value, std::optional<ResultStorage> storage, TransportAvailability available) const;
  // The distinct names of the available rows (serving `storage`, when given), in
  // table order, joined with ", ".
  std::string SupportedFetchers(std::optional<ResultStorage> storage, TransportAvailability available) const;
  bool accepts_legacy_fetcher_toggles() const { return accepts_legacy_fetcher_toggles_; }

 private:
  const ResultRoute* first_;
  const ResultRoute* last_;
  bool accepts_legacy_fetcher_toggles_;
};

extern const ResultRouteTable kV3ResultRouteTable;
extern const ResultRouteTable kV4ResultRouteTable;

// The ResultFetcher values the driver offers.
std::vector<std::string> OfferedResultFetchers(TransportAvailability available);

}  // namespace ombrel::engine
