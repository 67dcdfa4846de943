/*
 * Checks socket calls and monitoring events by what arrives at the far end, usually a python3
 * process that receives datagrams. The listener picks a free port, the code under test sends to
 * it, and an END datagram then stops it so that the received lines can be compared. The fixture
 * points the monitoring environment variables at such a listener; its tests take a request through
 * start, attempts, retries and finish and read the JSON that was sent. Monitoring and the config
 * cache outlive a single call, so the fixture clears both after each test.
 */
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/monitoring/DefaultMonitoring.h>
#include <nvx/core/monitoring/MonitoringManager.h>
#include <nvx/core/net/Net.h>
#include <nvx/core/net/SimpleUDP.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

#include "ProfileTestSupport.h"
#include "PythonOracle.h"
#include "TestLogSystem.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace monitoring_udp_test {

using namespace Nvx;
using Client::CoreErrors;
using Client::HttpResponseOutcome;
using Client::NVXError;
using Client::RetryableType;

namespace {

// A python3 UDP listener that prints its port, then every datagram on a line, until "END" arrives.
const char kListenerScript[] =
    "import socket, sys\n"
    "family = socket.AF_INET6 if sys.argv[1] == '6' else socket.AF_INET\n"
    "s = socket.socket(family, socket.SOCK_DGRAM)\n"
    "s.bind((sys.argv[2], 0))\n"
    "s.settimeout(20)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "while True:\n"
    "    try:\n"
    "        data, _ = s.recvfrom(65536)\n"
    "    except socket.timeout:\n"
    "        print('TIMEOUT', flush=True)\n"
    "        break\n"
    "    if data == b'END':\n"
    "        break\n"
    "    print(data.decode(), flush=True)\n";

// Owns the python3 process through the read end of its output pipe. A non-null m_pipe means the
// process has not been collected yet; Finish sets it to null, which makes later calls and the
// destructor do nothing more.
class UdpListener {
 public:
  explicit UdpListener(bool ipv6 = false, const char* host = "127.0.0.1") : m_script(kListenerScript), m_host(host) {
    // The host must suit the chosen family, since the script binds it on an AF_INET or AF_INET6
    // socket.
    m_pipe = popen(m_script.Command(std::string(ipv6 ? "6 " : "4 ") + host).c_str(), "r");
    char line[64] = {0};
    // Reading the first line blocks until the script has bound its socket, so datagrams sent after
    // construction find an open port. If the process fails to start or prints nothing, the port
    // stays 0, which tests can assert on.
    if (m_pipe != nullptr && fgets(line, sizeof(line), m_pipe) != nullptr) {
      m_port = static_cast<unsigned short>(std::atoi(line));
    }
  }
  // Ends the listener with the end marker so that closing it never waits for its timeout.
  ~UdpListener() {
    // A test that already called Collect or Finish has left m_pipe null and sends no second
    // marker. Otherwise the marker goes to the host the listener was bound to, such as ::1, and
    // the lines read here are dropped.
    if (m_pipe != nullptr) {
      Net::SimpleUDP marker(m_host.c_str(), m_port);
      Collect(marker);
    }
  }
  unsigned short Port() const { return m_port; }

  // Every datagram received before the "END" datagram sent through the given socket.
  std::vector<std::string> Collect(const Net::SimpleUDP& sender) {
    // Three bytes without a terminating zero, because the script compares the whole datagram with
    // END and a fourth byte would make it an ordinary line.
    static const uint8_t kEnd[] = {'E', 'N', 'D'};
    // The marker has to be sent after everything the test wants to see, since the script stops
    // reading at it.
    sender.SendData(kEnd, sizeof(kEnd));
    return Finish();
  }
  std::vector<std::string> Finish() {
    std::vector<std::string> lines;
    // Larger than the 65536 bytes the script accepts in one datagram plus newline and terminator,
    // so a datagram without line breaks is returned as one entry.
    char buffer[70000];
    while (m_pipe != nullptr && fgets(buffer, sizeof(buffer), m_pipe) != nullptr) {
      std::string line(buffer);
      // The newline comes from the script's print call and not from the datagram. An empty
      // datagram therefore shows up as an empty string in the result.
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    // pclose waits for the python process to exit. Clearing the pointer afterwards prevents a
    // second close and makes a repeated call return an empty list.
    if (m_pipe != nullptr) pclose(m_pipe);
    m_pipe = nullptr;
    return lines;
  }

 private:
  NvxTest::PythonScript m_script;
  std::string m_host;
  FILE* m_pipe = nullptr;
  unsigned short m_port = 0;
};

// Builds the request whose user agent, host, region and access key the monitoring tests look for
// in the datagrams. The security token is set so that a test can prove it does not appear there.
std::shared_ptr<Http::HttpRequest> MakeRequest() {
  auto request = std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI("https://ombrel.nv-east-1.example:8443/"),
                                                                       Http::HttpMethod::HTTP_POST);
  request->SetHeaderValue(Http::USER_AGENT_HEADER, "nvx-sdk-cpp/1.11.938 test");
  request->SetHeaderValue("x-nvz-security-token", "T-SECRET");
  request->SetSigningRegion("nv-east-1");
  request->SetSigningAccessKey("AKIDEXAMPLE");
  request->SetResponseStreamFactory(Utils::Stream::DefaultResponseStreamFactoryMethod);
  return request;
}

// A 200 response whose request id header is expected back in the attempt datagram as
// XNvzRequestId.
HttpResponseOutcome Success(const std::shared_ptr<Http::HttpRequest>& request) {
  auto response = std::make_shared<Http::Standard::StandardHttpResponse>(request);
  response->SetResponseCode(Http::HttpResponseCode::OK);
  response->AddHeader("x-nvz-request-id", "req-1");
  return HttpResponseOutcome(std::shared_ptr<Http::HttpResponse>(response));
}

// An outcome that carries an error and no response object, so the status 503 and the request id
// reach monitoring through the error itself. The message is a parameter because one test needs a
// very long one.
HttpResponseOutcome Failure(const std::string& message) {
  NVXError<CoreErrors> error(CoreErrors::SERVICE_UNAVAILABLE, RetryableType::RETRYABLE, "ServiceUnavailable", message);
  error.SetResponseCode(Http::HttpResponseCode::SERVICE_UNAVAILABLE);
  error.SetResponseHeaders({{"x-nvzn-requestid", "req-2"}});
  return HttpResponseOutcome(error);
}

// Monitoring switched on through the environment for the scope of a test, without profile files.
class MonitoringSwitchedOn : public ::testing::Test {
 protected:
  // m_env refers to a member of m_files, so m_files has to be declared before it. The listener is
  // also constructed before this body runs, which is why its port can be put into the environment
  // here.
  MonitoringSwitchedOn() : m_env(m_files.env) {
    m_env.Set("NVX_CSM_ENABLED", "TRUE");
    m_env.Set("NVX_CSM_CLIENT_ID", "client-7");
    // Passing nullptr clears the variable. With no host configured, the datagrams are still
    // expected at the listener's 127.0.0.1.
    m_env.Set("NVX_CSM_HOST", nullptr);
    m_env.Set("NVX_CSM_PORT", std::to_string(m_listener.Port()).c_str());
  }
  ~MonitoringSwitchedOn() override {
    // The destructor body runs before the members are destroyed, so monitoring and the cached
    // configuration are gone before the environment and the profile files are released.
    Monitoring::CleanupMonitoring();
    Config::CleanupConfigAndCredentialsCacheManager();
  }

  NvxTest::SharedProfileFiles m_files;
  UdpListener m_listener;
  NvxTest::ScopedEnv& m_env;
};

// Each search starts behind the previous match, so parts may not overlap and repeated parts need
// repeated text. For the text abab, the parts ab, ab match, while b, ab, ab fail: b ends at 2, ab
// ends at 4, and nothing is left for the last one. An empty list gives true.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

}  // namespace

TEST(SimpleUDP, HostConstructorChoosesTheFamilyFromTheHost) {
  // The network is already initialised before this test makes its own call. The balanced pair that
  // follows must leave it usable for the sockets below.
  EXPECT_TRUE(Net::IsNetworkInitiated());
  Net::InitNetwork();
  Net::CleanupNetwork();

  Net::SimpleUDP v6("::1", 9);
  EXPECT_EQ(AF_INET6, v6.GetAddressFamily());
  EXPECT_EQ("::1", v6.GetHostIP());
  Net::SimpleUDP v4("127.0.0.1", 9);
  EXPECT_EQ(AF_INET, v4.GetAddressFamily());
  EXPECT_EQ(9, v4.GetPort());

  // Which family localhost resolves to first depends on the machine, so python's first getaddrinfo
  // result serves as the expected value instead of a constant.
  NvxTest::PythonScript oracle(
      "import socket\n"
      "r = socket.getaddrinfo('localhost', None, 0, socket.SOCK_DGRAM)[0]\n"
      "print(6 if r[0] == socket.AF_INET6 else 4)\n"
      "print(r[4][0])\n");
  const std::string answer = oracle.Run();
  Net::SimpleUDP named("localhost", 9);
  EXPECT_EQ(answer, std::string(named.GetAddressFamily() == AF_INET6 ? "6" : "4") + "\n" + named.GetHostIP() + "\n");
}

TEST(SimpleUDP, SendDataConnectsFirstAndReachesTheListener) {
  UdpListener listener;
  ASSERT_NE(0, listener.Port());
  Net::SimpleUDP udp("127.0.0.1", listener.Port(), 0, 0, false);
  // Construction with a host and port does not connect here; the first SendData below does, and
  // returns the 5 bytes of hello.
  EXPECT_FALSE(udp.IsConnected());
  const std::string text = "hello";
  EXPECT_EQ(5, udp.SendData(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_TRUE(udp.IsConnected());
  // Once connected the given address is ignored.
  sockaddr_in nowhere{};
  // The address and port stay zero, so the second hello can reach the listener only through the
  // connected peer.
  nowhere.sin_family = AF_INET;
  EXPECT_EQ(5, udp.SendDataTo(reinterpret_cast<sockaddr*>(&nowhere), sizeof(nowhere),
                              reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // The extra parentheses keep the commas of the braced list from being read as separate macro
  // arguments.
  EXPECT_EQ((std::vector<std::string>{"hello", "hello"}), listener.Collect(udp));
}

TEST(SimpleUDP, AnIPv6DestinationIsReached) {
  UdpListener listener(true, "::1");
  ASSERT_NE(0, listener.Port());
  Net::SimpleUDP udp("::1", listener.Port());
  const std::string text = "over six";
  // The return value counts the bytes sent, 8 for this text.
  EXPECT_EQ(static_cast<int>(text.size()), udp.SendData(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(std::vector<std::string>{text}, listener.Collect(udp));
}

TEST(SimpleUDP, LoopbackBindAndReceive) {
  Net::SimpleUDP receiver(true, 0, 0, false);
  // Port 0 lets the system pick a free port, so the test cannot clash with one in use. getsockname
  // then reads back which port it was.
  ASSERT_EQ(0, receiver.BindToLoopback(0));
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  ASSERT_EQ(0, getsockname(receiver.GetUnderlyingSocket(), reinterpret_cast<sockaddr*>(&bound), &length));
  // The socket address holds the port in network byte order, while the send calls below take it in
  // host order.
  const unsigned short port = ntohs(bound.sin_port);

  Net::SimpleUDP sender(true);
  const uint8_t payload[] = {1, 2, 3};
  // This call names the port itself and needs no connection. ConnectToLoopback further down fixes
  // the peer, after which plain SendData is enough.
  EXPECT_EQ(3, sender.SendDataToLoopback(payload, sizeof(payload), port));
  sockaddr_storage from{};
  // The length goes in as the capacity of the address buffer, so it must be set before the call.
  std::size_t fromLength = sizeof(from);
  uint8_t buffer[16] = {0};
  EXPECT_EQ(3, receiver.ReceiveDataFrom(reinterpret_cast<sockaddr*>(&from), &fromLength, buffer, sizeof(buffer)));
  EXPECT_EQ(3, buffer[2]);
  EXPECT_EQ(0, sender.ConnectToLoopback(port));
  EXPECT_EQ(3, sender.SendData(payload, sizeof(payload)));
  EXPECT_EQ(3, receiver.ReceiveData(buffer, sizeof(buffer)));
}

TEST(SimpleUDP, ANonAddressOrAnUnresolvedHostSendsNothing) {
  Net::SimpleUDP udp(true);
  // Reset first, so that the EINVAL checked below was set by this call and is not left over from
  // earlier work.
  errno = 0;
  EXPECT_EQ(-1, udp.ConnectToHost("not-an-address", 9));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_FALSE(udp.IsConnected());

  UdpListener listener;
  // The capture has to exist before the socket is built, because the message about the unusable
  // host is logged by the constructor.
  NvxTest::ScopedCapture log;
  Net::SimpleUDP empty("", listener.Port());
  const std::string line = "Can't retrieve a valid ip address based on provided host: ";
  int count = 0;
  // The comparison yields 0 or 1, so the sum is the number of matching lines.
  for (const auto& logged : log->Lines()) count += logged.find(line) != std::string::npos;
  EXPECT_EQ(1, count);
  const uint8_t data[] = {'x'};
  // Two sends show that the failure is lasting: the second attempt does not connect either.
  EXPECT_EQ(-1, empty.SendData(data, 1));
  EXPECT_EQ(-1, empty.SendData(data, 1));
  EXPECT_FALSE(empty.IsConnected());
  // Only the end marker arrives at 127.0.0.1.
  Net::SimpleUDP marker("127.0.0.1", listener.Port());
  // An x that had reached the listener would be queued ahead of the marker and appear in this
  // list. A separate socket sends the marker because the one under test cannot send.
  EXPECT_TRUE(listener.Collect(marker).empty());
}

TEST_F(MonitoringSwitchedOn, ACallThatSucceedsAtOnceSendsOneAttemptAndOneCall) {
  // Trace level captures the most detailed lines too, which gives the later check for the session
  // token its force.
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Trace);
  ASSERT_NE(0, m_listener.Port());
  Monitoring::InitMonitoring({});
  auto request = MakeRequest();
  auto contexts = Monitoring::OnRequestStarted("Ombrel", "StartQueryExecution", request);
  // The empty factory list leaves the default monitoring alone, hence one context. The same
  // contexts must go to every later call for this request.
  ASSERT_EQ(1u, contexts.size());
  Monitoring::CoreMetricsCollection metrics;
  // The first two names are known client metrics and are written to the attempt; the unknown third
  // one must be dropped.
  metrics.httpClientMetrics = {{"DnsLatency", 3}, {"RequestLatency", 12}, {"NotAMetric", 1}};
  auto outcome = Success(request);
  // This call sends the attempt datagram and OnFinish sends the summary of the whole call, which
  // fixes the order of the two entries checked below.
  Monitoring::OnRequestSucceeded("Ombrel", "StartQueryExecution", request, outcome, metrics, contexts);
  Monitoring::OnFinish("Ombrel", "StartQueryExecution", request, contexts);

  Net::SimpleUDP marker("127.0.0.1", m_listener.Port());
  const auto datagrams = m_listener.Collect(marker);
  ASSERT_EQ(2u, datagrams.size());
  // Fields that both kinds of datagram share, split where the timestamp stands because its value
  // changes from run to run.
  const std::vector<std::string> required = {"{\"Type\":", ",\"Service\":\"Ombrel\",\"Api\":\"StartQueryExecution\",",
                                             "\"ClientId\":\"client-7\",\"Timestamp\":",
                                             ",\"Version\":1,\"UserAgent\":\"nvx-sdk-cpp/1.11.938 test\""};
  // rfind with position 0 tests for a prefix. The closing quote matters, since ApiCall is itself
  // the beginning of ApiCallAttempt.
  EXPECT_TRUE(datagrams[0].rfind("{\"Type\":\"ApiCallAttempt\"", 0) == 0) << datagrams[0];
  EXPECT_TRUE(InOrder(datagrams[0], required)) << datagrams[0];
  // The closing brace in the last part pins RequestLatency as the final field of the object.
  EXPECT_TRUE(InOrder(datagrams[0], {"\"Fqdn\":\"ombrel.nv-east-1.example\"", "\"AttemptLatency\":",
                                     "\"Region\":\"nv-east-1\"", "\"AccessKey\":\"AKIDEXAMPLE\"",
                                     "\"XNvzRequestId\":\"req-1\"", "\"HttpStatusCode\":200", "\"DnsLatency\":3",
                                     "\"RequestLatency\":12}"}))
      << datagrams[0];
  EXPECT_EQ(std::string::npos, datagrams[0].find("NotAMetric"));
  EXPECT_TRUE(datagrams[1].rfind("{\"Type\":\"ApiCall\"", 0) == 0) << datagrams[1];
  EXPECT_TRUE(InOrder(datagrams[1], required)) << datagrams[1];
  EXPECT_TRUE(InOrder(datagrams[1], {"\"AttemptCount\":1,\"Latency\":", "\"MaxRetriesExceeded\":0,",
                                     "\"Region\":\"nv-east-1\"", "\"FinalHttpStatusCode\":200}"}))
      << datagrams[1];

  // The session token is in no datagram and no log line.
  for (const auto& datagram : datagrams) EXPECT_EQ(std::string::npos, datagram.find("T-SECRET"));
  EXPECT_FALSE(log->Contains("T-SECRET"));
  EXPECT_FALSE(log->Contains("SessionToken"));
  // Shows that monitoring did log its metrics, so the two absence checks above were not made on an
  // empty capture.
  EXPECT_TRUE(log->Contains("Send Attempt Metrics: \n"));
}

TEST_F(MonitoringSwitchedOn, RetriedFailuresCountTheirAttemptsAndCutLongMessages) {
  Monitoring::InitMonitoring({});
  auto request = MakeRequest();
  auto contexts = Monitoring::OnRequestStarted("Ombrel", "GetQueryResults", request);
  const std::string longMessage(600, 'm');
  std::vector<HttpResponseOutcome> outcomes = {Failure("first"), Failure("second"), Failure(longMessage)};
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // A retry is announced before the second and third attempts but not before the first: three
    // failures and two retries give an AttemptCount of 3.
    if (i > 0) Monitoring::OnRequestRetry("Ombrel", "GetQueryResults", request, contexts);
    Monitoring::OnRequestFailed("Ombrel", "GetQueryResults", request, outcomes[i], {}, contexts);
  }
  Monitoring::OnFinish("Ombrel", "GetQueryResults", request, contexts);

  Net::SimpleUDP marker("127.0.0.1", m_listener.Port());
  const auto datagrams = m_listener.Collect(marker);
  // Three attempts plus one summary for the whole call.
  ASSERT_EQ(4u, datagrams.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(InOrder(datagrams[i], {"\"Type\":\"ApiCallAttempt\"", "\"XNvznRequestId\":\"req-2\"",
                                       "\"NvxException\":\"ServiceUnavailable\",\"NvxExceptionMessage\":",
                                       "\"HttpStatusCode\":503}"}))
        << datagrams[i];
  }
  // The 600-character message is cut to 512: a run of exactly 512 stands between the quotes, and a
  // run of 513 is found nowhere.
  EXPECT_NE(std::string::npos, datagrams[2].find("\"NvxExceptionMessage\":\"" + std::string(512, 'm') + "\""));
  EXPECT_EQ(std::string::npos, datagrams[2].find(std::string(513, 'm')));
  // The summary takes its error from the last attempt, so its message is cut in the same way.
  EXPECT_TRUE(InOrder(datagrams[3], {"\"Type\":\"ApiCall\"", "\"AttemptCount\":3,", "\"MaxRetriesExceeded\":1,",
                                     "\"FinalNvxException\":\"ServiceUnavailable\",\"FinalNvxExceptionMessage\":\"" +
                                         std::string(512, 'm') + "\",\"FinalHttpStatusCode\":503}"}))
      << datagrams[3];
}

TEST_F(MonitoringSwitchedOn, SwitchesPortsAndTheListLifecycle) {
  // Environment values other than "true" switch monitoring off, also over the profile.
  NvxTest::WriteTextFile(m_files.ConfigFile(),
                         "[default]\ncsm_enabled = true\ncsm_port = " + std::to_string(m_listener.Port()) + "\n");
  // The cache is filled after the profile file is written, so that it picks up these settings.
  Config::InitConfigAndCredentialsCacheManager();
  for (const char* value : {"yes", "1"}) {
    m_env.Set("NVX_CSM_ENABLED", value);
    EXPECT_EQ(nullptr, Monitoring::DefaultMonitoringFactory().CreateMonitoringInstance()) << value;
  }
  // With the variable cleared, the profile's csm_enabled = true decides, and one monitor is
  // created.
  m_env.Set("NVX_CSM_ENABLED", nullptr);
  Monitoring::InitMonitoring({});
  auto started = Monitoring::OnRequestStarted("Ombrel", "X", MakeRequest());
  EXPECT_EQ(1u, started.size());
  Monitoring::OnFinish("Ombrel", "X", MakeRequest(), started);
  Monitoring::CleanupMonitoring();

  // A port outside 0-65535 is refused: the profile's port stays.
  NvxTest::ScopedCapture log;
  for (const char* port : {"70000", "-1"}) {
    // Both values lie outside the 16-bit range. Simply narrowing them would give 4464 for 70000
    // and 65535 for -1, instead of the listener's port from the profile.
    m_env.Set("NVX_CSM_PORT", port);
    auto monitor = Monitoring::DefaultMonitoringFactory().CreateMonitoringInstance();
    ASSERT_NE(nullptr, monitor);
    EXPECT_EQ(m_listener.Port(), static_cast<Monitoring::DefaultMonitoring&>(*monitor).GetSocket().GetPort()) << port;
  }
  EXPECT_TRUE(log->Contains("NVX_CSM_PORT"));
  // Text that is not a number is treated differently from a number out of range: it gives port 0
  // and not the profile's port.
  m_env.Set("NVX_CSM_PORT", "abc");
  auto lettered = Monitoring::DefaultMonitoringFactory().CreateMonitoringInstance();
  EXPECT_EQ(0, static_cast<Monitoring::DefaultMonitoring&>(*lettered).GetSocket().GetPort());

  // Extra factories come first; a second Init keeps the list; Cleanup without a list does nothing.
  m_env.Set("NVX_CSM_ENABLED", "false");
  struct Counting : Monitoring::MonitoringFactory {
    std::unique_ptr<Monitoring::MonitoringInterface> CreateMonitoringInstance() const override {
      return std::make_unique<Monitoring::DefaultMonitoring>("extra", "127.0.0.1", 9);
    }
  };
  // The second creator returns no factory and is skipped, so this list produces one monitor. Had
  // the second Init added to the list, there would be two contexts.
  Monitoring::InitMonitoring({[] { return std::make_unique<Counting>(); }, [] { return nullptr; }});
  Monitoring::InitMonitoring({[] { return std::make_unique<Counting>(); }});
  auto request = MakeRequest();
  auto contexts = Monitoring::OnRequestStarted("Ombrel", "X", request);
  EXPECT_EQ(1u, contexts.size());
  Monitoring::OnFinish("Ombrel", "X", request, contexts);
  Monitoring::CleanupMonitoring();
  Monitoring::CleanupMonitoring();
  // Once the list is gone, starting a request yields no contexts instead of failing.
  EXPECT_TRUE(Monitoring::OnRequestStarted("Ombrel", "X", request).empty());
}

}  // namespace monitoring_udp_test
