/*
 * Wraps the runtime's C HTTP client in C++ objects that manage lifetimes through reference counts
 * and shared pointers. Connecting hands a heap record to the runtime; the setup callback turns the
 * raw connection into a shared wrapper, and the record lives on until shutdown or a failed setup.
 * The wrapper makes streams, which stay silent until activated and then own themselves until
 * completion. Static functions receive the runtime's callbacks, find the C++ object through the
 * user data pointer and swallow exceptions, since none may unwind through C frames.
 */
#include <nvx/crt/http/HttpConnection.h>

#include <nvx/crt/Api.h>

#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/http/http.h>

#include <cstring>

namespace Nvx {
namespace Crt {
namespace Http {

namespace {

// The length comes from strlen, so the cursor ends at the first zero byte even when the String
// holds more: the five bytes a, b, 0, c, d give length 2.
ByteCursor CursorUpToZero(const String& text) {
  return ByteCursorFromArray(reinterpret_cast<const uint8_t*>(text.data()), std::strlen(text.c_str()));
}

bool Usable(const Optional<Io::TlsConnectionOptions>& options) { return options.has_value() && *options; }

}  // namespace

// ---- Proxy options ----

void HttpClientConnectionProxyOptions::InitializeRawProxyOptions(nvx_http_proxy_options& raw) const {
  // Clearing first means that fields not set below, such as the authentication ones when the type
  // is not Basic, reach the runtime as zero.
  std::memset(&raw, 0, sizeof(raw));
  raw.connection_type = ProxyConnectionType;
  raw.host = CursorUpToZero(HostName);
  raw.port = Port;
  raw.tls_options = Usable(TlsOptions) ? TlsOptions->GetUnderlyingHandle() : nullptr;
  // A bare pointer with no share in ownership, so the caller has to keep the strategy alive;
  // CreateConnection does so by copying the shared pointer into its callback record.
  raw.proxy_strategy = ProxyStrategy.get();
  if (AuthenticationType == AuthType::Basic) {
    raw.auth_type = NVX_HTTP_PROXY_AUTH_BASIC;
    raw.auth_username = ByteCursorFromString(BasicAuthUsername);
    raw.auth_password = ByteCursorFromString(BasicAuthPassword);
  }
}

void ProxyEnvVarOptions::InitializeRawProxyOptions(nvx_http_proxy_env_settings& raw) const {
  std::memset(&raw, 0, sizeof(raw));
  raw.env_var_type = ProxyEnvVarType;
  raw.connection_type = ConnectionType;
  raw.tls_options = Usable(TlsOptions) ? TlsOptions->GetUnderlyingHandle() : nullptr;
}

// ---- Messages ----

HttpMessage::HttpMessage(Allocator* allocator, nvx_http_message* message) noexcept
    : m_allocator(allocator), m_message(message) {
  // Takes a reference of its own, which the destructor gives back; whoever passed the message in
  // still holds theirs.
  if (m_message != nullptr) nvx_http_message_acquire(m_message);
}

HttpMessage::~HttpMessage() {
  if (m_message != nullptr) {
    // The message goes before the body wrapper because it may still hold the raw stream pointer
    // that SetBody took from that wrapper.
    nvx_http_message_release(m_message);
    m_message = nullptr;
  }
  m_bodyStream.reset();
}

std::size_t HttpMessage::GetHeaderCount() const noexcept {
  return m_message ? nvx_http_message_get_header_count(m_message) : 0;
}

Optional<HttpHeader> HttpMessage::GetHeader(std::size_t index) const noexcept {
  HttpHeader header;
  std::memset(&header, 0, sizeof(header));
  if (m_message == nullptr || nvx_http_message_get_header(m_message, &header, index) != NVX_OP_SUCCESS) {
    return std::nullopt;
  }
  return header;
}

bool HttpMessage::AddHeader(const HttpHeader& header) noexcept {
  return m_message != nullptr && nvx_http_message_add_header(m_message, header) == NVX_OP_SUCCESS;
}

bool HttpMessage::EraseHeader(std::size_t index) noexcept {
  return m_message != nullptr && nvx_http_message_erase_header(m_message, index) == NVX_OP_SUCCESS;
}

bool HttpMessage::SetBody(const std::shared_ptr<std::istream>& body) noexcept {
  // Detaches the old stream before its wrapper is dropped, so the message is not left pointing at
  // a stream that may be gone. A null body stops after this and counts as success; a failure
  // further down also leaves the message without a body.
  if (m_message != nullptr) nvx_http_message_set_body_stream(m_message, nullptr);
  m_bodyStream.reset();
  if (!body) return true;
  try {
    auto stream = MakeShared<Io::StdIOStreamInputStream>(m_allocator, body);
    if (!stream || !stream->IsValid()) return false;
    m_bodyStream = stream;
  } catch (...) {
    return false;
  }
  if (m_message != nullptr) nvx_http_message_set_body_stream(m_message, m_bodyStream->GetUnderlyingStream());
  return true;
}

bool HttpMessage::SetBody(const std::shared_ptr<Io::InputStream>& body) noexcept {
  m_bodyStream = body;
  if (m_message != nullptr) {
    // A null or invalid body clears the message's stream instead of handing over an unusable one.
    nvx_http_message_set_body_stream(m_message, body && body->IsValid() ? body->GetUnderlyingStream() : nullptr);
  }
  return true;
}

// Passes null to the base so that it acquires nothing; a second reference would never be returned
// by the destructor's single release. If creation yields null, the getters and setters report
// failure.
HttpRequest::HttpRequest(Allocator* allocator) : HttpMessage(allocator, nullptr) {
  // The new message's own reference becomes this object's.
  m_message = nvx_http_message_new_request(allocator);
}

HttpRequest::HttpRequest(Allocator* allocator, nvx_http_message* message) : HttpMessage(allocator, message) {}

Optional<ByteCursor> HttpRequest::GetMethod() const noexcept {
  ByteCursor method{};
  if (m_message == nullptr || nvx_http_message_get_request_method(m_message, &method) != NVX_OP_SUCCESS) {
    return std::nullopt;
  }
  return method;
}

bool HttpRequest::SetMethod(ByteCursor method) noexcept {
  return m_message != nullptr && nvx_http_message_set_request_method(m_message, method) == NVX_OP_SUCCESS;
}

Optional<ByteCursor> HttpRequest::GetPath() const noexcept {
  ByteCursor path{};
  if (m_message == nullptr || nvx_http_message_get_request_path(m_message, &path) != NVX_OP_SUCCESS) {
    return std::nullopt;
  }
  return path;
}

bool HttpRequest::SetPath(ByteCursor path) noexcept {
  return m_message != nullptr && nvx_http_message_set_request_path(m_message, path) == NVX_OP_SUCCESS;
}

HttpResponse::HttpResponse(Allocator* allocator) : HttpMessage(allocator, nullptr) {
  m_message = nvx_http_message_new_response(allocator);
}

Optional<int> HttpResponse::GetResponseCode() const noexcept {
  int status = 0;
  if (m_message == nullptr || nvx_http_message_get_response_status(m_message, &status) != NVX_OP_SUCCESS) {
    return std::nullopt;
  }
  return status;
}

bool HttpResponse::SetResponseCode(int response) noexcept {
  return m_message != nullptr && nvx_http_message_set_response_status(m_message, response) == NVX_OP_SUCCESS;
}

// ---- Connections ----

namespace {

// Releases the runtime connection once, when the last owner lets go.
class UnmanagedConnection final : public HttpClientConnection {
 public:
  UnmanagedConnection(nvx_http_connection* connection, Allocator* allocator) noexcept
      : HttpClientConnection(connection, allocator) {}
  ~UnmanagedConnection() override {
    if (m_connection != nullptr) {
      nvx_http_connection_release(m_connection);
      m_connection = nullptr;
    }
  }
};

// Travels as user data from CreateConnection through setup to shutdown. It is freed once: by
// CreateConnection when the connect call itself fails, by setup when that reports an error,
// otherwise by shutdown.
struct ConnectionCallbackData {
  // Weak, so the record does not keep the connection alive after the user's last shared pointer is
  // gone; shutdown then finds nothing to lock and skips the user's callback.
  std::weak_ptr<HttpClientConnection> connection;
  Allocator* allocator = nullptr;
  OnConnectionSetup onConnectionSetup;
  OnConnectionShutdown onConnectionShutdown;
  // Keeps the proxy strategy alive until the record is deleted, since the raw proxy options carry
  // just its bare pointer.
  std::shared_ptr<nvx_http_proxy_strategy> proxyStrategy;
};

void s_onClientConnectionSetup(nvx_http_connection* connection, int errorCode, void* userData) noexcept {
  auto* data = static_cast<ConnectionCallbackData*>(userData);
  if (errorCode != 0) {
    try {
      data->onConnectionSetup(nullptr, errorCode);
    } catch (...) {
    }
    // The record ends here on a failed setup, so this code counts on no shutdown callback
    // following.
    Delete(data, data->allocator);
    return;
  }
  std::shared_ptr<HttpClientConnection> wrapper;
  try {
    Allocator* allocator = data->allocator;
    UnmanagedConnection* object = New<UnmanagedConnection>(allocator, connection, allocator);
    // The deleter captures the allocator by value, so it need not read it from the object being
    // destroyed. Creating the shared pointer also arms shared_from_this, which NewClientStream
    // needs.
    wrapper = std::shared_ptr<HttpClientConnection>(
        object, [allocator](HttpClientConnection* p) { Delete(p, allocator); }, StlAllocator<char>(ApiAllocator()));
    data->connection = wrapper;
  } catch (...) {
    // The runtime connection is ours to give back; its shutdown will find no wrapper.
    nvx_http_connection_release(connection);
    wrapper.reset();
    errorCode = NVX_ERROR_OOM;
  }
  try {
    // If the callback keeps no copy of the pointer, the wrapper dies at the end of this function
    // and the runtime connection is released.
    data->onConnectionSetup(wrapper, errorCode);
  } catch (...) {
  }
}

void s_onClientConnectionShutdown(nvx_http_connection*, int errorCode, void* userData) noexcept {
  auto* data = static_cast<ConnectionCallbackData*>(userData);
  // The locked pointer keeps the wrapper alive throughout the callback, even if the user drops the
  // last other reference inside it.
  if (auto connection = data->connection.lock()) {
    try {
      data->onConnectionShutdown(*connection, errorCode);
    } catch (...) {
    }
  }
  Delete(data, data->allocator);
}

bool RefuseConnection(const char* message) {
  NVX_LOGF_ERROR(NVX_LS_HTTP_GENERAL, "%s", message);
  nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
  return false;
}

}  // namespace

HttpClientConnection::HttpClientConnection(nvx_http_connection* connection, Allocator* allocator) noexcept
    : m_connection(connection), m_allocator(allocator) {}

// True means the attempt was started, not that a connection exists: the result arrives through the
// setup callback. On false the record has been freed or was never made, and the last error tells
// why.
bool HttpClientConnection::CreateConnection(const HttpClientConnectionOptions& connectionOptions,
                                            Allocator* allocator) noexcept {
  NVX_FATAL_ASSERT(connectionOptions.OnConnectionSetupCallback);
  NVX_FATAL_ASSERT(connectionOptions.OnConnectionShutdownCallback);
  if (connectionOptions.TlsOptions && !*connectionOptions.TlsOptions) {
    return RefuseConnection("Cannot create HttpClientConnection: connectionOptions contains invalid TlsOptions.");
  }
  if (connectionOptions.ProxyOptions && connectionOptions.L4ProxyOptions) {
    return RefuseConnection(
        "Cannot create HttpClientConnection: HTTP proxy options and L4 proxy options cannot both be set.");
  }
  if (connectionOptions.ProxyOptions && connectionOptions.ProxyOptions->TlsOptions &&
      !*connectionOptions.ProxyOptions->TlsOptions) {
    return RefuseConnection(
        "Cannot create HttpClientConnection: connectionOptions has ProxyOptions that contain invalid TlsOptions.");
  }
  ConnectionCallbackData* data = nullptr;
  try {
    data = New<ConnectionCallbackData>(allocator);
    data->allocator = allocator;
    data->onConnectionSetup = connectionOptions.OnConnectionSetupCallback;
    data->onConnectionShutdown = connectionOptions.OnConnectionShutdownCallback;
  } catch (...) {
    if (data != nullptr) Delete(data, allocator);
    nvx_raise_error(NVX_ERROR_OOM);
    return false;
  }

  nvx_http_client_connection_options options;
  std::memset(&options, 0, sizeof(options));
  options.record_size = sizeof(options);
  options.allocator = allocator;
  Io::ClientBootstrap* bootstrap = connectionOptions.Bootstrap;
  if (bootstrap == nullptr) bootstrap = ApiHandle::GetOrCreateStaticDefaultClientBootstrap();
  options.bootstrap = bootstrap != nullptr ? bootstrap->GetUnderlyingHandle() : nullptr;
  options.host_name = CursorUpToZero(connectionOptions.HostName);
  options.port = connectionOptions.Port;
  options.socket_options = &connectionOptions.SocketOptions.GetImpl();
  options.tls_options = connectionOptions.TlsOptions ? connectionOptions.TlsOptions->GetUnderlyingHandle() : nullptr;
  // Declared outside the if because options.proxy_options points to it until the connect call
  // below returns.
  nvx_http_proxy_options proxy;
  if (connectionOptions.ProxyOptions) {
    connectionOptions.ProxyOptions->InitializeRawProxyOptions(proxy);
    options.proxy_options = &proxy;
    data->proxyStrategy = connectionOptions.ProxyOptions->ProxyStrategy;
  }
  if (connectionOptions.L4ProxyOptions) options.l4_proxy_config = *connectionOptions.L4ProxyOptions;
  options.manual_window_management = connectionOptions.ManualWindowManagement;
  options.initial_window_size = connectionOptions.InitialWindowSize;
  options.on_setup = s_onClientConnectionSetup;
  options.on_shutdown = s_onClientConnectionShutdown;
  options.user_data = data;
  if (nvx_http_client_connect(&options) != NVX_OP_SUCCESS) {
    // Read before the cleanup, because destructors could replace the last error; it is raised
    // again afterwards for the caller.
    const int error = nvx_last_error();
    Delete(data, allocator);
    nvx_raise_error(error);
    return false;
  }
  return true;
}

// The returned stream is still inactive: the caller must call Activate before its callbacks can
// fire. Failures other than a missing shared owner return null with the reason in m_lastError.
std::shared_ptr<HttpClientStream> HttpClientConnection::NewClientStream(const HttpRequestOptions& requestOptions) {
  if (requestOptions.request == nullptr || !*requestOptions.request) {
    m_lastError = NVX_ERROR_INVALID_ARGUMENT;
    return nullptr;
  }
  std::shared_ptr<HttpClientStream> stream;
  try {
    Allocator* allocator = m_allocator;
    HttpClientStream* object = New<HttpClientStream>(allocator, shared_from_this());
    stream = std::shared_ptr<HttpClientStream>(object, [allocator](HttpClientStream* p) { Delete(p, allocator); },
                                               StlAllocator<char>(allocator));
  } catch (const std::bad_weak_ptr&) {
    // shared_from_this throws this when no shared pointer owns the connection. That is misuse and
    // not a shortage of memory, so it is passed on rather than reported as NVX_ERROR_OOM.
    throw;
  } catch (...) {
    m_lastError = NVX_ERROR_OOM;
    return nullptr;
  }
  stream->m_onIncomingHeaders = requestOptions.onIncomingHeaders;
  stream->m_onIncomingHeadersBlockDone = requestOptions.onIncomingHeadersBlockDone;
  stream->m_onIncomingBody = requestOptions.onIncomingBody;
  stream->m_onStreamComplete = requestOptions.onStreamComplete;
  stream->m_callbackData.allocator = m_allocator;

  nvx_http_make_request_options options;
  std::memset(&options, 0, sizeof(options));
  options.record_size = sizeof(options);
  options.request = requestOptions.request->GetUnderlyingMessage();
  options.on_response_headers = HttpStream::s_onIncomingHeaders;
  options.on_response_header_block_done = HttpStream::s_onIncomingHeaderBlockDone;
  options.on_response_body = HttpStream::s_onIncomingBody;
  options.on_complete = HttpStream::s_onStreamComplete;
  // Points into the stream object itself, so the record is valid exactly as long as the stream is.
  options.user_data = &stream->m_callbackData;
  options.use_manual_data_writes = requestOptions.UseManualDataWrites;
  options.http2_use_manual_data_writes = requestOptions.UseManualDataWrites;
  stream->m_stream = nvx_http_connection_make_request(m_connection, &options);
  if (stream->m_stream == nullptr) {
    m_lastError = nvx_last_error_or_unknown_error();
    return nullptr;
  }
  return stream;
}

bool HttpClientConnection::IsOpen() const noexcept {
  return m_connection != nullptr && nvx_http_connection_is_open(m_connection);
}

void HttpClientConnection::Close() noexcept {
  if (m_connection != nullptr) nvx_http_connection_close(m_connection);
}

nvx_http_version HttpClientConnection::GetVersion() noexcept { return nvx_http_connection_get_version(m_connection); }

// ---- Streams ----

namespace {

// Gives null before Activate and after completion, which is why the callbacks below check the
// result.
HttpStream* StreamOf(void* userData) {
  // The record is the stream's own member: the stream it belongs to is the one it holds while active.
  return static_cast<HttpClientStream::ClientStreamCallbackData*>(userData)->stream.get();
}

}  // namespace

HttpStream::HttpStream(const std::shared_ptr<HttpClientConnection>& connection) noexcept : m_connection(connection) {}

// The runtime stream is released before the connection reference is dropped, so the connection
// outlives its streams.
HttpStream::~HttpStream() {
  if (m_stream != nullptr) {
    nvx_http_stream_release(m_stream);
    m_stream = nullptr;
  }
  m_connection.reset();
}

// Reports success even when the user's callback is absent or throws, so nothing that happens in
// user code goes back to the runtime as an error.
int HttpStream::s_onIncomingHeaders(nvx_http_stream*, enum nvx_http_header_block headerBlock,
                                    const nvx_http_header* headerArray, std::size_t numHeaders, void* userData) noexcept {
  HttpStream* stream = StreamOf(userData);
  try {
    if (stream != nullptr && stream->m_onIncomingHeaders) {
      stream->m_onIncomingHeaders(*stream, headerBlock, headerArray, numHeaders);
    }
  } catch (...) {
  }
  return NVX_OP_SUCCESS;
}

int HttpStream::s_onIncomingHeaderBlockDone(nvx_http_stream*, enum nvx_http_header_block headerBlock,
                                            void* userData) noexcept {
  HttpStream* stream = StreamOf(userData);
  try {
    if (stream != nullptr && stream->m_onIncomingHeadersBlockDone) {
      stream->m_onIncomingHeadersBlockDone(*stream, headerBlock);
    }
  } catch (...) {
  }
  return NVX_OP_SUCCESS;
}

int HttpStream::s_onIncomingBody(nvx_http_stream*, const nvx_byte_cursor* data, void* userData) noexcept {
  HttpStream* stream = StreamOf(userData);
  try {
    if (stream != nullptr && stream->m_onIncomingBody) stream->m_onIncomingBody(*stream, *data);
  } catch (...) {
  }
  return NVX_OP_SUCCESS;
}

// The record lies inside the stream, so moving the reference out breaks the cycle that Activate
// made. When the local pointer goes, the stream may be destroyed and the record with it.
void HttpStream::s_onStreamComplete(nvx_http_stream*, int errorCode, void* userData) noexcept {
  auto* data = static_cast<HttpClientStream::ClientStreamCallbackData*>(userData);
  // Keep the stream alive through its own callback, then let it go.
  std::shared_ptr<HttpStream> stream = std::move(data->stream);
  if (!stream) return;
  try {
    if (stream->m_onStreamComplete) stream->m_onStreamComplete(*stream, errorCode);
  } catch (...) {
  }
}

void HttpStream::UpdateWindow(std::size_t incrementSize) noexcept {
  if (m_stream != nullptr) nvx_http_stream_update_window(m_stream, incrementSize);
}

namespace {

// Holds what a pending write needs: the body the runtime reads from and the stream the callback is
// given. Both must last until completion, whatever the caller drops meanwhile.
struct WriteRecord {
  OnWriteComplete onComplete;
  Allocator* allocator = nullptr;
  std::shared_ptr<HttpStream> stream;
  std::shared_ptr<Io::InputStream> body;
};

}  // namespace

void HttpStream::s_onWriteComplete(nvx_http_stream*, int errorCode, void* userData) noexcept {
  auto* write = static_cast<WriteRecord*>(userData);
  try {
    if (write->onComplete) write->onComplete(write->stream, errorCode);
  } catch (...) {
  }
  Delete(write, write->allocator);
}

// The paths that return NVX_OP_ERR free the record, if one was made, and do not call onComplete;
// after NVX_OP_SUCCESS the record belongs to s_onWriteComplete.
int HttpStream::WriteData(std::shared_ptr<Io::InputStream> stream, const OnWriteComplete& onComplete,
                          bool endStream) noexcept {
  if (m_stream == nullptr) return NVX_OP_ERR;
  Allocator* allocator = m_connection ? m_connection->m_allocator : ApiAllocator();
  WriteRecord* write = nullptr;
  try {
    write = New<WriteRecord>(allocator);
    write->onComplete = onComplete;
    write->allocator = allocator;
    write->stream = shared_from_this();
    write->body = stream;
  } catch (...) {
    if (write != nullptr) Delete(write, allocator);
    return NVX_OP_ERR;
  }
  nvx_http_stream_write_data_options options;
  std::memset(&options, 0, sizeof(options));
  options.data = stream ? stream->GetUnderlyingStream() : nullptr;
  options.end_stream = endStream;
  options.on_complete = s_onWriteComplete;
  options.user_data = write;
  if (nvx_http2_stream_write_data(m_stream, &options) != NVX_OP_SUCCESS) {
    Delete(write, allocator);
    return NVX_OP_ERR;
  }
  return NVX_OP_SUCCESS;
}

HttpClientStream::HttpClientStream(const std::shared_ptr<HttpClientConnection>& connection) noexcept
    : HttpStream(connection) {}

HttpClientStream::~HttpClientStream() = default;

// The value -1 stands for no status: there is no runtime stream, or the runtime does not supply
// one.
int HttpClientStream::GetResponseStatusCode() const noexcept {
  int status = 0;
  if (m_stream == nullptr || nvx_http_stream_get_incoming_response_status(m_stream, &status) != NVX_OP_SUCCESS) {
    return -1;
  }
  return status;
}

bool HttpClientStream::Activate() noexcept {
  if (m_stream == nullptr) return false;
  // From here the stream owns itself, so it lives until completion even if the user drops it. This
  // is set before activation because callbacks may start at once and StreamOf needs the pointer.
  m_callbackData.stream = shared_from_this();
  if (nvx_http_stream_activate(m_stream) != NVX_OP_SUCCESS) {
    // No completion will come to break the cycle, so it is undone here; otherwise the stream would
    // never be freed.
    m_callbackData.stream.reset();
    return false;
  }
  return true;
}

}  // namespace Http
}  // namespace Crt
}  // namespace Nvx
