#include "engine/result_transport.h"

#include <sql.h>

#include <iterator>

#include "client/ombrel_model.h"
#include "query/query_context.h"
#include "query/syntax/ascii_case.h"
#include "sql_exception.h"

namespace ombrel::engine {

namespace {

using enum ResultStorage;
using enum ResultTransport;

constexpr ResultRoute kV3ResultRoutes[] = {
    {"auto", Managed, GetQueryResultsStream, std::nullopt, false},
    {"auto", CustomerBucket, Zib, GetQueryResultsStream, true},
    {"Zib", Managed, Zib, std::nullopt, false},
    {"Zib", CustomerBucket, Zib, std::nullopt, false},
    {"GetQueryResults", Managed, GetQueryResults, std::nullopt, false},
    {"GetQueryResults", CustomerBucket, GetQueryResults, std::nullopt, false},
    {"GetQueryResultsStream", Managed, GetQueryResultsStream, std::nullopt, false},
    {"GetQueryResultsStream", CustomerBucket, GetQueryResultsStream, std::nullopt, false},
};

// The second auto/managed row serves only where the Arrow transport is unavailable.
constexpr ResultRoute kV4ResultRoutes[] = {
    {"auto", Managed, GetQueryResultStream, std::nullopt, false},
    {"auto", Managed, GetQueryResults, std::nullopt, false},
    {"auto", CustomerBucket, Zib, GetQueryResults, false},
    {"GetQueryResultStream", Managed, GetQueryResultStream, std::nullopt, false},
    {"GetQueryResults", Managed, GetQueryResults, std::nullopt, false},
    {"GetQueryResults", CustomerBucket, GetQueryResults, std::nullopt, false},
    {"Zib", CustomerBucket, Zib, std::nullopt, false},
};

}  // namespace

const ResultRouteTable kV3ResultRouteTable(std::begin(kV3ResultRoutes), std::end(kV3ResultRoutes), true);
const ResultRouteTable kV4ResultRouteTable(std::begin(kV4ResultRoutes), std::end(kV4ResultRoutes), false);

void ThrowUnhandledResultStorage(const std::string& context) {
  throw SqlException("Unhandled result storage in " + context + ".", "HY000", SQL_ERROR, 0);
}

std::string StorageName(ResultStorage storage) {
  switch (storage) {
    case Managed:
      return "managed";
    case CustomerBucket:
      return "customer-bucket";
  }
  ThrowUnhandledResultStorage("storage name");
}

std::string TransportName(ResultTransport transport) {
  switch (transport) {
    case GetQueryResults:
      return "GetQueryResults";
    case GetQueryResultsStream:
      return "GetQueryResultsStream";
    case Zib:
      return "Zib";
    case GetQueryResultStream:
      return "GetQueryResultStream";
  }
  OMBREL_THROW("Unhandled result transport.", "HY000", SQL_ERROR);
}

ResultStorage StorageOf(const QueryContext& context) {
  return context.output_location.empty() ? Managed : CustomerBucket;
}

ResultStorage StorageOf(const Nvx::Ombrel::Model::WorkGroupConfiguration& configuration) {
  return configuration.ManagedQueryResultsConfigurationHasBeenSet() &&
                 configuration.GetManagedQueryResultsConfiguration().GetEnabled()
             ? Managed
             : CustomerBucket;
}

bool OpensFallbackFirst(const ResultRoute& route, const QueryContext& context) {
  return route.fallback.has_value() && context.encryption_option == QueryContext::kEncryptionCseKms;
}

bool FallbackPermitted(const ResultRoute& route, int error_kind) {
  if (!route.fallback) return false;
  if (error_kind == kAccessDeniedErrorKind) return true;
  return route.fallback_on_not_found &&
         (error_kind == kResourceNotFoundErrorKind || error_kind == kNoSuchBucketErrorKind ||
          error_kind == kNoSuchKeyErrorKind);
}

const ResultRoute& ResultRouteTable::Resolve(std::string_view value, ResultStorage storage,
                                             TransportAvailability available) const {
  if (value.empty()) value = "auto";
  const ResultRoute* name_match = nullptr;
  for (const ResultRoute* row = first_; row != last_; ++row) {
    if (!available(row->transport) || !ombrel::query::syntax::AsciiIEquals(row->option, value)) continue;
    if (row->storage == storage) return *row;
    name_match = row;
  }
  if (name_match != nullptr) {
    OMBREL_THROW("Option 'ResultFetcher' value '" + std::string(name_match->option) + "' serves " +
                     StorageName(name_match->storage) + " storage only; this query's results are in " +
                     StorageName(storage) + " storage.",
                 "HY000", SQL_ERROR, 0);
  }
  OMBREL_THROW("Option 'ResultFetcher' value '" + std::string(value) + "' is not supported.", "HYC00", SQL_ERROR, 0);
}

bool ResultRouteTable::Supports(std::string_view value, std::optional<ResultStorage> storage,
                                TransportAvailability available) const {
  for (const ResultRoute* row = first_; row != last_; ++row) {
    if (available(row->transport) && ombrel::query::syntax::AsciiIEquals(row->option, value) &&
        (!storage || row->storage == *storage)) {
      return true;
    }
  }
  return false;
}

std::string ResultRouteTable::SupportedFetchers(std::optional<ResultStorage> storage,
                                                TransportAvailability available) const {
  std::vector<std::string_view> names;
  for (const ResultRoute* row = first_; row != last_; ++row) {
    if (!available(row->transport) || (storage && row->storage != *storage)) continue;
    bool listed = false;
    for (std::string_view name : names) listed = listed || name == row->option;
    if (!listed) names.push_back(row->option);
  }
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::vector<std::string> OfferedResultFetchers(TransportAvailability available) {
  std::vector<std::string> offered = {"auto", "Zib", "GetQueryResults", "GetQueryResultsStream"};
  if (available(GetQueryResultStream)) offered.push_back("GetQueryResultStream");
  return offered;
}

}  // namespace ombrel::engine
