#pragma once
// The local end of a browser sign-in: listens on the loopback addresses on its
// own thread until one callback with the expected state has been judged or the
// deadline passes, answers the browser with a small page, and then hands the
// authorization code or the SAML response to the flow that created it.
// Connections are served side by side, so sockets a browser opens ahead and
// leaves silent never hold the callback back.

#include <nvx/core/http/RequestDeadline.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/http/parser.h"
#include "auth/http/socket.h"

class WEBServer {
 public:
  // The timeout is whole seconds; a text without a leading number throws. The
  // port is the "listen_port" setting: "0" (any free port) or 1 to 65535; any
  // other text throws std::invalid_argument naming the setting.
  WEBServer(const std::string& state, const std::string& port, const std::string& timeout);
  virtual ~WEBServer();
  WEBServer(const WEBServer&) = delete;
  WEBServer& operator=(const WEBServer&) = delete;

  // Starts the listener thread; once per server.
  virtual void LaunchServer();
  // Waits for the listener thread to end.
  virtual void Join();
  // Read after Join: empty when no callback with the expected state brought one.
  virtual std::string GetCode();
  // True when no connection ever arrived (or the listener never started).
  virtual bool IsTimeout();
  std::string GetSamlResponse();
  // The bound port, final once IsListening is true.
  int GetListenPort() const;
  bool IsListening() const;
  // One cycle of the loop: waits up to a second, accepts what is waiting, reads
  // what arrived and judges every request that is complete or has gone quiet.
  void Listen();

  // How long a connection may stay silent before it is judged by what it sent.
  static constexpr std::chrono::milliseconds QUIET_LIMIT{1000};
  // Connections served at once; a new one beyond this drops the longest silent.
  static constexpr std::size_t MAX_CONNECTIONS = 32;

 private:
  struct Connection {
    Socket socket;
    std::string bytes;
    std::chrono::steady_clock::time_point lastActivity;
    bool ended = false;  // the peer closed its side, or the request is complete
  };

  void ListenerThread();
  bool WEBServerInit();
  void AcceptWaiting(const Socket& listenSocket);
  // Parses and answers one request, then closes its connection.
  void Judge(Connection& connection);
  void CloseAll();

  const std::string expectedState;
  const std::string port;
  const int timeout;
  // The creating thread's request deadline, which bounds the wait as well.
  const std::optional<std::chrono::steady_clock::time_point> callerDeadline;
  std::string code;
  std::string samlResponse;
  std::thread listener;
  // The connection being judged, and the last complete callback judged.
  Parser parser;
  std::unique_ptr<Parser> decided;
  bool finished = false;
  std::vector<Socket> listenSockets;
  std::vector<Connection> connections;
  std::atomic<int> listenPort{0};
  std::atomic<std::int32_t> connectionCount{0};
  std::atomic<bool> listening{false};
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point deadline;
};
