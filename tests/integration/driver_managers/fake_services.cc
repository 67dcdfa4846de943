// Linked only into the test variants of the driver libraries, never installed:
// when the library is loaded, it makes every connect use a query-service
// client scripted by the JSON file named in OMBREL_FAKE_SCRIPT, under the
// driver's own query, result and catalog services, so that a driver manager's
// application can run catalog calls and queries with no service at all.
//
// The script: {"requests": "<file to append each request to>",
//              "replies": {"<operation>": [<reply>, ...], ...}}
// A reply is the operation's JSON answer, or {"error": {"type": <number>,
// "name": "<exception>", "message": "<text>"}}. Each request is appended as
// one line: the operation, a tab, and the JSON body.

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "../../lib/engine/fake_ombrel_api_client.h"
#include "client/connection_seams.h"

namespace ombrel::testing {
namespace {

using Nvx::Utils::Json::JsonValue;
using Nvx::Utils::Json::JsonView;

class ScriptedClient : public FakeOmbrelApiClient {
 public:
  explicit ScriptedClient(std::string requests_file) : requests_file_(std::move(requests_file)) {}

  Nvx::Ombrel::Model::StartQueryExecutionOutcome StartQueryExecution(
      const Nvx::Ombrel::Model::StartQueryExecutionRequest& request) override {
    Record(request);
    return FakeOmbrelApiClient::StartQueryExecution(request);
  }
  Nvx::Ombrel::Model::ListDataCatalogsOutcome ListDataCatalogs(
      const Nvx::Ombrel::Model::ListDataCatalogsRequest& request) override {
    Record(request);
    return FakeOmbrelApiClient::ListDataCatalogs(request);
  }
  Nvx::Ombrel::Model::ListDatabasesOutcome ListDatabases(
      const Nvx::Ombrel::Model::ListDatabasesRequest& request) override {
    Record(request);
    return FakeOmbrelApiClient::ListDatabases(request);
  }
  Nvx::Ombrel::Model::ListTableMetadataOutcome ListTableMetadata(
      const Nvx::Ombrel::Model::ListTableMetadataRequest& request) override {
    Record(request);
    return FakeOmbrelApiClient::ListTableMetadata(request);
  }
  Nvx::Ombrel::Model::GetTableMetadataOutcome GetTableMetadata(
      const Nvx::Ombrel::Model::GetTableMetadataRequest& request) override {
    Record(request);
    return FakeOmbrelApiClient::GetTableMetadata(request);
  }

 private:
  void Record(const Nvx::Ombrel::Model::OmbrelRequest& request) {
    if (requests_file_.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::ofstream(requests_file_, std::ios::app) << request.GetServiceRequestName() << '\t'
                                                 << request.SerializePayload() << '\n';
  }

  std::string requests_file_;
  std::mutex mutex_;
};

ScriptedReply ReplyOf(const JsonView& reply) {
  if (reply.ValueExists("error")) {
    const JsonView error = reply.GetObject("error");
    return Failure(error.GetInteger("type"), error.GetString("name"), error.GetString("message"));
  }
  return Answer(reply.WriteCompact());
}

std::shared_ptr<ScriptedClient> LoadScript() {
  const char* path = std::getenv("OMBREL_FAKE_SCRIPT");
  std::stringstream text;
  if (path != nullptr) text << std::ifstream(path).rdbuf();
  const JsonValue script(text.str().empty() ? std::string("{}") : text.str());
  const JsonView view = script.View();
  auto client = std::make_shared<ScriptedClient>(view.ValueExists("requests") ? view.GetString("requests") : "");
  // Every query finishes at once, with a result read through pages.
  client->status_default = State(
      "SUCCEEDED", R"("StatementType":"DML","SubstatementType":"SELECT",)"
                   R"("ResultConfiguration":{"OutputLocation":"zib://bucket/results/q.txt"})");
  if (!view.ValueExists("replies")) return client;
  const std::pair<const char*, std::deque<ScriptedReply>*> queues[] = {
      {"ListDataCatalogs", &client->catalogs_replies},
      {"ListDatabases", &client->databases_replies},
      {"ListTableMetadata", &client->tables_replies},
      {"GetTableMetadata", &client->table_metadata_replies},
      {"GetWorkGroup", &client->workgroup_replies},
      {"GetQueryExecution", &client->status_replies},
      {"GetQueryResults", &client->page_replies},
  };
  const JsonView replies = view.GetObject("replies");
  for (const auto& [operation, queue] : queues) {
    if (!replies.ValueExists(operation)) continue;
    const auto list = replies.GetArray(operation);
    for (std::size_t i = 0; i < list.GetLength(); ++i) queue->push_back(ReplyOf(list[i]));
  }
  return client;
}

const bool kInstalled = [] {
  ombrel::client::InstallClientsFactory([](ConnectionSettings&) {
    ConnectionClients clients;
    clients.credentials_provider =
        std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(Nvx::Auth::NVXCredentials("test-key", "test"));
    clients.ombrel_client = LoadScript();
    clients.credential_identity = [] { return std::string("test-key"); };
    return clients;
  });
  return true;
}();

}  // namespace
}  // namespace ombrel::testing
