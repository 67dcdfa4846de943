#pragma once

// The runtime's HTTP client as C++ objects: connections made asynchronously, request streams with
// their callbacks, HTTP/2 manual writes, and the request and response messages that the runtime
// signer and the SDK read and write.

#include <nvx/crt/Optional.h>
#include <nvx/crt/Types.h>
#include <nvx/crt/io/Bootstrap.h>
#include <nvx/crt/io/SocketOptions.h>
#include <nvx/crt/io/Stream.h>
#include <nvx/crt/io/TlsOptions.h>

#include <nvx/http/connection.h>
#include <nvx/http/request_response.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <memory>

namespace Nvx {
namespace Crt {
namespace Http {

using HttpHeader = nvx_http_header;
using HeaderValueType = nvx_http_header_block;

class HttpClientConnection;
class HttpStream;
class HttpClientStream;
class HttpRequest;

using OnConnectionSetup = std::function<void(const std::shared_ptr<HttpClientConnection>& connection, int errorCode)>;
using OnConnectionShutdown = std::function<void(HttpClientConnection& connection, int errorCode)>;
using OnIncomingHeaders = std::function<void(HttpStream& stream, enum nvx_http_header_block headerBlock,
                                             const HttpHeader* headersArray, std::size_t headersCount)>;
using OnIncomingHeadersBlockDone = std::function<void(HttpStream& stream, enum nvx_http_header_block block)>;
using OnIncomingBody = std::function<void(HttpStream& stream, const ByteCursor& data)>;
using OnStreamComplete = std::function<void(HttpStream& stream, int errorCode)>;
using OnWriteComplete = std::function<void(std::shared_ptr<HttpStream> stream, int errorCode)>;

// The proxy between a connection and its host. The password comes from the caller; none is built in.
class HttpClientConnectionProxyOptions {
 public:
  enum class AuthType : int { None = 0, Basic = 1 };

  // Fills the runtime's record; its cursors point into this object.
  void InitializeRawProxyOptions(nvx_http_proxy_options& raw) const;

  String HostName;
  uint32_t Port = 0;
  Optional<Io::TlsConnectionOptions> TlsOptions;
  nvx_http_proxy_connection_type ProxyConnectionType = static_cast<nvx_http_proxy_connection_type>(0);
  // Carried through only: nothing here creates one.
  std::shared_ptr<nvx_http_proxy_strategy> ProxyStrategy;
  AuthType AuthenticationType = AuthType::None;
  String BasicAuthUsername;
  String BasicAuthPassword;
};

// A proxy taken from the environment's proxy variables.
class ProxyEnvVarOptions {
 public:
  void InitializeRawProxyOptions(nvx_http_proxy_env_settings& raw) const;

  nvx_http_proxy_env_var_type ProxyEnvVarType = static_cast<nvx_http_proxy_env_var_type>(0);
  nvx_http_proxy_connection_type ConnectionType = static_cast<nvx_http_proxy_connection_type>(0);
  Optional<Io::TlsConnectionOptions> TlsOptions;
};

struct HttpClientConnectionOptions {
  // Null: the process-wide default bootstrap.
  Io::ClientBootstrap* Bootstrap = nullptr;
  std::size_t InitialWindowSize = std::numeric_limits<std::size_t>::max();
  // Both required.
  OnConnectionSetup OnConnectionSetupCallback;
  OnConnectionShutdown OnConnectionShutdownCallback;
  String HostName;
  uint32_t Port = 0;
  Io::SocketOptions SocketOptions;
  Optional<Io::TlsConnectionOptions> TlsOptions;
  Optional<HttpClientConnectionProxyOptions> ProxyOptions;
  // Carried through only: a record whose first member is the runtime's layer-4 proxy settings.
  std::shared_ptr<nvx_l4_proxy_config*> L4ProxyOptions;
  bool ManualWindowManagement = false;
};

struct HttpRequestOptions {
  HttpRequest* request = nullptr;
  // Required.
  OnIncomingHeaders onIncomingHeaders;
  OnIncomingHeadersBlockDone onIncomingHeadersBlockDone;
  OnIncomingBody onIncomingBody;
  // Required.
  OnStreamComplete onStreamComplete;
  bool UseManualDataWrites = false;
};

// Owns one reference to a runtime message and its body stream.
class HttpMessage {
 public:
  virtual ~HttpMessage();
  HttpMessage(const HttpMessage&) = delete;
  HttpMessage& operator=(const HttpMessage&) = delete;

  std::size_t GetHeaderCount() const noexcept;
  Optional<HttpHeader> GetHeader(std::size_t index) const noexcept;
  bool AddHeader(const HttpHeader& header) noexcept;
  bool EraseHeader(std::size_t index) noexcept;

  std::shared_ptr<Io::InputStream> GetBody() const noexcept { return m_bodyStream; }
  // An empty stream leaves the message without a body.
  bool SetBody(const std::shared_ptr<std::istream>& body) noexcept;
  bool SetBody(const std::shared_ptr<Io::InputStream>& body) noexcept;

  nvx_http_message* GetUnderlyingMessage() const noexcept { return m_message; }
  explicit operator bool() const noexcept { return m_message != nullptr; }

 protected:
  // Takes a reference on the message when one is given.
  HttpMessage(Allocator* allocator, nvx_http_message* message) noexcept;

  Allocator* m_allocator;
  nvx_http_message* m_message;
  std::shared_ptr<Io::InputStream> m_bodyStream;
};

class HttpRequest : public HttpMessage {
 public:
  explicit HttpRequest(Allocator* allocator = ApiAllocator());
  HttpRequest(Allocator* allocator, nvx_http_message* message);

  Optional<ByteCursor> GetMethod() const noexcept;
  bool SetMethod(ByteCursor method) noexcept;
  Optional<ByteCursor> GetPath() const noexcept;
  bool SetPath(ByteCursor path) noexcept;
};

class HttpResponse : public HttpMessage {
 public:
  explicit HttpResponse(Allocator* allocator = ApiAllocator());

  Optional<int> GetResponseCode() const noexcept;
  bool SetResponseCode(int response) noexcept;
};

// One request on a connection. While active it holds itself, so its caller may drop it.
class HttpStream : public std::enable_shared_from_this<HttpStream> {
 public:
  virtual ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // -1 while no status has arrived.
  virtual int GetResponseStatusCode() const noexcept = 0;
  void UpdateWindow(std::size_t incrementSize) noexcept;
  // HTTP/2 manual writes: 0 when the runtime took the data (the callback then runs once), else -1.
  int WriteData(std::shared_ptr<Io::InputStream> stream, const OnWriteComplete& onComplete, bool endStream = false) noexcept;
  HttpClientConnection& GetConnection() const noexcept { return *m_connection; }

 protected:
  explicit HttpStream(const std::shared_ptr<HttpClientConnection>& connection) noexcept;

  nvx_http_stream* m_stream = nullptr;
  std::shared_ptr<HttpClientConnection> m_connection;

 private:
  OnIncomingHeaders m_onIncomingHeaders;
  OnIncomingHeadersBlockDone m_onIncomingHeadersBlockDone;
  OnIncomingBody m_onIncomingBody;
  OnStreamComplete m_onStreamComplete;

  static int s_onIncomingHeaders(nvx_http_stream*, enum nvx_http_header_block, const nvx_http_header*, std::size_t,
                                 void*) noexcept;
  static int s_onIncomingHeaderBlockDone(nvx_http_stream*, enum nvx_http_header_block, void*) noexcept;
  static int s_onIncomingBody(nvx_http_stream*, const nvx_byte_cursor*, void*) noexcept;
  static void s_onStreamComplete(nvx_http_stream*, int, void*) noexcept;
  static void s_onWriteComplete(nvx_http_stream*, int, void*) noexcept;

  friend class HttpClientConnection;
  friend class HttpClientStream;
};

class HttpClientStream final : public HttpStream {
 public:
  explicit HttpClientStream(const std::shared_ptr<HttpClientConnection>& connection) noexcept;
  ~HttpClientStream() override;

  int GetResponseStatusCode() const noexcept override;
  // Sends the request; the stream then keeps itself alive until its completion callback has run.
  bool Activate() noexcept;

  // The runtime's user data for this stream: the stream holds itself here while it is active.
  struct ClientStreamCallbackData {
    Allocator* allocator = nullptr;
    std::shared_ptr<HttpStream> stream;
  };

 private:
  ClientStreamCallbackData m_callbackData;

  friend class HttpStream;
  friend class HttpClientConnection;
};

class HttpClientConnection : public std::enable_shared_from_this<HttpClientConnection> {
 public:
  virtual ~HttpClientConnection() = default;
  HttpClientConnection(const HttpClientConnection&) = delete;
  HttpClientConnection& operator=(const HttpClientConnection&) = delete;

  // True when the attempt started: the setup callback then runs exactly once, on an event-loop thread.
  static bool CreateConnection(const HttpClientConnectionOptions& connectionOptions,
                               Allocator* allocator = ApiAllocator()) noexcept;

  // Prepares a request; nothing is sent until the stream is activated. The connection must be held
  // by a shared owner (as CreateConnection delivers it): otherwise std::bad_weak_ptr is thrown.
  std::shared_ptr<HttpClientStream> NewClientStream(const HttpRequestOptions& requestOptions);
  bool IsOpen() const noexcept;
  void Close() noexcept;
  nvx_http_version GetVersion() noexcept;
  int LastError() const noexcept { return m_lastError; }
  nvx_http_connection* GetUnderlyingConnection() const noexcept { return m_connection; }

 protected:
  HttpClientConnection(nvx_http_connection* connection, Allocator* allocator) noexcept;

  nvx_http_connection* m_connection;
  Allocator* m_allocator;
  int m_lastError = 0;

  friend class HttpStream;
};

}  // namespace Http
}  // namespace Crt
}  // namespace Nvx
