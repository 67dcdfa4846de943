#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/http/curl/CurlHttpClient.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/stream/ConcurrentStreamBuf.h>

#include "EmulatorRequests.h"
#include "OmbrelLocal.h"
#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include "http/curl/CurlMemory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <future>
#include <new>
#include <stdexcept>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>
#include "../../support/TestHelpers.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace http_curl_test {

using namespace Nvx::Http;
using Nvx::Client::ClientConfiguration;
using Nvx::Client::CoreErrors;
using OmbrelTest::OmbrelLocal;
using NvxTest::Recorded;
using NvxTest::Requests;

namespace {

std::string BodyOf(const HttpResponse& response) {
  std::ostringstream os;
  os << response.GetResponseBody().rdbuf();
  return os.str();
}

class CurlClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetInitCleanupCurlFlag(true);
    InitHttp();
    Nvx::Client::CoreErrorsMapper::InitCoreErrorsMapper();
  }
  static void TearDownTestSuite() {
    Nvx::Client::CoreErrorsMapper::CleanupCoreErrorsMapper();
    CleanupHttp();
    SetInitCleanupCurlFlag(false);
  }
  void SetUp() override { emu().Reset(); }

  static OmbrelLocal& emu() { return OmbrelLocal::Shared(); }

  ClientConfiguration Config() const {
    ClientConfiguration config;
    config.caFile = emu().CaFile();
    return config;
  }

  static std::shared_ptr<HttpRequest> Request(HttpMethod method, const std::string& url) {
    return CreateHttpRequest(url, method, Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
  }

  static void Rule(const std::string& json) { emu().AddRules(json); }
};

// Both listeners: plain HTTP/1.1, and HTTPS (h2 by ALPN) verified with the test CA.
class CurlWire : public CurlClient, public ::testing::WithParamInterface<bool> {
 protected:
  std::string Base() const { return emu().BaseUrl(GetParam()); }
};

TEST_P(CurlWire, RequestsArriveAsSent) {
  Rule(R"([{"path":"/p","body":"got it"},{"path":"/upload","method":"POST"},{"path":"/o","method":"OPTIONS"},)"
       R"({"path":"/h","method":"HEAD","bodySize":1234}])");
  CurlHttpClient client(Config());

  auto get = Request(HttpMethod::HTTP_GET, Base() + "/p?x=1");
  get->SetHeaderValue("x-e", "");
  auto response = client.MakeRequest(get);
  ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  EXPECT_EQ(response->GetResponseCode(), HttpResponseCode::OK);
  EXPECT_EQ(BodyOf(*response), "got it");
  EXPECT_EQ(get->GetResolvedRemoteHost(), "127.0.0.1");
  EXPECT_TRUE(get->GetRequestMetrics().count("RequestLatency"));

  std::string payload(1 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  auto post = Request(HttpMethod::HTTP_POST, Base() + "/upload");
  post->SetHeaderValue(CONTENT_LENGTH_HEADER, std::to_string(payload.size()));
  post->AddContentBody(std::make_shared<std::stringstream>(payload));
  response = client.MakeRequest(post);
  ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();

  auto options = Request(HttpMethod::HTTP_OPTIONS, Base() + "/o");
  EXPECT_EQ(client.MakeRequest(options)->GetResponseCode(), HttpResponseCode::OK);
  auto head = Request(HttpMethod::HTTP_HEAD, Base() + "/h");
  response = client.MakeRequest(head);
  EXPECT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  EXPECT_EQ(response->GetHeader("content-length"), "1234");

  const auto records = Requests();
  ASSERT_EQ(records.size(), 4u);
  const std::string version = GetParam() ? "2.0" : "1.1";
  EXPECT_EQ(records[0].httpVersion, version);
  EXPECT_EQ(records[0].target, "/p?x=1");
  EXPECT_EQ(records[0].Header("x-e"), std::optional<std::string>(""));
  EXPECT_EQ(records[1].method, "POST");
  EXPECT_TRUE(records[1].body == payload) << "the body arrived changed, " << records[1].body.size() << " bytes";
  for (const char* added : {"content-type", "transfer-encoding", "expect"}) {
    EXPECT_FALSE(records[1].Header(added).has_value()) << added;
  }
  EXPECT_EQ(records[2].method, "OPTIONS");
  EXPECT_EQ(records[3].method, "HEAD");
  // Keep-alive: every request went over the first connection.
  for (const auto& r : records) EXPECT_EQ(r.connection, records[0].connection);
}

TEST_P(CurlWire, HeadersWithLineBreaksAreNeverSent) {
  CurlHttpClient client(Config());
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"x-a", "1\r\nx-injected: 2"}, {"x-b", "a\rb"}, {"x-c\nx-d", "v"}}) {
    auto request = Request(HttpMethod::HTTP_GET, Base() + "/p");
    request->SetHeaderValue(name, value);
    const auto response = client.MakeRequest(request);
    EXPECT_EQ(response->GetClientErrorType(), static_cast<int>(CoreErrors::VALIDATION));
  }
  EXPECT_TRUE(Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Listeners, CurlWire, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(CurlClient, TransportFaultsBecomeClientErrors) {
  Rule(R"([{"path":"/cut","bodySize":1000,"cutAfter":400,"times":1},{"path":"/after"},)"
       R"({"path":"/cut-h2","bodySize":1000,"cutAfter":400},{"path":"/reset","reset":true},{"path":"/slow","delayMs":2000},)"
       R"({"path":"/busy","status":503},{"path":"/ok"},{"path":"/drip","bodySize":300,"dripBytesPerSec":3000},{"path":"/throttle","throttle":true}])");
  struct Case {
    const char* name;
    std::string url;
    int64_t httpRequestTimeoutMs;
    bool withCa;
    bool verify;
    int clientError;  // -1: none
    std::string messagePrefix;
    int status;
  };
  const std::string http = emu().BaseUrl(false);
  const std::string https = emu().BaseUrl(true);
  const Case cases[] = {
      {"closed port", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 0, true, true, 99,
       "curlCode: 7, Couldn't connect to server", -1},
      {"cut body", http + "/cut", 0, true, true, 99,
       "curlCode: 18, Transferred a partial file; Details: transfer closed with 600 bytes remaining to read", 200},
      {"cut h2 stream", https + "/cut-h2", 0, true, true, 99, "curlCode: ", 200},
      {"reset", http + "/reset", 0, true, true, 99, "curlCode: 52, ", -1},
      {"timeout", http + "/slow", 300, true, true, 99, "curlCode: 28, ", -1},
      {"unknown CA", https + "/ok", 0, false, true, 99, "curlCode: 60, ", -1},
      {"verification off", https + "/ok", 0, false, false, -1, "", 200},
      {"503", http + "/busy", 0, true, true, -1, "", 503},
      {"dripped body", http + "/drip", 0, true, true, -1, "", 200},
      {"throttled", https + "/throttle", 0, true, true, -1, "", 429},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientConfiguration config = Config();
    config.httpRequestTimeoutMs = c.httpRequestTimeoutMs;
    // A TLS handshake under ThreadSanitizer on a busy machine can outlast the default second: the
    // faults under test are not connect timeouts.
    config.connectTimeoutMs = 15000;
    // Without the test CA, libcurl falls back to the system bundle, which does not know it.
    if (!c.withCa) config.caFile.clear();
    config.verifyTls = c.verify;
    CurlHttpClient client(config);
    const auto response = client.MakeRequest(Request(HttpMethod::HTTP_GET, c.url));
    if (c.clientError < 0) {
      EXPECT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
    } else {
      EXPECT_EQ(response->GetClientErrorType(), c.clientError);
      EXPECT_EQ(response->GetClientErrorMessage().rfind(c.messagePrefix, 0), 0u) << response->GetClientErrorMessage();
      // The failed handle was replaced, not dropped.
      EXPECT_EQ(client.GetPoolSize(), 2u);
    }
    EXPECT_EQ(static_cast<int>(response->GetResponseCode()), c.status);
  }
  const auto throttled = CurlHttpClient(Config()).MakeRequest(Request(HttpMethod::HTTP_GET, https + "/throttle"));
  EXPECT_EQ(BodyOf(*throttled), R"({"__type":"ThrottlingException"})");

  // After the cut, the next request on the same client opens a new connection.
  CurlHttpClient client(Config());
  Rule(R"({"path":"/cut2","bodySize":1000,"cutAfter":400,"times":1})");
  EXPECT_TRUE(client.MakeRequest(Request(HttpMethod::HTTP_GET, http + "/cut2"))->HasClientError());
  EXPECT_FALSE(client.MakeRequest(Request(HttpMethod::HTTP_GET, http + "/after"))->HasClientError());
  const auto records = Requests();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].target, "/cut2");
  EXPECT_NE(records[records.size() - 2].connection, records.back().connection);
}

TEST_F(CurlClient, ContinueHandlerCancelsAnUpload) {
  Rule(R"({"path":"/upload","method":"POST"})");
  CurlHttpClient client(Config());
  auto request = Request(HttpMethod::HTTP_POST, emu().BaseUrl(false) + "/upload");
  const std::string payload(8 << 20, 'z');
  request->SetHeaderValue(CONTENT_LENGTH_HEADER, std::to_string(payload.size()));
  request->AddContentBody(std::make_shared<std::stringstream>(payload));
  int64_t sent = 0;
  request->SetDataSentEventHandler([&](const HttpRequest*, int64_t n) { sent += n; });
  request->SetContinueRequestHandler([&](const HttpRequest*) { return sent < 256 * 1024; });
  const auto response = client.MakeRequest(request);
  EXPECT_EQ(response->GetClientErrorType(), static_cast<int>(CoreErrors::USER_CANCELLED));
  EXPECT_EQ(response->GetClientErrorMessage(), "Request cancelled by user's continuation handler");
  EXPECT_LT(sent, static_cast<int64_t>(payload.size()));
}

// An event-stream body is written while the request is in flight; the upload pauses while the
// writer has nothing ready and resumes once it has.
TEST_F(CurlClient, EventStreamUploadFollowsItsWriter) {
  Rule(R"({"path":"/events","method":"POST","body":"ack"})");
  CurlHttpClient client(Config());
  auto request = Request(HttpMethod::HTTP_POST, emu().BaseUrl(false) + "/events");
  request->SetEventStreamRequest(true);
  request->SetHeaderValue(TRANSFER_ENCODING_HEADER, CHUNKED_VALUE);
  Nvx::Utils::Stream::ConcurrentStreamBuf buffer(64);
  auto body = std::make_shared<std::iostream>(&buffer);
  request->AddContentBody(body);
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "event-" + std::to_string(i) + ";";
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      *body << "event-" << i << ";";
      body->flush();
    }
    buffer.SetEofInput(body.get());
  });
  const auto response = client.MakeRequest(request);
  writer.join();
  ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  EXPECT_EQ(BodyOf(*response), "ack");
  const auto records = Requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].body, expected);
}

TEST_F(CurlClient, InterimContinueGivesTwoHeaderBlocks) {
  Rule(R"({"path":"/interim","interim100":true,"body":"ok"})");
  CurlHttpClient client(Config());
  auto request = Request(HttpMethod::HTTP_GET, emu().BaseUrl(false) + "/interim");
  int blocks = 0;
  request->SetHeadersReceivedEventHandler([&](const HttpRequest*, HttpResponse*) { ++blocks; });
  const auto response = client.MakeRequest(request);
  EXPECT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  EXPECT_EQ(response->GetResponseCode(), HttpResponseCode::OK);
  EXPECT_EQ(blocks, 2);
  EXPECT_TRUE(request->GetResponseStartTime().has_value());
}

TEST_F(CurlClient, RedirectsStayWithinOneOrigin) {
  const std::string http = emu().BaseUrl(false);
  Rule(R"([{"path":"/away","status":302,"headers":{"location":")" + http + R"(/landing"}},)"
       R"({"path":"/hop","status":302,"headers":{"location":"/final"},"body":"moved"},)"
       R"({"path":"/final","body":"done"},{"prefix":"/landing","body":"leaked"},)"
       R"({"path":"/post307","status":307,"headers":{"location":"/posted"}},{"path":"/posted","method":"POST","body":"stored"}])");
  ClientConfiguration config = Config();
  config.followRedirects = Nvx::Client::RedirectPolicy::Always;
  CurlHttpClient client(config);

  auto away = Request(HttpMethod::HTTP_GET, emu().BaseUrl(true) + "/away");
  away->SetHeaderValue(NVX_SECURITY_TOKEN, "T-SECRET");
  const auto unfollowed = client.MakeRequest(away);
  EXPECT_EQ(unfollowed->GetResponseCode(), HttpResponseCode::FOUND);
  EXPECT_EQ(unfollowed->GetHeader("location"), http + "/landing");

  const auto followed = client.MakeRequest(Request(HttpMethod::HTTP_GET, emu().BaseUrl(true) + "/hop"));
  EXPECT_EQ(followed->GetResponseCode(), HttpResponseCode::OK);
  EXPECT_EQ(BodyOf(*followed), "done");

  // A 307 repeats the request with its body, read again from the start.
  auto post = Request(HttpMethod::HTTP_POST, emu().BaseUrl(true) + "/post307");
  post->SetHeaderValue(CONTENT_LENGTH_HEADER, "5");
  post->AddContentBody(std::make_shared<std::stringstream>("hello"));
  const auto reposted = client.MakeRequest(post);
  EXPECT_EQ(reposted->GetResponseCode(), HttpResponseCode::OK);
  EXPECT_EQ(BodyOf(*reposted), "stored");

  config.followRedirects = Nvx::Client::RedirectPolicy::Never;
  const auto never = CurlHttpClient(config).MakeRequest(Request(HttpMethod::HTTP_GET, emu().BaseUrl(true) + "/hop"));
  EXPECT_EQ(never->GetResponseCode(), HttpResponseCode::FOUND);
  EXPECT_EQ(BodyOf(*never), "moved");

  const auto records = Requests();
  for (const auto& r : records) EXPECT_EQ(r.listener, "https") << r.target;
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[2].target, "/final");
  EXPECT_EQ(records[4].target, "/posted");
  EXPECT_EQ(records[4].body, "hello");
}

// A proxy user name or password reaches the proxy as written: libcurl reads
// "%41" in them as an escaped "A", so a password holding a percent sign used
// to be sent changed and refused.
TEST_F(CurlClient, ProxyCredentialsReachTheProxyAsWritten) {
  struct Case {
    std::string user;
    std::string password;
    std::string basic;  // base64 of user ":" password, by python3
  };
  const std::vector<Case> cases = {{"a%25b", "c%41d", "YSUyNWI6YyU0MWQ="},
                                   {"dom\\u:x", "p@ss:w/rd?#%", "ZG9tXHU6eDpwQHNzOncvcmQ/IyU="},
                                   {"\xC3\xBC", "p\xC3\xA4 ss", "w7w6cMOkIHNz"},
                                   {"", "only-pw", "Om9ubHktcHc="}};
  for (const Case& c : cases) {
    ClientConfiguration proxied = Config();
    proxied.proxyHost = "127.0.0.1";
    proxied.proxyPort = static_cast<unsigned>(emu().HttpPort());
    proxied.proxyUserName = c.user;
    proxied.proxyPassword = c.password;
    const auto response =
        CurlHttpClient(proxied).MakeRequest(Request(HttpMethod::HTTP_GET, "http://proxied.invalid/sp"));
    EXPECT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  }
  const auto records = Requests();
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(records[i].Header("proxy-authorization"), std::optional<std::string>("Basic " + cases[i].basic))
        << cases[i].user << ":" << cases[i].password;
  }
}

TEST_F(CurlClient, SecretsStayOutOfTheLog) {
  NvxTest::ScopedCapture log(Nvx::Utils::Logging::LogLevel::Trace);
  Rule(R"({"prefix":"/s","body":"fine"})");
  const std::string http = emu().BaseUrl(false);
  for (const std::string& base : {http, emu().BaseUrl(true)}) {
    CurlHttpClient client(Config());
    auto request = Request(HttpMethod::HTTP_GET, base + "/s");
    request->SetHeaderValue(AUTHORIZATION_HEADER, "A-SECRET");
    request->SetHeaderValue(NVX_SECURITY_TOKEN, "T-SECRET");
    EXPECT_FALSE(client.MakeRequest(request)->HasClientError());
  }
  ClientConfiguration proxied = Config();
  proxied.proxyHost = "127.0.0.1";
  proxied.proxyPort = static_cast<unsigned>(emu().HttpPort());
  proxied.proxyUserName = "PX-USER";
  proxied.proxyPassword = "PX-PASS";
  // The proxy is the emulator's own HTTP listener, reached with an absolute-form target.
  const auto response = CurlHttpClient(proxied).MakeRequest(Request(HttpMethod::HTTP_GET, "http://proxied.invalid/sp"));
  EXPECT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();

  for (const auto& line : log->Lines()) {
    for (const char* secret : {"A-SECRET", "T-SECRET", "PX-USER", "PX-PASS", "UFgtVVNFUjpQWC1QQVNT"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(log->Contains("*****"));
  EXPECT_TRUE(log->Contains("(HeaderOut)"));

  const auto records = Requests();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].httpVersion, "2.0");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].Header("authorization"), std::optional<std::string>("A-SECRET"));
    EXPECT_EQ(records[i].Header("x-nvz-security-token"), std::optional<std::string>("T-SECRET"));
  }
  EXPECT_EQ(records[2].target, "http://proxied.invalid/sp");
  EXPECT_EQ(records[2].Header("proxy-authorization"), std::optional<std::string>("Basic UFgtVVNFUjpQWC1QQVNT"));
}

using test_support::RunCommand;

// Outside tools accept the emulator's TLS set-up.
TEST_F(CurlClient, EmulatorCertificatesSatisfyOutsideClients) {
  const std::string dir = emu().StateDir();
  EXPECT_EQ(RunCommand("openssl verify -CAfile " + dir + "/ca.pem " + dir + "/server.pem 2>&1"), dir + "/server.pem: OK\n");
  for (const char* key : {"/ca.key", "/server.key"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir + key).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
  }
  Rule(R"({"path":"/py","body":"scripted"})");
  const std::string script =
      "import http.client, ssl\n"
      "c = http.client.HTTPSConnection('127.0.0.1', " + std::to_string(emu().HttpsPort()) +
      ", context=ssl.create_default_context(cafile='" + emu().CaFile() + "'))\n"
      "c.request('GET', '/py')\n"
      "r = c.getresponse()\n"
      "print(r.status, r.read().decode())\n";
  EXPECT_EQ(RunCommand("python3 -c \"" + script + "\" 2>&1"), "200 scripted\n");
}

TEST(CurlTrace, CredentialsAreMaskedInEveryRecordForm) {
  struct Case {
    int type;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {2, "GET / HTTP/1.1\r\nAuthorization: A-SECRET\r\nHost: h\r\n", "GET / HTTP/1.1\r\nAuthorization: *****\r\nHost: h\r\n"},
      {2, "x-nvz-security-token: T-SECRET\r\n", "x-nvz-security-token: *****\r\n"},
      {2, "Proxy-Authorization: Basic UFgtVVNFUjpQWC1QQVNT\r\n", "Proxy-Authorization: *****\r\n"},
      {0, "h2h3 [authorization: A-SECRET]\n", "h2h3 [authorization: *****]\n"},
      {0, "h2h3 [x-nvz-security-token: T-SECRET]\n", "h2h3 [x-nvz-security-token: *****]\n"},
      {2, "x-nvz-sso_bearer_token: AT-SECRET\r\n", "x-nvz-sso_bearer_token: *****\r\n"},
      {0, "h2h3 [x-nvz-sso_bearer_token: AT-SECRET]\n", "h2h3 [x-nvz-sso_bearer_token: *****]\n"},
      {0, "Proxy auth using Basic with user 'PX-USER'\n", "Proxy auth using Basic with user '*****'\n"},
      {1, "content-type: text/plain\r\n", "content-type: text/plain\r\n"},
      {0, "authorization:", "authorization:"},
      {2, "GET /home/app/1?onetimetoken=OTT-SECRET HTTP/2\r\n", "GET /home/app/1?onetimetoken=***** HTTP/2\r\n"},
      {0, "h2h3 [:path: /home/a/1?x=1&OneTimeToken=OTT&y=2]\n", "h2h3 [:path: /home/a/1?x=1&OneTimeToken=*****&y=2]\n"},
      {0, "https://h/home/a/1?onetimetoken=", "https://h/home/a/1?onetimetoken="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskCurlTrace(c.type, c.in.data(), c.in.size()), c.out);
  }
  EXPECT_STREQ(CurlInfoTypeToString(6), "SSLDataOut");
  EXPECT_STREQ(CurlInfoTypeToString(7), "Unknown");
}

TEST_F(CurlClient, PoolGrowsInBatchesUpToTheMaximum) {
  Rule(R"({"path":"/held","body":"x"})");
  CurlHttpClient client(Config());
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  bool release = false;
  std::vector<std::thread> threads;
  std::vector<unsigned> sizes;
  for (int i = 1; i <= 26; ++i) {
    threads.emplace_back([&] {
      auto request = Request(HttpMethod::HTTP_GET, emu().BaseUrl(false) + "/held");
      request->SetHeadersReceivedEventHandler([&](const HttpRequest*, HttpResponse*) {
        std::unique_lock<std::mutex> lock(mutex);
        ++arrived;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      });
      EXPECT_FALSE(client.MakeRequest(request)->HasClientError());
    });
    if (i <= 25) {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return arrived == i; });
      sizes.push_back(client.GetPoolSize());
    }
  }
  // The 26th request waits for a handle: the pool stays at its maximum.
  EXPECT_EQ(client.GetPoolSize(), 25u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_EQ(arrived, 26);
  const std::vector<unsigned> expected = {2, 2, 6, 6, 6, 6, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18,
                                          25, 25, 25, 25, 25, 25, 25};
  EXPECT_EQ(sizes, expected);
}

TEST_F(CurlClient, AZeroConnectionLimitStillSends) {
  Rule(R"({"path":"/one","body":"1"})");
  ClientConfiguration config = Config();
  config.maxConnections = 0;
  CurlHttpClient client(config);
  EXPECT_EQ(client.MakeRequest(Request(HttpMethod::HTTP_GET, emu().BaseUrl(false) + "/one"))->GetResponseCode(),
            HttpResponseCode::OK);
  EXPECT_EQ(client.GetPoolSize(), 1u);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RequestDeadline, ScopesNestKeepingTheEarlierAndRestore) {
  const auto now = RequestDeadlineClock::now();
  EXPECT_FALSE(CurrentRequestDeadline());
  EXPECT_FALSE(RequestDeadlineRemainingMs());
  EXPECT_EQ(LimitByRequestDeadline(0), 0);
  EXPECT_EQ(LimitByRequestDeadline(3000), 3000);
  {
    ScopedRequestDeadline outer(now + std::chrono::seconds(10));
    {
      ScopedRequestDeadline later(now + std::chrono::seconds(20));
      EXPECT_EQ(*CurrentRequestDeadline(), now + std::chrono::seconds(10));
      ScopedRequestDeadline earlier(now + std::chrono::seconds(5));
      EXPECT_EQ(*CurrentRequestDeadline(), now + std::chrono::seconds(5));
      EXPECT_LE(LimitByRequestDeadline(0), 5000);
      EXPECT_GT(LimitByRequestDeadline(0), 4000);
      EXPECT_EQ(LimitByRequestDeadline(3000), 3000);
    }
    EXPECT_EQ(*CurrentRequestDeadline(), now + std::chrono::seconds(10));
    // Other threads have their own (none).
    bool other = true;
    std::thread([&] { other = CurrentRequestDeadline().has_value(); }).join();
    EXPECT_FALSE(other);
  }
  EXPECT_FALSE(CurrentRequestDeadline());
  {
    // Less than a millisecond left: a transfer limited in whole milliseconds may end that much early.
    ScopedRequestDeadline almost(RequestDeadlineClock::now() + std::chrono::microseconds(900));
    EXPECT_TRUE(RequestDeadlinePassed());
  }
  {
    ScopedRequestDeadline ahead(RequestDeadlineClock::now() + std::chrono::seconds(5));
    EXPECT_FALSE(RequestDeadlinePassed());
  }
  ScopedRequestDeadline passed(now - std::chrono::milliseconds(1));
  EXPECT_TRUE(RequestDeadlinePassed());
  EXPECT_EQ(RequestDeadlineRemainingMs(), 0);
  // A limit handed on never becomes "none" once the time is up.
  EXPECT_EQ(LimitByRequestDeadline(0), 1);
}

TEST_F(CurlClient, TheThreadsDeadlineBoundsEveryTransfer) {
  // A reply trickled at a few bytes a second passes the low-speed check; a
  // silent peer is only caught by it after the request timeout.
  Rule(R"([{"path":"/trickle","bodySize":66,"dripBytesPerSec":2},{"path":"/silent","delayMs":30000},)"
       R"({"path":"/ok"},{"path":"/late","delayMs":700}])");
  const std::string http = emu().BaseUrl(false);
  CurlHttpClient client(Config());
  for (const char* path : {"/trickle", "/silent"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    ScopedRequestDeadline deadline(start + std::chrono::milliseconds(800));
    const auto response = client.MakeRequest(Request(HttpMethod::HTTP_GET, http + path));
    const double took = SecondsSince(start);
    EXPECT_EQ(response->GetClientErrorMessage().rfind("curlCode: 28, ", 0), 0u) << response->GetClientErrorMessage();
    EXPECT_GE(took, 0.79);
    EXPECT_LT(took, 1.5);
  }
  {
    // A handle that served a bounded request keeps no limit for the next one.
    ScopedRequestDeadline deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    EXPECT_FALSE(client.MakeRequest(Request(HttpMethod::HTTP_GET, http + "/ok"))->HasClientError());
  }
  EXPECT_FALSE(client.MakeRequest(Request(HttpMethod::HTTP_GET, http + "/late"))->HasClientError());
  {
    // Once the time is up nothing more is sent.
    const std::size_t before = Requests().size();
    ScopedRequestDeadline deadline(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
    const auto response = client.MakeRequest(Request(HttpMethod::HTTP_GET, http + "/ok"));
    EXPECT_EQ(response->GetClientErrorType(), static_cast<int>(CoreErrors::REQUEST_TIMEOUT));
    EXPECT_EQ(Requests().size(), before);
    const auto start = std::chrono::steady_clock::now();
    client.RetryRequestSleep(5000);
    EXPECT_LT(SecondsSince(start), 0.5) << "a back-off ends with the deadline";
  }
}

// Destroys `client` on a thread of its own and says whether that ended within
// `limit`: a destruction that waits for a handle no request holds any more would
// never end (the thread is then left behind, blocked).
bool DestroyedWithin(std::unique_ptr<CurlHttpClient> client, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([c = client.release(), done] {
    delete c;
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

// Whatever a callback throws while libcurl runs, the handle goes back to the
// pool: memory running out is reported on the response as its own kind (not a
// network failure, so it is not retried), another exception reaches the caller
// after the transfer has ended, and the client can always be destroyed.
TEST_F(CurlClient, AFailingCallbackNeverKeepsItsHandle) {
  Rule(R"({"path":"/body","bodySize":200000})");
  const std::string url = emu().BaseUrl(false) + "/body";
  struct Case {
    const char* name;
    bool inHeaders;  // else in the body callback
    bool outOfMemory;
  };
  for (const Case& c : {Case{"bad_alloc in headers", true, true}, Case{"bad_alloc in body", false, true},
                        Case{"runtime_error in headers", true, false}, Case{"runtime_error in body", false, false}}) {
    SCOPED_TRACE(c.name);
    auto client = std::make_unique<CurlHttpClient>(Config());
    auto request = Request(HttpMethod::HTTP_GET, url);
    auto fail = [&c] {
      if (c.outOfMemory) throw std::bad_alloc();
      throw std::runtime_error("handler failed");
    };
    if (c.inHeaders) {
      request->SetHeadersReceivedEventHandler([&](const HttpRequest*, HttpResponse*) { fail(); });
    } else {
      request->SetDataReceivedEventHandler([&](const HttpRequest*, HttpResponse*, int64_t) { fail(); });
    }
    std::shared_ptr<HttpResponse> response;
    std::string thrown;
    try {
      response = client->MakeRequest(request);
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    if (c.outOfMemory) {
      ASSERT_TRUE(response) << "threw " << thrown;
      EXPECT_EQ(response->GetClientErrorType(), static_cast<int>(CoreErrors::MEMORY_ALLOCATION));
      EXPECT_EQ(response->GetClientErrorMessage().rfind("Memory allocation failed while making the request", 0), 0u)
          << response->GetClientErrorMessage();
    } else {
      EXPECT_EQ(thrown, "handler failed");
    }
    EXPECT_EQ(client->GetHandlesInUse(), 0u);
    // The handle was given up and replaced: the next request has one.
    EXPECT_FALSE(client->MakeRequest(Request(HttpMethod::HTTP_GET, url))->HasClientError());
    EXPECT_EQ(client->GetPoolSize(), 2u);
    EXPECT_TRUE(DestroyedWithin(std::move(client), std::chrono::seconds(30)));
  }
}

// A client destroyed while a request holds a handle waits for that request,
// and only for it.
TEST_F(CurlClient, DestructionWaitsForTheRequestInFlightOnly) {
  Rule(R"({"path":"/held","body":"x"})");
  auto client = std::make_unique<CurlHttpClient>(Config());
  std::mutex mutex;
  std::condition_variable cv;
  bool arrived = false;
  bool release = false;
  std::thread holder([&, c = client.get()] {
    auto request = Request(HttpMethod::HTTP_GET, emu().BaseUrl(false) + "/held");
    request->SetHeadersReceivedEventHandler([&](const HttpRequest*, HttpResponse*) {
      std::unique_lock<std::mutex> lock(mutex);
      arrived = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
    EXPECT_FALSE(c->MakeRequest(request)->HasClientError());
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return arrived; });
  }
  EXPECT_EQ(client->GetHandlesInUse(), 1u);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread destroyer([&] {
    client.reset();
    done.set_value();
  });
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  destroyer.join();
}

// ---- Memory running out inside libcurl ----

// Fails the Nth of libcurl's allocations made while armed, through the client's allocation seam.
struct CurlAllocations {
  static inline std::atomic<bool> armed{false};
  static inline std::atomic<long> calls{0};
  static inline std::atomic<long> failAt{0};

  static bool Fail() { return armed.load() && ++calls == failAt.load(); }
};

// A peer on the loopback that answers every complete request it reads, one connection at a time,
// and keeps what it read: method and target line, headers and body.
class RecordingPeer {
 public:
  RecordingPeer() {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_listener, 16);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~RecordingPeer() {
    m_stopping = true;
    shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    close(m_listener);
  }
  int Port() const { return m_port; }
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heads;
  }

 private:
  void Serve() {
    while (!m_stopping) {
      const int fd = accept(m_listener, nullptr, nullptr);
      if (fd < 0) return;
      std::string in;
      char buffer[4096];
      std::size_t headEnd = std::string::npos;
      std::size_t want = 0;
      for (;;) {
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
          const auto at = in.find("content-length: ");
          want = headEnd + 4 + (at != std::string::npos && at < headEnd ? std::stoul(in.substr(at + 16)) : 0);
        }
        if (headEnd != std::string::npos && in.size() >= want) break;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        in.append(buffer, static_cast<std::size_t>(got));
      }
      // Only a complete request is one a server would act on.
      if (headEnd != std::string::npos && in.size() >= want) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_heads.push_back(in);
        }
        static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      }
      close(fd);
    }
  }

  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_heads;
};

// Sends one signed-looking POST for every allocation libcurl makes for it, failing that one
// allocation, directly and through a proxy. Returns the faults found, one a line.
std::string SweepCurlAllocations() {
  std::ostringstream faults;
  RecordingPeer peer;
  const std::string body = "{\"QueryString\":\"SELECT 1\"}";
  const std::string direct = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/p?x=1";
  const std::string proxied = "http://ombrel.invalid/p?x=1";
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"authorization", "NVX4-HMAC-SHA256 Credential=AKID/20260101/us-east-1/ombrel/nvx4_request, Signature=ab12"},
      {"x-nvz-date", "20260101T000000Z"}, {"x-nvz-security-token", "token"},
      {"content-type", "application/x-nvz-json-1.1"}, {"x-nvz-target", "Ombrel.StartQueryExecution"},
      {CONTENT_LENGTH_HEADER, std::to_string(body.size())}};

  for (const bool viaProxy : {false, true}) {
    ClientConfiguration config;
    config.caFile = "/nonexistent/ca.pem";  // an option copied on every request: unused over plain HTTP
    if (viaProxy) {
      config.proxyHost = "127.0.0.1";
      config.proxyPort = static_cast<unsigned>(peer.Port());
      config.proxyScheme = Nvx::Http::Scheme::HTTP;
    }
    const std::string url = viaProxy ? proxied : direct;
    const std::string target = viaProxy ? "POST " + url + " HTTP/1.1\r\n" : "POST /p?x=1 HTTP/1.1\r\n";
    CurlHttpClient client(config);
    auto send = [&](long failAt) {
      auto request = CreateHttpRequest(url, HttpMethod::HTTP_POST, Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
      for (const auto& [name, value] : headers) request->SetHeaderValue(name, value);
      request->AddContentBody(std::make_shared<std::stringstream>(body));
      CurlAllocations::calls = 0;
      CurlAllocations::failAt = failAt;
      CurlAllocations::armed = true;
      auto response = client.MakeRequest(request);
      CurlAllocations::armed = false;
      return response;
    };
    const std::size_t before = peer.Heads().size();
    const auto clean = send(0);
    const long allocations = CurlAllocations::calls.load();
    if (clean->HasClientError() || allocations == 0) {
      faults << "the clean request failed: " << clean->GetClientErrorMessage() << "\n";
      continue;
    }
    long failed = 0;
    for (long n = 1; n <= allocations; ++n) {
      const auto response = send(n);
      if (!response->HasClientError()) continue;
      ++failed;
      if (response->GetClientErrorType() != static_cast<int>(CoreErrors::MEMORY_ALLOCATION)) {
        faults << (viaProxy ? "proxied" : "direct") << " allocation " << n << " of " << allocations
               << ": error type " << response->GetClientErrorType() << ": " << response->GetClientErrorMessage()
               << "\n";
      }
    }
    if (failed == 0) faults << "no failed allocation failed a request\n";
    // Every request that arrived is the one that was made, whole.
    const auto heads = peer.Heads();
    for (std::size_t i = before; i < heads.size(); ++i) {
      const std::string& got = heads[i];
      const std::string lower = Nvx::Utils::StringUtils::ToLower(got.c_str());
      bool whole = got.rfind(target, 0) == 0 && got.size() > body.size() &&
                   got.compare(got.size() - body.size(), body.size(), body) == 0;
      for (const auto& [name, value] : headers) {
        whole = whole && lower.find("\r\n" + name + ": " + Nvx::Utils::StringUtils::ToLower(value.c_str()) + "\r\n") !=
                             std::string::npos;
      }
      if (!whole) faults << "a request arrived changed:\n" << got << "\n";
    }
  }
  return faults.str();
}

// Each failed allocation of libcurl's fails the request with the memory error, and no request
// reaches the peer a header, its body, its address, its query or its proxy short. In a child of
// its own: libcurl takes the client's allocator only when the process first initialises it.
TEST(CurlOutOfMemory, NoRequestGoesOutWithAPartMissing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Nvx::Http::Internal::SetCurlAllocationFault(CurlAllocations::Fail);
        SetInitCleanupCurlFlag(true);
        InitHttp();
        if (!CurlHttpClient::IsGlobalStateInitialized()) std::_Exit(2);
        const std::string faults = SweepCurlAllocations();
        CleanupHttp();
        std::fprintf(stderr, "%s", faults.c_str());
        std::exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CurlPool, LowSpeedTimeAndVersionMapping) {
  EXPECT_EQ(CurlHandleContainer::LowSpeedTimeSeconds(500), 1);
  EXPECT_EQ(CurlHandleContainer::LowSpeedTimeSeconds(0), 0);
  EXPECT_EQ(CurlHandleContainer::LowSpeedTimeSeconds(2999), 2);
  EXPECT_EQ(CurlHandleContainer::ConvertHttpVersion(static_cast<Version>(9)), 4);
  EXPECT_EQ(CurlHandleContainer::ConvertHttpVersion(Version::HTTP_VERSION_3ONLY), 31);
}

}  // namespace

}  // namespace http_curl_test
