#pragma once
// The row source of results the query service wrote into the customer's
// bucket: a CSV object (a header line, every non-null value quoted) or a
// tab-separated ".txt" object, streamed from the object store line by line.
// The column descriptions and the update count come from the service's first
// result page of one row; the rows come from the object.

#include <chrono>
#include <exception>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "result_set_fetcher/csv_parser.h"
#include "result_set_fetcher/result_service.h"
#include "result_set_fetcher/result_set_fetcher_base.h"
#include "result_set_fetcher/zib_stream.h"

namespace Nvx::Auth {
class NVXCredentialsProvider;
}

class ZibFetcher : public ResultSetFetcherBase {
 public:
  // A non-null `input` is read instead of the object (tests).
  ZibFetcher(IResultService& service, const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
             const ConnectionSettings& settings, QueryContext& context, Statement& statement,
             std::unique_ptr<std::istream> input);
  ~ZibFetcher() override;

  void FinalizeFetching() override;
  // The whole metadata object of the result (at most 10,000,001 bytes).
  std::string RetrieveZibMetadataInformation();
  const ZibContext& Context() const noexcept { return zib_context_; }

  // Bucket, key, metadata key and block length from the output location and
  // ZibResultBlockSize. HY000 for an empty or unreadable location.
  static ZibContext InitiazeZibFetcherContext(const QueryContext& context, const ConnectionSettings& settings);
  // One ".txt" line split at every tab into cells (never NULL).
  static bool ParseTabDelimitedFormatResponse(const std::string& line, std::vector<OmbrelColumn>& cells);

 protected:
  bool MoveToNextLine() override;
  void ProccessCurrentLine() override;
  void GetNextResultBlock() override {}
  bool IsNextBlockPending() const override { return false; }
  void StopReceiving() override;

 private:
  bool ParseCurrentLine(std::vector<OmbrelColumn>& cells);
  void ThrowIfZibStreamEndedPrematurely() const;
  void LogPerformanceMetrics();

  IResultService& service_;
  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> credentials_;
  ZibContext zib_context_;
  const ConnectionSettings* settings_;
  std::unique_ptr<ZibInputStream> stream_buffer_;
  std::unique_ptr<std::istream> input_;
  ZibInputStream* object_stream_ = nullptr;
  std::exception_ptr read_failure_;
  bool has_header_row_ = true;
  std::string line_;
  std::vector<OmbrelColumn> cells_;
  std::unique_ptr<ZibClient> metadata_client_;
  std::chrono::steady_clock::time_point start_time_;
  std::chrono::steady_clock::time_point end_time_;
};

// The transport's opener.
std::unique_ptr<ResultSetFetcherBase> OpenZibResultTransport(QueryContext& context, Statement& statement,
                                                             IResultService& service);
