#pragma once
// The connection's service for reading result pages, batches and streams,
// handed to every fetcher a statement opens. The fetcher layer declares its
// operations.

class IResultService {
 public:
  virtual ~IResultService() = default;
};
