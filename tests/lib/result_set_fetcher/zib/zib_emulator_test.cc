// The object-store wrapper and the block stream against the emulator's object
// store: signed ranged reads, sizes, the store's error kinds, and faults.

#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "OmbrelLocal.h"
#include "connection_settings.h"
#include "result_set_fetcher/zib_stream.h"
#include "zib_client.h"
#include "TempFolder.h"

namespace {

// Runs ZibClient and ZibInputStream against one emulator shared by the suite. The key pair below
// reaches the emulator through a file and the clients through a credentials provider, so both ends
// hold the same pair. A test puts its objects and fault rules into the emulator, reads through the
// client or the stream, and then looks at the bytes, the thrown ZibObjectReadError or the request
// log that Ranges extracts.
const char kAccessKey[] = "NVXTRESULTOBJECTS";
const char kSecretKey[] = "c2StseO4PPHiaz4bPMD6hWVgg0BvPIX2qf";

// The emulator and the key file are static and live as long as the suite; settings and keys are
// made anew with the fixture object of each test.
class ZibEmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One attempt per SDK request: the stream's own retries are under test.
    setenv("NVX_MAX_ATTEMPTS", "1", 1);
    // Comes after the setenv, so the limit is in place when the SDK starts. With it, a GET in the
    // log stands for one attempt of the stream and not for a hidden repeat by the SDK.
    Nvx::InitAPI(Options());
    std::string folder = OmbrelTest::TempPattern("zib-results-");
    // mkdtemp writes the final name over the pattern, hence the writable buffer.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    s_keys = std::string(folder) + "/keys.json";
    const int fd = open(s_keys.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text =
        std::string(R"({"accessKeyId":")") + kAccessKey + R"(","secretAccessKey":")" + kSecretKey + R"("})";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Started last: the key file has to be complete and closed by the time its path is handed
    // over.
    s_emulator = new OmbrelTest::OmbrelLocal({"--keys", s_keys});
  }
  static void TearDownTestSuite() {
    // The emulator goes before its key file, and the file before the folder, since rmdir removes
    // only an empty folder.
    delete s_emulator;
    s_emulator = nullptr;
    unlink(s_keys.c_str());
    rmdir(s_keys.substr(0, s_keys.rfind('/')).c_str());
    Nvx::ShutdownAPI(Options());
  }
  static Nvx::SDKOptions& Options() {
    static Nvx::SDKOptions options;
    return options;
  }

  void SetUp() override {
    // The emulator outlives a test, so what the previous one left has to go first.
    s_emulator->Reset();
    settings.SetParameter("NvxRegion", "us-east-1");
    settings.SetParameter("ZibEndpointOverride", s_emulator->BaseUrl(false));
  }

  // The "range" header of each GET of the key, in order.
  std::vector<std::string> Ranges(const std::string& path) {
    std::vector<std::string> out;
    const Nvx::Utils::Json::JsonValue json(s_emulator->RequestsJson());
    const auto list = json.View().AsArray();
    for (std::size_t i = 0; i < list.GetLength(); ++i) {
      const auto record = list[i];
      // Compares the whole target and does not look at the method: a HEAD of the path is kept too,
      // as plain HEAD when it has no range.
      if (record.GetString("target") != path) continue;
      std::string range = record.GetString("method");
      const auto headers = record.GetArray("headers");
      for (std::size_t h = 0; h < headers.GetLength(); ++h) {
        const auto pair = headers[h].AsArray();
        if (pair.GetLength() == 2 && pair[0].AsString() == "range") range += " " + pair[1].AsString();
      }
      out.push_back(range);
    }
    return out;
  }

  std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> keys = std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(
      Nvx::Auth::NVXCredentials(kAccessKey, kSecretKey));
  ConnectionSettings settings;
  static std::string s_keys;
  static OmbrelTest::OmbrelLocal* s_emulator;
};
std::string ZibEmulatorTest::s_keys;
OmbrelTest::OmbrelLocal* ZibEmulatorTest::s_emulator = nullptr;

// The span means different things to the two readers. FetchZibResultBlock takes it as the distance
// to the last byte, so start 3 and span 3 ask for bytes 3-6, four bytes. ZibInputStream takes it
// as a block length, so 10485760 from 0 asks for 0-10485759.
ZibContext Where(const std::string& bucket, const std::string& key, std::uint64_t start = 0, std::uint64_t span = 0) {
  ZibContext context;
  context.bucket = bucket;
  context.key = key;
  context.range_start = start;
  context.range_span = span;
  return context;
}

TEST_F(ZibEmulatorTest, ReadsRangesAndSizesAndClassifiesRefusals) {
  s_emulator->PutObject("res", "out/q.csv", "0123456789");
  ZibClient client(settings, keys);
  EXPECT_EQ(client.FetchZibFileLength(Where("res", "out/q.csv")), 10);
  std::string body(4, '\0');
  auto outcome = client.FetchZibResultBlock(Where("res", "out/q.csv", 3, 3), [] {
    return Nvx::New<Nvx::Utils::Stream::DefaultUnderlyingStream>("test");
  });
  EXPECT_EQ(outcome.GetResult().GetContentLength(), 4);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outcome.GetResult().GetBody()), {}), "3456");
  EXPECT_EQ(Ranges("/res/out/q.csv"), (std::vector<std::string>{"HEAD", "GET bytes=3-6"}));

  struct Case {
    std::string bucket;
    std::string key;
    bool head;
    int status;
    int kind;
    std::string message;
  };
  s_emulator->AddRules(R"([{"method":"GET","path":"/res/denied.csv","status":403,"headers":{"content-type":"application/xml"},)"
                       R"("body":"<Error><Code>AccessDenied</Code><Message>no</Message></Error>"}])");
  // The same missing key gives kind 16 by HEAD and 142 by GET. An HTTP answer to HEAD has no body,
  // so there is no error code to read and the expected text stops after the status.
  for (const Case& c : std::vector<Case>{
           {"res", "missing.csv", true, 404, 16, "Cannot read the result object zib://res/missing.csv (HeadObject, HTTP 404): "},
           {"res", "missing.csv", false, 404, 142, "Cannot read the result object zib://res/missing.csv (GetObject, HTTP 404): NoSuchKey: "},
           {"nobucket", "k", false, 404, 141, "Cannot read the result object zib://nobucket/k (GetObject, HTTP 404): NoSuchBucket: "},
           {"res", "denied.csv", false, 403, 15, "Cannot read the result object zib://res/denied.csv (GetObject, HTTP 403): AccessDenied: no"},
       }) {
    try {
      if (c.head) {
        client.FetchZibFileLength(Where(c.bucket, c.key));
      } else {
        client.FetchZibResultBlock(Where(c.bucket, c.key, 0, 9), &Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
      }
      ADD_FAILURE() << c.key;
    } catch (const ZibObjectReadError& e) {
      EXPECT_EQ(e.GetHttpStatus(), c.status) << c.key;
      EXPECT_EQ(e.GetErrorKind(), c.kind) << c.key;
      EXPECT_FALSE(e.IsRetryable()) << c.key;
      EXPECT_EQ(e.GetSqlState(), "HY000");
      EXPECT_EQ(e.GetNativeError(), 0);
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
  }
}

TEST_F(ZibEmulatorTest, AStoreThatCannotBeReachedIsALostLink) {
  // A connection reset before any answer, and a port nobody listens on: 08S01
  // with the transport's text, never a store refusal's HY000.
  s_emulator->PutObject("res", "out/q.csv", "0123456789");
  s_emulator->AddRules(R"([{"method":"GET","path":"/res/out/q.csv","reset":true}])");
  // Finds a port with no listener: binding to port 0 lets the kernel choose a free one,
  // getsockname reads it back, and closing the socket without a listen leaves connections to it
  // refused.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);
  ConnectionSettings dead = settings;
  dead.SetParameter("ZibEndpointOverride", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  for (ConnectionSettings* where : {&settings, &dead}) {
    ZibClient client(*where, keys);
    try {
      client.FetchZibResultBlock(Where("res", "out/q.csv", 0, 9), &Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
      ADD_FAILURE() << "no failure";
    } catch (const ZibObjectReadError& e) {
      EXPECT_EQ(e.GetSqlState(), "08S01") << e.what();
      EXPECT_EQ(e.GetErrorKind(), 99) << e.what();
      // No answer came, so the text has no HTTP status after GetObject, unlike the refusals in the
      // test above.
      EXPECT_EQ(std::string(e.what()).rfind("Cannot read the result object zib://res/out/q.csv (GetObject): curlCode: ", 0),
                0u)
          << e.what();
    }
  }
}

TEST_F(ZibEmulatorTest, TheStreamReadsBlocksAndRetriesThroughTheStore) {
  // 'A' + (i * 7) % 26 at each offset i: a cycle of 26 letters, appended whole.
  std::string cycle;
  // 7 and 26 share no factor, so the 26 letters differ. 10485760 leaves 12 when divided by 26, so
  // the second block starts with G and not A, and a block read twice or out of place changes the
  // text.
  for (std::size_t i = 0; i < 26; ++i) cycle += static_cast<char>('A' + (i * 7) % 26);
  std::string object;
  object.reserve(25000000);
  while (object.size() < 25000000) object.append(cycle, 0, std::min<std::size_t>(26, 25000000 - object.size()));
  s_emulator->PutObject("res", "out/big.csv", object);
  ZibContext context = Where("res", "out/big.csv", 0, 10485760);
  {
    ZibInputStream stream(context, settings, keys);
    std::istream in(&stream);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), object);
  }
  // One HEAD gives the size, and the last range is cut to it: 25000000 - 20971520 leaves 4028480
  // bytes, ending at 24999999.
  EXPECT_EQ(Ranges("/res/out/big.csv"),
            (std::vector<std::string>{"HEAD", "GET bytes=0-10485759", "GET bytes=10485760-20971519",
                                      "GET bytes=20971520-24999999"}));

  // Two failures of the first block, then its bytes.
  s_emulator->Reset();
  s_emulator->PutObject("res", "out/small.csv", "\"a\"\n\"1\"\n");
  // The rule answers two attempts; the third finds the object.
  s_emulator->AddRules(R"([{"method":"GET","path":"/res/out/small.csv","status":503,"times":2,)"
                       R"("body":"<Error><Code>SlowDown</Code><Message>later</Message></Error>"}])");
  InstallZibRetrySleeper([](int) {});
  ZibInputStream stream(Where("res", "out/small.csv", 0, 10485760), settings, keys);
  InstallZibRetrySleeper(nullptr);
  std::istream in(&stream);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\"a\"\n\"1\"\n");
  // A retry asks for the whole block again and does not repeat the HEAD. The object has 8 bytes,
  // so the range ends at 7.
  EXPECT_EQ(Ranges("/res/out/small.csv"),
            (std::vector<std::string>{"HEAD", "GET bytes=0-7", "GET bytes=0-7", "GET bytes=0-7"}));
}

}  // namespace
