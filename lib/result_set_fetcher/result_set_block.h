#pragma once
// Row sources over the query service: pages of GetQueryResults, and streamed
// batches of newline-delimited JSON from GetQueryResultsStream, read one line
// at a time while the application fetches.

#include <string>
#include <vector>

#include <nvx/core/utils/json/JsonSerializer.h>

#include "result_set_fetcher/ndjson_row_scanner.h"
#include "result_set_fetcher/result_service.h"
#include "result_set_fetcher/result_set_fetcher_base.h"

class ResultSetBlock : public ResultSetFetcherBase {
 public:
  ResultSetBlock(IResultService& service, QueryContext& context, Statement& statement);

 protected:
  bool MoveToNextLine() override;
  void GetNextResultBlock() override;
  void ProccessCurrentLine() override;
  bool IsNextBlockPending() const override;

 private:
  void FetchOneResultBlock();
  // Where a page's malformed cell stands in the result, in words.
  std::string MalformedCellPlace(std::size_t page_row, std::size_t cell) const;
  // Fetches until a page holds a row or no more are reported.
  void SkipEmptyBlocks();
  // Splits the current row's single cell at its tabs into repaired_row_.
  void FixTabDelimitedFormatResponse();

  IResultService& service_;
  // Read into again for every page: its storage serves the whole result.
  Nvx::Ombrel::Model::GetQueryResultsResult page_;
  std::size_t cursor_ = 0;
  std::vector<std::string_view> repaired_row_;
  bool started_ = false;
  bool exhausted_ = true;
  // The token that fetched the page held; empty for the first page.
  std::string page_token_;
};

class StreamResultSetBlock : public ResultSetFetcherBase {
 public:
  StreamResultSetBlock(IResultService& service, QueryContext& context, Statement& statement);

 protected:
  bool MoveToNextLine() override;
  void GetNextResultBlock() override;
  void ProccessCurrentLine() override;
  bool IsNextBlockPending() const override;
  void StopReceiving() override;

 private:
  void ReadLine();
  // The current line read as a batch's metadata line (a JSON object); throws
  // when it is not one.
  Nvx::Utils::Json::JsonValue ReadMetadataLine() const;
  void FixTabDelimitedFormatResponse();
  // Reads the current line as a document when the quick reader declined it.
  bool ParseLineDocument();

  IResultService& service_;
  std::string current_line_;
  Nvx::Ombrel::Model::GetQueryResultsStreamResult batch_;
  Nvx::Utils::Json::JsonValue line_document_;
  Nvx::Utils::Array<Nvx::Utils::Json::JsonView> row_values_;
  std::vector<std::string> cell_texts_;
  NdjsonRowScanner scanner_;
  bool scanned_row_ = false;  // the current row is in scanner_, not line_document_
  int consecutive_empty_batches_ = 0;
  bool rows_expected_ = false;  // the result has rows, so every batch must carry its metadata line
};

// Transport openers.
std::unique_ptr<ResultSetFetcherBase> OpenGetQueryResults(QueryContext& context, Statement& statement,
                                                          IResultService& service);
std::unique_ptr<ResultSetFetcherBase> OpenGetQueryResultsStream(QueryContext& context, Statement& statement,
                                                                IResultService& service);
