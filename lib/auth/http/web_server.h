#pragma once
// The local end of a browser sign-in: listens on 127.0.0.1 on its own thread
// until one callback with the expected state has been judged or the deadline
// passes, answers the browser with a small page, and then hands the
// authorization code or the SAML response to the flow that created it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "auth/http/parser.h"
#include "auth/http/socket.h"

class WEBServer {
 public:
  // The timeout is whole seconds; a text without a leading number throws.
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
  // One cycle of the loop: waits up to a second and handles at most one connection.
  void Listen();

 private:
  void ListenerThread();
  bool WEBServerInit();
  void HandleConnection();
  // The bytes of one request: up to the end of its headers (and of a form
  // body of the announced length), until the peer goes quiet for a second,
  // 128 KiB, or the listening deadline.
  std::string ReadRequest(const Socket& connection) const;

  const std::string expectedState;
  const std::string port;
  const int timeout;
  std::string code;
  std::string samlResponse;
  std::thread listener;
  Selector selector;
  // The connection being read, and the last complete callback judged.
  Parser parser;
  std::unique_ptr<Parser> decided;
  bool finished = false;
  Socket listenSocket;
  std::atomic<int> listenPort{0};
  std::atomic<std::int32_t> connectionCount{0};
  std::atomic<bool> listening{false};
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point deadline;
};
