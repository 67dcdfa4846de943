// Request compression through the SDK's streams against zlib's gzip on one flat buffer in the same run:
// the ratio shows what the stream plumbing costs on top of deflate and inflate themselves.
#include <nvx/core/client/RequestCompression.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Half random bytes, half repeated text: compressible, but not trivially.
std::string Body(std::size_t size) {
  // A fixed seed gives the same bytes on every call, so a baseline and its counterpart work on
  // identical input.
  std::mt19937 random(42);
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Blocks of 4,096 bytes alternate, starting with a random one. At 10,240 bytes that is random,
    // text, then 2,048 random bytes; at 1 MiB the split is exactly even.
    body[i] = (i / 4096) % 2 == 0 ? static_cast<char>(random() & 0xff) : static_cast<char>("query,row,"[i % 10]);
  }
  return body;
}

std::shared_ptr<Nvx::IOStream> StreamOf(const std::string& bytes) {
  auto stream = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  // Writing moves only the put position, so a reader still starts at the first byte.
  stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return stream;
}

std::string ZlibGzip(const std::string& body) {
  z_stream strm{};
  // 31 is 15 + 16: the largest window, with a gzip header and trailer instead of the zlib ones.
  deflateInit2(&strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets a single deflate call with Z_FINISH complete the stream.
  std::string out(deflateBound(&strm, body.size()) + 32, '\0');
  strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  strm.avail_in = static_cast<uInt>(body.size());
  strm.next_out = reinterpret_cast<Bytef*>(out.data());
  strm.avail_out = static_cast<uInt>(out.size());
  deflate(&strm, Z_FINISH);
  // avail_out is what was left unused, so the difference is the compressed length.
  out.resize(out.size() - strm.avail_out);
  deflateEnd(&strm);
  return out;
}

// size must be the length of the original body, because the output is allocated once and neither
// grown nor trimmed.
std::string ZlibGunzip(const std::string& gz, std::size_t size) {
  z_stream strm{};
  inflateInit2(&strm, 31);
  std::string out(size, '\0');
  strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  strm.avail_in = static_cast<uInt>(gz.size());
  strm.next_out = reinterpret_cast<Bytef*>(out.data());
  strm.avail_out = static_cast<uInt>(out.size());
  inflate(&strm, Z_FINISH);
  inflateEnd(&strm);
  return out;
}

void BM_ZlibGzipBaseline(benchmark::State& state) {
  const std::string body = Body(static_cast<std::size_t>(state.range(0)));
  // Allocation, set-up and tear-down of the zlib state happen on every iteration and count towards
  // the time.
  for (auto _ : state) benchmark::DoNotOptimize(ZlibGzip(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RequestCompressionCompress(benchmark::State& state) {
  const std::string body = Body(static_cast<std::size_t>(state.range(0)));
  Nvx::Client::RequestCompression compression;
  for (auto _ : state) {
    // Each iteration needs a fresh stream, since a read one stands at its end. Copying the body
    // into it is therefore part of the measured cost.
    auto outcome = compression.compress(StreamOf(body), Nvx::Client::CompressionAlgorithm::GZIP);
    if (!outcome.IsSuccess()) state.SkipWithError("compress failed");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibGunzipBaseline(benchmark::State& state) {
  const std::string body = Body(static_cast<std::size_t>(state.range(0)));
  const std::string gz = ZlibGzip(body);
  for (auto _ : state) benchmark::DoNotOptimize(ZlibGunzip(gz, body.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RequestCompressionUncompress(benchmark::State& state) {
  const std::string body = Body(static_cast<std::size_t>(state.range(0)));
  // Compressed by plain zlib, so both decompression benchmarks read the same bytes.
  const std::string gz = ZlibGzip(body);
  Nvx::Client::RequestCompression compression;
  for (auto _ : state) {
    auto outcome = compression.uncompress(StreamOf(gz), Nvx::Client::CompressionAlgorithm::GZIP);
    if (!outcome.IsSuccess()) state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(outcome);
  }
  // Counts uncompressed bytes, as the baseline does, so the two throughputs compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// Each pair must keep the same sizes to be comparable. The small one brings out the fixed cost per
// call, the large one the cost per byte.
BENCHMARK(BM_ZlibGzipBaseline)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_RequestCompressionCompress)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_ZlibGunzipBaseline)->Arg(10240)->Arg(1 << 20);
BENCHMARK(BM_RequestCompressionUncompress)->Arg(10240)->Arg(1 << 20);

BENCHMARK_MAIN();
