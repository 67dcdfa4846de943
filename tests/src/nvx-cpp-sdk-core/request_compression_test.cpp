/*
 * Checks gzip compression and decompression of request bodies held in streams, with python3's gzip
 * module as an independent judge, so a matching mistake in both directions cannot pass unnoticed.
 * Bodies are built in memory, wrapped in a stream, passed through the code under test and drained
 * back to strings for comparison. Data for Python travels through files in a temporary directory
 * that must outlive the script run. Failure cases check both the unsuccessful outcome and, for
 * most of them, the logged message.
 */
#include <nvx/core/client/RequestCompression.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "ProfileTestSupport.h"
#include "PythonOracle.h"
#include "TestLogSystem.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace request_compression_test {

using namespace Nvx::Client;

namespace {

std::shared_ptr<Nvx::IOStream> StreamOf(const std::string& bytes) {
  auto stream = std::make_shared<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return stream;
}

// Reads from the current position to the end and so consumes the stream; an empty stream gives an
// empty string.
std::string Drain(Nvx::IOStream& stream) {
  std::ostringstream out;
  out << stream.rdbuf();
  return out.str();
}

// The same size and seed give the same bytes on each run, so a failing body can be reproduced.
std::string RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// python3's gzip as the outside oracle: "decompress" or "compress" a file into another.
const char kGzipScript[] =
    "import gzip, sys\n"
    "mode, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]\n"
    "data = open(src, 'rb').read()\n"
    "out = gzip.decompress(data) if mode == 'decompress' else gzip.compress(data)\n"
    "open(dst, 'wb').write(out)\n"
    "print('ok')\n";

// Removes the previous output first: callers reuse one directory, and a script that fails must not
// leave an earlier result to be read as its own.
std::string PythonGzip(const std::string& mode, const std::string& input, const NvxTest::ProfileTempDir& dir) {
  NvxTest::WriteTextFile(dir / "in", input);
  std::remove((dir / "out").c_str());
  NvxTest::PythonScript script(kGzipScript);
  EXPECT_EQ("ok\n", script.Run(mode + " " + (dir / "in") + " " + (dir / "out")));
  return NvxTest::ReadTextFile(dir / "out");
}

}  // namespace

TEST(RequestCompression, GzipOutputIsWhatPythonDecompresses) {
  NvxTest::ProfileTempDir dir;
  RequestCompression compression;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{263144}, std::size_t{1} << 20}) {
    const std::string body = RandomBytes(size, static_cast<uint32_t>(size));
    auto input = StreamOf(body);
    auto outcome = compression.compress(input, CompressionAlgorithm::GZIP);
    ASSERT_TRUE(outcome.IsSuccess()) << size;
    EXPECT_TRUE(input->eof()) << "the input is read to its end";
    const std::string compressed = Drain(*outcome.GetResult());
    ASSERT_GE(compressed.size(), 3u);
    // A gzip header opens with 1f 8b, and 08 names deflate as the method.
    EXPECT_EQ("\x1f\x8b\x08", compressed.substr(0, 3));
    // Comparing inside EXPECT_TRUE keeps up to a megabyte of binary out of the failure message;
    // the size identifies the case instead.
    EXPECT_TRUE(PythonGzip("decompress", compressed, dir) == body) << size;

    auto back = compression.uncompress(StreamOf(compressed), CompressionAlgorithm::GZIP);
    ASSERT_TRUE(back.IsSuccess());
    EXPECT_TRUE(Drain(*back.GetResult()) == body) << size;
  }
}

TEST(RequestCompression, UncompressesPythonGzipAndIgnoresTrailingBytes) {
  NvxTest::ProfileTempDir dir;
  // One million bytes in all: 700000 that barely compress, then 300000 that shrink to almost
  // nothing, so input and output advance at very different rates.
  const std::string body = RandomBytes(700000, 7) + std::string(300000, 'a');
  const std::string gz = PythonGzip("compress", body, dir);
  auto outcome = RequestCompression().uncompress(StreamOf(gz + "trailing garbage"), CompressionAlgorithm::GZIP);
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_TRUE(Drain(*outcome.GetResult()) == body);
}

TEST(RequestCompression, FailuresAreReportedAndLogged) {
  NvxTest::ScopedCapture log;
  RequestCompression compression;
  EXPECT_FALSE(compression.uncompress(StreamOf("hello"), CompressionAlgorithm::GZIP).IsSuccess());
  EXPECT_TRUE(log->Contains("Compressed request failed to inflate with code: Z_DATA_ERROR"));

  // Random bytes hardly shrink, so half of the compressed form ends inside the deflate data: what
  // is there is valid, but the input runs out before the end marker.
  auto whole = compression.compress(StreamOf(RandomBytes(5000, 3)), CompressionAlgorithm::GZIP);
  ASSERT_TRUE(whole.IsSuccess());
  const std::string compressed = Drain(*whole.GetResult());
  EXPECT_FALSE(compression.uncompress(StreamOf(compressed.substr(0, compressed.size() / 2)), CompressionAlgorithm::GZIP)
                   .IsSuccess());
  EXPECT_TRUE(log->Contains("Failed to decompress after read input completely"));

  EXPECT_FALSE(compression.compress(StreamOf("x"), CompressionAlgorithm::NONE).IsSuccess());
  EXPECT_TRUE(
              log->Contains("Compress request requested in runtime without support: "));
  EXPECT_FALSE(compression.uncompress(StreamOf("x"), CompressionAlgorithm::NONE).IsSuccess());
  EXPECT_TRUE(log->Contains("Uncompress request requested in runtime without support: "));
  EXPECT_FALSE(compression.compress(nullptr, CompressionAlgorithm::GZIP).IsSuccess());

  EXPECT_EQ("gzip", GetCompressionAlgorithmId(CompressionAlgorithm::GZIP));
  EXPECT_EQ("", GetCompressionAlgorithmId(CompressionAlgorithm::NONE));
}

}  // namespace request_compression_test
