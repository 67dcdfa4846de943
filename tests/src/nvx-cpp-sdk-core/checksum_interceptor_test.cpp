// Request checksums as headers or trailer hashes, and response checksums compared before the body
// is read.
#include <anvilo/client/UserAgentInterceptor.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/crypto/Hashes.h>

#include <gtest/gtest.h>

#include <sstream>

using anvilo::client::ChecksumInterceptor;
using anvilo::interceptor::InterceptorContext;
using Nvx::Client::ChecksumPolicy;
using Nvx::Client::UserAgentFeature;

namespace {

// A modeled request whose getters return public fields. Each test sets the algorithm, headers and
// body it needs, then runs the interceptor hooks on it without sending anything.
class Upload : public Nvx::NorvexWebServiceRequest {
 public:
  std::shared_ptr<Nvx::IOStream> GetBody() const override {
    // An empty text means no body at all. Otherwise each call makes a new stream, so every reader
    // starts at the first byte and no read position is shared.
    if (body.empty()) return nullptr;
    return std::make_shared<std::stringstream>(body);
  }
  Nvx::Http::HeaderValueCollection GetHeaders() const override { return headers; }
  const char* GetServiceRequestName() const override { return "Upload"; }
  bool IsStreaming() const override { return streaming; }
  std::string GetChecksumAlgorithmName() const override { return algorithm; }
  bool ChecksumAlgorithmIsSet() const override { return explicitlySet; }
  std::vector<std::string> GetResponseChecksumAlgorithmNames() const override { return responseAlgorithms; }

  std::string body;
  Nvx::Http::HeaderValueCollection headers;
  bool streaming = false;
  std::string algorithm;
  bool explicitlySet = false;
  std::vector<std::string> responseAlgorithms;
};

class ChecksumHooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Nvx::InitAPI(Options()); }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(Options()); }
  static Nvx::SDKOptions& Options() {
    static Nvx::SDKOptions o;
    return o;
  }
  // The hooks work on this object in memory and the tests never send it, so no server has to
  // listen at the address.
  static std::shared_ptr<Nvx::Http::HttpRequest> NewRequest() {
    return Nvx::Http::CreateHttpRequest(Nvx::Http::URI("http://127.0.0.1:1/b/k"), Nvx::Http::HttpMethod::HTTP_PUT,
                                        Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
  }
};

TEST_F(ChecksumHooks, RequestChecksumsFollowTheModesAndTheCallersValue) {
  // "hello": python3 base64.b64encode(zlib.crc32(b"hello").to_bytes(4, "big")) is "NhCmhg==".
  struct Case {
    std::string algorithm;
    ChecksumPolicy mode;
    bool explicitlySet;
    Nvx::Http::HeaderValueCollection provided;
    std::string expected;  // the crc32 header, or "" for none
  };
  // The first row shows that upper-case names work. WhenRequired adds nothing in the second row,
  // but does in the third because the algorithm was set explicitly. A caller's "given" is used in
  // place of a computed value, and md5 yields no crc32 header.
  for (const Case& c : {Case{"CRC32", ChecksumPolicy::WhenSupported, false, {}, "NhCmhg=="},
                        Case{"crc32", ChecksumPolicy::WhenRequired, false, {}, ""},
                        Case{"crc32", ChecksumPolicy::WhenRequired, true, {}, "NhCmhg=="},
                        Case{"crc32", ChecksumPolicy::WhenSupported, false, {{"x-nvz-checksum-crc32", "given"}}, "given"},
                        Case{"md5", ChecksumPolicy::WhenSupported, false, {}, ""}}) {
    Upload modeled;
    modeled.body = "hello";
    modeled.algorithm = c.algorithm;
    modeled.explicitlySet = c.explicitlySet;
    // The caller's value is put on the modeled request only. Finding it on the HTTP request below
    // shows that the interceptor copied it there.
    modeled.headers = c.provided;
    auto request = NewRequest();
    InterceptorContext context(modeled);
    // The hook changes the request held by the context, so it must be set before the call; the end
    // of the last test shows the error without it.
    context.SetTransmitRequest(request);
    ASSERT_TRUE(ChecksumInterceptor(c.mode, ChecksumPolicy::WhenSupported).ModifyBeforeSigning(context).IsSuccess());
    EXPECT_EQ(request->HasHeader("x-nvz-checksum-crc32") ? request->GetHeaderValue("x-nvz-checksum-crc32") : "",
              c.expected)
        << c.algorithm;
    // The mode is noted on the modeled request even when no checksum is added, as in the md5 row,
    // because the feature describes the configuration.
    EXPECT_EQ(modeled.GetUserAgentFeatures().count(UserAgentFeature::REQUEST_CHECKSUM_WHEN_SUPPORTED),
              c.mode == ChecksumPolicy::WhenSupported ? 1u : 0u);
    // The response mode is WhenSupported in every row, so this feature is present whatever the
    // request mode is.
    EXPECT_EQ(modeled.GetUserAgentFeatures().count(UserAgentFeature::RESPONSE_CHECKSUM_WHEN_SUPPORTED), 1u);
    // The request names no response algorithms, so the service is not asked to send checksums
    // back.
    EXPECT_FALSE(request->HasHeader("x-nvz-checksum-mode"));
  }

  // Streaming: a hash for the trailer instead of a header; a caller's value travels unchanged.
  Upload streaming;
  streaming.streaming = true;
  streaming.algorithm = "crc32";
  streaming.headers = {{"x-nvz-checksum-crc32", "callers"}};
  auto request = NewRequest();
  InterceptorContext context(streaming);
  context.SetTransmitRequest(request);
  ASSERT_TRUE(ChecksumInterceptor().ModifyBeforeSigning(context).IsSuccess());
  EXPECT_FALSE(request->HasHeader("x-nvz-checksum-crc32"));
  // ASSERT stops the test if no hash was attached, before the next check dereferences it.
  ASSERT_TRUE(request->GetRequestHash().second);
  // PrecalculatedHash returns the text it was given instead of hashing data. Equal results show
  // that the caller's value reaches the trailer as it is, with no checksum computed over the body.
  EXPECT_EQ(Nvx::Utils::HashingUtils::Base64Encode(request->GetRequestHash().second->GetHash().GetResult()),
            Nvx::Utils::HashingUtils::Base64Encode(Nvx::Utils::Crypto::PrecalculatedHash("callers").GetHash().GetResult()));
}

TEST_F(ChecksumHooks, TheUserAgentReportsTheChecksumModes) {
  Upload modeled;
  auto request = NewRequest();
  InterceptorContext context(modeled);
  context.SetTransmitRequest(request);
  Nvx::Client::ClientConfiguration configuration;
  // Runs before the user agent interceptor on the same context, since it records the modes on the
  // modeled request and the other reads them from there. In reverse order the two codes would be
  // missing.
  ASSERT_TRUE(ChecksumInterceptor().ModifyBeforeSigning(context).IsSuccess());
  ASSERT_TRUE(anvilo::client::UserAgentInterceptor(configuration, "standard", "Zib")
                  .ModifyBeforeSigning(context)
                  .IsSuccess());
  const std::string agent = request->GetHeaderValue("user-agent");
  const std::size_t metrics = agent.find(" m/");
  ASSERT_NE(metrics, std::string::npos) << agent;
  // Cuts out the codes between " m/" and the next space. In "a m/Z,b c" the marker is at 1, the
  // codes start at 4 and the space is at 7, so 7 - 1 - 3 = 3 characters give "Z,b". If no space
  // follows, the count is huge and substr stops at the end of the text.
  const std::string codes = agent.substr(metrics + 3, agent.find(' ', metrics + 3) - metrics - 3);
  // Commas around the list let the first and last codes match like the others, and match whole:
  // "Z,b" becomes ",Z,b,", which contains ",Z,", while a longer code starting with Z would not
  // match.
  EXPECT_NE(("," + codes + ",").find(",Z,"), std::string::npos) << agent;
  EXPECT_NE(("," + codes + ",").find(",b,"), std::string::npos) << agent;
}

TEST_F(ChecksumHooks, ResponseChecksumsAreComparedSkippingCompositeValues) {
  struct Case {
    std::string value;
    bool accepted;
  };
  // "NhCmhg==" fits "hello" and "AAAAAA==" does not. A value ending in a dash and a part count,
  // like "abc-3", covers separate parts and cannot be compared with a hash of the whole body, so
  // it is skipped. A count of 0 or a missing count does not qualify, and the value is compared and
  // rejected.
  for (const Case& c : {Case{"NhCmhg==", true}, Case{"AAAAAA==", false}, Case{"abc-3", true}, Case{"abc-0", false},
                        Case{"abc-", false}}) {
    Upload modeled;
    modeled.responseAlgorithms = {"CRC32", "MD5"};
    auto request = NewRequest();
    InterceptorContext context(modeled);
    context.SetTransmitRequest(request);
    ChecksumInterceptor interceptor;
    ASSERT_TRUE(interceptor.ModifyBeforeSigning(context).IsSuccess());
    EXPECT_EQ(request->GetHeaderValue("x-nvz-checksum-mode"), "enabled");
    // Two algorithms were named but one hash is attached, so MD5 is passed over without an error.
    ASSERT_EQ(request->GetResponseValidationHashes().size(), 1u);
    std::string hello = "hello";
    // Nothing receives a body here, so the test feeds the hash itself. This must come before the
    // deserialization hook, which compares the finished hash with the header.
    request->GetResponseValidationHashes()[0].second->Update(reinterpret_cast<unsigned char*>(hello.data()),
                                                             hello.size());
    auto response = std::make_shared<Nvx::Http::Standard::StandardHttpResponse>(request);
    response->SetResponseCode(Nvx::Http::HttpResponseCode::OK);
    response->AddHeader("x-nvz-checksum-crc32", c.value);
    context.SetTransmitResponse(response);
    // The same interceptor handles both stages, and the hash travels between them on the request
    // in the context.
    auto outcome = interceptor.ModifyBeforeDeserialization(context);
    EXPECT_EQ(outcome.IsSuccess(), c.accepted) << c.value;
    if (!c.accepted) {
      EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 14);
      EXPECT_EQ(outcome.GetError().GetMessage(), "Response checksums mismatch");
      EXPECT_TRUE(outcome.GetError().GetExceptionName().empty());
      // A mismatch is final for the call: the error is marked as not retryable.
      EXPECT_FALSE(outcome.GetError().ShouldRetry());
    }
  }
  Upload modeled;
  // This context has neither a request nor a response. Each hook must return its own error instead
  // of using a null pointer.
  InterceptorContext empty(modeled);
  EXPECT_EQ(ChecksumInterceptor().ModifyBeforeSigning(empty).GetError().GetMessage(),
            "Checksum request validation missing request");
  EXPECT_EQ(ChecksumInterceptor().ModifyBeforeDeserialization(empty).GetError().GetMessage(),
            "Checksum response validation missing request or response");
}

}  // namespace
