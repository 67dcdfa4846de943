#pragma once
// Runs a query whose text is final and waits for it to finish.

struct QueryContext;

class IQueryService {
 public:
  virtual ~IQueryService() = default;
  // Returns once the query has succeeded, with the context describing where
  // and how its result is stored; every other ending throws SqlException.
  virtual void ExecuteQuery(QueryContext& context) = 0;
};
