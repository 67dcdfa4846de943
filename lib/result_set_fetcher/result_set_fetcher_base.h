#pragma once
// Base of every row source a statement reads: the result of an executed query
// or of a catalog call. The statement creates one through the transport
// registry, makes it current and drops it when the cursor closes; the fetcher
// layer adds the row and cell operations on top of this base.

#include <cstdint>

class ResultSetFetcherBase {
 public:
  ResultSetFetcherBase() = default;
  ResultSetFetcherBase(const ResultSetFetcherBase&) = delete;
  ResultSetFetcherBase& operator=(const ResultSetFetcherBase&) = delete;
  virtual ~ResultSetFetcherBase() = default;

  // True once the row source has established a result with columns (described
  // in the statement's IRD); false for a result that is only an update count.
  virtual bool IsResultSetExist() const { return result_set_exist_; }
  // Called by the statement before it drops the fetcher when the cursor closes.
  virtual void FinalizeFetching() {}
  // Rows the statement changed.
  std::int64_t GetUpdateCount() const noexcept { return update_count_; }

 protected:
  bool result_set_exist_ = false;
  std::int64_t update_count_ = 0;
};
