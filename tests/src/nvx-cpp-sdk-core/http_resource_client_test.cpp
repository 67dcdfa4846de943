#include "EmulatorRequests.h"
#include "NoMetadataService.h"
#include "OmbrelLocal.h"
#include "TestLogSystem.h"

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/internal/NVXHttpResourceClient.h>

#include <gtest/gtest.h>
#include <nvx/core/http/RequestDeadline.h>

#include <chrono>

#include <memory>
#include <string>

using Nvx::Client::CoreErrors;
using Nvx::Client::NVXError;
using Nvx::Http::HttpResponseCode;
using Nvx::Internal::MakeDefaultHttpResourceClientConfiguration;
using Nvx::Internal::NVXHttpResourceClient;
using NvxTest::Requests;
using NvxTest::ScopedCapture;
using OmbrelTest::OmbrelLocal;

namespace {

class ResourceClient : public NvxTest::EmulatorTest {
 protected:
  int CountLines(ScopedCapture& log, const std::string& text) {
    int count = 0;
    for (const auto& line : log->Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
};

// Judges every error answer with a body as its fixed verdict says.
class VerdictMarshaller : public Nvx::Client::NVXErrorMarshaller {
 public:
  explicit VerdictMarshaller(bool retryable) : m_retryable(retryable) {}
  NVXError<CoreErrors> Marshall(const Nvx::Http::HttpResponse& response) const override {
    NVXError<CoreErrors> error(CoreErrors::UNKNOWN, "Judged", "by the marshaller", m_retryable);
    error.SetResponseCode(response.GetResponseCode());
    return error;
  }

 private:
  bool m_retryable;
};

// Hands out clients that answer every request with nothing, or no client at all.
class BrokenClientFactory : public Nvx::Http::DefaultHttpClientFactory {
 public:
  explicit BrokenClientFactory(bool makeClient) : m_makeClient(makeClient) {}
  std::shared_ptr<Nvx::Http::HttpClient> CreateHttpClient(const Nvx::Client::ClientConfiguration&) const override {
    return m_makeClient ? std::make_shared<NullResponder>() : nullptr;
  }

 private:
  class NullResponder : public Nvx::Http::HttpClient {
    std::shared_ptr<Nvx::Http::HttpResponse> MakeRequest(const std::shared_ptr<Nvx::Http::HttpRequest>&,
                                                         Nvx::Utils::RateLimits::RateLimiterInterface*,
                                                         Nvx::Utils::RateLimits::RateLimiterInterface*) const override {
      return nullptr;
    }
  };
  bool m_makeClient;
};

}  // namespace

TEST_F(ResourceClient, InvalidHostSendsNothing) {
  const NVXHttpResourceClient client("ResourceTest");
  // An empty endpoint fails the same check; its URI text is whatever the URI type makes of "/doc".
  for (const auto& [endpoint, logged] : {std::pair<const char*, const char*>{"http://a_b.c", "http://a_b.c/doc"},
                                         {"", ""}}) {
    ScopedCapture log;
    const auto result = client.GetResourceWithNVXWebServiceResult(endpoint, "/doc", nullptr);
    EXPECT_EQ(HttpResponseCode::REQUEST_NOT_MADE, result.GetResponseCode()) << endpoint;
    EXPECT_EQ("", result.GetPayload());
    EXPECT_TRUE(result.GetHeaderValueCollection().empty());
    EXPECT_TRUE(log->HasLine("[FATAL]", std::string("Invalid endpoint host constructed: ") + logged));
    EXPECT_GE(log->Flushes(), 1);
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ResourceClient, RequestShapeAndSuccess) {
  Emu().AddRules(R"([{"path":"/","body":"root"},{"path":"/a/doc","body":"document","headers":{"x-kind":"doc"}},)"
                 R"({"path":"/x/empty","body":""}])");
  const NVXHttpResourceClient client("ResourceTest");
  EXPECT_EQ("root", client.GetResource((Base() + "/").c_str(), nullptr, nullptr));
  const auto doc = client.GetResourceWithNVXWebServiceResult((Base() + "/a").c_str(), "/doc", "Bearer abc");
  EXPECT_EQ(HttpResponseCode::OK, doc.GetResponseCode());
  EXPECT_EQ("document", doc.GetPayload());
  EXPECT_EQ("doc", doc.GetHeaderValueCollection().at("x-kind"));
  // A path without "/" is joined as it stands; an empty token is sent as an empty header.
  const auto empty = client.GetResourceWithNVXWebServiceResult((Base() + "/x/").c_str(), "empty", "");
  EXPECT_EQ(HttpResponseCode::OK, empty.GetResponseCode());
  EXPECT_EQ("", empty.GetPayload());

  const auto seen = Requests();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("/", seen[0].target);
  EXPECT_FALSE(seen[0].Header("authorization"));
  EXPECT_EQ("GET", seen[1].method);
  EXPECT_EQ("/a/doc", seen[1].target);
  EXPECT_EQ("Bearer abc", seen[1].Header("authorization").value_or("(none)"));
  EXPECT_NE(std::string::npos, seen[1].Header("user-agent").value_or("").find("nvx-sdk-cpp/"));
  EXPECT_EQ("/x/empty", seen[2].target);
  EXPECT_EQ("", seen[2].Header("authorization").value_or("(none)"));
}

TEST_F(ResourceClient, ErrorAnswersAndRetries) {
  Emu().AddRules(R"([{"path":"/missing","status":404,"headers":{"x-n":"1"}},)"
                 R"({"path":"/busy","times":1,"status":500,"headers":{"x-n":"1"}},)"
                 R"({"path":"/busy","status":500,"headers":{"x-n":"2"}}])");
  const NVXHttpResourceClient client("ResourceTest");
  ScopedCapture log;
  const auto missing = client.GetResourceWithNVXWebServiceResult(Base().c_str(), "/missing", nullptr);
  EXPECT_EQ(HttpResponseCode::NOT_FOUND, missing.GetResponseCode());
  EXPECT_EQ("", missing.GetPayload());
  EXPECT_EQ("1", missing.GetHeaderValueCollection().at("x-n"));
  EXPECT_EQ(1u, Requests().size()) << "a 404 is not retried";
  EXPECT_TRUE(log->HasLine("[ERROR]", "Http request to retrieve credentials failed with error code 404"));
  EXPECT_TRUE(log->HasLine("[ERROR]", "Can not retrieve resource from " + Base() + "/missing"));

  Emu().Reset();
  Emu().AddRules(R"([{"path":"/busy","times":1,"status":500,"headers":{"x-n":"1"}},)"
                 R"({"path":"/busy","status":500,"headers":{"x-n":"2"}}])");
  const auto busy = client.GetResourceWithNVXWebServiceResult(Base().c_str(), "/busy", nullptr);
  EXPECT_EQ(HttpResponseCode::INTERNAL_SERVER_ERROR, busy.GetResponseCode());
  EXPECT_EQ("2", busy.GetHeaderValueCollection().at("x-n")) << "the last answer's headers";
  EXPECT_EQ(2u, Requests().size());
  EXPECT_TRUE(log->HasLine("[WARN]", "Request failed, now waiting 0 ms before attempting again."));
}

TEST_F(ResourceClient, RefusedAndStalledEndpointsGetTwoAttempts) {
  {
    ScopedCapture log;
    const NVXHttpResourceClient client("ResourceTest");
    const auto refused = client.GetResourceWithNVXWebServiceResult(OmbrelTest::RefusingMetadataEndpoint().c_str(),
                                                                   "/doc", nullptr);
    EXPECT_EQ(HttpResponseCode::REQUEST_NOT_MADE, refused.GetResponseCode());
    EXPECT_EQ(2, CountLines(log, "Http request to retrieve credentials failed"));
  }
  Emu().AddRules(R"([{"path":"/slow","delayMs":3000,"body":"late"}])");
  auto config = MakeDefaultHttpResourceClientConfiguration("ResourceTest");
  config.httpRequestTimeoutMs = 200;
  const NVXHttpResourceClient client(config, "ResourceTest");
  const auto stalled = client.GetResourceWithNVXWebServiceResult(Base().c_str(), "/slow", nullptr);
  EXPECT_EQ(HttpResponseCode::REQUEST_NOT_MADE, stalled.GetResponseCode());
  EXPECT_EQ("", stalled.GetPayload());
  EXPECT_EQ(2u, Requests().size());
}

TEST_F(ResourceClient, TrickledAnswersEndWithTheRequestTimeout) {
  // 66 bytes at a few bytes a second pass the low-speed check: only a limit on
  // the whole request ends each attempt after its second.
  Emu().AddRules(R"([{"path":"/trickle","bodySize":66,"dripBytesPerSec":2}])");
  const NVXHttpResourceClient client("ResourceTest");
  auto start = std::chrono::steady_clock::now();
  const auto trickled = client.GetResourceWithNVXWebServiceResult(Base().c_str(), "/trickle", nullptr);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(HttpResponseCode::REQUEST_NOT_MADE, trickled.GetResponseCode());
  EXPECT_EQ(2u, Requests().size());
  EXPECT_LT(took, 3.0);
  // Within a caller's deadline the retry is not made once it has passed.
  Emu().Reset();
  Emu().AddRules(R"([{"path":"/trickle","bodySize":66,"dripBytesPerSec":2}])");
  start = std::chrono::steady_clock::now();
  {
    Nvx::Http::ScopedRequestDeadline deadline(start + std::chrono::milliseconds(400));
    client.GetResourceWithNVXWebServiceResult(Base().c_str(), "/trickle", nullptr);
  }
  took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(1u, Requests().size());
  EXPECT_LT(took, 0.9);
}

TEST_F(ResourceClient, MarshallerJudgesAnswersWithABody) {
  struct Case {
    const char* rule;
    bool retryable;
    std::size_t requests;
  };
  const Case cases[] = {
      {R"({"path":"/e","status":500,"body":"<Error/>"})", false, 1},  // the marshaller refuses a retry
      {R"({"path":"/e","status":500})", false, 2},                    // no body: judged by the status
      {R"({"path":"/e","status":404,"body":"{}"})", true, 2},         // the marshaller asks for one
  };
  for (const Case& c : cases) {
    Emu().Reset();
    Emu().AddRules(std::string("[") + c.rule + "]");
    NVXHttpResourceClient client("ResourceTest");
    client.SetErrorMarshaller(std::make_unique<VerdictMarshaller>(c.retryable));
    client.GetResourceWithNVXWebServiceResult(Base().c_str(), "/e", nullptr);
    EXPECT_EQ(c.requests, Requests().size()) << c.rule;
  }
}

TEST_F(ResourceClient, MissingHttpClientOrResponse) {
  for (const bool makeClient : {false, true}) {
    Nvx::Http::SetHttpClientFactory(std::make_shared<BrokenClientFactory>(makeClient));
    {
      ScopedCapture log;
      const NVXHttpResourceClient client("ResourceTest");
      const auto result = client.GetResourceWithNVXWebServiceResult(Base().c_str(), "/doc", nullptr);
      EXPECT_EQ(makeClient ? static_cast<HttpResponseCode>(444) : HttpResponseCode::REQUEST_NOT_MADE,
                result.GetResponseCode());
      EXPECT_TRUE(log->HasLine("[FATAL]", makeClient ? "Unable to get a response: http client returned a nullptr!"
                                                     : "Unable to get a response: missing http client!"));
    }
    Nvx::Http::CleanupHttp();
    Nvx::Http::InitHttp();
  }
  EXPECT_TRUE(Requests().empty());
}
