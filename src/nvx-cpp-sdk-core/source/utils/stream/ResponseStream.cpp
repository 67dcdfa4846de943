/*
 * Owns a heap-allocated stream through a movable holder and notices when someone else destroys
 * that stream. The holder's address is kept in a slot inside the stream, and a callback on the
 * stream uses it to clear the holder's pointer. Each move therefore has to rewrite the slot.
 * DefaultUnderlyingStream is the string-backed stream used by default, and it frees its own
 * buffer.
 */
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <sstream>

namespace Nvx {
namespace Utils {
namespace Stream {

namespace {
const char kResponseStreamTag[] = "ResponseStream";
// Slot holding the stream's holder, and a marker that the erase callback is registered once.
const int xindex = std::ios_base::xalloc();
// The standard library offers no way to remove a stream callback, so this mark stays with the
// stream and keeps a later holder from adding a second one.
const int xregistered = std::ios_base::xalloc();
}  // namespace

ResponseStream::ResponseStream() = default;

ResponseStream::ResponseStream(Nvx::IOStream* underlyingStreamToManage) : m_underlyingStream(underlyingStreamToManage) {
  RegisterStream();
}

ResponseStream::ResponseStream(const Nvx::IOStreamFactory& factory) : m_underlyingStream(factory()) {
  RegisterStream();
}

ResponseStream::ResponseStream(ResponseStream&& toMove) noexcept : m_underlyingStream(toMove.m_underlyingStream) {
  // The old holder clears the slot before RegisterStream fills it; in the other order it would
  // wipe out the new holder's address.
  toMove.DeregisterStream();
  toMove.m_underlyingStream = nullptr;
  RegisterStream();
}

ResponseStream& ResponseStream::operator=(ResponseStream&& toMove) noexcept {
  // Covers self-assignment, where ReleaseStream would delete the very stream about to be taken
  // over.
  if (m_underlyingStream == toMove.m_underlyingStream) {
    return *this;
  }
  ReleaseStream();
  m_underlyingStream = toMove.m_underlyingStream;
  toMove.DeregisterStream();
  toMove.m_underlyingStream = nullptr;
  RegisterStream();
  return *this;
}

ResponseStream::~ResponseStream() { ReleaseStream(); }

void ResponseStream::RegisterStream() {
  if (m_underlyingStream == nullptr) {
    return;
  }
  if (m_underlyingStream->iword(xregistered) == 0) {
    m_underlyingStream->register_callback(&ResponseStream::StreamCallback, xindex);
    m_underlyingStream->iword(xregistered) = 1;
  }
  m_underlyingStream->pword(xindex) = this;
}

void ResponseStream::DeregisterStream() {
  if (m_underlyingStream != nullptr) {
    m_underlyingStream->pword(xindex) = nullptr;
  }
}

void ResponseStream::ReleaseStream() {
  if (m_underlyingStream != nullptr) {
    DeregisterStream();
    Nvx::Delete(m_underlyingStream);
  }
  m_underlyingStream = nullptr;
}

void ResponseStream::StreamCallback(std::ios_base::event evt, std::ios_base& str, int idx) {
  if (evt != std::ios_base::erase_event) {
    return;
  }
  // The slot is null when ReleaseStream is doing the deleting, so only a destruction from outside
  // clears the holder here.
  ResponseStream* holder = static_cast<ResponseStream*>(str.pword(idx));
  if (holder != nullptr) {
    holder->m_underlyingStream = nullptr;
  }
}

Nvx::IOStream& ResponseStream::GetUnderlyingStream() const {
  if (m_underlyingStream == nullptr) {
    NVX_LOGSTREAM_FATAL(kResponseStreamTag, "Unexpected nullptr m_underlyingStream");
    NVX_LOG_FLUSH();
    // One stream shared by all holders that have none, static so that the returned reference stays
    // valid.
    static DefaultUnderlyingStream fallbackStream;
    return fallbackStream;
  }
  return *m_underlyingStream;
}

DefaultUnderlyingStream::DefaultUnderlyingStream()
    : Nvx::IOStream(Nvx::New<std::stringbuf>(kResponseStreamTag, std::ios_base::in | std::ios_base::out)) {}

DefaultUnderlyingStream::DefaultUnderlyingStream(Nvx::UniquePtr<std::streambuf> buf) : Nvx::IOStream(buf.release()) {}

// A standard stream does not own its buffer, so it is detached and freed here.
DefaultUnderlyingStream::~DefaultUnderlyingStream() {
  std::streambuf* buffer = rdbuf();
  if (buffer != nullptr) {
    rdbuf(nullptr);
    Nvx::Delete(buffer);
  }
}

Nvx::IOStream* DefaultResponseStreamFactoryMethod() { return Nvx::New<DefaultUnderlyingStream>(kResponseStreamTag); }

}  // namespace Stream
}  // namespace Utils
}  // namespace Nvx
