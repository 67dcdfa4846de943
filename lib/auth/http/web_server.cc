#include "auth/http/web_server.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "logger.h"

namespace {

constexpr std::size_t MAX_REQUEST_BYTES = 128 * 1024;
constexpr int CYCLE_MS = 1000;

// Where the request's headers end (just past the blank line), or npos.
std::size_t HeadersEnd(const std::string& bytes) {
  const std::size_t crlf = bytes.find("\r\n\r\n");
  const std::size_t lf = bytes.find("\n\n");
  std::size_t end = std::string::npos;
  if (crlf != std::string::npos) end = crlf + 4;
  if (lf != std::string::npos && (end == std::string::npos || lf + 2 < end)) end = lf + 2;
  return end;
}

// The form body's announced length, when the request is a POST that gives one.
std::size_t AnnouncedBodyLength(const std::string& bytes, std::size_t headersEnd) {
  if (bytes.rfind("POST ", 0) != 0) return 0;
  const std::size_t at = bytes.find("\nContent-Length:");
  if (at == std::string::npos || at > headersEnd) return 0;
  std::size_t i = at + 16;
  while (i < headersEnd && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
  std::size_t length = 0;
  for (; i < headersEnd && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
    if (length > MAX_REQUEST_BYTES) return MAX_REQUEST_BYTES;
  }
  return length;
}

bool RequestComplete(const std::string& bytes) {
  if (bytes.size() >= MAX_REQUEST_BYTES) return true;
  const std::size_t end = HeadersEnd(bytes);
  return end != std::string::npos && bytes.size() >= end + AnnouncedBodyLength(bytes, end);
}

// "0" or a decimal port from 1 to 65535, nothing else: the C library would
// otherwise take a service name, or wrap 70000 round to another port.
std::string CheckedListenPort(const std::string& port) {
  bool digits = !port.empty() && port.size() <= 5;
  long value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (!digits || value > 65535 || (value == 0 && port != "0")) {
    throw std::invalid_argument("Invalid listen_port \"" + port + "\": expected a port number from 1 to 65535");
  }
  return port;
}

}  // namespace

WEBServer::WEBServer(const std::string& state, const std::string& port, const std::string& timeout)
    : expectedState(state),
      port(CheckedListenPort(port)),
      timeout(std::stoi(timeout)),
      callerDeadline(Nvx::Http::CurrentRequestDeadline()) {
  OMBREL_LOG_TRACE("WEBServer");
}

WEBServer::~WEBServer() {
  OMBREL_LOG_TRACE("~WEBServer");
  stop.store(true);
  Join();
  CloseAll();
}

void WEBServer::LaunchServer() {
  OMBREL_LOG_TRACE();
  listener = std::thread([this] { ListenerThread(); });
}

void WEBServer::Join() {
  OMBREL_LOG_TRACE();
  if (listener.joinable()) listener.join();
}

std::string WEBServer::GetCode() {
  OMBREL_LOG_TRACE();
  return code;
}

std::string WEBServer::GetSamlResponse() {
  OMBREL_LOG_TRACE();
  return samlResponse;
}

int WEBServer::GetListenPort() const {
  OMBREL_LOG_TRACE();
  return listenPort.load();
}

bool WEBServer::IsListening() const { return listening.load(); }

bool WEBServer::IsTimeout() {
  OMBREL_LOG_TRACE();
  return connectionCount.load() <= 0;
}

void WEBServer::ListenerThread() {
  if (!WEBServerInit()) {
    OMBREL_LOG_TRACE("Failed to initialize server.");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  deadline = start + std::chrono::seconds(timeout > 0 ? timeout : 0);
  // The wait never outlasts the time its caller was given (a login timeout).
  if (callerDeadline && *callerDeadline < deadline) deadline = *callerDeadline;
  listening.store(true);
  while (std::chrono::steady_clock::now() < deadline && !finished && !stop.load()) Listen();
  // Nothing is accepted once the loop has ended: a later request is refused,
  // and connections still open are dropped unanswered.
  CloseAll();
  if (decided) {
    code = decided->RetrieveAuthCode(expectedState);
    samlResponse = decided->RetrieveSamlResponse(expectedState);
  }
}

bool WEBServer::WEBServerInit() {
  try {
    listenSockets = ListenOnLoopback(port);
    listenPort.store(listenSockets.front().GetListenPort());
    return true;
  } catch (const std::exception& e) {
    OMBREL_LOG_TRACE("Got exception:", e.what());
    return false;
  }
}

void WEBServer::CloseAll() {
  for (auto& s : listenSockets) s.Close();
  listenSockets.clear();
  for (auto& c : connections) c.socket.Close();
  connections.clear();
}

void WEBServer::AcceptWaiting(const Socket& listenSocket) {
  for (;;) {
    Socket accepted(listenSocket.Accept());
    if (accepted.Descriptor() == -1) return;
    connectionCount.fetch_add(1);
    if (connections.size() >= MAX_CONNECTIONS) {
      // The longest silent one makes room: a local process cannot crowd the browser out.
      auto oldest = std::min_element(connections.begin(), connections.end(), [](const auto& a, const auto& b) {
        return a.lastActivity < b.lastActivity;
      });
      oldest->socket.Close();
      connections.erase(oldest);
    }
    connections.push_back({accepted, std::string(), std::chrono::steady_clock::now(), false});
  }
}

void WEBServer::Listen() {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  // Wake for the first connection that goes quiet, at the latest after one cycle.
  auto wait = milliseconds(CYCLE_MS);
  for (const auto& c : connections) {
    wait = std::min(wait, duration_cast<milliseconds>(c.lastActivity + QUIET_LIMIT - now) + milliseconds(1));
  }
  if (wait < milliseconds(0)) wait = milliseconds(0);

  std::vector<pollfd> fds;
  for (const auto& s : listenSockets) fds.push_back({s.Descriptor(), POLLIN, 0});
  for (const auto& c : connections) fds.push_back({c.socket.Descriptor(), POLLIN, 0});
  if (poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0) return;

  // Reads first (the indices match the poll list), accepts after.
  for (std::size_t i = 0; i < connections.size(); ++i) {
    Connection& c = connections[i];
    if ((fds[listenSockets.size() + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = c.socket.ReceiveAvailable(c.bytes, MAX_REQUEST_BYTES - c.bytes.size());
    if (n > 0) c.lastActivity = steady_clock::now();
    const bool failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0 || failed || RequestComplete(c.bytes)) c.ended = true;
  }
  for (std::size_t i = 0; i < listenSockets.size(); ++i) {
    if (fds[i].revents & POLLIN) AcceptWaiting(listenSockets[i]);
  }

  const auto later = steady_clock::now();
  for (std::size_t i = 0; i < connections.size() && !finished;) {
    Connection& c = connections[i];
    if (c.ended || later - c.lastActivity >= QUIET_LIMIT) {
      Judge(c);
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void WEBServer::Judge(Connection& connection) {
  try {
    parser.Reset();
    std::istringstream request(connection.bytes);
    const int result = parser.Parse(request);
    if (result == 2) {
      connection.socket.Close();
      return;
    }
    bool valid = false;
    if (result == 0) {
      const bool codeState = parser.HasParameter("state") && parser.GetParameter("state") == expectedState;
      const bool samlState =
          parser.HasParameter("RelayState") && parser.GetParameter("RelayState") == expectedState;
      if (codeState || samlState) {
        // The callback this sign-in waits for: with its code it succeeds,
        // without one (an identity provider's error, an empty code) the sign-in has failed.
        valid = (codeState && !parser.GetParameter("code").empty()) ||
                (samlState && !parser.GetParameter("SAMLResponse").empty());
        finished = true;
      } else {
        OMBREL_LOG_ERROR("[AUTH] Callback without the expected state ignored");
      }
      decided = std::make_unique<Parser>(parser);
    }
    const std::string& reply = valid ? BROWSER_VALID_RESPONSE() : BROWSER_INVALID_RESPONSE();
    connection.socket.Send(reply.data(), reply.size());
  } catch (const std::exception& e) {
    OMBREL_LOG_TRACE("Got exception:", e.what());
  }
  connection.socket.Close();
}
