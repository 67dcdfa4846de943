#pragma once
// A query-service client with scripted replies that records every request it
// is given (target and JSON body), and a steady clock that only moves when a
// test moves it.

#include <chrono>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/ombrel_api_client.h"
#include "scripted_client.h"

namespace ombrel::testing {

using ScriptedReply = ScriptedAnswer<Nvx::Ombrel::OmbrelError>;

inline ScriptedReply Answer(std::string json) { return ScriptedReply{std::move(json), std::nullopt}; }
inline ScriptedReply Failure(int kind, std::string name, std::string message) {
  return ScriptedReply{"", Nvx::Ombrel::OmbrelError(static_cast<Nvx::Ombrel::OmbrelErrors>(kind), std::move(name),
                                                    std::move(message), false)};
}
// A GetQueryExecution answer in the given state, with extra members of "QueryExecution".
inline ScriptedReply State(const std::string& state, const std::string& more = "") {
  return Answer(R"({"QueryExecution":{"QueryExecutionId":"q-1","Status":{"State":")" + state + "\"}" +
                (more.empty() ? "" : "," + more) + "}}");
}

// A batch body over a text that counts the bytes the reader has taken, handing
// them out in small chunks as a network body would.
class CountingBody : public std::streambuf {
 public:
  explicit CountingBody(std::string text) : text_(std::move(text)) {}
  std::size_t BytesRead() const { return handed_; }

 protected:
  int_type underflow() override {
    if (handed_ >= text_.size()) return traits_type::eof();
    const std::size_t chunk = std::min<std::size_t>(64 * 1024, text_.size() - handed_);
    char* start = text_.data() + handed_;
    setg(start, start, start + chunk);
    handed_ += chunk;
    return traits_type::to_int_type(*start);
  }

 private:
  std::string text_;
  std::size_t handed_ = 0;
};

struct ScriptedBatch {
  ScriptedBatch() = default;
  ScriptedBatch(std::string text) : body(std::move(text)) {}  // NOLINT: scripts list bodies
  std::string body;
  std::int64_t update_count = 0;
  bool arrives_at_end = false;  // the body's stream is at its end on arrival
  std::optional<Nvx::Ombrel::OmbrelError> error;
};

class FakeOmbrelApiClient : public IOmbrelApiClient {
 public:
  using Request = ScriptedCalls<Nvx::Ombrel::OmbrelError>::Request;

  std::deque<ScriptedReply> start_replies;
  std::deque<ScriptedReply> status_replies;
  // Given once the status replies run out.
  ScriptedReply status_default = State("RUNNING");
  std::deque<ScriptedReply> stop_replies;
  std::deque<ScriptedReply> workgroup_replies;
  // A work group whose results the service keeps: "auto" has a route there
  // in every build.
  ScriptedReply workgroup_default =
      Answer(R"({"WorkGroup":{"Name":"primary","Configuration":{"EngineVersion":)"
             R"({"EffectiveEngineVersion":"Ombrel engine version 3"},)"
             R"("ManagedQueryResultsConfiguration":{"Enabled":true}}}})");
  std::deque<ScriptedReply> page_replies;
  ScriptedReply page_default = Answer(R"({"ResultSet":{"Rows":[],"ResultSetMetadata":{"ColumnInfo":[]}}})");
  std::deque<ScriptedBatch> batch_replies;
  // Query parameters of every GetQueryResultsStream request.
  std::vector<std::vector<std::pair<std::string, std::string>>> stream_requests;
  // The bodies handed out, to see how much of each was read.
  std::vector<std::shared_ptr<CountingBody>> bodies;
  // The catalog listings; each answers an empty last page once its queue runs out.
  std::deque<ScriptedReply> catalogs_replies;
  std::deque<ScriptedReply> databases_replies;
  std::deque<ScriptedReply> tables_replies;
  std::deque<ScriptedReply> table_metadata_replies;
  std::function<void()> on_start;   // runs inside StartQueryExecution (to move a fake clock)
  std::function<void()> on_status;  // runs inside GetQueryExecution
  std::function<void()> on_page;    // runs inside a page request, before its reply
  // When set, batch requests go here (a real streaming client) instead of the scripted batches.
  std::function<Nvx::Ombrel::Model::GetQueryResultsStreamOutcome(
      const Nvx::Ombrel::Model::GetQueryResultsStreamRequest&)>
      stream_through;

  std::vector<Request> Requests(const std::string& operation = "") const {
    return calls_.Requests("NorvexOmbrel.", operation);
  }

  Nvx::Ombrel::Model::StartQueryExecutionOutcome StartQueryExecution(
      const Nvx::Ombrel::Model::StartQueryExecutionRequest& request) override {
    if (on_start) on_start();
    return Reply<Nvx::Ombrel::Model::StartQueryExecutionResult>(request, start_replies,
                                                                Answer(R"({"QueryExecutionId":"q-1"})"));
  }
  Nvx::Ombrel::Model::GetQueryExecutionOutcome GetQueryExecution(
      const Nvx::Ombrel::Model::GetQueryExecutionRequest& request) override {
    if (on_status) on_status();
    return Reply<Nvx::Ombrel::Model::GetQueryExecutionResult>(request, status_replies, status_default);
  }
  Nvx::Ombrel::Model::StopQueryExecutionOutcome StopQueryExecution(
      const Nvx::Ombrel::Model::StopQueryExecutionRequest& request) override {
    return Reply<Nvx::Ombrel::Model::StopQueryExecutionResult>(request, stop_replies, Answer("{}"));
  }
  Nvx::Ombrel::Model::GetWorkGroupOutcome GetWorkGroup(
      const Nvx::Ombrel::Model::GetWorkGroupRequest& request) override {
    return Reply<Nvx::Ombrel::Model::GetWorkGroupResult>(request, workgroup_replies, workgroup_default);
  }
  Nvx::Ombrel::Model::GetQueryResultsOutcome GetQueryResults(
      const Nvx::Ombrel::Model::GetQueryResultsRequest& request) override {
    return Reply<Nvx::Ombrel::Model::GetQueryResultsResult>(request, page_replies, page_default);
  }
  // Pages go through the in-place reader as a received body does; a reply that
  // is not JSON is an empty page, as GetQueryResults makes it.
  std::optional<Nvx::Ombrel::OmbrelError> ReadQueryResultsPage(
      const Nvx::Ombrel::Model::GetQueryResultsRequest& request,
      Nvx::Ombrel::Model::GetQueryResultsResult& page) override {
    if (on_page) on_page();
    ScriptedReply reply = calls_.Take(request, page_replies, page_default);
    if (reply.error) return *reply.error;
    page.Clear();
    page.Body() = reply.json;
    if (!page.ReadBody()) page.Clear();
    return std::nullopt;
  }
  Nvx::Ombrel::Model::GetQueryResultsStreamOutcome GetQueryResultsStream(
      const Nvx::Ombrel::Model::GetQueryResultsStreamRequest& request) override {
    ScriptedBatch batch;
    decltype(stream_through) through;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stream_requests.push_back(request.QueryParameters());
      through = stream_through;
      if (!through && !batch_replies.empty()) {
        batch = std::move(batch_replies.front());
        batch_replies.pop_front();
      }
    }
    if (through) return through(request);
    if (batch.error) return *batch.error;
    auto buffer = std::make_shared<CountingBody>(std::move(batch.body));
    bodies.push_back(buffer);
    // The stream keeps its buffer alive.
    struct BodyStream : std::istream {
      explicit BodyStream(std::shared_ptr<CountingBody> b) : std::istream(b.get()), buffer(std::move(b)) {}
      std::shared_ptr<CountingBody> buffer;
    };
    auto stream = std::make_shared<BodyStream>(buffer);
    if (batch.arrives_at_end) stream->setstate(std::ios::eofbit);
    Nvx::Ombrel::Model::GetQueryResultsStreamResult result;
    result.SetBody(std::move(stream));
    result.SetUpdateCount(batch.update_count);
    return result;
  }
  Nvx::Ombrel::Model::ListDataCatalogsOutcome ListDataCatalogs(
      const Nvx::Ombrel::Model::ListDataCatalogsRequest& request) override {
    return Reply<Nvx::Ombrel::Model::ListDataCatalogsResult>(request, catalogs_replies, Answer("{}"));
  }
  Nvx::Ombrel::Model::ListDatabasesOutcome ListDatabases(
      const Nvx::Ombrel::Model::ListDatabasesRequest& request) override {
    return Reply<Nvx::Ombrel::Model::ListDatabasesResult>(request, databases_replies, Answer("{}"));
  }
  Nvx::Ombrel::Model::ListTableMetadataOutcome ListTableMetadata(
      const Nvx::Ombrel::Model::ListTableMetadataRequest& request) override {
    return Reply<Nvx::Ombrel::Model::ListTableMetadataResult>(request, tables_replies, Answer("{}"));
  }
  Nvx::Ombrel::Model::GetTableMetadataOutcome GetTableMetadata(
      const Nvx::Ombrel::Model::GetTableMetadataRequest& request) override {
    return Reply<Nvx::Ombrel::Model::GetTableMetadataResult>(request, table_metadata_replies, Answer("{}"));
  }

 private:
  template <typename Result>
  Nvx::Utils::Outcome<Result, Nvx::Ombrel::OmbrelError> Reply(const Nvx::Ombrel::Model::OmbrelRequest& request,
                                                               std::deque<ScriptedReply>& queue,
                                                               const ScriptedReply& fallback) {
    return calls_.template Answer<Result>(request, queue, fallback);
  }

  ScriptedCalls<Nvx::Ombrel::OmbrelError> calls_;
  std::mutex mutex_;
};

// A steady clock for one test: starts at an arbitrary point, moves on request.
class FakeSteadyClock {
 public:
  std::chrono::steady_clock::time_point Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void Advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += d;
  }
  std::function<std::chrono::steady_clock::time_point()> Function() {
    return [this] { return Now(); };
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + std::chrono::hours(1000);
};

}  // namespace ombrel::testing
