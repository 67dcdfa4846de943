#include "auth/http/web_server.h"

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

}  // namespace

WEBServer::WEBServer(const std::string& state, const std::string& port, const std::string& timeout)
    : expectedState(state), port(port), timeout(std::stoi(timeout)) {
  OMBREL_LOG_TRACE("WEBServer");
}

WEBServer::~WEBServer() {
  OMBREL_LOG_TRACE("~WEBServer");
  stop.store(true);
  Join();
  listenSocket.Close();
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
  listening.store(true);
  while (std::chrono::steady_clock::now() < deadline && !finished && !stop.load()) Listen();
  // Nothing is accepted once the loop has ended: a later request is refused.
  selector.Unregister(listenSocket.Descriptor());
  listenSocket.Close();
  if (decided) {
    code = decided->RetrieveAuthCode(expectedState);
    samlResponse = decided->RetrieveSamlResponse(expectedState);
  }
}

bool WEBServer::WEBServerInit() {
  try {
    listenSocket.PrepareListenSocket(port);
    selector.Register(listenSocket.Descriptor());
    listenPort.store(listenSocket.GetListenPort());
    return true;
  } catch (const std::exception& e) {
    OMBREL_LOG_TRACE("Got exception:", e.what());
    return false;
  }
}

void WEBServer::Listen() {
  if (selector.Select(CYCLE_MS)) HandleConnection();
}

std::string WEBServer::ReadRequest(const Socket& connection) const {
  std::string bytes;
  while (bytes.size() < MAX_REQUEST_BYTES && std::chrono::steady_clock::now() < deadline && !stop.load()) {
    if (connection.ReceiveSome(bytes, MAX_REQUEST_BYTES - bytes.size(), CYCLE_MS) <= 0) break;
    const std::size_t end = HeadersEnd(bytes);
    if (end != std::string::npos && bytes.size() >= end + AnnouncedBodyLength(bytes, end)) break;
  }
  return bytes;
}

void WEBServer::HandleConnection() {
  Socket connection(listenSocket.Accept());
  connectionCount.fetch_add(1);
  if (connection.Descriptor() == -1) return;
  try {
    parser.Reset();
    std::istringstream request(ReadRequest(connection));
    const int result = parser.Parse(request);
    if (result == 2) {
      connection.Close();
      return;
    }
    bool valid = false;
    if (result == 0) {
      const bool codeState = parser.HasParameter("state") && parser.GetParameter("state") == expectedState;
      const bool samlState =
          parser.HasParameter("RelayState") && parser.GetParameter("RelayState") == expectedState;
      if (codeState || samlState) {
        // The callback this sign-in waits for: with its code it succeeds,
        // without one (an identity provider's error) the sign-in has failed.
        valid = (codeState && parser.HasParameter("code")) || (samlState && parser.HasParameter("SAMLResponse"));
        finished = true;
      } else {
        OMBREL_LOG_ERROR("[AUTH] Callback without the expected state ignored");
      }
      decided = std::make_unique<Parser>(parser);
    }
    const std::string& reply = valid ? BROWSER_VALID_RESPONSE : BROWSER_INVALID_RESPONSE;
    connection.Send(reply.data(), reply.size());
  } catch (const std::exception& e) {
    OMBREL_LOG_TRACE("Got exception:", e.what());
  }
  connection.Close();
}
