/*
 * Gathers bytes written to a C++ stream in one fixed buffer and sends them piece by piece as the
 * body of an HTTP request. Initialize has to succeed before anything can be sent. Close or the
 * destructor then sends the last piece marked final, and WaitForStreamComplete waits for the
 * exchange to end and drops the stream and connection. The HTTP callbacks take m_streamMutex and
 * m_writeMutex themselves, so neither is held across a call to WriteData or to the connection's
 * Close.
 */
#include <nvx/core/utils/stream/HttpWriteDataStreamBuf.h>

#include <nvx/core/utils/logging/NVXLogging.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

namespace Nvx {
namespace Utils {
namespace Stream {

namespace {
const char kLogTag[] = "HttpWriteDataStreamBuf";
constexpr int kOpen = 1;
constexpr int kClosed = 2;

// Initialize returns this same error for a missing client, a failed connection and a missing
// request stream, so the caller cannot tell from it which step failed.
Client::NVXError<Client::CoreErrors> ConnectionError() {
  return Client::NVXError<Client::CoreErrors>(static_cast<Client::CoreErrors>(99), "", "", false);
}
}  // namespace

HttpWriteDataStreamBuf::HttpWriteDataStreamBuf(std::shared_ptr<Http::HttpClient> client, uint64_t bufferSize,
                                               uint64_t timeoutMs)
    : m_client(std::move(client)), m_chunk(static_cast<std::size_t>(bufferSize)), m_timeoutMs(timeoutMs) {
  ResetPutArea();
}

// The state is switched under the lock, so the final piece is sent here only if Close has not
// already done so. The wait that follows is needed because the completion handler holds a plain
// this.
HttpWriteDataStreamBuf::~HttpWriteDataStreamBuf() {
  bool sendFinal = false;
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_state == kOpen) {
      m_state = kClosed;
      sendFinal = true;
    }
  }
  if (sendFinal) SendBuffer(true);
  WaitForStreamComplete();
}

void HttpWriteDataStreamBuf::ResetPutArea() { setp(m_chunk.data(), m_chunk.data() + m_chunk.size()); }

// Turns the asynchronous connect into a blocking call. The callback writes to this function's
// locals by reference, so once the request is accepted the function may not return until the
// callback has run.
Crt::Optional<Client::NVXError<Client::CoreErrors>> HttpWriteDataStreamBuf::Initialize(
    const std::shared_ptr<Http::HttpRequest>& request) {
  std::mutex mutex;
  std::condition_variable ready;
  bool connected = false;
  Crt::Optional<Client::NVXError<Client::CoreErrors>> error;
  if (!m_client) return ConnectionError();
  auto refused = m_client->AcquireConnection(
      request, [&](const std::shared_ptr<Http::Connection>& connection, int errorCode) {
        std::lock_guard<std::mutex> lock(mutex);
        if (errorCode != 0) error = ConnectionError();
        m_connection = connection;
        connected = true;
        ready.notify_all();
      });
  if (refused) return refused;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a callback that ran before this wait began, whose notification
    // would otherwise be missed.
    ready.wait(lock, [&] { return connected; });
  }
  if (error) return error;
  if (m_connection) {
    m_requestStream = m_connection->NewRequestStream(request, [this](int errorCode) {
      {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        if (errorCode != 0) {
          NVX_LOGSTREAM_ERROR(kLogTag, "Stream completed with error: " << errorCode);
          m_failed = true;
        }
        m_streamComplete = true;
      }
      m_streamDone.notify_all();
    });
  }
  if (!m_requestStream) return ConnectionError();
  m_requestStream->Activate();
  std::lock_guard<std::mutex> lock(m_streamMutex);
  // Set last, so a failed Initialize leaves the state unopened: SendBuffer refuses ordinary pieces
  // and WaitForStreamComplete returns at once.
  m_state = kOpen;
  return {};
}

std::shared_ptr<Http::Connection> HttpWriteDataStreamBuf::ConnectionCopy() {
  std::lock_guard<std::mutex> lock(m_streamMutex);
  return m_connection;
}

// Sends the put area as one piece and blocks until the write reports back, so at most one write is
// pending for a writing thread. The put area is emptied whether or not the write succeeded, so the
// bytes of a failed piece are not kept for another try.
bool HttpWriteDataStreamBuf::SendBuffer(bool isFinal) {
  std::shared_ptr<Http::RequestStream> stream;
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    // A final piece skips this check because Close and the destructor set kClosed before they send
    // it.
    if (!isFinal && (m_failed || m_state != kOpen)) return false;
    if (m_streamComplete || !m_requestStream) return false;
    // The local copy keeps the stream alive after the lock is released, even if m_requestStream is
    // reset meanwhile.
    stream = m_requestStream;
  }
  // The bytes are copied into the piece whole: a write into a stream that runs out of memory
  // only leaves it bad, and the piece would be sent cut.
  auto piece = std::make_shared<std::stringstream>(std::string(pbase(), pptr()),
                                                   std::ios::in | std::ios::out | std::ios::binary);
  {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    // Set before WriteData, since the callback may run before that call returns; set afterwards,
    // it would undo the callback's reset and the wait would not end.
    m_writePending = true;
  }
  stream->WriteData(piece, isFinal, [this](int errorCode) {
    {
      std::lock_guard<std::mutex> lock(m_writeMutex);
      m_writePending = false;
      m_failed = errorCode != 0;
    }
    m_writeDone.notify_one();
  });
  bool timedOut = false;
  {
    std::unique_lock<std::mutex> lock(m_writeMutex);
    if (!TimeoutSet()) {
      m_writeDone.wait(lock, [this] { return !m_writePending; });
    } else if (!m_writeDone.wait_for(lock, std::chrono::milliseconds(static_cast<int64_t>(m_timeoutMs)),
                                     [this] { return !m_writePending; })) {
      m_failed = true;
      timedOut = true;
    }
  }
  if (timedOut) {
    // Closing the connection makes the pending write report; wait for that report.
    if (auto connection = ConnectionCopy()) connection->Close();
    std::unique_lock<std::mutex> lock(m_writeMutex);
    m_writeDone.wait(lock, [this] { return !m_writePending; });
  }
  ResetPutArea();
  std::lock_guard<std::mutex> lock(m_writeMutex);
  return !m_failed;
}

HttpWriteDataStreamBuf::int_type HttpWriteDataStreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  // After a successful send the put area is empty, so it can only still be full here if the buffer
  // has size zero.
  if (!SendBuffer(false) || pptr() >= epptr()) return traits_type::eof();
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize HttpWriteDataStreamBuf::xsputn(const char* s, std::streamsize n) {
  std::streamsize taken = 0;
  while (taken < n) {
    const std::streamsize room = epptr() - pptr();
    const std::streamsize part = std::min(n - taken, room);
    if (part > 0) {
      std::memcpy(pptr(), s + taken, static_cast<std::size_t>(part));
      pbump(static_cast<int>(part));
      taken += part;
    }
    // A full buffer is sent at once, not at the next write. With a buffer of 8, a write of 20
    // sends 8, sends 8 and leaves 4 waiting. The last test stops the loop for a zero-size buffer,
    // which would never make room.
    if (pptr() >= epptr() && (!SendBuffer(false) || epptr() == pbase())) break;
  }
  return taken;
}

int HttpWriteDataStreamBuf::sync() { return SendBuffer(false) ? 0 : -1; }

void HttpWriteDataStreamBuf::Close() {
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_state != kOpen) return;
    m_state = kClosed;
  }
  SendBuffer(true);
}

// The time limit applies only until the response starts. After it expires the connection is
// closed, and the second wait still runs until the completion handler has reported, since that
// handler uses this object.
void HttpWriteDataStreamBuf::WaitForStreamComplete() {
  bool closeConnection = false;
  {
    std::unique_lock<std::mutex> lock(m_streamMutex);
    if (m_state == 0) return;
    if (TimeoutSet() && !m_responseStarted) {
      if (!m_streamDone.wait_for(lock, std::chrono::milliseconds(static_cast<int64_t>(m_timeoutMs)),
                                 [this] { return m_streamComplete || m_responseStarted; })) {
        m_failed = true;
        closeConnection = true;
      }
    }
  }
  // Done outside the lock because CloseConnection takes m_streamMutex itself through
  // ConnectionCopy.
  if (closeConnection) CloseConnection();
  std::unique_lock<std::mutex> lock(m_streamMutex);
  m_streamDone.wait(lock, [this] { return m_streamComplete; });
  m_requestStream.reset();
  m_connection.reset();
}

// Gives null before the request stream exists and again after WaitForStreamComplete has dropped
// it, so a caller has to fetch the response before that.
std::shared_ptr<Http::HttpResponse> HttpWriteDataStreamBuf::GetResponse() {
  std::lock_guard<std::mutex> lock(m_streamMutex);
  return m_requestStream ? m_requestStream->GetResponse() : nullptr;
}

void HttpWriteDataStreamBuf::CloseConnection() {
  if (auto connection = ConnectionCopy()) connection->Close();
}

void HttpWriteDataStreamBuf::NotifyResponseStarted() {
  {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    m_responseStarted = true;
  }
  m_streamDone.notify_all();
}

}  // namespace Stream
}  // namespace Utils
}  // namespace Nvx
