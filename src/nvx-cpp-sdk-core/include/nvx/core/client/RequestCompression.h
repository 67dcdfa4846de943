#pragma once

#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Nvx {
namespace Client {

enum class CompressionAlgorithm : int32_t { NONE = 0, GZIP = 1 };

// The content-encoding token of an algorithm: "gzip", or empty for none.
std::string GetCompressionAlgorithmId(const CompressionAlgorithm& algorithm);

// A new in-memory stream holding the output, or false on failure (nothing partial is handed back).
using RequestCompressionOutcome = Utils::Outcome<std::shared_ptr<Nvx::IOStream>, bool>;

// gzip compression of request bodies and its reverse. Stateless; memory is bounded by two working
// buffers whatever the body size. Both read the input from its beginning to its end.
class RequestCompression {
 public:
  RequestCompressionOutcome compress(std::shared_ptr<Nvx::IOStream> input,
                                     const CompressionAlgorithm& algorithm) const;
  // Trailing bytes after the end of the gzip stream are ignored.
  RequestCompressionOutcome uncompress(std::shared_ptr<Nvx::IOStream> input,
                                       const CompressionAlgorithm& algorithm) const;
};

}  // namespace Client
}  // namespace Nvx
