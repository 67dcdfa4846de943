#pragma once
// The connection's service for reading result pages, batches and streams,
// handed to every fetcher a statement opens. The fetcher layer declares its
// operations.

#include "client/ombrel_api_client.h"

struct QueryContext;

class IResultService {
 public:
  virtual ~IResultService() = default;
  // One GetQueryResults page of the context's query: sends the context's
  // next-page token (clearing it) and stores the page's own token back into
  // the context. Throws SqlException (HY000) on a failed call; a service that
  // cannot read results throws HY000 saying so.
  virtual Nvx::Ombrel::Model::GetQueryResultsOutcome FetchResultBlock(QueryContext& context,
                                                                      unsigned long fetch_size);
};
