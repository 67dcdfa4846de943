// Streaming bodies framed as "nvx-chunked" with a checksum trailer, decoded by python3.
#include <anvilo/client/features/ChunkingInterceptor.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/crypto/Factories.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "PythonOracle.h"
#include "TempFolder.h"

using anvilo::client::features::ChunkingInterceptor;
using anvilo::interceptor::InterceptorContext;

namespace {

// Prints the chunk sizes (hexadecimal, as sent), the trailer lines and whether the body and its
// CRC-32 match the original.
const char kDecoder[] = R"(
import base64, sys, zlib
framed = open(sys.argv[1], 'rb').read()
original = open(sys.argv[2], 'rb').read()
pos, sizes, body = 0, [], b''
while True:
    end = framed.index(b'\r\n', pos)
    size_text = framed[pos:end].decode()
    sizes.append(size_text)
    size = int(size_text, 16)
    pos = end + 2
    if size == 0:
        break
    body += framed[pos:pos + size]
    assert framed[pos + size:pos + size + 2] == b'\r\n'
    pos += size + 2
trailers = []
while True:
    end = framed.index(b'\r\n', pos)
    line = framed[pos:end].decode()
    pos = end + 2
    if line == '':
        break
    trailers.append(line)
assert pos == len(framed), 'bytes after the last line'
expected = 'x-nvz-checksum-crc32:' + base64.b64encode(zlib.crc32(original).to_bytes(4, 'big')).decode()
print(','.join(sizes) + '|' + ';'.join(trailers) + '|' + str(body == original and trailers == [expected]))
)";

// A modeled request without body or headers, from which the tests build their InterceptorContext.
// The body and headers under test sit on the HTTP request handed to SetTransmitRequest.
class NoRequest : public Nvx::NorvexWebServiceRequest {
 public:
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return nullptr; }
  Nvx::Http::HeaderValueCollection GetHeaders() const override { return {}; }
  const char* GetServiceRequestName() const override { return "Upload"; }
};

class ChunkedBody : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Nvx::InitAPI(Options()); }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(Options()); }
  // A function-local static, so that InitAPI and ShutdownAPI receive the same options object.
  static Nvx::SDKOptions& Options() {
    static Nvx::SDKOptions o;
    return o;
  }

  // Builds an upload that is inspected but not sent. The content-length is set by hand so that a
  // test can tell whether the interceptor removed it or left it. With withHash false the request
  // carries no CRC-32 hash, one of the conditions under which the interceptor leaves it alone.
  static std::shared_ptr<Nvx::Http::HttpRequest> Upload(const std::string& body, bool withHash = true) {
    auto request = Nvx::Http::CreateHttpRequest(Nvx::Http::URI("http://127.0.0.1:1/b/k"),
                                                Nvx::Http::HttpMethod::HTTP_PUT,
                                                Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
    request->AddContentBody(std::make_shared<std::stringstream>(body, std::ios::in | std::ios::out | std::ios::binary));
    request->SetHeaderValue("content-length", std::to_string(body.size()));
    if (withHash) request->SetRequestHash("crc32", Nvx::Utils::Crypto::CreateCRC32Implementation());
    return request;
  }

  // Both hooks, then the framed body read whole and decoded by python3.
  static std::string FrameAndDecode(const std::string& body, uint64_t bufferSize,
                                    std::shared_ptr<Nvx::Http::HttpRequest>* out = nullptr) {
    auto request = Upload(body);
    NoRequest modeled;
    InterceptorContext context(modeled);
    context.SetTransmitRequest(request);
    ChunkingInterceptor interceptor(0, bufferSize);
    // The hooks run in the order of a real request, signing before transmitting. The body is
    // fetched from the request after both, because the framed stream takes the place of the one
    // Upload attached.
    EXPECT_TRUE(interceptor.ModifyBeforeSigning(context).IsSuccess());
    EXPECT_TRUE(interceptor.ModifyBeforeTransmit(context).IsSuccess());
    auto& framedStream = *request->GetContentBody();
    // Stream-buffer iterators copy the bytes unformatted, so whitespace and zero bytes survive.
    // The extra parentheses keep the line from being parsed as a function declaration. Reading
    // leaves the stream at its end, so a caller that receives the request through out can check
    // headers but finds the body consumed.
    const std::string framed((std::istreambuf_iterator<char>(framedStream)), std::istreambuf_iterator<char>());
    std::string framedPath = OmbrelTest::TempPattern("nvx_chunked_");
    std::string originalPath = OmbrelTest::TempPattern("nvx_original_");
    // mkstemp fills in the pattern in place, so from here on both strings hold the names of
    // existing files. The descriptors are closed at once because the files are reopened by name.
    close(mkstemp(framedPath.data()));
    close(mkstemp(originalPath.data()));
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(framedPath, std::ios::binary) << framed;
    std::ofstream(originalPath, std::ios::binary) << body;
    NvxTest::PythonScript decoder(kDecoder);
    // The order matters: the script takes its first argument as the framed body and its second as
    // the original.
    std::string result = decoder.Run(std::string(framedPath) + " " + originalPath);
    std::remove(framedPath.c_str());
    std::remove(originalPath.c_str());
    if (out != nullptr) *out = request;
    while (!result.empty() && result.back() == '\n') result.pop_back();
    return result;
  }
};

// Gives a repeatable pattern: 7, 138, 18 and so on. As 251 is prime, each run of 251 bytes holds
// every value from 0 to 250 once, CR and LF among them, so a decoder has to go by the chunk sizes
// and not by line ends. The period does not divide the buffer sizes used, so swapped or repeated
// chunks would change the body.
std::string Bytes(std::size_t n) {
  std::string data(n, '\0');
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + 7) % 251);
  return data;
}

TEST_F(ChunkedBody, FramesChunksAndTheChecksumTrailerAsPythonDecodesThem) {
  std::shared_ptr<Nvx::Http::HttpRequest> request;
  const std::string result = FrameAndDecode(Bytes(70000), 65536, &request);
  // 70000 bytes are one full buffer of 65536 (hexadecimal 10000) and a rest of 4464 (hexadecimal
  // 1170), then the closing chunk of size 0.
  EXPECT_EQ(result.substr(0, result.find('|')), "10000,1170,0");
  EXPECT_EQ(result.substr(result.rfind('|')), "|True") << result;
  EXPECT_EQ(request->GetHeaderValue("x-nvz-decoded-content-length"), "70000");
  EXPECT_EQ(request->GetHeaderValue("content-encoding"), "nvx-chunked");
  EXPECT_EQ(request->GetHeaderValue("transfer-encoding"), "chunked");
  EXPECT_EQ(request->GetHeaderValue("x-nvz-trailer"), "x-nvz-checksum-crc32");
  // A chunked transfer must not carry a content-length as well; the original size travels in the
  // decoded-length header.
  EXPECT_FALSE(request->HasHeader("content-length"));

  struct Case {
    std::size_t size;
    uint64_t buffer;
    const char* sizes;
  };
  // An empty body still gets the closing chunk and a valid trailer. Bodies that are exact
  // multiples of the buffer, 16384 with 8192 and 131072 with 65536, give two full chunks and no
  // empty one before the end.
  for (const Case& c : {Case{0, 65536, "0"}, Case{16384, 8192, "2000,2000,0"},
                        // Above the 64 KiB window the framing grows: nothing is dropped.
                        Case{150000, 100000, "186A0,C350,0"}, Case{131072, 65536, "10000,10000,0"}}) {
    const std::string decoded = FrameAndDecode(Bytes(c.size), c.buffer);
    EXPECT_EQ(decoded.substr(0, decoded.find('|')), c.sizes) << c.size;
    EXPECT_EQ(decoded.substr(decoded.rfind('|')), "|True") << c.size << " " << decoded;
  }
}

TEST_F(ChunkedBody, LeavesOtherRequestsAloneAndRefusesSmallBuffers) {
  NoRequest modeled;
  // An encoding already there is kept after "nvx-chunked".
  auto gzip = Upload("abc");
  gzip->SetHeaderValue("content-encoding", "gzip");
  InterceptorContext gzipContext(modeled);
  gzipContext.SetTransmitRequest(gzip);
  ASSERT_TRUE(ChunkingInterceptor(0, 65536).ModifyBeforeSigning(gzipContext).IsSuccess());
  EXPECT_EQ(gzip->GetHeaderValue("content-encoding"), "nvx-chunked,gzip");

  struct Case {
    int32_t mode;
    bool hash;
    const char* signer;
  };
  // Each row breaks one condition of the accepted upload: the mode, the request hash or the signer
  // name.
  for (const Case& c : {Case{1, true, nullptr}, Case{0, false, nullptr}, Case{0, true, "AsymmetricSignatureV4"}}) {
    auto request = Upload("abc", c.hash);
    const auto body = request->GetContentBody();
    InterceptorContext context(modeled);
    context.SetTransmitRequest(request);
    if (c.signer != nullptr) context.SetAttribute("signer_name", c.signer);
    ChunkingInterceptor interceptor(c.mode, 65536);
    ASSERT_TRUE(interceptor.ModifyBeforeSigning(context).IsSuccess());
    ASSERT_TRUE(interceptor.ModifyBeforeTransmit(context).IsSuccess());
    // Compares the pointers, so even a copy with the same bytes would fail.
    EXPECT_EQ(request->GetContentBody(), body);
    EXPECT_EQ(request->GetHeaderValue("content-length"), "3");
    EXPECT_FALSE(request->HasHeader("content-encoding"));
  }

  // The limit is inclusive: 8191 is refused and 8192 accepted.
  for (const auto& [size, ok] : {std::pair<uint64_t, bool>{8191, false}, {8192, true}}) {
    InterceptorContext context(modeled);
    context.SetTransmitRequest(Upload("abc"));
    auto outcome = ChunkingInterceptor(0, size).ModifyBeforeSigning(context);
    EXPECT_EQ(outcome.IsSuccess(), ok) << size;
    if (!ok) {
      EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 14);
      EXPECT_EQ(outcome.GetError().GetMessage(), "nvx-chunked buffer must be over 8KiB to content encode");
      // The transmit hook of a fresh interceptor refuses the small buffer too, without relying on
      // the signing hook having failed first.
      EXPECT_FALSE(ChunkingInterceptor(0, size).ModifyBeforeTransmit(context).IsSuccess());
    }
  }
}

}  // namespace
