#include <nvx/core/client/RequestCompression.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <zlib.h>

#include <cstdlib>
#include <sstream>

namespace Nvx {
namespace Client {

namespace {

constexpr char kRequestCompressionTag[] = "RequestCompression";
// 256 KiB plus room for deflate's worst-case growth.
constexpr std::size_t kBufferSize = 263144;
constexpr int kGzipWindowBits = 15 + 16;

// The two working buffers of one call, freed on every path.
struct WorkBuffers {
  WorkBuffers() : in(static_cast<unsigned char*>(std::malloc(kBufferSize))), out(nullptr) {
    if (in != nullptr) out = static_cast<unsigned char*>(std::malloc(kBufferSize));
  }
  ~WorkBuffers() {
    std::free(in);
    std::free(out);
  }
  WorkBuffers(const WorkBuffers&) = delete;
  WorkBuffers& operator=(const WorkBuffers&) = delete;
  unsigned char* in;
  unsigned char* out;
};

// Size of the stream, which is left at its beginning; -1 when the stream cannot tell.
long long StreamSize(Nvx::IOStream& stream) {
  stream.clear();
  stream.seekg(0, std::ios_base::end);
  const auto end = stream.tellg();
  stream.clear();
  stream.seekg(0, std::ios_base::beg);
  return static_cast<long long>(end);
}

// Reads up to one buffer; false on a read failure that is not the end of the stream.
bool ReadChunk(Nvx::IOStream& stream, unsigned char* buffer, std::size_t& got, bool& atEnd) {
  stream.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(kBufferSize));
  got = static_cast<std::size_t>(stream.gcount());
  atEnd = stream.eof();
  return !stream.bad() && (atEnd || !stream.fail());
}

std::shared_ptr<Nvx::IOStream> NewOutputStream() {
  return std::make_shared<std::stringstream>(std::ios_base::in | std::ios_base::out | std::ios_base::binary);
}

const char* InflateErrorName(int code) {
  switch (code) {
    case Z_MEM_ERROR:
      return "Z_MEM_ERROR";
    case Z_DATA_ERROR:
      return "Z_DATA_ERROR";
    case Z_NEED_DICT:
      return "Z_NEED_DICT";
    default:
      return "Z_STREAM_ERROR";
  }
}

// The checks both directions start with: the algorithm, the input, the size line and the two
// buffers. False, after the error line, when the call cannot go on.
bool Prepare(bool compressing, const std::shared_ptr<Nvx::IOStream>& input, const CompressionAlgorithm& algorithm,
             const WorkBuffers& buffers) {
  const char* direction = compressing ? "compressing" : "uncompressing";
  if (algorithm != CompressionAlgorithm::GZIP) {
    NVX_LOGSTREAM_ERROR(kRequestCompressionTag, (compressing ? "Compress" : "Uncompress")
                                  << " request requested in runtime without support: "
                                  << GetCompressionAlgorithmId(algorithm));
    return false;
  }
  if (!input) {
    NVX_LOGSTREAM_ERROR(kRequestCompressionTag, "Failed to read request body while " << direction << ": no stream");
    return false;
  }
  const long long size = StreamSize(*input);
  NVX_LOGSTREAM_TRACE(kRequestCompressionTag, (compressing ? "Compressing" : "Uncompressing") << " request of " << size << " bytes.");
  if (buffers.in == nullptr) {
    NVX_LOGSTREAM_ERROR(kRequestCompressionTag, "Failed to allocate in buffer while " << direction);
    return false;
  }
  if (buffers.out == nullptr) {
    NVX_LOGSTREAM_ERROR(kRequestCompressionTag, "Failed to allocate out buffer while " << direction);
    return false;
  }
  return true;
}

}  // namespace

std::string GetCompressionAlgorithmId(const CompressionAlgorithm& algorithm) {
  return algorithm == CompressionAlgorithm::GZIP ? "gzip" : "";
}

RequestCompressionOutcome RequestCompression::compress(std::shared_ptr<Nvx::IOStream> input,
                                                       const CompressionAlgorithm& algorithm) const {
  WorkBuffers buffers;
  if (!Prepare(true, input, algorithm, buffers)) {
    return false;
  }
  auto output = NewOutputStream();
  z_stream strm{};
  if (deflateInit2(&strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  std::size_t total = 0;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    std::size_t got = 0;
    bool atEnd = false;
    if (!ReadChunk(*input, buffers.in, got, atEnd)) {
      NVX_LOGSTREAM_ERROR(kRequestCompressionTag, "Failed to read request body while compressing");
      deflateEnd(&strm);
      return false;
    }
    flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
    strm.next_in = buffers.in;
    strm.avail_in = static_cast<uInt>(got);
    do {
      strm.next_out = buffers.out;
      strm.avail_out = static_cast<uInt>(kBufferSize);
      deflate(&strm, flush);
      const std::size_t produced = kBufferSize - strm.avail_out;
      output->write(reinterpret_cast<const char*>(buffers.out), static_cast<std::streamsize>(produced));
      if (!*output) {
        NVX_LOGSTREAM_ERROR(kRequestCompressionTag, "Compressed request failed to write to output stream");
        deflateEnd(&strm);
        return false;
      }
      total += produced;
    } while (strm.avail_out == 0);
  }
  NVX_LOGSTREAM_TRACE(kRequestCompressionTag, "Compressed request to: " << total << " bytes");
  deflateEnd(&strm);
  return output;
}

RequestCompressionOutcome RequestCompression::uncompress(std::shared_ptr<Nvx::IOStream> input,
                                                         const CompressionAlgorithm& algorithm) const {
  WorkBuffers buffers;
  if (!Prepare(false, input, algorithm, buffers)) {
    return false;
  }
  auto output = NewOutputStream();
  z_stream strm{};
  if (inflateInit2(&strm, kGzipWindowBits) != Z_OK) {
    return false;
  }
  std::size_t total = 0;
  bool atEnd = false;
  while (!atEnd) {
    std::size_t got = 0;
    if (!ReadChunk(*input, buffers.in, got, atEnd)) {
      NVX_LOGSTREAM_ERROR(kRequestCompressionTag, "Failed to read request body while uncompressing");
      inflateEnd(&strm);
      return false;
    }
    strm.next_in = buffers.in;
    strm.avail_in = static_cast<uInt>(got);
    int result = Z_OK;
    do {
      strm.next_out = buffers.out;
      strm.avail_out = static_cast<uInt>(kBufferSize);
      result = inflate(&strm, Z_NO_FLUSH);
      if (result == Z_MEM_ERROR || result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) {
        inflateEnd(&strm);
        NVX_LOGSTREAM_ERROR(kRequestCompressionTag, "Compressed request failed to inflate with code: " << InflateErrorName(result));
        return false;
      }
      const std::size_t produced = kBufferSize - strm.avail_out;
      output->write(reinterpret_cast<const char*>(buffers.out), static_cast<std::streamsize>(produced));
      if (!*output) {
        NVX_LOGSTREAM_ERROR(kRequestCompressionTag, "Uncompressed request failed to write to output stream");
        inflateEnd(&strm);
        return false;
      }
      total += produced;
    } while (strm.avail_out == 0 && result != Z_STREAM_END);
    if (result == Z_STREAM_END) {
      inflateEnd(&strm);
      NVX_LOGSTREAM_TRACE(kRequestCompressionTag, "Decompressed request to: " << total << " bytes");
      return output;
    }
  }
  inflateEnd(&strm);
  NVX_LOGSTREAM_ERROR(kRequestCompressionTag, "Failed to decompress after read input completely");
  return false;
}

}  // namespace Client
}  // namespace Nvx
