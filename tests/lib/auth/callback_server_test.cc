// The loopback listener and its request parser. The browser is python3's
// http.client, each request on a new connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>

#include "auth/authentication_utils.h"
#include "auth/http/parser.h"
#include "auth/http/web_server.h"
#include "browser_test_support.h"

namespace {

using namespace ombrel::testing;

// Exercises the loopback callback listener over real sockets and its request parser on in-memory
// streams. Browse hands a list of visits to a python client and returns their answers in order;
// the raw socket helpers cover what that client cannot show, such as silent connections, a chosen
// address family or an occupied port. A server is constructed, launched, waited for until it
// listens, visited and then joined, and its code, SAML response and timeout flag are read after
// the join. Most servers ask for port 0 and report the real port through GetListenPort. The parser
// tests need no server and check result codes, decoding and state matching directly.
struct Answer {
  // Zero marks an answer that did not arrive: Browse fills up with default Answers when the client
  // reports fewer than were asked for.
  int status = 0;
  std::string contentLength;
  std::string body;
  std::string error;
};

// One request for the python client. An empty method means GET, and an empty body or contentType
// is left out of the request description altogether.
struct Visit {
  std::string method;
  std::string target;
  std::string body;
  std::string contentType;
};

// Sends the visits as a JSON array on the client's standard input, with the port as its argument,
// and parses the JSON array it prints. The call returns when the client has finished, so the
// answers are complete.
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
  // The count check above only records a failure. Resizing keeps indexing such as answers[3]
  // within bounds even when the client returned less.
  answers.resize(visits.size());
  return answers;
}

// The loopback address of the family at the port.
sockaddr_storage Loopback(int family, int port) {
  // sockaddr_storage is large enough for either family, and zeroing it leaves fields not set
  // below, such as the IPv6 scope, at 0. The port is converted to network order; in6addr_loopback
  // already has it.
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    a6->sin6_addr = in6addr_loopback;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  return address;
}

// The socket calls need the size of the family's own structure, not that of the larger
// sockaddr_storage which holds it.
socklen_t LengthOf(int family) { return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

// A connected socket, or -1.
int Connect(int family, int port) {
  // The caller owns the returned socket and must close it. If socket itself fails, connect fails
  // on the bad descriptor, so that case also ends in -1.
  const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_storage address = Loopback(family, port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), LengthOf(family)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// True only when the system reports ECONNREFUSED, that is, nobody listens there; other connection
// errors give false. The result is stored before close, which may overwrite errno.
bool ConnectionRefused(int port, int family = AF_INET) {
  const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_storage address = Loopback(family, port);
  const bool refused =
      connect(s, reinterpret_cast<const sockaddr*>(&address), LengthOf(family)) != 0 && errno == ECONNREFUSED;
  close(s);
  return refused;
}

// A socket listening on the family's loopback address at the port ("0": any); its port in `port`.
int Hold(int family, int& port) {
  // On success the caller owns the socket and keeps the port occupied until closing it. On failure
  // the result is -1 and `port` is unchanged.
  const int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address = Loopback(family, port);
  socklen_t length = LengthOf(family);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  // With port 0 the real number exists only after bind, so the address is read back into the same
  // buffer. The port sits in a family-specific member and in network order, hence the two casts
  // and ntohs.
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return s;
}

// Everything the peer sends until it closes (or 5 seconds pass).
std::string ReadAll(int s) {
  std::string out;
  char buffer[4096];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    // The 5000 ms limit each wait for more data, not the whole reading, so every piece received
    // starts it again.
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    // 0 means the peer closed and a negative value an error; both end the loop and keep what was
    // read so far. An empty result therefore means that no byte came.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// The local addresses /proc/net/tcp and tcp6 list in LISTEN state for the port.
std::vector<std::string> ListeningAddresses(int port) {
  char hexPort[8];
  // The kernel's tables write the port as four upper-case hex digits, so 7890 is looked up as
  // "1ED2".
  std::snprintf(hexPort, sizeof hexPort, "%04X", port);
  std::vector<std::string> found;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadFile(file));
    std::string line;
    // The first line of each table holds the column titles and is skipped.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      // "0A" is the kernel's code for LISTEN. Address and port are separated by the last colon,
      // and only the address part is kept. The IPv4 table is read first, so its addresses come
      // first in the result.
      if (state == "0A" && local.substr(colon + 1) == hexPort) found.push_back(local.substr(0, colon));
    }
  }
  return found;
}

class CallbackServer : public ::testing::Test {
 protected:
  // The expected state is "abc" and port "0" lets the system choose. WaitForServer returns once
  // the server listens, so GetListenPort is meaningful afterwards; had the start failed, it would
  // throw instead.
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
  // Both loopback addresses at one port: "localhost" reaches this listener whichever the browser picks.
  EXPECT_EQ(ListeningAddresses(port), (std::vector<std::string>{"0100007F", "00000000000000000000000001000000"}));
  const auto answers = Browse(port, {{"GET", "/ombrel?code=c%2B1&state=abc", "", ""}});
  server->Join();
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].contentLength, "570");
  EXPECT_EQ(answers[0].body.size(), 570u);
  EXPECT_NE(answers[0].body.find("&#10003; Sign-in successful"), std::string::npos);
  // "%2B" is a plus sign that must survive. Plus signs have to be turned into spaces before the
  // percent escapes are decoded; the other way round the code would become "c 1".
  EXPECT_EQ(server->GetCode(), "c+1");
  EXPECT_FALSE(server->IsTimeout());
  EXPECT_TRUE(ConnectionRefused(port));
  EXPECT_TRUE(ConnectionRefused(port, AF_INET6));
}

TEST_F(CallbackServer, CallbackOverIpv6Loopback) {
  auto server = Start();
  const int s = Connect(AF_INET6, server->GetListenPort());
  ASSERT_NE(s, -1);
  const std::string request = "GET /ombrel?code=six&state=abc HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // could end the whole test program.
  ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(ReadAll(s).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  close(s);
  server->Join();
  EXPECT_EQ(server->GetCode(), "six");
}

// Another local process holding either loopback address at the port: the
// listener does not start there, so that process never receives the code.
TEST_F(CallbackServer, PortTakenOnEitherLoopbackAddress) {
  // The holder takes a port on one address family only, and the server is then given the same
  // number. It needs both loopback addresses, so one being busy is enough to keep it from
  // listening.
  for (const int family : {AF_INET6, AF_INET}) {
    int port = 0;
    const int holder = Hold(family, port);
    ASSERT_NE(holder, -1);
    WEBServer server("abc", std::to_string(port), "30");
    server.LaunchServer();
    server.Join();
    EXPECT_FALSE(server.IsListening()) << family;
    // A server that could not start also reports a timeout, so a caller has to look at IsListening
    // to tell the two apart.
    EXPECT_TRUE(server.IsTimeout()) << family;
    close(holder);
  }
}

// Sockets a browser opens ahead and leaves silent are served side by side with
// the callback, which is answered at once.
TEST_F(CallbackServer, SilentConnectionsDoNotHoldTheCallbackBack) {
  auto server = Start();
  const int port = server->GetListenPort();
  std::vector<int> idle;
  // The middle one of the three uses IPv6, so silent connections wait on both loopback addresses.
  for (int i = 0; i < 3; ++i) idle.push_back(Connect(i == 1 ? AF_INET6 : AF_INET, port));
  for (const int s : idle) ASSERT_NE(s, -1);
  const int s = Connect(AF_INET, port);
  ASSERT_NE(s, -1);
  const std::string request = "GET /ombrel?code=fast&state=abc HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // Taken before the send, so the 100 ms cover the request, its handling and the reading of the
  // answer up to the close. A server that waited for the silent connections in turn would exceed
  // them.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const std::string answer = ReadAll(s);
  const auto elapsed = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_LT(elapsed, std::chrono::milliseconds(100));
  close(s);
  server->Join();
  EXPECT_EQ(server->GetCode(), "fast");
  for (const int i : idle) {
    EXPECT_EQ(ReadAll(i), "");  // dropped unanswered once the sign-in is decided
    close(i);
  }
}

TEST_F(CallbackServer, ListenPortText) {
  // Signs, blanks, exponents and numbers above 65535 are refused. "00" fails although "0" passes,
  // while the leading zero of "08080" is accepted.
  for (const char* bad : {"70000", "65536", "-1", "", "http", " 80", "80 ", "1e3", "00", "123456"}) {
    EXPECT_EQ(ThrownMessage([&] { WEBServer("abc", bad, "30"); }),
              std::string("Invalid listen_port \"") + bad + "\": expected a port number from 1 to 65535")
        << bad;
  }
  for (const char* good : {"0", "1", "7890", "65535", "08080"}) {
    // The server is built and destroyed without being launched, so this checks the text alone;
    // port 1 is not opened.
    EXPECT_NO_THROW(WEBServer("abc", good, "30")) << good;
  }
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
    // The first visit has the right state but another path and a charset suffix on its content
    // type. It gets 400, and the server goes on to serve the second visit.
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
    // Base64 uses the plus sign, so "%2B" must come back as "+" and not as a space. A SAML reply
    // leaves the code empty.
    EXPECT_EQ(server->GetSamlResponse(), "PHNhbWw+");
    EXPECT_EQ(server->GetCode(), "");
  }
}

TEST_F(CallbackServer, StrayRequestsDoNotSpoilTheCallback) {
  auto server = Start();
  // Three refusals in a row, the last with a state that differs in one letter ("abd" for "abc").
  // None of them ends the wait or leaves anything behind in the code that the fourth visit
  // delivers.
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
  // Without a code, or with an empty one, the browser sees the failure page and the sign-in ends.
  const std::vector<Visit> callbacks{
      {"GET", "/ombrel?error=access_denied&state=abc", "", ""},
      {"GET", "/ombrel?code=&state=abc", "", ""},
      {"POST", "/ombrel", "SAMLResponse=&RelayState=abc", "application/x-www-form-urlencoded"},
  };
  for (const auto& callback : callbacks) {
    auto server = Start();
    const int port = server->GetListenPort();
    const auto answers = Browse(port, {callback});
    server->Join();
    EXPECT_EQ(answers[0].status, 400) << callback.target << callback.body;
    EXPECT_EQ(server->GetCode(), "");
    EXPECT_EQ(server->GetSamlResponse(), "");
    // The sign-in ended by an answer and not by the clock, so the caller can tell a refusal from a
    // user who did nothing.
    EXPECT_FALSE(server->IsTimeout());
    EXPECT_TRUE(ConnectionRefused(port));
  }
}

TEST_F(CallbackServer, DeadlineWithoutAVisit) {
  auto server = Start("1");
  server->Join();
  EXPECT_TRUE(server->IsTimeout());
  EXPECT_EQ(server->GetCode(), "");
  // A limit of zero is valid text and ends as a timeout. WaitForServer is not used here, since
  // such a server may be finished before it is seen listening.
  WEBServer never("abc", "0", "0");
  never.LaunchServer();
  never.Join();
  EXPECT_TRUE(never.IsTimeout());
  EXPECT_THROW(WEBServer("abc", "0", "soon"), std::invalid_argument);
}

TEST_F(CallbackServer, TheCreatorsDeadlineEndsTheWait) {
  // Created within a login timeout, the wait for the browser ends with it, not with its own minutes.
  const auto start = std::chrono::steady_clock::now();
  // Declared outside the inner block so that the server outlives the deadline object. The deadline
  // is gone before LaunchServer runs, so the constructor must have taken it over; otherwise the
  // wait would last the full 120 seconds.
  std::unique_ptr<WEBServer> server;
  {
    Nvx::Http::ScopedRequestDeadline deadline(start + std::chrono::milliseconds(300));
    server = std::make_unique<WEBServer>("abc", "0", "120");
  }
  server->LaunchServer();
  server->Join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(server->IsTimeout());
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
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
  // After the join this server is finished without ever having listened, so WaitForServer can only
  // give up on it.
  second.Join();
  // The clock moves 100 ms with every pause: 100 pauses make the 10 seconds.
  FixedClock clock(WholeSecondsFromNow(0));
  // The hook runs on each pause and is the only thing that moves the clock. The sleeper refers to
  // the clock and is declared after it, so it is removed first.
  RecordingSleeper sleeper([&](int) { clock.Set(clock.Get() + std::chrono::milliseconds(100)); });
  EXPECT_EQ(ThrownMessage([&] { WaitForServer(second); }), SERVER_TIMEOUT());
  EXPECT_EQ(sleeper.Count(), 100);
  // Replaces the clock-moving sleeper, so time now stands still. A server that already listens
  // must be recognised at once, without a single pause.
  RecordingSleeper none;
  WaitForServer(*first);
  EXPECT_EQ(none.Count(), 0);
}

TEST_F(CallbackServer, DestroyingAListeningServerStopsIt) {
  const auto begin = std::chrono::steady_clock::now();
  {
    // Leaves scope while still listening, with 600 seconds to go. The destructor has to stop the
    // server, not wait for its limit, or the 5-second bound fails.
    auto server = Start("600");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  // Destroying a server that was never launched must work too, although there is nothing to stop.
  WEBServer unlaunched("abc", "0", "1");
}

// Checks the result code and returns the parser, so that a caller can go on to query its
// parameters. A mismatch is recorded with the request text and does not end the test.
Parser ParseOne(const std::string& request, int expected) {
  Parser parser;
  std::istringstream in(request);
  EXPECT_EQ(parser.Parse(in), expected) << request;
  return parser;
}

TEST(CallbackParser, RequestShapes) {
  struct Case {
    std::string request;
    // What Parse returns: 0 for an accepted callback, 1 for a refused request and 2 when the input
    // is empty.
    int result;
  };
  // The path is matched as a prefix, so "/ombrelx" passes, and a GET is accepted without the blank
  // line after its headers. A form POST is strict: lines end in CRLF, no blank stands before the
  // colon, and the length may follow several spaces but has no leading zero.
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
  // A repeated name keeps its last value, so code is "a". Valid escapes are decoded and broken
  // ones stay as written: "%41%4" gives "A%4", and "a+b%zz" gives "a b%zz".
  const Parser p = ParseOne("GET /ombrel?code=b&code=a&state=s&x=%41%4&y=a+b%zz&SAMLResponse=r HTTP/1.1\r\n", 0);
  EXPECT_EQ(p.GetParameter("code"), "a");
  EXPECT_EQ(p.GetParameter("x"), "A%4");
  EXPECT_EQ(p.GetParameter("y"), "a b%zz");
  EXPECT_EQ(p.RetrieveAuthCode("s"), "a");
  EXPECT_EQ(p.RetrieveAuthCode("t"), "");
  // The SAMLResponse is in the request, but the plain state parameter does not release it; this
  // request has no RelayState.
  EXPECT_EQ(p.RetrieveSamlResponse("s"), "");
  EXPECT_EQ(ParseOne("GET /ombrel?code=a HTTP/1.1\r\n", 0).RetrieveAuthCode("s"), "");
}

TEST(CallbackParser, ResetStartsAfresh) {
  Parser parser;
  std::istringstream bare("GET /ombrel HTTP/1.1\r\n\r\n");
  EXPECT_EQ(parser.Parse(bare), 1);
  // The path alone is well formed, so parsing gets as far as the body stage before it is refused.
  // The parser stays in that state until Reset, which makes it usable for another request.
  EXPECT_EQ(parser.GetState(), Parser::STATE::PARSE_BODY);
  parser.Reset();
  std::istringstream good("GET /ombrel?code=a&state=s HTTP/1.1\r\n");
  EXPECT_EQ(parser.Parse(good), 0);
}

TEST(CallbackParser, ReplyPages) {
  // The page sizes are also checked as Content-Length, here and in the server tests, so a change
  // to a page's text means changing 570 or 539 in all those places.
  EXPECT_EQ(BROWSER_VALID_RESPONSE_BODY().size(), 570u);
  EXPECT_EQ(BROWSER_INVALID_RESPONSE_BODY().size(), 539u);
  EXPECT_EQ(BROWSER_VALID_RESPONSE().rfind("HTTP/1.1 200 OK\r\nContent-Length: 570\r\nConnection: close\r\n"
                                         "Content-Type: text/html; charset=utf-8\r\n\r\n<!DOCTYPE html><html><head>",
                                         0),
            0u);
  EXPECT_EQ(BROWSER_INVALID_RESPONSE().rfind("HTTP/1.1 400 Bad Request\r\nContent-Length: 539\r\n", 0), 0u);
}

}  // namespace
