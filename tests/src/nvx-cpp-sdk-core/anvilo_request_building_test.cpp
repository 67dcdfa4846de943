// The HTTP request of one generic-client attempt: tracking headers, the modeled request's headers
// and body, and how the body is framed (length, chunks, digest, trace id).
#include <anvilo/client/NvxAnviloClient.h>
#include <anvilo/client/NvxAnviloRequestBuilding.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace anvilo_request_building_test {

namespace {

using namespace Nvx;
using anvilo::client::NvxAnviloClientAsyncRequestContext;
using anvilo::client::NvxAnviloClientBase;

// Each getter returns a public field, so a test sets what the builder sees without subclassing
// again. The added q=1 shows in the built URI that the builder asked the request for its query
// parameters.
class BodyRequest : public NorvexWebServiceRequest {
 public:
  std::shared_ptr<Nvx::IOStream> body;
  Http::HeaderValueCollection headers;
  bool streaming = false;
  bool chunked = false;
  bool md5 = false;
  bool eventStream = false;
  std::shared_ptr<Nvx::IOStream> GetBody() const override { return body; }
  Http::HeaderValueCollection GetHeaders() const override { return headers; }
  const char* GetServiceRequestName() const override { return "BodyOperation"; }
  bool IsStreaming() const override { return streaming; }
  bool IsChunked() const override { return chunked; }
  bool ShouldComputeContentMd5() const override { return md5; }
  bool IsEventStreamRequest() const override { return eventStream; }
  void AddQueryStringParameters(Http::URI& uri) const override { uri.AddQueryStringParameter("q", "1"); }
};

// A body that cannot tell its size: it has no seek support at all.
class UnseekableBuf : public std::streambuf {
 public:
  // The get area points straight into m_data, so characters are read without a copy. Neither
  // seekoff nor seekpos is overridden, and the std::streambuf defaults report failure, which makes
  // tellg() return -1.
  explicit UnseekableBuf(std::string data) : m_data(std::move(data)) {
    setg(m_data.data(), m_data.data(), m_data.data() + m_data.size());
  }

 private:
  std::string m_data;
};
class UnseekableStream : public std::iostream {
 public:
  // The iostream base is constructed before m_buf, so it receives only the buffer's address. The
  // text arrives when m_buf is built afterwards, before anything reads from the stream.
  UnseekableStream() : std::iostream(&m_buf), m_buf("abc") {}

 private:
  UnseekableBuf m_buf;
};

// Makes BuildHttpRequest callable from the tests through the using declaration. The overrides
// below return fixed successful outcomes so that the class can be instantiated; the tests call the
// builder directly and set the attempt numbers in the context themselves.
class BuildingClient : public NvxAnviloClientBase {
 public:
  BuildingClient()
      : NvxAnviloClientBase(MakeConfig(), "scripted", "Scripted", nullptr, nullptr) {}
  using NvxAnviloClientBase::BuildHttpRequest;

 protected:
  static std::unique_ptr<Client::ClientConfiguration> MakeConfig() {
    auto config = std::make_unique<Client::ClientConfiguration>();
    config->retryStrategy = std::make_shared<Client::StandardRetryStrategy>(3);
    return config;
  }
  Endpoint::ResolveEndpointOutcome ResolveEndpoint(const Endpoint::EndpointParameters&,
                                                   anvilo::client::EndpointUpdateCallback&&) const override {
    return Endpoint::NVXEndpoint();
  }
  AuthSchemeOptionOutcome SelectAuthSchemeOption(const NvxAnviloClientAsyncRequestContext&) const override {
    return anvilo::AuthSchemeOption();
  }
  SigningOutcome SignHttpRequest(std::shared_ptr<Http::HttpRequest> r, const NvxAnviloClientAsyncRequestContext&) const override {
    return r;
  }
  IdentityOutcome ResolveIdentity(const NvxAnviloClientAsyncRequestContext&) const override {
    return std::shared_ptr<anvilo::NvxIdentity>();
  }
  EndpointParametersOutcome GetContextEndpointParameters(const NvxAnviloClientAsyncRequestContext&) const override {
    return Endpoint::EndpointParameters{};
  }
};

std::shared_ptr<Nvx::IOStream> Body(const std::string& text) { return std::make_shared<std::stringstream>(text); }

std::string HeaderOf(const Http::HttpRequest& request, const char* name) {
  return request.HasHeader(name) ? request.GetHeaderValue(name) : std::string("<none>");
}

// Environment variables belong to the whole process. Clearing on entry removes values inherited
// from the shell, and clearing on exit keeps values set by one test from reaching the next, even
// when an ASSERT leaves the test early.
struct EnvGuard {
  EnvGuard() { Clear(); }
  ~EnvGuard() { Clear(); }
  static void Clear() {
    unsetenv("NVX_SKARVEL_FUNCTION_NAME");
    unsetenv("_X_NVZN_TRACE_ID");
  }
};

// Requests come from the SDK's HTTP factory, which the SDK's start-up installs.
class AnviloRequestBuilding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Nvx::InitAPI(Options()); }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(Options()); }
  // The function-local static gives InitAPI and ShutdownAPI the same options object, created on
  // first use and alive past the suite's tear-down.
  static Nvx::SDKOptions& Options() {
    static Nvx::SDKOptions options;
    return options;
  }
};

// Each case sets the request's traits, builds one attempt and compares the three framing headers.
// The last three strings of a case are expected header values as HeaderOf reports them.
TEST_F(AnviloRequestBuilding, BodiesAreFramedByLengthChunksOrNothing) {
  struct Case {
    const char* name;
    Http::HttpMethod method;
    // A factory rather than a stream, because a stream has a read position. Each case makes its
    // own body just before it is used, and a null result means no body.
    std::function<std::shared_ptr<Nvx::IOStream>()> body;
    Http::HeaderValueCollection headers;
    bool streaming;
    bool chunked;
    bool eventStream;
    std::string contentLength;
    std::string transferEncoding;
    std::string expect;
  };
  // The first two rows differ by method: without a body, GET loses even a given length of 12,
  // while POST sends an explicit 0. With "hello" the measured length is 5. A chunked request that
  // already names a length keeps it and gets no transfer-encoding, and a body whose size cannot be
  // found falls back to chunked. In this table the expect header appears on the streaming rows.
  const std::vector<Case> cases = {
      {"get without body drops a given length", Http::HttpMethod::HTTP_GET, [] { return nullptr; },
       {{"content-length", "12"}}, false, false, false, "<none>", "<none>", "<none>"},
      {"post without body", Http::HttpMethod::HTTP_POST, [] { return nullptr; }, {}, false, false, false, "0", "<none>",
       "<none>"},
      {"measured body", Http::HttpMethod::HTTP_POST, [] { return Body("hello"); }, {}, false, false, false, "5",
       "<none>", "<none>"},
      {"streaming chunked", Http::HttpMethod::HTTP_PUT, [] { return Body("hello"); }, {}, true, true, false, "<none>",
       "chunked", "100-continue"},
      {"chunked with a length keeps it", Http::HttpMethod::HTTP_PUT, [] { return Body("hello"); },
       {{"content-length", "5"}}, true, true, false, "5", "<none>", "100-continue"},
      {"unmeasurable body goes chunked", Http::HttpMethod::HTTP_POST,
       [] { return std::make_shared<UnseekableStream>(); }, {}, false, false, false, "<none>", "chunked", "<none>"},
      {"event stream gets no framing", Http::HttpMethod::HTTP_POST, [] { return Body("hello"); }, {}, false, false,
       true, "<none>", "<none>", "<none>"},
  };
  EnvGuard env;
  BuildingClient client;
  for (const auto& c : cases) {
    // Adds the case's name to any failure message, as all cases share the same checks.
    SCOPED_TRACE(c.name);
    BodyRequest request;
    request.body = c.body();
    request.headers = c.headers;
    request.streaming = c.streaming;
    request.chunked = c.chunked;
    request.eventStream = c.eventStream;
    // The context is given the address of the local request, so both are created anew in each pass
    // and the request is declared first, outliving the last use of the context here.
    auto context = std::make_shared<NvxAnviloClientAsyncRequestContext>(&request, nullptr, nullptr, nullptr);
    context->requestInfo.attempt = 1;
    auto built = client.BuildHttpRequest(context, Http::URI("https://svc.example.com/"), c.method);
    ASSERT_TRUE(built);
    EXPECT_EQ(HeaderOf(*built, "content-length"), c.contentLength);
    EXPECT_EQ(HeaderOf(*built, "transfer-encoding"), c.transferEncoding);
    EXPECT_EQ(HeaderOf(*built, "expect"), c.expect);
    EXPECT_EQ(built->IsEventStreamRequest(), c.eventStream);
    // The query string includes its question mark. The base URI has no query, so q=1 can only come
    // from the request's AddQueryStringParameters.
    EXPECT_EQ(built->GetUri().GetQueryString(), "?q=1");
    // After building, a seekable body stands at position 0 and the unseekable one reports -1, so
    // the check accepts both. A body left at its end would give 5 for "hello" and fail.
    if (request.body) {
      // Measuring never consumes the body.
      EXPECT_EQ(request.body->tellg() <= 0, true);
      // Compares the pointers: the HTTP request shares the caller's stream and does not copy it.
      EXPECT_EQ(built->GetContentBody(), request.body);
    }
  }
}

TEST_F(AnviloRequestBuilding, TrackingHeadersStayPerCallAndChangePerAttempt) {
  EnvGuard env;
  BuildingClient client;
  BodyRequest request;
  // One context serves both builds, as it does for the retries of one call. The invocation id
  // lives in it and so stays the same.
  auto context = std::make_shared<NvxAnviloClientAsyncRequestContext>(&request, nullptr, nullptr, nullptr);
  context->requestInfo.attempt = 1;
  context->requestInfo.maxAttempts = 3;
  auto first = client.BuildHttpRequest(context, Http::URI("https://svc.example.com/"), Http::HttpMethod::HTTP_POST);
  // The attempt number is all that changes between the two builds, so the second header must read
  // "attempt=2; max=3" while the first request keeps "attempt=1; max=3".
  context->requestInfo.attempt = 2;
  auto second = client.BuildHttpRequest(context, Http::URI("https://svc.example.com/"), Http::HttpMethod::HTTP_POST);
  EXPECT_EQ(first->GetHeaderValue("nvz-sdk-invocation-id"), context->invocationId);
  EXPECT_EQ(second->GetHeaderValue("nvz-sdk-invocation-id"), context->invocationId);
  EXPECT_EQ(first->GetHeaderValue("nvz-sdk-request"), "attempt=1; max=3");
  EXPECT_EQ(second->GetHeaderValue("nvz-sdk-request"), "attempt=2; max=3");
  // The guard has cleared both environment variables, so the builder has no trace id to pass on.
  EXPECT_FALSE(first->HasHeader("X-Nvzn-Trace-Id"));

  // Without a modeled request only the tracking headers are set.
  auto bare = std::make_shared<NvxAnviloClientAsyncRequestContext>(nullptr, nullptr, nullptr, nullptr);
  auto plain = client.BuildHttpRequest(bare, Http::URI("https://svc.example.com/"), Http::HttpMethod::HTTP_GET);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->GetContentBody());
  // The attempt number was not set in this context, so it reads 0. The maximum was not set either,
  // and the "max=" part is then left out instead of being written as zero.
  EXPECT_EQ(plain->GetHeaderValue("nvz-sdk-request"), "attempt=0");
}

TEST_F(AnviloRequestBuilding, DigestAndAppendedHeaderValues) {
  auto request = std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI("https://h/"), Http::HttpMethod::HTTP_PUT);
  auto body = Body("hello");
  anvilo::client::Utils::AddContentBodyToRequest(request, body, nullptr, true, false);
  // The digest is the Base64 text of the 16 raw MD5 bytes of "hello", not of their hexadecimal
  // form: 16 bytes give 24 characters, including the two padding signs.
  EXPECT_EQ(request->GetHeaderValue("content-md5"), "XUFAKrxLKna5cZ2REBfFkg==");
  EXPECT_EQ(request->GetHeaderValue("content-length"), "5");
  // Hashing has to read the whole body. It must be back at position 0 afterwards, or the sender
  // would find nothing left to read.
  EXPECT_EQ(body->tellg(), 0);

  // The first call finds no header and sets "br". The second appends after a comma without a
  // space, so the values keep the order of the calls, which for content-encoding is the order the
  // codings were applied.
  anvilo::client::Utils::AppendHeaderValueToRequest(request, "content-encoding", "br");
  anvilo::client::Utils::AppendHeaderValueToRequest(request, "content-encoding", "gzip");
  EXPECT_EQ(request->GetHeaderValue("content-encoding"), "br,gzip");
}

TEST_F(AnviloRequestBuilding, TraceIdPassesOnOnlyInsideTheFunctionService) {
  EnvGuard env;
  // Makes a request without a trace header, so a value from an earlier step cannot be mistaken for
  // a new one.
  auto fresh = [] {
    return std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI("https://h/"), Http::HttpMethod::HTTP_GET);
  };
  // Only the function name is set at this point. Without a trace id there is nothing to send, and
  // no empty header may appear.
  setenv("NVX_SKARVEL_FUNCTION_NAME", "fn", 1);
  auto request = fresh();
  anvilo::client::RecursionDetection::AppendRecursionDetectionHeader(request);
  EXPECT_FALSE(request->HasHeader("X-Nvzn-Trace-Id"));

  // Control characters are percent-encoded because a raw line break would end the header early:
  // the newline 0x0A becomes %0A and 0x7F becomes %7F. The space, the equals sign and the tilde
  // pass unchanged. The hex escape ends before the tilde, which is no hex digit.
  setenv("_X_NVZN_TRACE_ID", "Root=1-a b\n\x7f~", 1);
  anvilo::client::RecursionDetection::AppendRecursionDetectionHeader(request);
  EXPECT_EQ(request->GetHeaderValue("X-Nvzn-Trace-Id"), "Root=1-a b%0A%7F~");

  // Both variables are still set here, so the kept "mine" shows that a header already on the
  // request wins over the environment.
  auto preset = fresh();
  preset->SetHeaderValue("X-Nvzn-Trace-Id", "mine");
  anvilo::client::RecursionDetection::AppendRecursionDetectionHeader(preset);
  EXPECT_EQ(preset->GetHeaderValue("X-Nvzn-Trace-Id"), "mine");
}

}  // namespace

}  // namespace anvilo_request_building_test
