/*
 * Frames a plain body as HTTP chunks while it is being read. When the current window is used up,
 * underflow pulls a buffer of raw bytes from the body, feeds them to the request's hash, frames
 * them as one chunk and hands the result out in windows. At the end of the body comes the closing
 * chunk, with the finished checksum as a trailer if the request has a hash.
 */
#include <anvilo/client/features/ChunkingInterceptor.h>

#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/crypto/Hash.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace anvilo {
namespace client {
namespace features {

namespace {
const char kLogTag[] = "NvxChunkedStream";
// Room after a full window for the size line, its line ends and the trailer.
constexpr std::size_t kFramingSlack = 128;
const char kCrLf[] = "\r\n";
}  // namespace

template <std::size_t WindowSize>
NvxChunkedStreamBuf<WindowSize>::NvxChunkedStreamBuf(Nvx::Http::HttpRequest* request,
                                                     const std::shared_ptr<Nvx::IOStream>& body,
                                                     std::size_t bufferSize)
    : m_framing(WindowSize + kFramingSlack), m_request(request), m_body(body), m_readBuffer(bufferSize) {
  // Null arguments are only logged: without a body reads end at once, without a request no
  // checksum is made.
  if (!m_body) NVX_LOGSTREAM_ERROR(kLogTag, "stream is null");
  if (!m_request) NVX_LOGSTREAM_ERROR(kLogTag, "request is null");
}

template <std::size_t WindowSize>
void NvxChunkedStreamBuf<WindowSize>::Append(const char* data, std::size_t length) {
  if (m_writePosition + length > m_framing.size()) m_framing.resize(m_writePosition + length);
  std::memcpy(m_framing.data() + m_writePosition, data, length);
  m_writePosition += length;
}

template <std::size_t WindowSize>
typename NvxChunkedStreamBuf<WindowSize>::int_type NvxChunkedStreamBuf<WindowSize>::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // Refill only once all framed bytes are handed out, because Append then overwrites them from the
  // front.
  if (m_body && m_body->good() && m_readPosition >= m_writePosition) {
    m_readPosition = 0;
    m_writePosition = 0;
    if (!m_readBuffer.empty()) {
      m_body->read(m_readBuffer.data(), static_cast<std::streamsize>(m_readBuffer.size()));
      writeChunk(static_cast<std::size_t>(m_body->gcount()));
      // Reaching the end sets eofbit, so good() fails from then on and the trailer is written
      // once. After a read error there is no closing chunk, so a cut body does not look complete.
      if (!m_body->bad() && (m_body->eof() || m_body->peek() == std::char_traits<char>::eof())) {
        writeTrailerToUnderlyingStream();
      }
    }
  }
  const std::size_t available = m_writePosition - m_readPosition;
  if (available == 0) return traits_type::eof();
  // A full 65536-byte read frames to 7 + 65536 + 2 = 65545 bytes: one window of 65536, then the
  // remaining 9 with any trailer.
  const std::size_t n = std::min(available, WindowSize);
  char* start = m_framing.data() + m_readPosition;
  setg(start, start, start + n);
  m_readPosition += n;
  return traits_type::to_int_type(*start);
}

template <std::size_t WindowSize>
void NvxChunkedStreamBuf<WindowSize>::writeChunk(std::size_t count) {
  if (m_request && m_request->GetRequestHash().second) {
    m_request->GetRequestHash().second->Update(reinterpret_cast<unsigned char*>(m_readBuffer.data()), count);
  }
  // A chunk of size zero would end the body, so an empty read must not produce one.
  if (count == 0) return;
  char sizeLine[24];
  const int length = std::snprintf(sizeLine, sizeof sizeLine, "%zX\r\n", count);
  Append(sizeLine, static_cast<std::size_t>(length));
  Append(m_readBuffer.data(), count);
  Append(kCrLf, 2);
}

template <std::size_t WindowSize>
void NvxChunkedStreamBuf<WindowSize>::writeTrailerToUnderlyingStream() {
  std::string text = "0\r\n";
  if (m_request && m_request->GetRequestHash().second) {
    const auto& [name, hash] = m_request->GetRequestHash();
    const auto digest = hash->GetHash();
    const std::string value = digest.IsSuccess() ? Nvx::Utils::HashingUtils::Base64Encode(digest.GetResult()) : "";
    text += "x-nvz-checksum-" + name + ":" + value + kCrLf;
  }
  text += kCrLf;
  Append(text.data(), text.size());
}

template class NvxChunkedStreamBuf<65536>;

}  // namespace features
}  // namespace client
}  // namespace anvilo
