// Digests, checksums, encodings and the crypto factory slots, checked against python3's hashlib, hmac,
// base64, binascii, uuid and xxhash modules and published vectors.
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/base64/Base64.h>
#include <nvx/core/utils/checksum/XXHash.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/crypto/Hashes.h>
#include <nvx/core/utils/crypto/crt/CRCChecksum.h>
#include <nvx/core/utils/crypto/crt/CRTHash.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <nvx/cal/cal.h>
#include <nvx/checksums/checksums.h>

#include "PythonOracle.h"
#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <streambuf>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace crt_hashing_test {

using Nvx::Utils::ByteBuffer;
using Nvx::Utils::HashingUtils;
namespace Crypto = Nvx::Utils::Crypto;

namespace {

// Debian's python3 carries the xxhash module; the oracle scripts run there.
std::string RunOracle(const std::string& script, const std::string& arguments = "") {
  // Arguments travel as one space-separated string: the temp file's path first, then any numbers,
  // which the scripts read back from sys.argv.
  return NvxTest::PythonScript(script, "/usr/bin/python3").Run(arguments);
}

// A final newline adds no empty entry, so a script that prints n lines yields n strings. The size
// assertions in the tests rely on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The standard fixes the output of mt19937, so a given length and seed yield the same bytes on
// every run and a failing length can be reproduced. Two lengths with the same seed share a common
// prefix.
std::string RandomBytes(std::size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The length comes from size(), so zero bytes inside random inputs and keys are kept.
ByteBuffer Bytes(const std::string& text) {
  return ByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string Hex(const ByteBuffer& buffer) { return HashingUtils::HexEncode(buffer); }

class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    std::string path = OmbrelTest::TempPattern("nvx_hash_");
    // mkstemp rewrites the pattern in place, hence the non-const data(), and creates the file. The
    // descriptor is not needed afterwards, because the contents are written by name.
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    m_path = path;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a script opens it. Binary mode keeps random newline bytes untranslated.
    std::ofstream(m_path, std::ios::binary | std::ios::trunc) << contents;
  }
  // The file lives as long as the object, so callers hold it in a named local until the oracle has
  // run.
  ~TempFile() { std::remove(m_path.c_str()); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A stream buffer that serves its bytes and then fails the read at a given offset.
class FailingStreamBuf : public std::streambuf {
 public:
  // With failAt at or below the data size, the refill after that offset throws. With a larger
  // failAt the data is served whole and then ends normally.
  FailingStreamBuf(std::string data, std::size_t failAt) : m_data(std::move(data)), m_failAt(failAt) {}

 protected:
  int_type underflow() override {
    // The exception does not reach the code under test: std::istream catches it inside its read
    // functions and sets badbit, which is how a real device error shows up.
    if (m_position >= m_failAt) throw std::runtime_error("device gone");
    const std::size_t end = std::min(m_failAt, m_data.size());
    if (m_position >= end) return traits_type::eof();
    setg(m_data.data() + m_position, m_data.data() + m_position, m_data.data() + end);
    m_position = end;
    return traits_type::to_int_type(*gptr());
  }
  // Rewinding to the start is the one move supported. tellg asks for offset 0 from the current
  // position, so on this buffer it gets -1, the value for failure.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (dir == std::ios_base::beg && off == 0) {
      m_position = 0;
      // Dropping the get area sends the next read through underflow, which serves from offset 0
      // again. Otherwise bytes left from before the rewind would be read first.
      setg(nullptr, nullptr, nullptr);
      return 0;
    }
    return pos_type(off_type(-1));
  }
  // seekg with an absolute position arrives here, and the base class version would refuse it, so a
  // plain seekg(0) needs this forwarding.
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  std::string m_data;
  std::size_t m_failAt;
  // Marks the end of the block already handed to the get area, which can be ahead of what the
  // reader has consumed.
  std::size_t m_position = 0;
};

// Random inputs of the given lengths (seeded by length) and one oracle line per input: the python
// expression is evaluated with `chunk` bound to the input's bytes.
struct OracleCases {
  std::vector<std::string> inputs;
  // Entry i belongs to inputs[i]. Callers assert equal sizes before indexing, since a script that
  // stops early prints fewer lines.
  std::vector<std::string> expected;
};

// One python process serves the whole batch: the inputs are joined in one file and the lengths
// passed as arguments, from which the script cuts the pieces again. Lengths 0, 1 and 3 become
// data[0:0], data[0:1] and data[1:4].
OracleCases RunOverCases(const std::vector<std::size_t>& lengths, uint32_t seedOffset, const std::string& expression) {
  OracleCases cases;
  std::string all;
  std::string lengthArgs;
  for (std::size_t n : lengths) {
    // The offset gives callers different bytes for the same length: length 15 is seeded with 16 in
    // the digest test and with 18 in the CRC test.
    cases.inputs.push_back(RandomBytes(n, static_cast<uint32_t>(n) + seedOffset));
    all += cases.inputs.back();
    lengthArgs += std::to_string(n) + " ";
  }
  TempFile file(all);
  // The expression lands inside print(), so it must fit on one line and produce no newline. Values
  // separated by commas come out separated by one space.
  cases.expected = Lines(RunOracle(R"(
import base64, binascii, hashlib, sys
data = open(sys.argv[1], 'rb').read()
offset = 0
for n in map(int, sys.argv[2:]):
    chunk = data[offset:offset + n]; offset += n
    print()" + expression + ")\n",
                                   file.Path() + " " + lengthArgs));
  return cases;
}

// Digests and Checksums are aliases of this fixture, so they run as two named suites with the same
// setup, and the library init calls are made once for each suite.
class CryptoEnvironment : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nvx_cal_library_init(nullptr);
    nvx_checksums_library_init(nullptr);
  }
  // The factory slots are filled before each test and emptied after it. With empty slots
  // HashingUtils returns zero-length buffers, as the CryptoFacade test shows.
  void SetUp() override { Crypto::InitCrypto(); }
  void TearDown() override { Crypto::CleanupCrypto(); }
};

using Digests = CryptoEnvironment;

// The algorithms are fed by different routes: MD5 from text and stream, SHA-1 from a stream,
// SHA-256 in pieces and from text, SHA-512 from text. Lengths up to 300 cross the points where
// padding needs another block, at 56 bytes for SHA-256 and 112 for SHA-512.
TEST_F(Digests, MatchHashlibForTextStreamAndPieces) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  lengths.push_back(3 * 1024 * 1024);
  const OracleCases cases = RunOverCases(
      lengths, 1, "' '.join(hashlib.new(a, chunk).hexdigest() for a in ('md5', 'sha1', 'sha256', 'sha512'))");
  const auto& inputs = cases.inputs;
  const auto& expected = cases.expected;
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    std::istringstream sha1Stream(input);
    Crypto::Sha256 pieces;
    // Pieces of 37 bytes do not line up with the 64-byte block: the second covers bytes 37 to 73
    // and straddles the first boundary. For the empty input the loop does not run, so GetHash must
    // work without an Update.
    for (std::size_t offset = 0; offset < input.size(); offset += 37) {
      pieces.Update(reinterpret_cast<unsigned char*>(const_cast<char*>(input.data())) + offset,
                    std::min<std::size_t>(37, input.size() - offset));
    }
    auto piecesResult = pieces.GetHash();
    ASSERT_TRUE(piecesResult.IsSuccess());
    std::istringstream md5Stream(input);
    const std::string actual = Hex(HashingUtils::CalculateMD5(input)) + " " + Hex(HashingUtils::CalculateSHA1(sha1Stream)) +
                               " " + Hex(piecesResult.GetResult()) + " " + Hex(HashingUtils::CalculateSHA512(input));
    ASSERT_EQ(actual, expected[i]) << "length " << input.size();
    EXPECT_EQ(Hex(HashingUtils::CalculateMD5(md5Stream)), expected[i].substr(0, 32));
    // The oracle line holds 32 MD5 digits, a space, 40 SHA-1 digits and a space, so SHA-256 starts
    // at index 74 and is 64 digits long.
    EXPECT_EQ(Hex(HashingUtils::CalculateSHA256(input)), expected[i].substr(32 + 1 + 40 + 1, 64));
  }
}

TEST_F(Digests, HmacSha256MatchesPythonAndRfc4231) {
  const std::string data = RandomBytes(1000, 99);
  std::vector<std::string> keys;
  // HMAC-SHA256 works on a 64-byte key block. A 64-byte key fills it exactly, while 65 and 131
  // bytes are too long and get hashed first; the empty key is padded with zeros.
  for (std::size_t n : {0, 64, 65, 131}) keys.push_back(RandomBytes(n, static_cast<uint32_t>(n + 7)));
  // The script cuts the keys off by the same four lengths, so its list must change together with
  // the one above. The keys take 260 bytes and the message is the rest.
  TempFile file(keys[0] + keys[1] + keys[2] + keys[3] + data);
  const auto expected = Lines(RunOracle(R"(
import hmac, hashlib, sys
blob = open(sys.argv[1], 'rb').read()
offset = 0
keys = []
for n in (0, 64, 65, 131):
    keys.append(blob[offset:offset + n]); offset += n
for k in keys:
    print(hmac.new(k, blob[offset:], hashlib.sha256).hexdigest())
)", file.Path()));
  ASSERT_EQ(expected.size(), 4u);
  // One object serves the four keys in turn, so a Calculate that kept state from the previous key
  // would give a wrong value here.
  Crypto::Sha256HMAC reused;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(Hex(HashingUtils::CalculateSHA256HMAC(Bytes(data), Bytes(keys[i]))), expected[i]) << keys[i].size();
    EXPECT_EQ(Hex(reused.Calculate(Bytes(data), Bytes(keys[i])).GetResult()), expected[i]);
  }
  EXPECT_EQ(Hex(HashingUtils::CalculateSHA256HMAC(Bytes("Hi There"), Bytes(std::string(20, '\x0b')))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

TEST_F(Digests, OneDigestPerHashObject) {
  auto log = std::make_shared<NvxTest::CapturingLogSystem>(Nvx::Utils::Logging::LogLevel::Error);
  Nvx::Utils::Logging::InitializeNVXLogging(log);
  Crypto::CRTHash hash(Nvx::Crt::Crypto::Hash::CreateSHA256());
  auto first = hash.GetHash();
  ASSERT_TRUE(first.IsSuccess());
  // Nothing was passed to Update, so this is the SHA-256 of empty input.
  EXPECT_EQ(Hex(first.GetResult()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Drawing the digest ends the runtime hash, so a second draw fails and logs an error instead of
  // repeating the value. The XXHash128 object further down behaves differently and can be read
  // twice.
  EXPECT_FALSE(hash.GetHash().IsSuccess());
  EXPECT_TRUE(log->Contains("CRT Hash Digest Failed with error code: "));

  // A stream already bad is refused and left as it was; a readable one is left at its start.
  std::istringstream bad("abc");
  bad.setstate(std::ios::badbit);
  Crypto::Sha256 onBad;
  EXPECT_FALSE(onBad.Calculate(bad).IsSuccess());
  EXPECT_TRUE(bad.bad());
  std::istringstream good("abc");
  // With two characters skipped, a hash from the current position would cover just "c". The
  // expected value is that of "abc", so Calculate has to rewind first.
  good.seekg(2);
  Crypto::Sha256 onGood;
  EXPECT_EQ(Hex(onGood.Calculate(good).GetResult()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(good.tellg(), 0);
  // A read that fails midway gives no digest of the part before it.
  FailingStreamBuf failing(std::string(20000, 'x'), 9000);
  std::istream failingStream(&failing);
  Crypto::Sha256 onFailing;
  EXPECT_FALSE(onFailing.Calculate(failingStream).IsSuccess());
  Nvx::Utils::Logging::ShutdownNVXLogging();
}

// The tree hash takes SHA-256 of each 1 MiB leaf, then hashes pairs of raw digests level by level
// until one is left. A single leaf is therefore its own root and equals the plain SHA-256.
TEST_F(Digests, TreeHashOfOneTwoAndFourLeaves) {
  const std::size_t mib = 1024 * 1024;
  const std::string one = RandomBytes(mib, 5);
  EXPECT_EQ(Hex(HashingUtils::CalculateSHA256TreeHash(one)), Hex(HashingUtils::CalculateSHA256(one)));

  // One byte past 1 MiB makes a second leaf that is one byte long.
  const std::string two = RandomBytes(mib + 1, 6);
  ByteBuffer leaf1 = HashingUtils::CalculateSHA256(two.substr(0, mib));
  ByteBuffer leaf2 = HashingUtils::CalculateSHA256(two.substr(mib));
  // The parent hashes the two 32-byte binary digests joined, 64 bytes in total, not their hex
  // text.
  std::string joined(reinterpret_cast<char*>(leaf1.GetUnderlyingData()), 32);
  joined.append(reinterpret_cast<char*>(leaf2.GetUnderlyingData()), 32);
  EXPECT_EQ(Hex(HashingUtils::CalculateSHA256TreeHash(two)), Hex(HashingUtils::CalculateSHA256(joined)));

  // Three full leaves and a one-byte leaf give two levels of pairing: four digests become two, and
  // two become the root.
  const std::string four = RandomBytes(3 * mib + 1, 7);
  TempFile file(four);
  // at(0) throws if the script printed nothing, which fails the test instead of indexing an empty
  // vector.
  const std::string expected = Lines(RunOracle(R"(
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
nodes = [hashlib.sha256(data[i:i + 1048576]).digest() for i in range(0, len(data), 1048576)]
while len(nodes) > 1:
    nxt = [hashlib.sha256(nodes[i] + nodes[i + 1]).digest() for i in range(0, len(nodes) - 1, 2)]
    if len(nodes) % 2: nxt.append(nodes[-1])
    nodes = nxt
print(nodes[0].hex())
)", file.Path())).at(0);
  EXPECT_EQ(Hex(HashingUtils::CalculateSHA256TreeHash(four)), expected);
  std::istringstream stream(four);
  // The tree hash covers the stream from its start whatever the position, and then puts the
  // position back. Sha256::Calculate differs: it leaves the stream at 0.
  stream.seekg(12345);
  EXPECT_EQ(Hex(HashingUtils::CalculateSHA256TreeHash(stream)), expected);
  EXPECT_EQ(stream.tellg(), 12345);

  // An empty stream still counts as one empty leaf, so the result is a real digest. A zero-length
  // buffer is kept for failure, as checked next.
  std::istringstream empty("");
  EXPECT_EQ(Hex(HashingUtils::CalculateSHA256TreeHash(empty)), Hex(HashingUtils::CalculateSHA256("")));
  // Two whole leaves can be read before the failure at 2 MiB + 5, yet the result must not be the
  // tree of those two.
  FailingStreamBuf failing(RandomBytes(3 * mib, 8), 2 * mib + 5);
  std::istream failingStream(&failing);
  EXPECT_EQ(HashingUtils::CalculateSHA256TreeHash(failingStream).GetLength(), 0u);
}

using Checksums = CryptoEnvironment;

// The CRC-32C table built here from the Castagnoli polynomial (reflected 0x82F63B78).
uint32_t ReferenceCrc32c(const std::string& data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Works out the effect of one byte by shifting out eight bits. For i = 128, seven shifts
      // bring c down to 1, and the eighth shifts the bit out and leaves the polynomial itself, so
      // t[128] is 0x82F63B78.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starting from all ones makes leading zero bytes count. With no input the final inversion
  // cancels the start value, giving 0, which agrees with the untouched CRC32C object checked
  // below.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string HexOf(uint64_t value, int bytes) {
  // Room for 16 hex digits and the terminator, so bytes may be at most 8. The width pads with
  // zeros: HexOf(0x1a, 4) gives "0000001a", matching Hex, which prints leading zero bytes too.
  char text[17];
  std::snprintf(text, sizeof(text), "%0*llx", bytes * 2, static_cast<unsigned long long>(value));
  return text;
}

TEST_F(Checksums, PublishedCheckValuesAndZlib) {
  // Hex prints the buffer in storage order, so these values also fix the byte order of a checksum:
  // most significant byte first.
  EXPECT_EQ(Hex(HashingUtils::CalculateCRC32("123456789")), "cbf43926");
  EXPECT_EQ(Hex(HashingUtils::CalculateCRC32C("123456789")), "e3069283");
  EXPECT_EQ(Hex(HashingUtils::CalculateCRC32C(std::string(32, '\0'))), "8a9136aa");
  std::string ascending;
  for (int i = 0; i < 32; ++i) ascending.push_back(static_cast<char>(i));
  EXPECT_EQ(Hex(HashingUtils::CalculateCRC32C(ascending)), "46dd794e");
  EXPECT_EQ(Hex(HashingUtils::CalculateCRC64("123456789")), "ae8b14860a799888");
  // A checksum object that was given no data still yields a full-width zero, not an empty buffer.
  EXPECT_EQ(Hex(Crypto::CRC32C().GetHash().GetResult()), "00000000");
  EXPECT_EQ(Hex(Crypto::CRC64().GetHash().GetResult()), "0000000000000000");

  // Lengths lie just below, on and above 16 and 64, where block-wise code changes path, and some
  // are far larger.
  const OracleCases cases = RunOverCases({0, 1, 3, 15, 16, 17, 63, 64, 65, 255, 256, 1000, 4096, 70000}, 3,
                                         "'%08x' % binascii.crc32(chunk)");
  const auto& inputs = cases.inputs;
  const auto& expected = cases.expected;
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(Hex(HashingUtils::CalculateCRC32(inputs[i])), expected[i]);
    EXPECT_EQ(Hex(HashingUtils::CalculateCRC32C(inputs[i])), HexOf(ReferenceCrc32c(inputs[i]), 4));
    // In pieces: each Calculate continues the running value.
    Crypto::CRC32C pieces;
    // The cut is after a third: 1000 bytes split into 333 and 667. For lengths 0 and 1 the first
    // piece is empty, which must leave the running value alone.
    const std::size_t half = inputs[i].size() / 3;
    pieces.Calculate(inputs[i].substr(0, half));
    EXPECT_EQ(Hex(pieces.Calculate(inputs[i].substr(half)).GetResult()), HexOf(ReferenceCrc32c(inputs[i]), 4));
  }
}

TEST_F(Checksums, StreamsAreSummedWholeAndPutBack) {
  const std::string text = RandomBytes(30000, 11);
  std::istringstream stream(text);
  // The sum must cover the 30000 bytes from the start, not the 18000 after this position, and the
  // position must come back afterwards.
  stream.seekg(12000);
  Crypto::CRC32 crc;
  EXPECT_EQ(Hex(crc.Calculate(stream).GetResult()), Hex(HashingUtils::CalculateCRC32(text)));
  EXPECT_EQ(stream.tellg(), 12000);

  std::istringstream atEnd(text);
  // ignore runs through the end and sets eofbit, a state in which tellg fails. The stream must
  // still be summed whole, but with no position to go back to it is left at 0.
  atEnd.ignore(std::numeric_limits<std::streamsize>::max());
  ASSERT_TRUE(atEnd.eof());
  Crypto::CRC64 crc64;
  EXPECT_EQ(Hex(crc64.Calculate(atEnd).GetResult()), Hex(HashingUtils::CalculateCRC64(text)));
  EXPECT_EQ(atEnd.tellg(), 0);

  auto log = std::make_shared<NvxTest::CapturingLogSystem>(Nvx::Utils::Logging::LogLevel::Error);
  Nvx::Utils::Logging::InitializeNVXLogging(log);
  FailingStreamBuf failing(text, 20000);
  std::istream failingStream(&failing);
  EXPECT_FALSE(Crypto::CRC32().Calculate(failingStream).IsSuccess());
  // HashingUtils returns a bare buffer without an outcome, so a failed read shows as length 0.
  EXPECT_EQ(HashingUtils::CalculateCRC32C(failingStream).GetLength(), 0u);
  EXPECT_TRUE(log->Contains("Stream encountered an error while calculating CRC Checksum"));
  Nvx::Utils::Logging::ShutdownNVXLogging();
}

// Checks each prefix of one random block from 0 to 5000 bytes. An oracle line holds 16 digits of
// XXH64, 16 of XXH3-64 and 32 of XXH3-128, separated by spaces, so the parts start at 0, 17 and
// 34.
TEST_F(Checksums, XXHashMatchesPythonWholeAndInPieces) {
  const std::string all = RandomBytes(5000, 21);
  TempFile file(all);
  const auto expected = Lines(RunOracle(R"(
import xxhash, sys
data = open(sys.argv[1], 'rb').read()
for n in range(0, 5001):
    d = data[:n]
    print(xxhash.xxh64(d).hexdigest(), xxhash.xxh3_64(d).hexdigest(), xxhash.xxh3_128(d).hexdigest())
)", file.Path()));
  ASSERT_EQ(expected.size(), 5001u);
  // The hashes of empty input, fixed here as literals, also check the oracle's column order and
  // digit format before the loop relies on them.
  EXPECT_EQ(expected[0], "ef46db3751d8e999 2d06800538d394c2 99aa06d3014798d86001c324468d497f");
  for (std::size_t n = 0; n <= 5000; ++n) {
    const std::string input = all.substr(0, n);
    std::string whole = Hex(HashingUtils::CalculateXXHash64(input)) + " " + Hex(HashingUtils::CalculateXXHash3(input)) +
                        " " + Hex(HashingUtils::CalculateXXHash128(input));
    ASSERT_EQ(whole, expected[n]) << "length " << n;
    // Feeding in pieces is tried on every seventh length to limit the work. 240 and 241 are added
    // because XXH3 switches to its long-input algorithm above 240 bytes and neither is a multiple
    // of seven.
    if (n % 7 == 0 || n == 240 || n == 241) {
      // Update accumulates, so each length needs fresh objects.
      Nvx::Utils::Checksum::XXHash3 pieces;
      Nvx::Utils::Checksum::XXHash128 pieces128;
      for (std::size_t offset = 0; offset < n; offset += 97) {
        const std::size_t size = std::min<std::size_t>(97, n - offset);
        pieces.Update(reinterpret_cast<unsigned char*>(const_cast<char*>(input.data())) + offset, size);
        pieces128.Update(reinterpret_cast<unsigned char*>(const_cast<char*>(input.data())) + offset, size);
      }
      ASSERT_EQ(Hex(pieces.GetHash().GetResult()), expected[n].substr(17, 16)) << n;
      ASSERT_EQ(Hex(pieces128.GetHash().GetResult()), expected[n].substr(34)) << n;
      ASSERT_EQ(Hex(pieces128.GetHash().GetResult()), expected[n].substr(34)) << "digest is repeatable";
    }
  }
  std::istringstream stream(all);
  stream.seekg(100);
  EXPECT_EQ(Hex(HashingUtils::CalculateXXHash64(stream)), expected[5000].substr(0, 16));
  // The position ends at 0, not at the 100 set before; the CRC objects restore it instead.
  EXPECT_EQ(stream.tellg(), 0);

  auto log = std::make_shared<NvxTest::CapturingLogSystem>(Nvx::Utils::Logging::LogLevel::Error);
  Nvx::Utils::Logging::InitializeNVXLogging(log);
  std::istringstream bad(all);
  bad.setstate(std::ios::badbit);
  EXPECT_FALSE(Nvx::Utils::Checksum::XXHash64().Calculate(bad).IsSuccess());
  EXPECT_TRUE(log->Contains("XXHash stream in invalid state"));
  Nvx::Utils::Logging::ShutdownNVXLogging();
}

TEST(Encodings, Base64MatchesPythonAndDecodesEveryForm) {
  std::vector<std::size_t> lengths;
  // Successive lengths run through the three remainders modulo 3, so the encodings end with no,
  // two or one padding character.
  for (std::size_t n = 0; n < 70; ++n) lengths.push_back(n);
  const OracleCases cases =
      RunOverCases(lengths, 40, "base64.b64encode(chunk).decode(), base64.urlsafe_b64encode(chunk).decode().rstrip('=')");
  const auto& inputs = cases.inputs;
  const auto& expected = cases.expected;
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Base64 text has no spaces, so the first space separates the two forms. For empty input the
    // line is a single space and both parts come out empty.
    const std::string standard = expected[i].substr(0, expected[i].find(' '));
    const std::string urlUnpadded = expected[i].substr(expected[i].find(' ') + 1);
    EXPECT_EQ(HashingUtils::Base64Encode(Bytes(inputs[i])), standard);
    EXPECT_EQ(HashingUtils::Base64Decode(standard), Bytes(inputs[i]));
    // The same decoder has to take '-' and '_' in place of '+' and '/', and missing padding.
    EXPECT_EQ(HashingUtils::Base64Decode(urlUnpadded), Bytes(inputs[i])) << urlUnpadded;
  }
  struct Case {
    const char* text;
    const char* hex;
  };
  // Rejected forms decode to an empty buffer: a lone character carries just 6 bits, data may not
  // follow padding, '!' is outside the alphabet, and padding may not lead. Empty text gives the
  // same result, so callers cannot tell the two apart.
  for (const Case& c : {Case{"Zg", "66"}, Case{"Zg==", "66"}, Case{"Zm9", "666f"}, Case{"Z", ""}, Case{"Zg=a", ""},
                        Case{"Zm9v!", ""}, Case{"=Zg=", ""}, Case{"", ""}}) {
    EXPECT_EQ(Hex(HashingUtils::Base64Decode(c.text)), c.hex) << c.text;
  }
  // Four characters carry 3 bytes and one '=' takes one off, leaving 2. Five characters leave a
  // remainder of one, which no valid text has, and the length is reported as 0.
  EXPECT_EQ(Nvx::Utils::Base64::Base64::CalculateBase64DecodedLength("QUI="), 2u);
  EXPECT_EQ(Nvx::Utils::Base64::Base64::CalculateBase64DecodedLength("QUJD"), 3u);
  EXPECT_EQ(Nvx::Utils::Base64::Base64::CalculateBase64DecodedLength("QUJDR"), 0u);
  EXPECT_EQ(Nvx::Utils::Base64::Base64::CalculateBase64EncodedLength(Bytes("fo")), 4u);

  EXPECT_EQ(HashingUtils::HashString(nullptr), 0);
  EXPECT_EQ(HashingUtils::HashString(""), 0);
  EXPECT_EQ(HashingUtils::HashString("a"), 97);
  // Each step multiplies by 31 and adds the next character: 97 * 31 + 98 = 3105.
  EXPECT_EQ(HashingUtils::HashString("ab"), 3105);
  // Wraps modulo 2^32 and counts high bytes as negative, like a Java string hash.
  EXPECT_EQ(HashingUtils::HashString("polygenelubricants"), static_cast<int>(0x80000000u));
  EXPECT_EQ(HashingUtils::HashString("\xff"), -1);
}

// Counts the static-state calls a factory receives.
class CountingHashFactory : public Crypto::HashFactory {
 public:
  std::shared_ptr<Crypto::Hash> CreateImplementation() const override {
    // "AAEC" decodes to the bytes 00 01 02, so a result of "000102" proves that this factory made
    // the hash, whatever the input was.
    return std::make_shared<Crypto::PrecalculatedHash>("AAEC");
  }
  void InitStaticState() override { ++inits; }
  void CleanupStaticState() override { ++cleanups; }
  int inits = 0;
  int cleanups = 0;
};

// Goes through the slots' life in order: InitCrypto fills them with defaults, CleanupCrypto
// empties them, factories installed beforehand survive the next InitCrypto, and a further cleanup
// and init bring the defaults back.
TEST(CryptoFacade, SlotsFillEmptyAndKeepInstalledFactories) {
  Crypto::InitCrypto();
  EXPECT_NE(Crypto::CreateMD5Implementation(), nullptr);
  EXPECT_NE(Crypto::CreateCRC32Implementation(), nullptr);
  EXPECT_NE(Crypto::CreateCRC32CImplementation(), nullptr);
  EXPECT_NE(Crypto::CreateCRC64Implementation(), nullptr);
  EXPECT_NE(Crypto::CreateSha1Implementation(), nullptr);
  EXPECT_NE(Crypto::CreateSha256Implementation(), nullptr);
  EXPECT_NE(Crypto::CreateSha256HMACImplementation(), nullptr);
  EXPECT_NE(Crypto::CreateSha512Implementation(), nullptr);
  EXPECT_NE(Crypto::CreateSecureRandomBytesImplementation(), nullptr);
#if defined(NVX_CRT_HAS_CIPHERS)
  const Nvx::Utils::CryptoBuffer key(32);
  EXPECT_NE(Crypto::CreateAES_CBCImplementation(key), nullptr);
  EXPECT_NE(Crypto::CreateAES_CTRImplementation(key), nullptr);
  EXPECT_NE(Crypto::CreateAES_GCMImplementation(key), nullptr);
  EXPECT_NE(Crypto::CreateAES_KeyWrapImplementation(key), nullptr);
#endif
  Crypto::CleanupCrypto();
#if defined(NVX_CRT_HAS_CIPHERS)
  EXPECT_EQ(Crypto::CreateAES_GCMImplementation(key), nullptr);
  EXPECT_EQ(Crypto::CreateAES_KeyWrapImplementation(key), nullptr);
#endif
  EXPECT_EQ(Crypto::CreateMD5Implementation(), nullptr);
  EXPECT_EQ(Crypto::CreateCRC64Implementation(), nullptr);
  EXPECT_EQ(Crypto::CreateSha256HMACImplementation(), nullptr);
  EXPECT_EQ(Crypto::CreateSecureRandomBytesImplementation(), nullptr);
  // Facade objects can still be built while the slots are empty; their calls report failure
  // instead of producing a digest.
  EXPECT_FALSE(Crypto::Sha256().Calculate("abc").IsSuccess());
  Crypto::CRC64 emptyCrc;
  emptyCrc.Update(nullptr, 0);
  EXPECT_FALSE(emptyCrc.GetHash().IsSuccess());
  EXPECT_FALSE(Crypto::Sha256HMAC().Calculate(Bytes("a"), Bytes("b")).IsSuccess());
  EXPECT_EQ(HashingUtils::CalculateSHA256("abc").GetLength(), 0u);

  auto sha256 = std::make_shared<CountingHashFactory>();
  auto crc32 = std::make_shared<CountingHashFactory>();
  // Installed before InitCrypto, which fills empty slots and so must leave these two in place.
  Crypto::SetSha256Factory(sha256);
  Crypto::SetCRC32Factory(crc32);
  Crypto::InitCrypto();
  EXPECT_EQ(Hex(Crypto::Sha256().Calculate("ignored").GetResult()), "000102");
  EXPECT_EQ(Hex(Crypto::CRC32().GetHash().GetResult()), "000102");
  // A slot nobody filled by hand still received its default in the same InitCrypto call.
  EXPECT_EQ(Hex(HashingUtils::CalculateSHA1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  Crypto::CleanupCrypto();
  EXPECT_EQ(sha256->inits, 1);
  EXPECT_EQ(sha256->cleanups, 1);
  // The installed CRC32 factory is used, as "000102" above shows, but gets neither static-state
  // call. The SHA-256 factory gets one of each.
  EXPECT_EQ(crc32->inits, 0);
  EXPECT_EQ(crc32->cleanups, 0);
  EXPECT_EQ(Crypto::CreateCRC32Implementation(), nullptr);
  Crypto::InitCrypto();
  EXPECT_EQ(sha256->inits, 1) << "a cleaned-up slot gets the default again";
  EXPECT_EQ(Hex(Crypto::Sha256().Calculate("abc").GetResult()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Crypto::CleanupCrypto();
}

TEST(CryptoFacade, PrecalculatedHashAndCryptoBuffers) {
  const std::string digest = RandomBytes(32, 3);
  Crypto::PrecalculatedHash precalculated(HashingUtils::Base64Encode(Bytes(digest)));
  std::istringstream anyStream("whatever");
  EXPECT_EQ(precalculated.Calculate("x").GetResult(), Bytes(digest));
  EXPECT_EQ(precalculated.Calculate(anyStream).GetResult(), Bytes(digest));
  EXPECT_EQ(precalculated.GetHash().GetResult(), Bytes(digest));
  // Text that does not decode is not reported as an error: GetHash succeeds with an empty digest,
  // so the length is the sign to look at.
  Crypto::PrecalculatedHash invalid("Zg=a");
  EXPECT_TRUE(invalid.GetHash().IsSuccess());
  EXPECT_EQ(invalid.GetHash().GetResult().GetLength(), 0u);

  Nvx::Utils::CryptoBuffer ten(reinterpret_cast<const unsigned char*>("0123456789"), 10);
  struct SliceCase {
    std::size_t size;
    std::vector<std::string> slices;
  };
  // Slices keep their order and the last may be short: 10 bytes by 4 give 4, 4 and 2. A size above
  // the length gives one slice, and size 0 gives none.
  for (const SliceCase& c : {SliceCase{4, {"0123", "4567", "89"}}, SliceCase{5, {"01234", "56789"}},
                             SliceCase{16, {"0123456789"}}, SliceCase{0, {}}}) {
    auto slices = ten.Slice(c.size);
    ASSERT_EQ(slices.GetLength(), c.slices.size()) << c.size;
    for (std::size_t i = 0; i < c.slices.size(); ++i) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(slices[i].GetUnderlyingData()), slices[i].GetLength()), c.slices[i]);
    }
  }
  EXPECT_EQ(Nvx::Utils::CryptoBuffer().Slice(4).GetLength(), 0u);
  Nvx::Utils::CryptoBuffer four(reinterpret_cast<const unsigned char*>("\x01\x02\x03\x04"), 4);
  Nvx::Utils::CryptoBuffer two(reinterpret_cast<const unsigned char*>("\xff\x0f"), 2);
  // The operator changes its left operand in place, so the result is ignored. Beyond the shorter
  // operand the bytes stay as they were: 01^ff = fe, 02^0f = 0d, then 03 and 04.
  four ^ two;
  EXPECT_EQ(Hex(four), "fe0d0304");
  four.Zero();
  EXPECT_EQ(Hex(four), "00000000");
}

// A secure random source that always fails.
class FailingRandom : public Crypto::SecureRandomBytes {
 public:
  void GetBytes(unsigned char* buffer, std::size_t size) override {
    // Writing the same zeros on every call means that a UUID built from this buffer with the
    // failure flag ignored would repeat, and the distinctness check would catch it.
    std::memset(buffer, 0, size);
    m_failure = true;
  }
};
class FailingRandomFactory : public Crypto::SecureRandomFactory {
 public:
  std::shared_ptr<Crypto::SecureRandomBytes> CreateImplementation() const override {
    return std::make_shared<FailingRandom>();
  }
};

// Reports failure and leaves the buffer unwritten.
bool FailingOsSource(unsigned char*, std::size_t) { return false; }

std::vector<std::string> DrawUuids(std::size_t count) {
  std::vector<std::string> uuids;
  for (std::size_t i = 0; i < count; ++i) uuids.push_back(Nvx::Utils::UUID::RandomUUID().ToString());
  return uuids;
}

TEST(SecureRandom, UuidsAreDistinctVersion4EvenWhenSourcesFail) {
  Crypto::InitCrypto();
  ASSERT_NE(Crypto::CreateSecureRandomBytesImplementation(), nullptr);
  const auto uuids = DrawUuids(10000);
  EXPECT_EQ(std::set<std::string>(uuids.begin(), uuids.end()).size(), uuids.size());
  std::string all;
  for (const auto& u : uuids) all += u + "\n";
  TempFile file(all);
  // Python's parser judges version and variant independently of the SDK. The count of misfits must
  // be 0, followed by the newline that print adds.
  EXPECT_EQ(RunOracle(R"(
import uuid, sys
bad = [l for l in open(sys.argv[1]).read().split() if uuid.UUID(l).version != 4 or uuid.UUID(l).variant != uuid.RFC_4122]
print(len(bad))
)", file.Path()), "0\n");
  Crypto::CleanupCrypto();

  auto log = std::make_shared<NvxTest::CapturingLogSystem>(Nvx::Utils::Logging::LogLevel::Error);
  Nvx::Utils::Logging::InitializeNVXLogging(log);
  // Built directly rather than through a factory slot, so it does not depend on the slots just
  // emptied.
  Crypto::CRTSecureRandomBytes device;
  unsigned char bytes[16];
  device.GetBytes(bytes, sizeof(bytes));
  EXPECT_TRUE(static_cast<bool>(device));
  device.GetBytes(nullptr, 16);
  EXPECT_FALSE(static_cast<bool>(device)) << "a failed draw sets the flag instead of aborting";
  EXPECT_TRUE(log->Contains("CRT Generate Random Bytes Failed"));
  Nvx::Utils::Logging::ShutdownNVXLogging();

  Crypto::SetSecureRandomFactory(std::make_shared<FailingRandomFactory>());
  // The first pass fails the installed factory's source alone; the second fails the operating
  // system source as well. UUIDs must stay distinct in both.
  for (bool osFails : {false, true}) {
    Nvx::Utils::Crypto::SetSecureRandomBytesSource(osFails ? &FailingOsSource : nullptr);
    const auto fallback = DrawUuids(1000);
    EXPECT_EQ(std::set<std::string>(fallback.begin(), fallback.end()).size(), fallback.size()) << osFails;
    // Index 14 is the version digit: 8 hex digits, a dash, 4 digits and another dash come before
    // it.
    EXPECT_EQ(fallback[0][14], '4');
  }
  // Both settings outlive the test, so they are cleared for tests that run later in the same
  // process.
  Nvx::Utils::Crypto::SetSecureRandomBytesSource(nullptr);
  Crypto::SetSecureRandomFactory(nullptr);
}

}  // namespace

}  // namespace crt_hashing_test
