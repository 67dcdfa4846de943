// The loopback listener and its request parser. The browser is python3's
// http.client, each request on a new connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "auth/authentication_utils.h"
#include "auth/http/parser.h"
#include "auth/http/web_server.h"
#include "browser_test_support.h"

namespace {

using namespace ombrel::testing;

struct Answer {
  int status = 0;
  std::string contentLength;
  std::string body;
  std::string error;
};

struct Visit {
  std::string method;
  std::string target;
  std::string body;
  std::string contentType;
};

std::vector<Answer> Browse(int port, const std::vector<Visit>& visits) {
  Nvx::Utils::Json::JsonValue list;
  Nvx::Utils::Array<Nvx::Utils::Json::JsonValue> items(visits.size());
  for (std::size_t i = 0; i < visits.size(); ++i) {
    Nvx::Utils::Json::JsonValue item;
    item.WithString("method", visits[i].method.empty() ? "GET" : visits[i].method);
    item.WithString("target", visits[i].target);
    if (!visits[i].body.empty()) item.WithString("body", visits[i].body);
    if (!visits[i].contentType.empty()) {
      item.WithObject("headers", Nvx::Utils::Json::JsonValue().WithString("Content-Type", visits[i].contentType));
    }
    items[i] = item;
  }
  list.AsArray(std::move(items));
  const std::string out = RunWithInput(
      "python3 " + BrowserToolsDir() + "/callback_client.py " + std::to_string(port), list.View().WriteCompact(false));
  const Nvx::Utils::Json::JsonValue json(out);
  std::vector<Answer> answers;
  const auto array = json.View().AsArray();
  for (std::size_t i = 0; i < array.GetLength(); ++i) {
    Answer a;
    a.status = array[i].GetInteger("status");
    a.contentLength = array[i].GetObject("headers").GetString("Content-Length");
    a.body = array[i].GetString("body");
    a.error = array[i].GetString("error");
    answers.push_back(a);
  }
  EXPECT_EQ(answers.size(), visits.size()) << out;
  answers.resize(visits.size());
  return answers;
}

bool ConnectionRefused(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  close(s);
  return refused;
}

// The local addresses /proc/net/tcp and tcp6 list in LISTEN state for the port.
std::vector<std::string> ListeningAddresses(int port) {
  char hexPort[8];
  std::snprintf(hexPort, sizeof hexPort, "%04X", port);
  std::vector<std::string> found;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadFile(file));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      if (state == "0A" && local.substr(colon + 1) == hexPort) found.push_back(local.substr(0, colon));
    }
  }
  return found;
}

class CallbackServer : public ::testing::Test {
 protected:
  std::unique_ptr<WEBServer> Start(const std::string& timeout = "30") {
    auto server = std::make_unique<WEBServer>("abc", "0", timeout);
    server->LaunchServer();
    WaitForServer(*server);
    return server;
  }
};

TEST_F(CallbackServer, GetCallbackSucceedsAndTheListenerCloses) {
  auto server = Start();
  const int port = server->GetListenPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(ListeningAddresses(port), std::vector<std::string>{"0100007F"});
  const auto answers = Browse(port, {{"GET", "/ombrel?code=c%2B1&state=abc", "", ""}});
  server->Join();
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].contentLength, "570");
  EXPECT_EQ(answers[0].body.size(), 570u);
  EXPECT_NE(answers[0].body.find("&#10003; Sign-in successful"), std::string::npos);
  EXPECT_EQ(server->GetCode(), "c+1");
  EXPECT_FALSE(server->IsTimeout());
  EXPECT_TRUE(ConnectionRefused(port));
}

TEST_F(CallbackServer, FormPostCallbacks) {
  {
    auto server = Start();
    const auto answers =
        Browse(server->GetListenPort(), {{"POST", "/ombrel", "code=x&state=abc", "application/x-www-form-urlencoded"}});
    server->Join();
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(server->GetCode(), "x");
  }
  {
    auto server = Start();
    const int port = server->GetListenPort();
    const auto answers = Browse(port, {{"POST", "/oauth/callback", "code=x&state=abc",
                                        "application/x-www-form-urlencoded; charset=utf-8"},
                                       {"POST", "/ombrel", "SAMLResponse=PHNhbWw%2B&RelayState=abc",
                                        "application/x-www-form-urlencoded"}});
    server->Join();
    EXPECT_EQ(answers[0].status, 400);
    EXPECT_EQ(answers[0].contentLength, "539");
    EXPECT_EQ(answers[0].body.size(), 539u);
    EXPECT_NE(answers[0].body.find("&#10007; Sign-in failed"), std::string::npos);
    EXPECT_EQ(answers[1].status, 200);
    EXPECT_EQ(server->GetSamlResponse(), "PHNhbWw+");
    EXPECT_EQ(server->GetCode(), "");
  }
}

TEST_F(CallbackServer, StrayRequestsDoNotSpoilTheCallback) {
  auto server = Start();
  const auto answers = Browse(server->GetListenPort(), {{"GET", "/favicon.ico", "", ""},
                                                        {"GET", "/ombrel", "", ""},
                                                        {"GET", "/ombrel?code=no&state=abd", "", ""},
                                                        {"GET", "/ombrel?code=yes&state=abc", "", ""}});
  server->Join();
  EXPECT_EQ(answers[0].status, 400);
  EXPECT_EQ(answers[1].status, 400);
  EXPECT_EQ(answers[2].status, 400);
  EXPECT_EQ(answers[3].status, 200);
  EXPECT_EQ(server->GetCode(), "yes");
}

TEST_F(CallbackServer, ProviderErrorWithTheStateEndsTheSignIn) {
  auto server = Start();
  const int port = server->GetListenPort();
  const auto answers = Browse(port, {{"GET", "/ombrel?error=access_denied&state=abc", "", ""}});
  server->Join();
  EXPECT_EQ(answers[0].status, 400);
  EXPECT_EQ(server->GetCode(), "");
  EXPECT_FALSE(server->IsTimeout());
  EXPECT_TRUE(ConnectionRefused(port));
}

TEST_F(CallbackServer, DeadlineWithoutAVisit) {
  auto server = Start("1");
  server->Join();
  EXPECT_TRUE(server->IsTimeout());
  EXPECT_EQ(server->GetCode(), "");
  WEBServer never("abc", "0", "0");
  never.LaunchServer();
  never.Join();
  EXPECT_TRUE(never.IsTimeout());
  EXPECT_THROW(WEBServer("abc", "0", "soon"), std::invalid_argument);
}

TEST_F(CallbackServer, PortInUseNeverListens) {
  auto first = Start();
  WEBServer second("abc", std::to_string(first->GetListenPort()), "30");
  second.LaunchServer();
  second.Join();
  EXPECT_FALSE(second.IsListening());
  EXPECT_TRUE(second.IsTimeout());
}

TEST_F(CallbackServer, WaitForServerGivesUpAfterTenSeconds) {
  auto first = Start();
  WEBServer second("abc", std::to_string(first->GetListenPort()), "30");
  second.LaunchServer();
  second.Join();
  // The clock moves 100 ms with every pause: 100 pauses make the 10 seconds.
  FixedClock clock(WholeSecondsFromNow(0));
  RecordingSleeper sleeper([&](int) { clock.Set(clock.Get() + std::chrono::milliseconds(100)); });
  EXPECT_EQ(ThrownMessage([&] { WaitForServer(second); }), SERVER_TIMEOUT);
  EXPECT_EQ(sleeper.Count(), 100);
  RecordingSleeper none;
  WaitForServer(*first);
  EXPECT_EQ(none.Count(), 0);
}

TEST_F(CallbackServer, DestroyingAListeningServerStopsIt) {
  const auto begin = std::chrono::steady_clock::now();
  {
    auto server = Start("600");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  WEBServer unlaunched("abc", "0", "1");
}

Parser ParseOne(const std::string& request, int expected) {
  Parser parser;
  std::istringstream in(request);
  EXPECT_EQ(parser.Parse(in), expected) << request;
  return parser;
}

TEST(CallbackParser, RequestShapes) {
  struct Case {
    std::string request;
    int result;
  };
  const std::vector<Case> cases{
      {"GET /ombrel?code=a&state=s HTTP/1.1\r\n\r\n", 0},
      {"GET /ombrelx?code=a&state=s HTTP/1.0\r\n", 0},
      {"get /ombrel?code=a HTTP/1.1\r\n", 1},
      {"GET /ombrel?code=a HTTP/1.1 extra\r\n", 1},
      {"GET /ombrel?code=a HTTP/2.0\r\n", 1},
      {"GET /favicon.ico HTTP/1.1\r\n", 1},
      {"", 2},
      {"POST /ombrel HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length:   3\r\n\r\na=b", 0},
      {"POST /ombrel HTTP/1.1\nContent-Type: application/x-www-form-urlencoded\nContent-Length: 3\n\na=b", 1},
      {"POST /ombrel HTTP/1.1\r\nContent-Type : application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b", 1},
      {"POST /ombrel HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 03\r\n\r\na=b", 1},
      {"POST /ombrel HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\na=b", 1},
      {"POST /ombrel HTTP/1.1\r\nno colon\r\n\r\n", 1},
  };
  for (const auto& c : cases) ParseOne(c.request, c.result);
  // The header budget covers one request.
  ParseOne("POST /ombrel HTTP/1.1\r\nX: " + std::string(8200, 'a') + "\r\n\r\n", 1);
}

TEST(CallbackParser, ParametersAndRetrieval) {
  const Parser p = ParseOne("GET /ombrel?code=b&code=a&state=s&x=%41%4&y=a+b%zz&SAMLResponse=r HTTP/1.1\r\n", 0);
  EXPECT_EQ(p.GetParameter("code"), "a");
  EXPECT_EQ(p.GetParameter("x"), "A%4");
  EXPECT_EQ(p.GetParameter("y"), "a b%zz");
  EXPECT_EQ(p.RetrieveAuthCode("s"), "a");
  EXPECT_EQ(p.RetrieveAuthCode("t"), "");
  EXPECT_EQ(p.RetrieveSamlResponse("s"), "");
  EXPECT_EQ(ParseOne("GET /ombrel?code=a HTTP/1.1\r\n", 0).RetrieveAuthCode("s"), "");
}

TEST(CallbackParser, ResetStartsAfresh) {
  Parser parser;
  std::istringstream bare("GET /ombrel HTTP/1.1\r\n\r\n");
  EXPECT_EQ(parser.Parse(bare), 1);
  EXPECT_EQ(parser.GetState(), Parser::STATE::PARSE_BODY);
  parser.Reset();
  std::istringstream good("GET /ombrel?code=a&state=s HTTP/1.1\r\n");
  EXPECT_EQ(parser.Parse(good), 0);
}

TEST(CallbackParser, ReplyPages) {
  EXPECT_EQ(BROWSER_VALID_RESPONSE_BODY.size(), 570u);
  EXPECT_EQ(BROWSER_INVALID_RESPONSE_BODY.size(), 539u);
  EXPECT_EQ(BROWSER_VALID_RESPONSE.rfind("HTTP/1.1 200 OK\r\nContent-Length: 570\r\nConnection: close\r\n"
                                         "Content-Type: text/html; charset=utf-8\r\n\r\n<!DOCTYPE html><html><head>",
                                         0),
            0u);
  EXPECT_EQ(BROWSER_INVALID_RESPONSE.rfind("HTTP/1.1 400 Bad Request\r\nContent-Length: 539\r\n", 0), 0u);
}

}  // namespace
