// The runtime HTTP wrapper against python3's http.server on 127.0.0.1: connections, streams, messages,
// and a CONNECT proxy that asks for basic authentication.
#include "CrtTestSupport.h"

#include <nvx/crt/http/HttpConnection.h>

#include <nvx/common/error.h>
#include <nvx/io/io.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Test files are compiled several to a unit: this file's names stay its own.
namespace http_connection_test {

namespace {

using namespace Nvx::Crt;
using namespace Nvx::Crt::Http;

// A python3 program serving on a free loopback port, printed as its first line; killed on destruction.
class PythonServer {
 public:
  // Starts the program with its standard output on a pipe and blocks until the first line, the
  // port, has arrived. If the pipe, the fork or the program fails, the port stays 0, which the
  // tests check before going on.
  explicit PythonServer(const std::string& program) {
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execl("/usr/bin/python3", "python3", "-c", program.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit leaves without running the exit handlers or flushing
      // the buffers copied from the test process; the pipe then closes, and the parent reads an
      // empty line and reports port 0.
      _exit(127);
    }
    // The parent must drop its copy of the write end, or the reads below would never see the end
    // of the pipe if the child dies.
    close(fds[1]);
    // The port is read one byte at a time so that nothing past the newline is consumed; the
    // buffered stream opened afterwards then starts exactly at the program's second line.
    std::string line;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    m_output = fdopen(fds[0], "r");
    m_port = line.empty() ? 0 : static_cast<uint32_t>(std::stoul(line));
  }
  ~PythonServer() {
    // m_pid is -1 when no child was started, and kill with -1 would signal every process the user
    // may signal.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // Reaps the child, so that no zombie is left and its sockets are closed when the destructor
      // returns.
      waitpid(m_pid, nullptr, 0);
    }
    if (m_output != nullptr) fclose(m_output);
  }
  uint32_t Port() const { return m_port; }
  // The next line the program printed after the port.
  std::string Line() {
    // Blocks until a whole line or the end of output; a program that has ended gives an empty
    // string.
    std::string line;
    int c = 0;
    while (m_output != nullptr && (c = fgetc(m_output)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return line;
  }

 private:
  pid_t m_pid = -1;
  uint32_t m_port = 0;
  FILE* m_output = nullptr;
};

// Port 0 lets the system choose a free port. The flush is needed because standard output is a pipe
// here and serve_forever does not return, so a buffered port would never reach the test. The body
// repeats the path, which lets the test see that the request arrived as written.
const char kServer[] = R"(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'hello from ' + self.path.encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('X-Served', 'yes')
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// Answers one CONNECT with 407 and prints the Proxy-Authorization it was given.
const char kProxy[] = R"(
import socket, sys
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
data = b''
while b'\r\n\r\n' not in data:
    chunk = c.recv(4096)
    if not chunk: break
    data += chunk
auth = [l for l in data.decode('latin-1').split('\r\n') if l.lower().startswith('proxy-authorization:')]
print(data.split(b'\r\n')[0].decode(), flush=True)
print(auth[0] if auth else 'none', flush=True)
c.sendall(b'HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n')
c.close()
)";

// Waits for callbacks that arrive on event-loop threads.
struct Waiter {
  // Guards the state that the predicates read, not only the condition variable: callbacks hold it
  // while they change that state, so no wake-up is missed and the test sees complete values.
  std::mutex mutex;
  std::condition_variable cv;
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns the predicate's last value, so after twenty seconds without the event the test fails
    // instead of hanging.
    return cv.wait_for(lock, std::chrono::seconds(20), pred);
  }
  void Notify() { cv.notify_all(); }
};

// Records what the connection callbacks report. The callbacks capture this object's address, so it
// must stay in place and outlive the connection. Setups and shutdowns are counted, not flagged, so
// that a second call would show; setupError starts at -1 to tell "not called yet" from success.
struct Connecting {
  Waiter waiter;
  int setups = 0;
  int shutdowns = 0;
  int setupError = -1;
  std::shared_ptr<HttpClientConnection> connection;

  HttpClientConnectionOptions Options(uint32_t port) {
    HttpClientConnectionOptions options;
    options.HostName = "127.0.0.1";
    options.Port = port;
    // Well below the twenty seconds of the waiter, so a connect that times out is still reported
    // as a failed setup.
    options.SocketOptions.SetConnectTimeoutMs(3000);
    options.OnConnectionSetupCallback = [this](const std::shared_ptr<HttpClientConnection>& c, int error) {
      std::lock_guard<std::mutex> lock(waiter.mutex);
      ++setups;
      setupError = error;
      // Keeps the connection alive for the test; after a failed setup the pointer is null.
      connection = c;
      waiter.Notify();
    };
    options.OnConnectionShutdownCallback = [this](HttpClientConnection&, int) {
      std::lock_guard<std::mutex> lock(waiter.mutex);
      ++shutdowns;
      waiter.Notify();
    };
    return options;
  }
};

// Copies by length, because a cursor's bytes need not end in a terminator.
std::string Text(ByteCursor cursor) { return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len); }

class HttpConnectionTest : public CrtTest::WithApiHandle {};

TEST_F(HttpConnectionTest, AStreamDeliversHeadersBodyAndOneCompletionAfterItsCallerLetGo) {
  PythonServer server(kServer);
  ASSERT_NE(server.Port(), 0u);
  Connecting connecting;
  ASSERT_TRUE(HttpClientConnection::CreateConnection(connecting.Options(server.Port())));
  // A true result from CreateConnection only says that the attempt has started; whether it
  // succeeded arrives through the setup callback on another thread.
  ASSERT_TRUE(connecting.waiter.WaitFor([&] { return connecting.setups == 1; }));
  ASSERT_EQ(connecting.setupError, 0);
  ASSERT_TRUE(connecting.connection);
  EXPECT_TRUE(connecting.connection->IsOpen());

  HttpRequest request;
  ASSERT_TRUE(request.SetMethod(ByteCursorFromCString("GET")));
  ASSERT_TRUE(request.SetPath(ByteCursorFromCString("/a/b")));
  HttpHeader host{ByteCursorFromCString("host"), ByteCursorFromCString("127.0.0.1"), {}};
  ASSERT_TRUE(request.AddHeader(host));

  Waiter waiter;
  int status = 0;
  int completions = 0;
  int completionError = -1;
  std::string body;
  std::string served;
  HttpRequestOptions options;
  // The options hold a plain pointer, so the request has to live until the stream completes. The
  // same goes for the locals that the callbacks below capture by reference.
  options.request = &request;
  options.onIncomingHeaders = [&](HttpStream& stream, enum nvx_http_header_block, const HttpHeader* headers,
                                  std::size_t count) {
    std::lock_guard<std::mutex> lock(waiter.mutex);
    status = stream.GetResponseStatusCode();
    for (std::size_t i = 0; i < count; ++i) {
      if (Text(headers[i].name) == "X-Served") served = Text(headers[i].value);
    }
  };
  options.onIncomingBody = [&](HttpStream&, const ByteCursor& data) {
    std::lock_guard<std::mutex> lock(waiter.mutex);
    // The body may arrive in several pieces, so each one is appended.
    body += Text(data);
  };
  options.onStreamComplete = [&](HttpStream&, int error) {
    std::lock_guard<std::mutex> lock(waiter.mutex);
    ++completions;
    completionError = error;
    waiter.Notify();
  };
  {
    auto stream = connecting.connection->NewClientStream(options);
    ASSERT_TRUE(stream);
    // No response can have come before Activate, and -1 stands for "no status yet".
    EXPECT_EQ(stream->GetResponseStatusCode(), -1);
    ASSERT_TRUE(stream->Activate());
  }  // the caller's reference goes at once
  // The completion comes last, so once it is seen the status, header and body can be compared
  // without the lock.
  ASSERT_TRUE(waiter.WaitFor([&] { return completions == 1; }));
  EXPECT_EQ(completionError, 0);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(served, "yes");
  EXPECT_EQ(body, "hello from /a/b");

  connecting.connection->Close();
  // Close only begins the shutdown. The test waits for the callback because it writes into
  // connecting, which is destroyed at the end of this function.
  EXPECT_TRUE(connecting.waiter.WaitFor([&] { return connecting.shutdowns == 1; }));
  connecting.connection.reset();
}

TEST_F(HttpConnectionTest, AnUnlistenedPortGivesOneFailedSetupAndNoShutdown) {
  // A port that was free a moment ago.
  uint32_t port = 0;
  {
    // The socket is bound but never listens, and the program exits after printing. The probe's
    // destructor has waited for that exit by the end of the block, so the port is closed when the
    // connection tries it.
    PythonServer probe("import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])");
    port = probe.Port();
  }
  ASSERT_NE(port, 0u);
  Connecting connecting;
  ASSERT_TRUE(HttpClientConnection::CreateConnection(connecting.Options(port)));
  ASSERT_TRUE(connecting.waiter.WaitFor([&] { return connecting.setups == 1; }));
  EXPECT_FALSE(connecting.connection);
  EXPECT_EQ(connecting.setupError, NVX_IO_SOCKET_CONNECTION_REFUSED);
  // Pins the number as well as the name, so that renumbering the error codes would be noticed.
  EXPECT_EQ(connecting.setupError, 0x0417);
  // A shutdown after a failed setup would also reach a freed record, which the sanitizer reports.
  std::lock_guard<std::mutex> lock(connecting.waiter.mutex);
  EXPECT_EQ(connecting.setups, 1);
  EXPECT_EQ(connecting.shutdowns, 0);
}

// TLS options that are present but invalid are refused in the call itself, for the target and for
// the proxy alike. Port 1 is never contacted, and no callback runs: the return value and the last
// error are the whole report.
TEST_F(HttpConnectionTest, InvalidTlsOptionsAreRefusedBeforeAnythingStarts) {
  CrtTest::LogFile log;
  m_handle->InitializeLogging(LogLevel::Error, log.Get());
  Connecting connecting;
  auto options = connecting.Options(1);
  options.TlsOptions = Io::TlsConnectionOptions();
  nvx_reset_error();
  EXPECT_FALSE(HttpClientConnection::CreateConnection(options));
  EXPECT_EQ(LastError(), NVX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(LastError(), 34);
  // Logging is switched off before the text is read and before the log file goes out of scope,
  // since the logger writes to that file.
  m_handle->InitializeLogging(LogLevel::None, static_cast<FILE*>(nullptr));
  EXPECT_NE(log.Text().find("Cannot create HttpClientConnection: connectionOptions contains invalid TlsOptions."),
            std::string::npos)
      << log.Text();

  auto proxied = connecting.Options(1);
  proxied.ProxyOptions = HttpClientConnectionProxyOptions();
  proxied.ProxyOptions->TlsOptions = Io::TlsConnectionOptions();
  EXPECT_FALSE(HttpClientConnection::CreateConnection(proxied));
  EXPECT_EQ(LastError(), 34);
  EXPECT_EQ(connecting.setups, 0);
}

TEST_F(HttpConnectionTest, AProxyIsAskedWithTheCallersBasicCredentials) {
  PythonServer proxy(kProxy);
  ASSERT_NE(proxy.Port(), 0u);
  Connecting connecting;
  auto options = connecting.Options(443);
  options.HostName = "store.nvx-cloud.invalid";
  options.TlsOptions = Io::TlsContext(*std::make_unique<Io::TlsContextOptions>(Io::TlsContextOptions::InitDefaultClient()),
                                      Io::TlsMode::CLIENT)
                           .NewConnectionOptions();
  // Invalid options would be refused before the proxy is contacted, as the previous test shows.
  ASSERT_TRUE(*options.TlsOptions);
  HttpClientConnectionProxyOptions proxyOptions;
  proxyOptions.HostName = "127.0.0.1";
  proxyOptions.Port = proxy.Port();
  proxyOptions.AuthenticationType = HttpClientConnectionProxyOptions::AuthType::Basic;
  proxyOptions.BasicAuthUsername = "U";
  proxyOptions.BasicAuthPassword = "P";
  options.ProxyOptions = proxyOptions;
  ASSERT_TRUE(HttpClientConnection::CreateConnection(options));
  // The host name reaches the proxy unresolved, inside the CONNECT line, so a name that has no
  // address will do here.
  EXPECT_EQ(proxy.Line(), "CONNECT store.nvx-cloud.invalid:443 HTTP/1.1");
  // The credentials are joined with a colon and encoded in base64: the three bytes of U:P become
  // VTpQ.
  EXPECT_EQ(proxy.Line(), "Proxy-Authorization: Basic VTpQ");
  ASSERT_TRUE(connecting.waiter.WaitFor([&] { return connecting.setups == 1; }));
  EXPECT_FALSE(connecting.connection);
  // The proxy's 407 ends the attempt as a failed setup: one callback with an error and no
  // connection.
  EXPECT_NE(connecting.setupError, 0);
}

TEST_F(HttpConnectionTest, MessagesTellWhatIsSetAndNothingElse) {
  HttpRequest request;
  EXPECT_FALSE(request.GetMethod());
  EXPECT_FALSE(request.GetPath());
  ASSERT_TRUE(request.SetMethod(ByteCursorFromCString("GET")));
  ASSERT_TRUE(request.GetMethod());
  EXPECT_EQ(Text(*request.GetMethod()), "GET");
  HttpHeader header{ByteCursorFromCString("a"), ByteCursorFromCString("1"), {}};
  ASSERT_TRUE(request.AddHeader(header));
  ASSERT_EQ(request.GetHeaderCount(), 1u);
  EXPECT_TRUE(request.GetHeader(0));
  EXPECT_FALSE(request.GetHeader(1));
  EXPECT_TRUE(request.EraseHeader(0));
  // The only header is gone, so index 0 is now out of range, just as index 1 was above.
  EXPECT_FALSE(request.EraseHeader(0));

  ASSERT_TRUE(request.SetBody(std::make_shared<std::stringstream>("abc")));
  ASSERT_TRUE(request.GetBody());
  int64_t length = 0;
  ASSERT_TRUE(request.GetBody()->GetLength(length));
  EXPECT_EQ(length, 3);
  // Setting a null stream removes the body, and GetBody is empty again.
  ASSERT_TRUE(request.SetBody(std::shared_ptr<std::istream>()));
  EXPECT_FALSE(request.GetBody());

  HttpResponse response;
  EXPECT_FALSE(response.GetResponseCode());
  ASSERT_TRUE(response.SetResponseCode(204));
  EXPECT_EQ(response.GetResponseCode().value_or(0), 204);
}

}  // namespace

}  // namespace http_connection_test
