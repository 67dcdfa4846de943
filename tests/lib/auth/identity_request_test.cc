// Identity-provider requests sent through the SDK's libcurl client to the
// local emulator over HTTPS with its test CA.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "OmbrelLocal.h"
#include "auth_test_support.h"
#include "auth/credentials_provider.h"
#include "client_utils.h"
#include "sql_exception.h"

namespace {

using OmbrelTest::OmbrelLocal;
using ombrel::testing::ThrownMessage;

// One request as the emulator received it; target is the path with its query.
struct Recorded {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  long long body_length = 0;

  // Compares names without regard to ASCII case and returns the first match. A missing header
  // gives nullopt, which the tests tell apart from a header with an empty value.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (EqualsIgnoreAsciiCase(n, name)) return v;
    }
    return std::nullopt;
  }
};

class IdentityRequest : public ombrel::testing::HttpLayerTest {
 protected:
  // The emulator is shared between tests, so rules and recorded requests of an earlier one must
  // not leak into the counts made here.
  void SetUp() override { Emu().Reset(); }

  static OmbrelLocal& Emu() { return OmbrelLocal::Shared(); }

  static std::shared_ptr<Nvx::Http::HttpClient> Client() {
    Nvx::Client::ClientConfiguration config;
    // The emulator's certificate comes from its own test CA, which the client has to be told to
    // trust.
    config.caFile = Emu().CaFile();
    return Nvx::Http::CreateHttpClient(config);
  }

  static std::string Url(const std::string& path) { return Emu().BaseUrl(true) + path; }

  static std::vector<Recorded> Requests() {
    // The document stays in a named local because the list and its items are views read from it
    // throughout the loop.
    const Nvx::Utils::Json::JsonValue json(Emu().RequestsJson());
    std::vector<Recorded> out;
    const auto list = json.View().AsArray();
    for (std::size_t i = 0; i < list.GetLength(); ++i) {
      Recorded r;
      r.method = list[i].GetString("method");
      r.target = list[i].GetString("target");
      r.body_length = list[i].GetInt64("bodyLength");
      const auto headers = list[i].GetArray("headers");
      for (std::size_t h = 0; h < headers.GetLength(); ++h) {
        // Each header arrives as a two-element array of name and value, so repeated names stay
        // separate and in order.
        const auto pair = headers[h].AsArray();
        r.headers.emplace_back(pair[0].AsString(), pair[1].AsString());
      }
      out.push_back(std::move(r));
    }
    return out;
  }
};

// Three outcomes are told apart: 200 and 202 hand back the response, 401 and 403 raise
// SqlException with state 28000, and the other statuses tried here raise a plain
// std::runtime_error with one general message.
TEST_F(IdentityRequest, StatusDecidesTheOutcome) {
  Emu().AddRules(R"([{"path":"/s200","status":200,"body":"{\"ok\":true}"},{"path":"/s202","status":202},)"
                 R"({"path":"/s401","status":401},{"path":"/s403","status":403},)"
                 R"({"path":"/s204","status":204},{"path":"/s302","status":302},{"path":"/s500","status":500}])");
  auto client = Client();
  ASSERT_NE(client, nullptr);
  for (const char* ok : {"/s200", "/s202"}) {
    auto response = SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, Url(ok), {}, ""));
    ASSERT_NE(response, nullptr) << ok;
  }
  auto json = GetResponseBodyAsJsonOrThrow(
      SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, Url("/s200"), {}, "")));
  EXPECT_TRUE(json.View().GetBool("ok"));

  for (const char* denied : {"/s401", "/s403"}) {
    try {
      SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, Url(denied), {}, "x"));
      ADD_FAILURE() << denied;
    } catch (const SqlException& e) {
      EXPECT_STREQ(e.what(), "Could not authenticate the user");
      // A refused user, as a refused static key: invalid authorization.
      EXPECT_EQ(e.GetSqlState(), "28000");
      EXPECT_EQ(e.GetReturnCode(), SQL_ERROR);
    }
  }
  // 204 is refused although it is a success code, and 302 is reported as a failure rather than
  // followed. The last path has no rule, so the emulator's own 404 is tested.
  for (const char* other : {"/s204", "/s302", "/s500", "/unmatched-404"}) {
    try {
      SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, Url(other), {}, ""));
      ADD_FAILURE() << other;
    } catch (const SqlException&) {
      // SqlException is caught ahead of std::runtime_error, so a SQL error cannot pass for the
      // plain error expected here.
      ADD_FAILURE() << other << " must be a plain runtime error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Request failed. Please check connection settings.") << other;
    }
  }
}

TEST_F(IdentityRequest, NonJsonBodyIsHY000) {
  Emu().AddRules(R"([{"path":"/html","status":200,"body":"<html>"}])");
  try {
    // Status 200 gets the reply past SendHttpRequest, so the exception can come from parsing the
    // body.
    GetResponseBodyAsJsonOrThrow(
        SendHttpRequest(Client(), CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, Url("/html"), {}, "")));
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    // The JSON reader's own message.
    EXPECT_EQ(std::string(e.what()), "Failed to parse JSON at: <html>");
  }
}

TEST_F(IdentityRequest, TransportFailureCarriesTheClientMessage) {
  // A port that was just free: nothing listens there.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so bind picks a free one and getsockname reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(s);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  try {
    SendHttpRequest(Client(), CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, url, {}, ""));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // curl's code 7 means the connection could not be made. rfind with position 0 is a prefix
    // test; the rest of the text is left open because it depends on the curl in use.
    EXPECT_EQ(std::string(e.what()).rfind("curlCode: 7, ", 0), 0u) << e.what();
  }
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark that does not fall when memory is
// freed, so a difference of two readings shows growth of the peak, not current use.
long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The limit is inclusive: a body of exactly IDP_RESPONSE_MAX_BYTES is returned whole, one byte
// more is an error.
TEST_F(IdentityRequest, RepliesAreHeldUpToTheLimit) {
  const std::size_t limit = IDP_RESPONSE_MAX_BYTES;
  Emu().AddRules("[{\"path\":\"/at-limit\",\"bodySize\":" + std::to_string(limit) +
                 "},{\"path\":\"/one-over\",\"bodySize\":" + std::to_string(limit + 1) +
                 "},{\"path\":\"/padded\",\"bodySize\":" + std::to_string(256u << 20) + "}]");
  auto client = Client();
  auto response = SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, Url("/at-limit"), {}, ""));
  const std::string body = GetRequestBodyAsString(response->GetResponseBody());
  EXPECT_EQ(body.size(), limit);
  // The body reads again from its start, as a parser that rewinds would.
  response->GetResponseBody().clear();
  // Reading to the end left the stream in a failed state, in which seekg would do nothing; hence
  // the clear before it.
  response->GetResponseBody().seekg(0);
  EXPECT_EQ(GetRequestBodyAsString(response->GetResponseBody()).size(), limit);

  // Taken after the reply at the limit, so memory needed for a permitted body is already part of
  // the peak.
  const long before = PeakResidentKilobytes();
  for (const char* path : {"/one-over", "/padded"}) {
    try {
      SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, Url(path), {}, ""));
      ADD_FAILURE() << path;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.GetSqlState(), "HY000") << path;
      EXPECT_STREQ(e.what(), IDP_RESPONSE_TOO_LARGE_MESSAGE) << path;
    }
  }
  // The 256 MiB page was stopped while it arrived, not held.
  EXPECT_LT(PeakResidentKilobytes() - before, 64 * 1024);
}

TEST_F(IdentityRequest, ARequestOutOfTimeIsSentAgainWithinTheLoginTimeout) {
  Emu().AddRules(R"([{"path":"/silent","delayMs":30000}])");
  Nvx::Client::ClientConfiguration config;
  config.caFile = Emu().CaFile();
  // The server stays silent for 30 s, so each try ends at this 300 ms limit.
  config.httpRequestTimeoutMs = 300;
  auto client = Nvx::Http::CreateHttpClient(config);
  const auto send = [&] {
    SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, Url("/silent"), {}, "a=b"));
  };
  // Alone, the request's own limit ends it.
  auto start = std::chrono::steady_clock::now();
  // Code 28 is curl's operation timeout.
  EXPECT_EQ(ThrownMessage(send).rfind("curlCode: 28, ", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(Requests().size(), 1u);
  // Within a login timeout it is tried again, body and all, until that ends.
  Emu().Reset();
  Emu().AddRules(R"([{"path":"/silent","delayMs":30000}])");
  start = std::chrono::steady_clock::now();
  {
    Nvx::Http::ScopedRequestDeadline deadline(start + std::chrono::milliseconds(1000));
    EXPECT_EQ(ThrownMessage(send).rfind("curlCode: 28, ", 0), 0u);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(1600));
  const auto sent = Requests();
  // At 300 ms a try, 1000 ms has room for three full tries and the start of a fourth.
  EXPECT_GE(sent.size(), 3u);
  // The body "a=b" is 3 bytes long; the same length on each try shows that a repeat does not go
  // out with an already consumed body.
  for (const auto& r : sent) EXPECT_EQ(r.Header("content-length"), "3");
}

TEST_F(IdentityRequest, UserAgentHeadersAndBodies) {
  Emu().AddRules(R"([{"path":"/r","status":200}])");
  auto client = Client();
  // A body passed along with GET is dropped: the checks below expect no bytes and no
  // content-length header at all.
  SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_GET, Url("/r"), {{"x-test", "1"}}, "ignored"));
  // A user-agent given by the caller takes the place of the driver's default.
  SendHttpRequest(client,
                  CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, Url("/r"), {{"user-agent", "caller/1"}}, "a=b"));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);

  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("user-agent"), BuildDriverUserAgentBase());
  EXPECT_EQ(requests[0].Header("x-test"), "1");
  EXPECT_EQ(requests[0].body_length, 0);
  EXPECT_EQ(requests[0].Header("content-length"), std::nullopt);

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].Header("user-agent"), "caller/1");
  EXPECT_EQ(requests[1].body_length, 3);
  EXPECT_EQ(requests[1].Header("content-length"), "3");
  const std::string agent = BuildDriverUserAgentBase();
  // 29 is the length of the expected suffix, leading space included; what comes before it is not
  // fixed here.
  EXPECT_EQ(agent.substr(agent.size() - 29), " lib/NorvexOmbrelODBC#4.0.0.0");
}

}  // namespace
