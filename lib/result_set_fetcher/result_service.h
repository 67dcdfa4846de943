#pragma once
// The connection's service for reading result pages and streamed batches,
// handed to every fetcher a statement opens. It turns the row-block size
// setting into a valid fetch size, fills the requests from the query context
// and keeps the paging token there.

#include <cstdint>
#include <optional>
#include <string>

#include "client/ombrel_api_client.h"

struct QueryContext;
class ConnectionSettings;

class IResultService {
 public:
  virtual ~IResultService() = default;
  // One page; throws on a failed call.
  virtual Nvx::Ombrel::Model::GetQueryResultsResult FetchResultBlock(QueryContext& context);
  virtual Nvx::Ombrel::Model::GetQueryResultsResult FetchResultBlock(QueryContext& context, unsigned long fetch_size);
  // One page read into `page`, whose storage is reused; throws on a failed call.
  virtual void FetchResultBlockInto(QueryContext& context, Nvx::Ombrel::Model::GetQueryResultsResult& page);
  // One batch whose body the caller reads; throws on a failed call.
  virtual Nvx::Ombrel::Model::GetQueryResultsStreamResult FetchResultBlockStream(QueryContext& context);
  // The Arrow result stream, whole or from `range_start` on; a failed call comes
  // back in the outcome, never thrown.
  virtual ombrel::GetQueryResultStreamOutcome OpenResultStream(const std::string& query_id,
                                                               std::optional<long long> range_start);
};

class OmbrelResultService : public IResultService {
 public:
  static constexpr std::uint64_t FETCH_SIZE_NON_STREAM_MIN = 1;
  static constexpr std::uint64_t FETCH_SIZE_NON_STREAM_MAX = 1000;
  static constexpr std::uint64_t FETCH_SIZE_STREAM_MIN = 1;
  static constexpr std::uint64_t FETCH_SIZE_STREAM_MAX = 10000000;

  OmbrelResultService(IOmbrelApiClient& client, ConnectionSettings& settings) : client_(client), settings_(settings) {}

  Nvx::Ombrel::Model::GetQueryResultsResult FetchResultBlock(QueryContext& context) override;
  Nvx::Ombrel::Model::GetQueryResultsResult FetchResultBlock(QueryContext& context, unsigned long fetch_size) override;
  void FetchResultBlockInto(QueryContext& context, Nvx::Ombrel::Model::GetQueryResultsResult& page) override;
  Nvx::Ombrel::Model::GetQueryResultsStreamResult FetchResultBlockStream(QueryContext& context) override;
  ombrel::GetQueryResultStreamOutcome OpenResultStream(const std::string& query_id,
                                                       std::optional<long long> range_start) override;
  virtual long GetFetchSize() const;

 private:
  IOmbrelApiClient& client_;
  ConnectionSettings& settings_;
};
