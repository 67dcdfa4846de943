// The version-4 signer: exact signatures, agreement with the python3 signer on random requests and on
// a request sent through the libcurl client, the checksum header, failure paths and the log.

#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthHelper.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/curl/CurlHttpClient.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/crypto/Hashes.h>
#include <nvx/core/utils/stream/ResponseStream.h>
#include <nvx/crt/Types.h>

#include "EmulatorRequests.h"
#include "FailingAllocator.h"
#include "Nvx4SignerOracle.h"
#include "SignerTestSupport.h"
#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <random>
#include <sstream>

// Test files are compiled several to a unit: this file's names stay its own.
namespace signer_v4_test {

using namespace Nvx;
using Nvx::Auth::NVXCredentials;
using Nvx::Client::NVXAuthV4Signer;
using Nvx::Http::HttpMethod;
using Nvx::Http::URI;
using Nvx::Http::Standard::StandardHttpRequest;
using Nvx::Utils::Json::JsonValue;
namespace Crypto = Nvx::Utils::Crypto;

namespace {

const char* const kAkid = NvxTest::kSignerAkid;
const char* const kSecret = NvxTest::kSignerSecret;
using NvxTest::CountHmacs;

// An empty token stands for plain long-term keys: requests signed that way carry no
// x-nvz-security-token header, while a non-empty token adds one and has it signed.
std::shared_ptr<Auth::NVXCredentialsProvider> Provider(const std::string& token = "") {
  return std::make_shared<Auth::SimpleNVXCredentialsProvider>(NVXCredentials(kAkid, kSecret, token));
}

// Takes the compact form without separators, as in "20240131T235959Z". Setting it as the signing
// time is what makes a signature reproducible, since the date enters both x-nvz-date and the
// credential scope.
Utils::DateTime At(const char* basicIso) { return Utils::DateTime(basicIso, Utils::DateFormat::ISO_8601_BASIC); }

// Each call gives a new stream positioned at its start, so no two requests share a read position.
std::shared_ptr<Nvx::IOStream> Body(const std::string& bytes) { return std::make_shared<std::stringstream>(bytes); }

// Sets up the crypto factories before each test and tears them down afterwards. The tests below
// rely on that in two ways: the signer draws its digests and HMACs from those factories, and some
// tests replace the HMAC factory, which must not carry over into the next test.
class V4Signer : public ::testing::Test {
 protected:
  void SetUp() override { Crypto::InitCrypto(); }
  void TearDown() override { Crypto::CleanupCrypto(); }
};

// Pins complete authorization headers for fixed keys, time, region and service. A change in
// canonical form, header choice, scope or key derivation changes the signature, so this test
// catches a slip that signer and python script might share.
TEST_F(V4Signer, ExactSignaturesOfKnownRequests) {
  // A query-service call with a JSON body.
  StandardHttpRequest post(URI("https://127.0.0.1:8443/"), HttpMethod::HTTP_POST);
  // The test never sets a host header, yet host appears among the signed ones: the request derives
  // it from its URI. The names come out sorted and joined by semicolons whatever order they were
  // set in.
  post.SetHeaderValue("content-type", "application/x-nvz-json-1.1");
  post.SetHeaderValue("x-nvz-target", "NorvexOmbrel.GetWorkGroup");
  // The 23 bytes of {"WorkGroup":"primary"}. The header is signed like the others, so another
  // number would give another signature.
  post.SetHeaderValue("content-length", "23");
  post.AddContentBody(Body(R"({"WorkGroup":"primary"})"));
  // One second before midnight UTC. A scope date taken in a time zone ahead of UTC would read
  // 20240201 instead of 20240131 and the comparison would fail.
  post.SetSigningTimestamp(At("20240131T235959Z"));
  NVXAuthV4Signer signer(Provider(), "ombrel", "us-east-1");
  ASSERT_TRUE(signer.SignRequest(post));
  EXPECT_EQ(post.GetHeaderValue("authorization"),
            "NVX4-HMAC-SHA256 Credential=NVPSXVU8421P4DJJZ/20240131/us-east-1/ombrel/nvx4_request, "
            "SignedHeaders=content-length;content-type;host;x-nvz-content-sha256;x-nvz-date;x-nvz-target, "
            "Signature=7ffb3a64a101e206aae58cadee68417721733b1364604eea447a7490b53739e3");
  EXPECT_EQ(post.GetHeaderValue("x-nvz-date"), "20240131T235959Z");
  EXPECT_EQ(post.GetSigningAccessKey(), kAkid);
  EXPECT_EQ(post.GetSigningRegion(), "us-east-1");
  // Reads from the stream's current position, not from its beginning. Had hashing left the
  // position at the end, the string would be empty here and an empty body would go out under a
  // signature for 23 bytes.
  std::ostringstream sent;
  sent << post.GetContentBody()->rdbuf();
  EXPECT_EQ(sent.str(), R"({"WorkGroup":"primary"})") << "the body is rewound for sending";

  // Path blanks, an unsorted query with a bare name, a session token, blanks and a tab in a value,
  // and the two headers that are never signed.
  URI getUri("https://ombrel.us-east-1.nvx-cloud.invalid?b=2&a=1&acl");
  // SetPath takes the path unescaped, blank included. With the escape flag off, as for this
  // signer, the blank is encoded once in the canonical path, to %20.
  getUri.SetPath("/a b/c~d");
  StandardHttpRequest get(getUri, HttpMethod::HTTP_GET);
  // The canonical value is "a b\tc": the outer blanks go, the inner run of three becomes one, and
  // the tab stays.
  get.SetHeaderValue("X-Custom", "  a   b\tc  ");
  get.SetHeaderValue("User-Agent", "test/1.0");
  get.SetHeaderValue("X-Nvzn-Trace-Id", "Root=1");
  get.SetSigningTimestamp(At("20240229T120000Z"));
  NVXAuthV4Signer noEscape(Provider("tok/en+1=="), "ombrel", "us-east-1",
                           NVXAuthV4Signer::PayloadSigningPolicy::RequestDependent, false);
  ASSERT_TRUE(noEscape.SignRequest(get));
  // Signing rewrites the request's own query, sorted and with the bare acl turned into "acl=", so
  // the query that is sent is the one that was signed.
  EXPECT_EQ(get.GetUri().GetQueryString(), "?a=1&acl=&b=2");
  // As a header the token stays as it is. Only in a presigned query string is it percent-encoded,
  // as a later test shows.
  EXPECT_EQ(get.GetHeaderValue("x-nvz-security-token"), "tok/en+1==");
  EXPECT_EQ(get.GetHeaderValue("authorization"),
            "NVX4-HMAC-SHA256 Credential=NVPSXVU8421P4DJJZ/20240229/us-east-1/ombrel/nvx4_request, "
            "SignedHeaders=host;x-custom;x-nvz-content-sha256;x-nvz-date;x-nvz-security-token, "
            "Signature=4f10c760dece31d1221b2063c0045b7be0d31e59d3b9a5d71f159906018ab083");
  // Despite its name the function returns only the 64 hex digits after "Signature=", not the whole
  // header.
  EXPECT_EQ(Client::GetAuthorizationHeader(get), "4f10c760dece31d1221b2063c0045b7be0d31e59d3b9a5d71f159906018ab083");
}

// Each of the runtime's allocations that signing makes (digests, HMACs) fails in turn: the signer
// either signs exactly as without the failure or throws std::bad_alloc (which the clients report
// as the memory error); it never answers a plain signing failure, nor sends a checksum or a
// signature short.
TEST_F(V4Signer, ARuntimeAllocationFailureIsThrownAsMemoryRunningOut) {
  // Builds an identical request for each pass, because signing changes the request it is given.
  // The fixed time keeps results comparable between passes, and the SHA-1 object makes the signer
  // compute a checksum besides the payload's SHA-256, so that path has its allocations failed too.
  auto make = [] {
    auto post = std::make_unique<StandardHttpRequest>(URI("https://127.0.0.1:8443/"), HttpMethod::HTTP_POST);
    post->SetHeaderValue("content-type", "application/x-nvz-json-1.1");
    post->SetHeaderValue("x-nvz-target", "NorvexOmbrel.GetWorkGroup");
    post->SetHeaderValue("content-length", "23");
    post->AddContentBody(Body(R"({"WorkGroup":"primary"})"));
    post->SetSigningTimestamp(At("20240131T235959Z"));
    post->SetRequestHash("sha1", Crypto::CreateSha1Implementation());
    return post;
  };
  NVXAuthV4Signer signer(Provider(), "ombrel", "us-east-1");
  // The reference is signed before the failing allocator goes in, so none of its values can come
  // from a disturbed run.
  auto clean = make();
  ASSERT_TRUE(signer.SignRequest(*clean));
  nvx_test::FailingAllocator failing;
  // Kept so that it can be put back before the local failing allocator goes out of scope; the
  // runtime would otherwise be left with a dangling pointer.
  Crt::Allocator* const previous = Crt::ApiAllocator();
  Crt::SetApiAllocator(failing.get());
  std::size_t thrown = 0;
  // Pass n makes the n-th allocation fail. The count of allocations need not be known: if signing
  // made three, passes 1 to 3 would each inject a failure, pass 4 would run through undisturbed
  // and the loop would end there.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    // Built before the allocator is armed, so that allocations made for the request itself do not
    // count towards n.
    auto request = make();
    failing.Arm(n, /*keepFailing=*/false);
    bool signedIt = false;
    bool threw = false;
    try {
      signedIt = signer.SignRequest(*request);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Tells whether signing got as far as its n-th allocation. It is read before disarming and
    // kept for the exit test at the end of the pass.
    const bool injected = failing.failures.load() > 0;
    failing.Disarm();
    if (threw) {
      ++thrown;
    } else {
      // No exception means the signer coped with the failure, or none was injected. Either way the
      // result must be a full success; false would look to a caller like bad credentials or a bad
      // request.
      EXPECT_TRUE(signedIt) << "a failed allocation was reported as a signing failure";
      // The signature, the checksum and the payload hash are compared one by one, so a digest cut
      // short shows up under its own name.
      for (const char* name : {"authorization", "x-nvz-checksum-sha1", "x-nvz-content-sha256"}) {
        EXPECT_EQ(request->GetHeaderValue(name), clean->GetHeaderValue(name)) << name;
      }
    }
    // Placed after the checks, so the undisturbed last pass is compared with the reference as
    // well.
    if (!injected) break;
  }
  Crt::SetApiAllocator(previous);
  // Without at least one throw the test would prove nothing: it would also pass if signing never
  // used this allocator.
  EXPECT_GT(thrown, 0u);
  // Nothing obtained through the failing allocator may outlive its request, including on the paths
  // that bad_alloc unwinds.
  EXPECT_EQ(failing.live.load(), 0);
}

TEST_F(V4Signer, CanonicalFormsOfPathQueryAndHeaders) {
  // firstLines holds method, path and query, each ended by a line feed, so an empty query still
  // shows as an empty line: "GET\n/a%20b\n\n".
  struct Case {
    const char* path;
    const char* query;
    bool escape;
    const char* firstLines;
  };
  // With the flag on, the path is encoded a second time: "/a b" becomes "/a%20b" and then
  // "/a%2520b". A colon or an equals sign passes the first encoding unchanged and so shows as %3A
  // or %3D, not %253A. An empty path counts as "/", a bare name gets an equals sign, and
  // parameters sort by name and then by value, which puts a=0 before a=1.
  const Case cases[] = {
      {"/a b", "", false, "GET\n/a%20b\n\n"},
      {"/a b", "", true, "GET\n/a%2520b\n\n"},
      {"/a:b=c", "", true, "GET\n/a%3Ab%3Dc\n\n"},
      {"/x/", "?acl", false, "GET\n/x/\nacl=\n"},
      {"", "", false, "GET\n/\n\n"},
      {"/", "?b=2&a=1&a=0", false, "GET\n/\na=0&a=1&b=2\n"},
  };
  for (const auto& c : cases) {
    URI uri("https://h");
    uri.SetPath(c.path);
    uri.SetQueryString(c.query);
    StandardHttpRequest request{uri, HttpMethod::HTTP_GET};
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Auth::NVXAuthHelper::CanonicalizeRequestSigningString(request, c.escape), c.firstLines);
  }
  // Line feeds fold like blanks, so "one\n   two  \n\nthree" becomes "one two three". A tab is
  // neither trimmed nor merged, and a value of blanks alone becomes empty while its header stays
  // in the map.
  const auto headers = Auth::NVXAuthHelper::CanonicalizeHeaders(
      {{"a", "  x   y  "}, {"b", "one\n   two  \n\nthree"}, {"c", "p\tq"}, {"d", "   "}});
  EXPECT_EQ(headers.at("a"), "x y");
  EXPECT_EQ(headers.at("b"), "one two three");
  EXPECT_EQ(headers.at("c"), "p\tq");
  EXPECT_EQ(headers.at("d"), "");
}

// Random requests: any path and query bytes, values with blanks, tabs and line feeds, bodies, tokens
// and the escape flag; the python3 signer must agree on every one.
TEST_F(V4Signer, AgreesWithThePythonSignerOnRandomRequests) {
  // The fixed seed makes a failing request number reproducible with the same build.
  std::mt19937 rng(20240131);
  // Yields 0 to n - 1, so n must be positive. The plain remainder is used because the standard
  // distributions may give different numbers in different libraries.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Draws min to max bytes from 1 to 255, never a zero byte. An excluded byte is drawn again
  // rather than dropped, so the chosen length is always reached.
  auto bytes = [&](int min, int max, const std::string& excluded) {
    std::string out;
    const int length = min + pick(max - min + 1);
    while (static_cast<int>(out.size()) < length) {
      const char c = static_cast<char>(1 + pick(255));
      if (excluded.find(c) == std::string::npos) out.push_back(c);
    }
    return out;
  };
  // Text for header values and tokens. Blank, tab and line feed are in the alphabet so that
  // trimming and folding get exercised, at the ends of a value as well as inside it.
  auto text = [&](int min, int max) {
    static const std::string alphabet = "abcXYZ019 -_/+=\t\n";
    std::string out;
    const int length = min + pick(max - min + 1);
    for (int i = 0; i < length; ++i) out.push_back(alphabet[pick(static_cast<int>(alphabet.size()))]);
    return out;
  };
  const HttpMethod methods[] = {HttpMethod::HTTP_GET, HttpMethod::HTTP_POST, HttpMethod::HTTP_PUT,
                                HttpMethod::HTTP_DELETE, HttpMethod::HTTP_HEAD, HttpMethod::HTTP_PATCH};
  // Mixes upper and lower case, and names that are signed with names that are not, such as
  // user-agent and the trace id. A name can be drawn twice for one request; the python input then
  // lists both pairs in the order they were set.
  const char* headerNames[] = {"x-a", "X-Meta-Field", "content-type", "user-agent", "expect", "Transfer-Encoding",
                               "x-nvzn-trace-id", "x-b-2"};

  constexpr int kCount = 150;
  std::vector<std::string> authorizations;
  Utils::Array<JsonValue> inputs(kCount);
  for (int i = 0; i < kCount; ++i) {
    const HttpMethod method = methods[pick(6)];
    std::string path = "/";
    const int segments = pick(4);
    // Segments have at least one byte and no slash of their own, so the path never contains "//".
    // Two segments give a path like "/ab/cd", and one time in three a final slash is added below.
    for (int s = 0; s < segments; ++s) path += bytes(1, 6, "/") + (s + 1 < segments ? "/" : "");
    if (segments > 0 && pick(3) == 0) path += "/";
    std::string query;
    // One query in five is a single bare name without an equals sign, possibly just "?".
    if (pick(5) == 0) {
      query = "?" + bytes(0, 5, "&=");
    } else {
      // Up to three pairs. The name may be empty, and the value may contain an equals sign since
      // only "&" is excluded, so splitting must happen at the first one.
      for (int p = pick(4); p > 0; --p) query += (query.empty() ? "?" : "&") + bytes(0, 4, "&=") + "=" + bytes(0, 4, "&");
    }
    const bool escape = pick(2) == 0;
    const std::string token = pick(2) == 0 ? "tok" + text(1, 8) : "";

    StandardHttpRequest request(URI("https://svc.example.invalid"), method);
    // The setters take the bytes as they are. Inside a URL string, a "?" or "#" in the random path
    // would be read as a delimiter.
    request.GetUri().SetPath(path);
    request.GetUri().SetQueryString(query);
    // One entry for host and three for the drawn headers. Host is read back from the request
    // because the request sets it by itself.
    Utils::Array<JsonValue> headers(1 + 3);
    Utils::Array<JsonValue> host(2);
    host[0].AsString("host");
    host[1].AsString(request.GetHeaderValue("host"));
    headers[0].AsArray(std::move(host));
    for (int h = 1; h < 4; ++h) {
      const std::string name = headerNames[pick(8)];
      const std::string value = text(0, 12);
      request.SetHeaderValue(name, value);
      Utils::Array<JsonValue> pair(2);
      pair[0].AsString(name);
      pair[1].AsString(value);
      headers[h].AsArray(std::move(pair));
    }
    JsonValue input;
    // Half the requests have no body at all, which differs from a body of length zero; both must
    // lead to the same payload hash as python's.
    if (pick(2) == 0) {
      const std::string body = bytes(0, 64, "");
      request.AddContentBody(Body(body));
      // Sent as hex because random bytes are in general not valid UTF-8 and could not travel in a
      // JSON string.
      input.WithString("body_hex", NvxTest::ToHex(body));
    }
    // Gives for example "20240229T075959Z": either the leap day or the last day of the year, at
    // one of the first ten hours.
    const std::string date = "2024" + std::string(pick(2) ? "0229" : "1231") + "T0" + std::to_string(pick(10)) + "5959Z";
    request.SetSigningTimestamp(At(date.c_str()));

    // Token and escape flag are fixed when a signer is constructed, so each request needs its own.
    NVXAuthV4Signer signer(Provider(token), "ombrel", "us-east-1",
                           NVXAuthV4Signer::PayloadSigningPolicy::RequestDependent, escape);
    ASSERT_TRUE(signer.SignRequest(request));
    authorizations.push_back(request.GetHeaderValue("authorization"));

    // Python gets the path, query and header values as they were drawn, not as they stand in the
    // signed request. Otherwise the signer's own rewriting of the query would reach the reference
    // and could hide an error.
    input.WithString("method", Http::HttpMethodMapper::GetNameForHttpMethod(method))
        .WithString("path_hex", NvxTest::ToHex(path))
        .WithString("query_hex", NvxTest::ToHex(query))
        .WithArray("headers", std::move(headers))
        .WithString("access_key", kAkid)
        .WithString("secret_key", kSecret)
        .WithString("session_token", token)
        .WithString("region", "us-east-1")
        .WithString("service", "ombrel")
        .WithString("date", date)
        .WithBool("escape_path", escape);
    inputs[i] = std::move(input);
  }
  // All requests go to python in one run; starting a process for each of the 150 would be slow.
  const JsonValue out = NvxTest::RunNvx4Signer("sign", JsonValue().AsArray(std::move(inputs)).View().WriteCompact(false));
  ASSERT_TRUE(out.WasParseSuccessful());
  const auto results = out.View().AsArray();
  // The loop below indexes by request number, so a short answer must stop the test here.
  ASSERT_EQ(results.GetLength(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(authorizations[i], results[i].GetString("authorization"))
        << "request " << i << "\n" << results[i].GetString("canonical_request");
  }
}

// Either key being empty makes the credentials anonymous. Signing then reports success, so that
// unsigned calls can go ahead, and changes nothing. The query is deliberately unsorted: a signer
// that canonicalized it before looking at the keys would be noticed.
TEST_F(V4Signer, AnonymousCredentialsLeaveTheRequestAlone) {
  for (const auto& credentials : {NVXCredentials(kAkid, ""), NVXCredentials("", kSecret), NVXCredentials()}) {
    StandardHttpRequest request(URI("https://h/p?b=1&a=2"), HttpMethod::HTTP_GET);
    const auto before = request.GetHeaders();
    NVXAuthV4Signer signer(std::make_shared<Auth::SimpleNVXCredentialsProvider>(credentials), "ombrel", "us-east-1");
    EXPECT_TRUE(signer.SignRequest(request));
    EXPECT_EQ(request.GetHeaders(), before);
    EXPECT_EQ(request.GetUri().GetQueryString(), "?b=1&a=2");
    EXPECT_TRUE(request.GetSigningAccessKey().empty());
  }
}

TEST_F(V4Signer, ChecksumHeaderFromThePayloadDigestOrTheHashObject) {
  NVXAuthV4Signer signer(Provider(), "ombrel", "us-east-1");
  StandardHttpRequest sha(URI("https://h/"), HttpMethod::HTTP_PUT);
  sha.AddContentBody(Body("hello"));
  // For SHA-256 the checksum is the payload digest already needed for signing, written in base64
  // here and in hex in x-nvz-content-sha256.
  sha.SetRequestHash("sha256", std::make_shared<Crypto::Sha256>());
  ASSERT_TRUE(signer.SignRequest(sha));
  EXPECT_EQ(sha.GetHeaderValue("x-nvz-checksum-sha256"), "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=");
  EXPECT_EQ(sha.GetRequestHash().second, nullptr) << "computed once";
  // The semicolon places the name inside the SignedHeaders list, which shows that the checksum
  // header was added before the headers were canonicalized.
  EXPECT_NE(sha.GetHeaderValue("authorization").find("x-nvz-checksum-sha256;"), std::string::npos);

  StandardHttpRequest crc(URI("https://h/"), HttpMethod::HTTP_PUT);
  crc.AddContentBody(Body("hello"));
  // CRC32 cannot reuse the payload digest, so the hash object does the work. The CRC of "hello" is
  // 0x3610a686, and those four bytes, highest first, are "NhCmhg==" in base64.
  crc.SetRequestHash("crc32", std::make_shared<Crypto::CRC32>());
  ASSERT_TRUE(signer.SignRequest(crc));
  EXPECT_EQ(crc.GetHeaderValue("x-nvz-checksum-crc32"), "NhCmhg==");
  std::ostringstream sent;
  sent << crc.GetContentBody()->rdbuf();
  EXPECT_EQ(sent.str(), "hello");

  // A checksum already set by the caller is kept, and so is the request's hash object.
  StandardHttpRequest preset(URI("https://h/"), HttpMethod::HTTP_PUT);
  preset.AddContentBody(Body("hello"));
  // Plainly not a digest: the caller's value is taken over unchecked.
  preset.SetHeaderValue("x-nvz-checksum-sha256", "given");
  preset.SetRequestHash("sha256", std::make_shared<Crypto::Sha256>());
  ASSERT_TRUE(signer.SignRequest(preset));
  EXPECT_EQ(preset.GetHeaderValue("x-nvz-checksum-sha256"), "given");
  EXPECT_NE(preset.GetRequestHash().second, nullptr);

  // A trailer carries the checksum: the payload is declared unsigned.
  StandardHttpRequest trailer(URI("https://h/"), HttpMethod::HTTP_PUT);
  trailer.AddContentBody(Body("hello"));
  trailer.SetHeaderValue("x-nvz-trailer", "x-nvz-checksum-crc32");
  trailer.SetRequestHash("crc32", std::make_shared<Crypto::CRC32>());
  ASSERT_TRUE(signer.SignRequest(trailer));
  EXPECT_EQ(trailer.GetHeaderValue("x-nvz-content-sha256"), "STREAMING-UNSIGNED-PAYLOAD-TRAILER");
  // The checksum is announced by name only. Its value follows the body, so it must not appear as a
  // header as well.
  EXPECT_FALSE(trailer.HasHeader("x-nvz-checksum-crc32"));
}

TEST_F(V4Signer, AFailingHmacGivesFalseAndNoAuthorization) {
  // Both parts of this test use this one signer, built before either HMAC factory is replaced. It
  // still meets both failures, so it must ask for its HMAC while signing and not when constructed.
  NVXAuthV4Signer signer(Provider(), "ombrel", "us-east-1");
  auto hmacs = CountHmacs();
  hmacs->fail = true;
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Error);
  StandardHttpRequest request(URI("https://h/"), HttpMethod::HTTP_GET);
  EXPECT_FALSE(signer.SignRequest(request));
  EXPECT_FALSE(request.HasHeader("authorization"));
  // The date is the first input of the key derivation, so the failure shows up at that step and
  // the later ones are not reached.
  EXPECT_TRUE(log->HasLine("[ERROR]", "Failed to HMAC (SHA256) date string \""));

  // Only the final HMAC fails: still no header.
  struct FailLast : Crypto::HMACFactory {
    explicit FailLast(std::shared_ptr<Crypto::HMAC> real) : real(std::move(real)) {}
    // Numbers each HMAC object it hands out, starting from 1. This relies on the signer asking for
    // a new object for every HMAC; with one reused object the number would stay at 1 and nothing
    // would fail.
    std::shared_ptr<Crypto::HMAC> CreateImplementation() const override {
      struct Impl : Crypto::HMAC {
        Impl(std::shared_ptr<Crypto::HMAC> r, int n) : real(std::move(r)), call(n) {}
        Crypto::HashResult Calculate(const Utils::ByteBuffer& a, const Utils::ByteBuffer& b) override {
          // Signing takes five HMACs: date, region, service and the closing scope word derive the
          // key, and the fifth signs the string. The first four therefore give real results and
          // only the last one fails.
          return call == 5 ? Crypto::HashResult(false) : real->Calculate(a, b);
        }
        std::shared_ptr<Crypto::HMAC> real;
        int call;
      };
      return std::make_shared<Impl>(real, ++calls);
    }
    std::shared_ptr<Crypto::HMAC> real;
    // Mutable because the factory method that counts is const.
    mutable int calls = 0;
  };
  // Drops the factory that fails every call. The real HMAC wrapped by FailLast is created below,
  // after this restart and before FailLast is installed, so it is the default one.
  Crypto::CleanupCrypto();
  Crypto::InitCrypto();
  Crypto::SetSha256HMACFactory(std::make_shared<FailLast>(Crypto::CreateSha256HMACImplementation()));
  StandardHttpRequest second(URI("https://h/"), HttpMethod::HTTP_GET);
  EXPECT_FALSE(signer.SignRequest(second));
  EXPECT_FALSE(second.HasHeader("authorization"));
  EXPECT_TRUE(log->HasLine("[ERROR]", "Unable to hmac (sha256) final string"));
}

TEST_F(V4Signer, TheSessionTokenNeverReachesTheLog) {
  NVXAuthV4Signer signer(Provider("tok/en+1=="), "ombrel", "us-east-1");
  // Captures at the most detailed level, because the canonical request, where a token would show,
  // is written as a debug line.
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Trace);
  // Here the token arrives already encoded in the caller's own query, so the log must hide it
  // there as well as in the header.
  StandardHttpRequest request(URI("https://h/p?X-Nvz-Security-Token=tok%2Fen"), HttpMethod::HTTP_GET);
  ASSERT_TRUE(signer.SignRequest(request));
  StandardHttpRequest presigned(URI("https://h/p"), HttpMethod::HTTP_GET);
  ASSERT_TRUE(signer.PresignRequest(presigned, 60));
  // The URL itself must carry the token, with "/", "+" and "=" percent-encoded; only the log
  // leaves it out.
  EXPECT_NE(presigned.GetUri().GetQueryString().find("X-Nvz-Security-Token=tok%2Fen%2B1%3D%3D"), std::string::npos);
  for (const auto& line : log->Lines()) {
    EXPECT_EQ(line.find("tok/en+1=="), std::string::npos) << line;
    EXPECT_EQ(line.find("tok%2Fen"), std::string::npos) << line;
  }
  // These two lines show that the canonical request was logged and the token masked. Without them
  // the loop above would also pass on an empty log.
  EXPECT_TRUE(log->HasLine("[DEBUG]", "x-nvz-security-token:*****"));
  EXPECT_TRUE(log->HasLine("[DEBUG]", "Canonical Request String: "));
}

// Presigned URLs carry the signature in the query string; python3 recomputes it from the URL.
TEST_F(V4Signer, PresignedQueryStringsAgreeWithThePythonSigner) {
  // The two services differ in what stands in for the payload: "zib" signs the words
  // UNSIGNED-PAYLOAD, "ombrel" the hash of an empty string. In neither case does the body added
  // below count.
  for (const char* service : {"ombrel", "zib"}) {
    SCOPED_TRACE(service);
    NVXAuthV4Signer signer(Provider("tok/en+1=="), service, "us-east-1");
    URI uri("https://bucket.example.invalid?list-type=2&a=b");
    uri.SetPath("/key with space");
    StandardHttpRequest request(uri, HttpMethod::HTTP_GET);
    request.AddContentBody(Body("never hashed"));
    ASSERT_TRUE(signer.PresignRequest(request, 900));
    const std::string query = request.GetUri().GetQueryString();
    // Everything before this marker was signed. The signature cannot cover itself, so it has to be
    // appended last.
    const auto marker = query.find("&X-Nvz-Signature=");
    ASSERT_NE(marker, std::string::npos);
    // 17 is the length of "&X-Nvz-Signature=" and 64 the number of hex digits in an HMAC-SHA256.
    ASSERT_EQ(query.size(), marker + 17 + 64) << "the signature comes last";
    EXPECT_NE(query.find("X-Nvz-Credential=NVPSXVU8421P4DJJZ%2F"), std::string::npos);
    EXPECT_NE(query.find("X-Nvz-Expires=900"), std::string::npos);
    EXPECT_FALSE(request.HasHeader("authorization"));
    const auto params = request.GetUri().GetQueryStringParameters();
    JsonValue input;
    // Host is the only signed header. The two false flags tell python not to add the content hash
    // and date headers, since a presigned request carries its date in the query. That date is read
    // back from the URL, because no signing time was set and the signer used the clock.
    input.WithString("method", "GET")
        .WithString("path", "/key with space")
        .WithString("query", query.substr(0, marker))
        .WithArray("headers", [&] {
          Utils::Array<JsonValue> headers(1);
          Utils::Array<JsonValue> host(2);
          host[0].AsString("host");
          host[1].AsString("bucket.example.invalid");
          headers[0].AsArray(std::move(host));
          return headers;
        }())
        .WithString("payload_hash", std::string(service) == "zib" ? "UNSIGNED-PAYLOAD" : Auth::NVXAuthHelper::EMPTY_STRING_SHA256)
        .WithBool("content_sha256_header", false)
        .WithBool("date_header", false)
        .WithString("access_key", kAkid)
        .WithString("secret_key", kSecret)
        .WithString("region", "us-east-1")
        .WithString("service", service)
        .WithString("date", params.find("X-Nvz-Date")->second)
        .WithBool("escape_path", true);
    const JsonValue expected = NvxTest::RunNvx4Signer("sign", input.View().WriteCompact());
    EXPECT_EQ(query.substr(marker + 17), expected.View().GetString("signature"))
        << expected.View().GetString("canonical_request");
  }
}

TEST_F(V4Signer, SigningTimeSkewAndResigning) {
  NVXAuthV4Signer signer(Provider(), "ombrel", "us-east-1");
  signer.SetClockSkew(std::chrono::hours(-48));
  StandardHttpRequest request(URI("https://h/"), HttpMethod::HTTP_GET);
  ASSERT_TRUE(signer.SignRequest(request));
  const Utils::DateTime skewed(request.GetHeaderValue("x-nvz-date"), Utils::DateFormat::ISO_8601_BASIC);
  // The difference is in milliseconds and positive when the signed date lies in the past: 48 hours
  // are 172,800,000. An hour's margin on either side absorbs the run time and the whole seconds of
  // the header.
  const int64_t offset = Utils::DateTime::Diff(Utils::DateTime::Now(), skewed);
  EXPECT_GT(offset, 47 * 3600 * 1000LL);
  EXPECT_LT(offset, 49 * 3600 * 1000LL);

  // A set signing time wins over the skew; signing again replaces every signing header.
  request.SetSigningTimestamp(At("20240229T120000Z"));
  ASSERT_TRUE(signer.SignRequest(request));
  EXPECT_EQ(request.GetHeaderValue("x-nvz-date"), "20240229T120000Z");
  EXPECT_NE(request.GetHeaderValue("authorization").find("/20240229/us-east-1/ombrel/"), std::string::npos);
  EXPECT_EQ(request.GetHeaders().size(), 4u);  // host, date, content hash, authorization
}

TEST_F(V4Signer, AuthorizationSignatureExtraction) {
  StandardHttpRequest request(URI("https://h/"), HttpMethod::HTTP_GET);
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Error);
  EXPECT_EQ(Client::GetAuthorizationHeader(request), "");
  // With 63 characters after "Signature=" the extraction fails: the result is empty and an error
  // is logged. With 64 it succeeds, even though "X" in the last case is no algorithm name.
  request.SetHeaderValue("authorization", "NVX4-HMAC-SHA256 Signature=" + std::string(63, 'a'));
  EXPECT_EQ(Client::GetAuthorizationHeader(request), "");
  EXPECT_TRUE(log->HasLine("[ERROR]", "Failed to extract signature from authorization header."));
  request.SetHeaderValue("authorization", "X, Signature=" + std::string(64, 'b'));
  EXPECT_EQ(Client::GetAuthorizationHeader(request), std::string(64, 'b'));
}

TEST_F(V4Signer, CredentialFeaturesJoinTheUserAgentMetricsToken) {
  NVXCredentials credentials(kAkid, kSecret);
  credentials.AddUserAgentFeature(static_cast<Client::UserAgentFeature>(1));   // "E"
  credentials.AddUserAgentFeature(static_cast<Client::UserAgentFeature>(19));  // "T"
  NVXAuthV4Signer signer(std::make_shared<Auth::SimpleNVXCredentialsProvider>(credentials), "ombrel", "us-east-1");
  // Feature letters are appended to the "m/" token, so "m/A" becomes "m/A,E,T"; the doubled blank
  // before it shrinks to one. An agent without such a token stays as it is, and none is created
  // where the header is absent.
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"lib/1.0  m/A os/linux", "lib/1.0 m/A,E,T os/linux"},
      {"custom-agent/2", "custom-agent/2"},
  };
  for (const auto& c : cases) {
    StandardHttpRequest request(URI("https://h/"), HttpMethod::HTTP_GET);
    request.SetHeaderValue("user-agent", c.before);
    ASSERT_TRUE(signer.SignRequest(request));
    EXPECT_EQ(request.GetHeaderValue("user-agent"), c.after);
    // The user agent is rewritten but stays out of the signature.
    EXPECT_EQ(request.GetHeaderValue("authorization").find("user-agent"), std::string::npos);
  }
  StandardHttpRequest none(URI("https://h/"), HttpMethod::HTTP_GET);
  ASSERT_TRUE(signer.SignRequest(none));
  EXPECT_FALSE(none.HasHeader("user-agent"));
}

TEST_F(V4Signer, NamesAndTheAsymmetricForm) {
  NVXAuthV4Signer symmetric(Provider(), "ombrel", "us-east-1");
  NVXAuthV4Signer asymmetric(Provider(), "ombrel", "us-east-1", NVXAuthV4Signer::PayloadSigningPolicy::RequestDependent,
                             true, Auth::NVXSigningAlgorithm::ASYMMETRIC_SIGV4);
  EXPECT_STREQ(symmetric.GetName(), "SignatureV4");
  EXPECT_STREQ(asymmetric.GetName(), "AsymmetricSignatureV4");
  StandardHttpRequest request(URI("https://h/"), HttpMethod::HTTP_GET);
#if defined(NVX_CRT_HAS_IO)
  // With the runtime in the build, the asymmetric form signs through it once the SDK has started it
  // (signer_v4a_test.cpp checks the signature itself).
  Nvx::SDKOptions options;
  Nvx::InitAPI(options);
  EXPECT_TRUE(asymmetric.SignRequest(request));
  EXPECT_EQ(request.GetHeaderValue("authorization").rfind("NVX4-ECDSA-P256-SHA256 ", 0), 0u);
  Nvx::ShutdownAPI(options);
#else
  EXPECT_FALSE(asymmetric.SignRequest(request));
  EXPECT_FALSE(request.HasHeader("authorization"));
#endif
  // Service names are compared with regard to case.
  EXPECT_TRUE(symmetric.ServiceRequireUnsignedPayload("zib"));
  EXPECT_FALSE(symmetric.ServiceRequireUnsignedPayload("Zib"));
}

// A request signed here and sent by the libcurl client: python3 recomputes the signature from what
// the emulator received.
class V4SignerOnTheWire : public NvxTest::EmulatorTest {
 protected:
  void SetUp() override {
    NvxTest::EmulatorTest::SetUp();
    Crypto::InitCrypto();
  }
  void TearDown() override { Crypto::CleanupCrypto(); }
};

TEST_F(V4SignerOnTheWire, PythonRecomputesTheSignatureTheServerReceived) {
  auto& emu = OmbrelTest::OmbrelLocal::Shared();
  // Answers each POST under /q with 200 and an empty JSON object, so the client reports success
  // and the test depends only on what was recorded.
  emu.AddRules(R"({"method":"POST","prefix":"/q","status":200,"body":"{}"})");
  Client::ClientConfiguration config;
  // Lets the client verify the emulator's certificate in the https round.
  config.caFile = emu.CaFile();
  Http::CurlHttpClient client(config);
  for (const bool https : {false, true}) {
    // The names are out of order, y occurs twice, and one value holds an encoded slash that must
    // not turn into a plain one between signing and sending.
    URI uri(emu.BaseUrl(https) + "/q?z=1&y=%2F&y=a");
    // A blank, a two-byte UTF-8 letter and a colon: characters on which the signer's path encoding
    // and the one used for sending could disagree.
    uri.AddPathSegments("a b/\xC3\xA9:x");
    auto request = Http::CreateHttpRequest(uri, HttpMethod::HTTP_POST, Utils::Stream::DefaultResponseStreamFactoryMethod);
    request->SetHeaderValue("content-type", "application/x-nvz-json-1.1");
    request->SetHeaderValue("x-nvz-target", "NorvexOmbrel.GetWorkGroup");
    // HTTP does not count blanks around a value as part of it, so the server may see fewer than
    // were set here. The signature holds only if both forms canonicalize alike.
    request->SetHeaderValue("x-meta", " spaced   out\tvalue ");
    request->SetHeaderValue("user-agent", "test-agent/1");
    const std::string body = R"({"WorkGroup":"primary"})";
    request->AddContentBody(Body(body));
    // Set before signing so that it is covered by the signature; the client has to send the same
    // number.
    request->SetHeaderValue("content-length", std::to_string(body.size()));
    NVXAuthV4Signer signer(Provider("session/token"), "ombrel", "us-east-1");
    ASSERT_TRUE(signer.SignRequest(*request));
    const auto response = client.MakeRequest(request);
    ASSERT_EQ(response->GetResponseCode(), Http::HttpResponseCode::OK);
  }
  const auto recorded = NvxTest::Requests();
  ASSERT_EQ(recorded.size(), 2u);
  for (const auto& r : recorded) {
    Utils::Array<JsonValue> headers(r.headers.size());
    for (std::size_t i = 0; i < r.headers.size(); ++i) {
      Utils::Array<JsonValue> pair(2);
      pair[0].AsString(r.headers[i].first);
      pair[1].AsString(r.headers[i].second);
      headers[i].AsArray(std::move(pair));
    }
    JsonValue input;
    // Method, target, headers and body come from the emulator's record. Only the secret and the
    // escape flag are supplied from here; region, service and date have to be read from the
    // received headers.
    input.WithString("method", r.method)
        .WithString("target", r.target)
        .WithArray("headers", std::move(headers))
        .WithString("body_hex", NvxTest::ToHex(r.body))
        .WithString("secret_key", kSecret)
        .WithBool("escape_path", true);
    const JsonValue verdict = NvxTest::RunNvx4Signer("verify", input.View().WriteCompact());
    EXPECT_TRUE(verdict.View().GetBool("ok")) << r.target << "\n" << verdict.View().GetString("canonical_request");
    // Checks that these headers really were signed. A signature over fewer headers could verify
    // just as well.
    EXPECT_NE(r.Header("authorization").value_or("").find("x-meta;x-nvz-content-sha256;x-nvz-date;"
                                                          "x-nvz-security-token;x-nvz-target"),
              std::string::npos);
  }
}

}  // namespace

}  // namespace signer_v4_test
