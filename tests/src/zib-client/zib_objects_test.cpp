// The object-store client against the emulator's object store: ranged reads, sizes, the store's
// errors, and presigned URLs fetched by libcurl.
#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthSigner.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/zib/ZibClient.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "../nvx-cpp-sdk-core/Nvx4SignerOracle.h"
#include "OmbrelLocal.h"
#include "TempFolder.h"

using namespace Nvx;

namespace {

// The credentials file in SetUpTestSuite and the clients built by Client() both take this pair, so
// the emulator and the client agree on the signing key unless a test passes another secret.
const char kAccessKey[] = "NVXTOBJECTSTORE1";
const char kSecretKey[] = "c2VyrrQ3JNDgeh07dAQpb4QhVBM8VGF8t3Gp";

// Byte i is 'a' + i % 26, so bytes 0-9 read "abcdefghij" and byte 990 is 'c' (990 % 26 = 2). A
// range cut at the wrong offset therefore shows up as different text, unless the error is a
// multiple of 26.
std::string Object1000() {
  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  return data;
}

// The write callback libcurl calls once for each piece of a body. Returning any count other than
// size * count would make libcurl abort the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A GET of the URL with the given headers: the status, the body in `body`.
long Fetch(const std::string& url, std::string& body, const std::vector<std::string>& headers = {}) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // An empty proxy string overrides the proxy environment variables, so the request goes straight
  // to 127.0.0.1.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  // libcurl keeps the pointer and does not copy the list, so it can be freed only after
  // curl_easy_perform. With no headers the list stays null.
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl.get());
  curl_slist_free_all(list);
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error such as 403 still counts as CURLE_OK and returns its status; -1 means that the
  // transfer itself failed.
  return rc == CURLE_OK ? status : -1;
}

// Shares one emulator, started with a key file and holding one object, b/d/k.csv, among all tests
// of the suite. Each test builds its own client through Client(), so a clock skew or a wrong
// secret set in one test does not reach the others. Rules added to the emulator are shared, which
// is why the tests that add them use keys of their own.
class ZibObjects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Nvx::InitAPI(Options());
    // mkdtemp writes the generated name into the string's own buffer, so afterwards `folder` holds
    // the real path.
    std::string folder = OmbrelTest::TempPattern("zib-objects-");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    s_keys = std::string(folder) + "/keys.json";
    const int fd = open(s_keys.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text =
        std::string(R"({"accessKeyId":")") + kAccessKey + R"(","secretAccessKey":")" + kSecretKey + R"("})";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The file is complete and closed before the emulator is started with its path.
    close(fd);
    s_emulator = new OmbrelTest::OmbrelLocal({"--keys", s_keys});
    s_emulator->PutObject("b", "d/k.csv", Object1000());
  }
  static void TearDownTestSuite() {
    // Order matters here: deleting the emulator waits for its process to exit, the key file goes
    // next because rmdir removes only an empty folder, and the SDK is shut down last.
    delete s_emulator;
    s_emulator = nullptr;
    unlink(s_keys.c_str());
    rmdir(s_keys.substr(0, s_keys.rfind('/')).c_str());
    Nvx::ShutdownAPI(Options());
  }
  // A function-local static, so InitAPI and ShutdownAPI receive the same options object.
  static Nvx::SDKOptions& Options() {
    static Nvx::SDKOptions o;
    return o;
  }
  static std::unique_ptr<Zib::ZibClient> Client(const std::string& secret = kSecretKey,
                                                const std::string& token = "") {
    // Lookup of a name before :: ignores functions, so Client:: here means the namespace
    // Nvx::Client and not this method.
    Client::ClientConfiguration base;
    base.region = "us-east-1";
    base.endpointOverride = s_emulator->BaseUrl(false);
    base.scheme = Http::Scheme::HTTP;
    Zib::ZibClientConfiguration config(base, Client::NVXAuthV4Signer::PayloadSigningPolicy::Never, true);
    auto keys = std::make_shared<Auth::SimpleNVXCredentialsProvider>(Auth::NVXCredentials(kAccessKey, secret, token));
    return std::make_unique<Zib::ZibClient>(keys, config);
  }
  static std::string s_keys;
  static OmbrelTest::OmbrelLocal* s_emulator;
};
std::string ZibObjects::s_keys;
OmbrelTest::OmbrelLocal* ZibObjects::s_emulator = nullptr;

TEST_F(ZibObjects, RangedReadsAndSizes) {
  auto client = Client();
  struct Case {
    std::string range;
    Http::HttpResponseCode code;
    std::string contentRange;
    std::string body;
  };
  const std::string all = Object1000();
  // Range ends are inclusive: 0-9 is 10 bytes. The second range runs past the last byte, 999, so
  // the store cuts it to 990-999, again 10 bytes. An empty range asks for the whole object and
  // gets 200 with no content range.
  for (const Case& c : {Case{"bytes=0-9", Http::HttpResponseCode::PARTIAL_CONTENT, "bytes 0-9/1000", all.substr(0, 10)},
                        Case{"bytes=990-2000", Http::HttpResponseCode::PARTIAL_CONTENT, "bytes 990-999/1000",
                             all.substr(990)},
                        Case{"", Http::HttpResponseCode::OK, "", all}}) {
    Zib::Model::GetObjectRequest request;
    request.bucket = "b";
    request.key = "d/k.csv";
    request.range = c.range;
    auto outcome = client->GetObject(request);
    ASSERT_TRUE(outcome.IsSuccess()) << c.range << ": " << outcome.GetError().GetMessage();
    EXPECT_EQ(outcome.GetResult().GetResponseCode(), c.code) << c.range;
    EXPECT_EQ(outcome.GetResult().GetContentRange(), c.contentRange);
    // The length is that of the part sent, 10, 10 and 1000, and not the size of the object.
    EXPECT_EQ(outcome.GetResult().GetContentLength(), static_cast<int64_t>(c.body.size()));
    // istreambuf_iterator copies raw characters without skipping whitespace. The extra parentheses
    // keep the line from being parsed as a function declaration.
    std::string body((std::istreambuf_iterator<char>(outcome.GetResult().GetBody())), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, c.body) << c.range;
  }
  // The whole object with its checksum, as python3 computes it: b64encode(zlib.crc32(body).to_bytes(4, "big")).
  Zib::Model::GetObjectRequest checked;
  checked.bucket = "b";
  checked.key = "d/k.csv";
  checked.checksumModeEnabled = true;
  auto withChecksum = client->GetObject(checked);
  ASSERT_TRUE(withChecksum.IsSuccess());
  EXPECT_EQ(withChecksum.GetResult().GetChecksumCRC32(), "VAFipw==");

  auto head = client->HeadObject({"b", "d/k.csv"});
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().GetContentLength(), 1000);
}

// The body "hello" answered with one checksum header: each kind is checked, a wrong value fails the
// request with the core's validation error, and a streamed body fails at its end. The right values
// are python3's: b64encode of zlib.crc32 (4 bytes, big-endian), hashlib.sha1 and hashlib.sha256.
// A caller's response stream that keeps what it received in `kept` when the SDK frees it.
class KeptStream : public std::stringstream {
 public:
  // `kept` must outlive the stream, since the destructor writes through it.
  explicit KeptStream(std::string* kept) : m_kept(kept) {}
  // The base stringstream is still alive in this body, and str() returns the whole buffer however
  // far it has been read.
  ~KeptStream() override { *m_kept = str(); }

 private:
  std::string* m_kept;
};

TEST_F(ZibObjects, ChecksumModeChecksTheBodyAgainstTheChecksumItCarries) {
  auto client = Client();
  struct Case {
    const char* header;
    const char* value;
    bool matches;
  };
  // The wrong sha1 and sha256 values differ from the right ones in a single character, so a loose
  // comparison would be caught. The crc32c and crc64nvme rows have only a wrong value, so they
  // show that those kinds are checked but not that a right value passes.
  const Case cases[] = {
      {"x-nvz-checksum-crc32", "AAAAAQ==", false},
      {"x-nvz-checksum-crc32", "NhCmhg==", true},
      {"x-nvz-checksum-crc32c", "AAAAAQ==", false},
      {"x-nvz-checksum-crc64nvme", "AAAAAAAAAAE=", false},
      {"x-nvz-checksum-sha1", "qvTGHdzF6KLavt4PO0gs2a6pQ01=", false},
      {"x-nvz-checksum-sha1", "qvTGHdzF6KLavt4PO0gs2a6pQ00=", true},
      {"x-nvz-checksum-sha256", "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCA=", false},
      {"x-nvz-checksum-sha256", "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (bool streamed : {false, true}) {
      // A fresh key for each request, "checked/0" to "checked/15" for the 8 rows taken twice, so a
      // rule can answer only the request it was made for.
      const std::string key = "checked/" + std::to_string(n++);
      SCOPED_TRACE(key + " " + c.header + " " + c.value + (streamed ? " streamed" : ""));
      // The JSON is joined from plain text without escaping, which works because the keys, header
      // names and base64 values contain no quotes or backslashes.
      s_emulator->AddRules(std::string(R"({"method":"GET","path":"/b/)") + key +
                           R"(","times":1,"status":200,"body":"hello","headers":{")" + c.header + R"(":")" +
                           c.value + R"("}})");
      Zib::Model::GetObjectRequest request;
      request.bucket = "b";
      request.key = key;
      request.checksumModeEnabled = true;
      // The response owns the stream the factory makes; what reached it is kept when it goes.
      std::string streamedBody;
      if (streamed) {
        // The lambda holds a reference to streamedBody, which is declared outside the block below
        // and so is still there when the stream is destroyed.
        request.responseStreamFactory = [&streamedBody]() -> Nvx::IOStream* {
          return Nvx::New<KeptStream>("test", &streamedBody);
        };
      }
      // These start at values that a mismatch case must change: `retry` is true, so
      // EXPECT_FALSE(retry) passes only if the error's own flag was read.
      bool success = false;
      std::string body, message;
      Client::CoreErrors type = Client::CoreErrors::UNKNOWN;
      bool retry = true;
      {
        // `outcome` lives only in this inner block. Leaving the block destroys the response and
        // with it the KeptStream, which fills streamedBody; checking streamedBody any earlier
        // would find it empty.
        auto outcome = client->GetObject(request);
        success = outcome.IsSuccess();
        if (success) {
          body.assign(std::istreambuf_iterator<char>(outcome.GetResult().GetBody()), std::istreambuf_iterator<char>());
        } else {
          message = outcome.GetError().GetMessage();
          type = outcome.GetError().GetErrorType();
          retry = outcome.GetError().ShouldRetry();
        }
      }
      EXPECT_EQ(success, c.matches) << message;
      if (c.matches) {
        EXPECT_EQ(streamed ? streamedBody : body, "hello");
      } else {
        EXPECT_EQ(message, "Response checksums mismatch");
        EXPECT_EQ(type, Client::CoreErrors::VALIDATION);
        // The error is marked as not worth retrying, so a mismatch goes to the caller at once.
        EXPECT_FALSE(retry);
        // A streamed body reached the caller's stream whole, then the request failed.
        if (streamed) {
          EXPECT_EQ(streamedBody, "hello");
        }
      }
    }
  }
  // Without checksum mode nothing is checked and nothing asks for a checksum.
  s_emulator->AddRules(
      R"({"method":"GET","path":"/b/unchecked","times":1,"status":200,"body":"hello","headers":{"x-nvz-checksum-crc32":"AAAAAQ=="}})");
  Zib::Model::GetObjectRequest plain;
  plain.bucket = "b";
  plain.key = "unchecked";
  auto unchecked = client->GetObject(plain);
  ASSERT_TRUE(unchecked.IsSuccess()) << unchecked.GetError().GetMessage();
  // The same wrong crc32 that fails the first row above is passed on here as a plain result field,
  // and the request succeeds.
  EXPECT_EQ(unchecked.GetResult().GetChecksumCRC32(), "AAAAAQ==");
}

TEST_F(ZibObjects, TheStoresErrorsKeepTheirKinds) {
  auto client = Client();
  // Takes the client as a parameter so that the client with the wrong secret, further down, can
  // use it too.
  auto get = [&](Zib::ZibClient& c, const std::string& bucket, const std::string& key, const std::string& range = "") {
    Zib::Model::GetObjectRequest request;
    request.bucket = bucket;
    request.key = key;
    request.range = range;
    return c.GetObject(request);
  };
  auto missingKey = get(*client, "b", "nothing.csv");
  ASSERT_FALSE(missingKey.IsSuccess());
  EXPECT_EQ(static_cast<int>(missingKey.GetError().GetErrorType()), 142);
  EXPECT_EQ(missingKey.GetError().GetMessage(), "The specified key does not exist.");
  EXPECT_FALSE(missingKey.GetError().GetRequestId().empty());
  auto missingBucket = get(*client, "nobucket", "k");
  ASSERT_FALSE(missingBucket.IsSuccess());
  EXPECT_EQ(static_cast<int>(missingBucket.GetError().GetErrorType()), 141);
  auto headMissing = client->HeadObject({"b", "nothing.csv"});
  ASSERT_FALSE(headMissing.IsSuccess());
  // A HEAD reply carries no body, so there is no error document to name the cause as there is for
  // GET. The same missing key therefore gives 16 here and 142 above.
  EXPECT_EQ(static_cast<int>(headMissing.GetError().GetErrorType()), 16);
  // The first byte asked for, 1000, is one past the last, 999. Nothing overlaps the object, so the
  // store answers 416, where 990-2000 was merely cut short.
  auto beyond = get(*client, "b", "d/k.csv", "bytes=1000-1001");
  ASSERT_FALSE(beyond.IsSuccess());
  EXPECT_EQ(beyond.GetError().GetResponseCode(), static_cast<Http::HttpResponseCode>(416));
  // The access key is known to the store but the secret is not the matching one, so the signature
  // is what fails.
  auto badKeys = Client("not-the-secret");
  auto refused = get(*badKeys, "b", "d/k.csv");
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(static_cast<int>(refused.GetError().GetErrorType()), 15);
  EXPECT_EQ(refused.GetError().GetMessage(), "Access Denied");
}

TEST_F(ZibObjects, PresignedUrlsAreFetchedUntilTheyExpire) {
  auto client = Client(kSecretKey, "");
  const std::string url = client->GeneratePresignedUrl("b", "d/k.csv", Http::HttpMethod::HTTP_GET, 900);
  std::string body;
  // Fetch adds no credentials: everything that authorizes the request is in the URL, which is
  // valid for 900 seconds.
  EXPECT_EQ(Fetch(url, body), 200) << url << "\n" << body;
  EXPECT_EQ(body, Object1000());

  // Signed an hour back with 15 minutes to live: expired.
  client->GetSignerByName("SignatureV4")->SetClockSkew(std::chrono::milliseconds(-3600 * 1000));
  const std::string old = client->GeneratePresignedUrl("b", "d/k.csv", Http::HttpMethod::HTTP_GET, 900);
  // Collect appends, so the body of the first fetch has to be cleared first.
  body.clear();
  EXPECT_EQ(Fetch(old, body), 403) << old;
  EXPECT_NE(body.find("<Code>AccessDenied</Code>"), std::string::npos) << body;
}

TEST_F(ZibObjects, APresignedUrlWithASessionTokenIsSignedAsPythonSignsItAndFetched) {
  // The token contains '/', '+' and '=', which must all be percent-encoded in a query; a token of
  // letters alone would not test that.
  auto client = Client(kSecretKey, "Fwo/session+token==");
  const std::string url = client->GeneratePresignedUrl("b", "d/k.csv", Http::HttpMethod::HTTP_GET, 900);
  const std::string base = s_emulator->BaseUrl(false);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(url.rfind(base + "/b/d/k.csv?", 0), 0u) << url;
  const std::string query = url.substr(url.find('?') + 1);
  const std::size_t marker = query.find("&X-Nvz-Signature=");
  ASSERT_NE(marker, std::string::npos) << url;
  // 17 is the length of "&X-Nvz-Signature=" and the signature takes 64 characters, so an equal
  // size means that nothing follows it.
  ASSERT_EQ(query.size(), marker + 17 + 64) << "the signature comes last: " << url;
  std::vector<std::string> names;
  // Collects the parameter names before the signature. For "A=1&B=2&X-Nvz-Signature=..." the
  // marker is at 7: the first pass ends at 3 and takes "A", the second starts at 4, ends at 7 and
  // takes "B", and start = 8 ends the loop.
  for (std::size_t start = 0; start < marker;) {
    const std::size_t end = std::min(query.find('&', start), marker);
    names.push_back(query.substr(start, query.find('=', start) - start));
    start = end + 1;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << query;
  EXPECT_NE(std::find(names.begin(), names.end(), "X-Nvz-Security-Token"), names.end()) << query;
  EXPECT_NE(query.find("X-Nvz-Security-Token=Fwo%2Fsession%2Btoken%3D%3D"), std::string::npos) << query;

  const std::string host = base.substr(base.find("://") + 3);
  // 11 is the length of "X-Nvz-Date=". Taking the date from the URL makes the reference signer
  // sign for the same second as the client, whenever the test runs.
  const std::size_t dateAt = query.find("X-Nvz-Date=") + 11;
  Utils::Json::JsonValue input;
  Utils::Array<Utils::Json::JsonValue> headers(1);
  Utils::Array<Utils::Json::JsonValue> hostHeader(2);
  hostHeader[0].AsString("host");
  hostHeader[1].AsString(host);
  headers[0].AsArray(std::move(hostHeader));
  // The reference signer gets the query up to the marker, since a signature cannot cover itself;
  // the session token is still in that part. The two signatures can match only if both sides build
  // the same request text, which is printed when they differ.
  input.WithString("method", "GET")
      .WithString("path", "/b/d/k.csv")
      .WithString("query", query.substr(0, marker))
      .WithArray("headers", std::move(headers))
      .WithString("payload_hash", "UNSIGNED-PAYLOAD")
      .WithBool("content_sha256_header", false)
      .WithBool("date_header", false)
      .WithString("access_key", kAccessKey)
      .WithString("secret_key", kSecretKey)
      .WithString("region", "us-east-1")
      .WithString("service", "zib")
      .WithString("date", query.substr(dateAt, 16))
      .WithBool("escape_path", false);
  const auto expected = NvxTest::RunNvx4Signer("sign", input.View().WriteCompact());
  EXPECT_EQ(query.substr(marker + 17), expected.View().GetString("signature"))
      << expected.View().GetString("canonical_request");

  std::string body;
  EXPECT_EQ(Fetch(url, body), 200) << url << "\n" << body;
  EXPECT_EQ(body, Object1000());
}

TEST_F(ZibObjects, CustomerKeyDigestIsSignedAsPythonComputesIt) {
  auto client = Client();
  const std::string key = "MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDE=";
  // python3: b64encode(md5(b64decode(key)).digest())
  const std::string md5 = "KYvwGXoFFJ42a2u2GDWhwQ==";
  const std::string url = client->GeneratePresignedUrlWithSSEC("b", "d/k.csv", Http::HttpMethod::HTTP_GET, key, 900);
  // The URL names the digest header, so whoever fetches it has to send the customer-key headers
  // along.
  EXPECT_NE(url.find("x-nvz-server-side-encryption-customer-key-md5"), std::string::npos) << url;
  const std::vector<std::string> headers{"x-nvz-server-side-encryption-customer-algorithm: AES256",
                                         "x-nvz-server-side-encryption-customer-key: " + key,
                                         "x-nvz-server-side-encryption-customer-key-MD5: " + md5};
  std::string body;
  EXPECT_EQ(Fetch(url, body, headers), 200) << body;
  // The same URL with another digest is refused, so the digest cannot be swapped once the URL is
  // signed.
  auto wrong = headers;
  wrong[2] = "x-nvz-server-side-encryption-customer-key-MD5: AAAAAAAAAAAAAAAAAAAAAA==";
  body.clear();
  EXPECT_EQ(Fetch(url, body, wrong), 403);
}

TEST_F(ZibObjects, AnErrorInsideA200ReplyIsRead) {
  // Calls the marshaller directly on hand-made responses; nothing is sent to the URI below.
  Client::ZibErrorMarshaller marshaller;
  auto request = Http::CreateHttpRequest(Http::URI("http://127.0.0.1/b/k"), Http::HttpMethod::HTTP_GET,
                                         Utils::Stream::DefaultResponseStreamFactoryMethod);
  Http::Standard::StandardHttpResponse response(request);
  response.SetResponseCode(Http::HttpResponseCode::OK);
  response.GetResponseBody() << "<?xml?>\n<Error><Code>NoSuchKey</Code><Message>gone</Message><RequestId>R42</RequestId></Error>";
  // "<?xml?>\n" is 8 characters, so reading would resume at "<Error>".
  response.GetResponseBody().seekg(8);  // past a part already read
  auto error = marshaller.Marshall(response);
  EXPECT_EQ(static_cast<int>(error.GetErrorType()), 142);
  EXPECT_EQ(error.GetMessage(), "gone");
  EXPECT_EQ(error.GetRequestId(), "R42");
  // The marshaller must put the read position back where it found it, so that a caller can go on
  // reading from there.
  EXPECT_EQ(response.GetResponseBody().tellg(), 8);

  Http::Standard::StandardHttpResponse notXml(request);
  notXml.SetResponseCode(Http::HttpResponseCode::OK);
  // With no error document to parse, the marshaller falls back to a general kind and a fixed
  // message.
  notXml.GetResponseBody() << "plain text";
  auto unknown = marshaller.Marshall(notXml);
  EXPECT_EQ(static_cast<int>(unknown.GetErrorType()), 100);
  EXPECT_EQ(unknown.GetMessage(), "Error in body of the response");
}

}  // namespace
