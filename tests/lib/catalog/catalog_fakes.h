#pragma once
// Recording fakes of the query and result services for the SHOW TABLES
// listing, and the python3 oracle of request bodies.

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "../query/outside_check.h"
#include "query/query_context.h"
#include "query/query_service.h"
#include "result_set_fetcher/result_service.h"
#include "sql_exception.h"

namespace ombrel::testing {

class FakeCatalogQueryService : public IQueryService {
 public:
  std::vector<QueryContext> executed;
  void ExecuteQuery(QueryContext& context) override {
    context.query_id = "show-1";
    QueryContext copy;
    copy.query = context.query;
    copy.catalog = context.catalog;
    copy.schema = context.schema;
    copy.use_own_catalog_and_schema = context.use_own_catalog_and_schema;
    copy.cancel_flag = context.cancel_flag;
    executed.push_back(copy);
  }
};

// Pages of GetQueryResults answers, each a JSON text (or a failure).
class FakeCatalogResultService : public IResultService {
 public:
  struct Page {
    std::string json;
    std::optional<Nvx::Ombrel::OmbrelError> error;
  };
  std::deque<Page> pages;
  std::vector<std::string> tokens_sent;
  std::vector<unsigned long> fetch_sizes;

  using IResultService::FetchResultBlock;
  Nvx::Ombrel::Model::GetQueryResultsResult FetchResultBlock(QueryContext& context,
                                                             unsigned long fetch_size) override {
    tokens_sent.push_back(context.paging_token);
    fetch_sizes.push_back(fetch_size);
    context.paging_token.clear();
    Page page = pages.empty() ? Page{"{}", std::nullopt} : pages.front();
    if (!pages.empty()) pages.pop_front();
    // As the real result service reports a failed page.
    if (page.error) {
      OMBREL_THROW("[NorvexOmbrel][OmbrelClientError]: ExceptionName: " + page.error->GetExceptionName() +
                       ", ErrorType: " + std::to_string(static_cast<int>(page.error->GetErrorType())) +
                       ", ExceptionMessage: " + page.error->GetMessage(),
                   "HY000", SQL_ERROR, 0);
    }
    const Nvx::Utils::Json::JsonValue json(page.json);
    Nvx::Ombrel::Model::GetQueryResultsResult result(json.View());
    context.paging_token = result.GetNextToken();
    return result;
  }
};

// The names of listed records (tables or catalogs), in order.
template <typename T>
std::vector<std::string> Names(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const T& item : items) out.push_back(item.name);
  return out;
}

// A GetQueryResults page of one-cell rows (a null name stands for a row
// without cells), with a next token when given.
inline std::string ResultPage(const std::vector<const char*>& names, const std::string& token = "") {
  std::string rows;
  for (const char* name : names) {
    if (!rows.empty()) rows += ",";
    rows += name == nullptr ? std::string("{\"Data\":[]}")
                            : "{\"Data\":[{\"VarCharValue\":" + JsonString(name) + "}]}";
  }
  std::string json = "{\"ResultSet\":{\"Rows\":[" + rows + "]}";
  if (!token.empty()) json += ",\"NextToken\":" + JsonString(token);
  return json + "}";
}

// Collects (body, expected JSON) pairs and has python3's json compare them
// with their keys in order.
class BodyOracle {
 public:
  void Expect(const std::string& body, const std::string& want_json) {
    cases_ += "{\"body\":" + JsonString(body) + ",\"want\":" + want_json + "}\n";
  }
  void Check() const {
    const auto verdict =
        RunOracle(std::string("python3 ") + OMBREL_CATALOG_TEST_DIR + "/check_catalog.py bodies {cases}", cases_);
    EXPECT_EQ(verdict.exit_status, 0) << verdict.output;
  }

 private:
  std::string cases_;
};

}  // namespace ombrel::testing
