// The event-stream signer: the request's seed signature, the chain of message signatures checked by
// the python3 signer, the signing-key cache and the failure paths.

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthEventStreamV4Signer.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/event/EventMessage.h>

#include "Nvx4SignerOracle.h"
#include "SignerTestSupport.h"
#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Test files are compiled several to a unit: this file's names stay its own.
namespace signer_eventstream_test {

using namespace Nvx;
using Nvx::Auth::NVXCredentials;
using Nvx::Client::NVXAuthEventStreamV4Signer;
using Nvx::Http::HttpMethod;
using Nvx::Http::URI;
using Nvx::Http::Standard::StandardHttpRequest;
using Nvx::Utils::Event::EventHeaderValue;
using Nvx::Utils::Json::JsonValue;
namespace Crypto = Nvx::Utils::Crypto;

namespace {

const char* const kAkid = NvxTest::kSignerAkid;
const char* const kSecret = NvxTest::kSignerSecret;
using NvxTest::CountHmacs;

class EventStreamSigner : public ::testing::Test {
 protected:
  void SetUp() override { Crypto::InitCrypto(); }
  void TearDown() override { Crypto::CleanupCrypto(); }

  static std::shared_ptr<Auth::NVXCredentialsProvider> Provider(const std::string& token = "") {
    return std::make_shared<Auth::SimpleNVXCredentialsProvider>(NVXCredentials(kAkid, kSecret, token));
  }
  static std::shared_ptr<StandardHttpRequest> StreamRequest() {
    URI uri("https://ombrel.us-east-1.nvx-cloud.invalid");
    uri.SetPath("/stream/x y");
    auto request = std::make_shared<StandardHttpRequest>(uri, HttpMethod::HTTP_POST);
    request->SetHeaderValue("content-type", "application/vnd.nvz.eventstream");
    request->SetHeaderValue("transfer-encoding", "chunked");
    request->SetHeaderValue("user-agent", "test-agent/1 m/A");
    request->SetSigningTimestamp(Utils::DateTime("20240301T000001Z", Utils::DateFormat::ISO_8601_BASIC));
    return request;
  }
};

TEST_F(EventStreamSigner, SeedSignatureThenAChainOfMessages) {
  NVXAuthEventStreamV4Signer signer(Provider(), "ombrel", "us-east-1");
  EXPECT_STREQ(signer.GetName(), "EventStreamSignatureV4");
  auto request = StreamRequest();
  ASSERT_TRUE(signer.SignRequest(*request));
  EXPECT_EQ(request->GetHeaderValue("x-nvz-content-sha256"), "STREAMING-NVX4-HMAC-SHA256-EVENTS");
  EXPECT_EQ(request->GetHeaderValue("authorization"),
            "NVX4-HMAC-SHA256 Credential=NVXTEST0000S7AKID/20240301/us-east-1/ombrel/nvx4_request, "
            "SignedHeaders=content-type;host;transfer-encoding;x-nvz-content-sha256;x-nvz-date, "
            "Signature=59e57863383ba4a615815d5707b254b62b4035868fb86d73768e58a0c7962aea");
  EXPECT_EQ(request->GetSigningAccessKey(), kAkid);

  std::string prior = Client::GetAuthorizationHeader(*request);
  for (const std::string payload : {"a", ""}) {
    SCOPED_TRACE(payload);
    Utils::Event::Message message;
    message.WriteEventPayload(payload);
    const std::string previous = prior;
    ASSERT_TRUE(signer.SignEventMessage(message, prior));
    const auto& headers = message.GetEventHeaders();
    ASSERT_EQ(headers.count(":date"), 1u);
    ASSERT_EQ(headers.count(":chunk-signature"), 1u);
    EXPECT_EQ(headers.at(":date").GetType(), EventHeaderValue::EventHeaderType::TIMESTAMP);
    const auto signature = headers.at(":chunk-signature").GetEventHeaderValueAsBytebuf();
    ASSERT_EQ(signature.GetLength(), 32u);
    const std::string signatureHex = Utils::HashingUtils::HexEncode(Utils::ByteBuffer(signature.GetUnderlyingData(), 32));
    EXPECT_EQ(prior, signatureHex) << "the prior signature now holds this message's";

    JsonValue input;
    input.WithString("secret_key", kSecret)
        .WithString("region", "us-east-1")
        .WithString("service", "ombrel")
        .WithInt64("date_ms", headers.at(":date").GetEventHeaderValueAsTimestamp())
        .WithString("prior", previous)
        .WithString("payload_hex", NvxTest::ToHex(payload));
    const JsonValue expected = NvxTest::RunNvx4Signer("event", input.View().WriteCompact());
    EXPECT_EQ(signatureHex, expected.View().GetString("signature"));
  }
}

TEST_F(EventStreamSigner, SigningKeysAreCachedPerSecretDayRegionAndService) {
  NVXAuthEventStreamV4Signer signer(Provider(), "ombrel", "us-east-1");
  auto hmacs = CountHmacs();
  std::string prior = "seed";
  Utils::Event::Message first;
  first.WriteEventPayload("a");
  ASSERT_TRUE(signer.SignEventMessage(first, prior));
  EXPECT_EQ(hmacs->count, 5) << "four to derive the day's key, one to sign";
  Utils::Event::Message second;
  ASSERT_TRUE(signer.SignEventMessage(second, prior));
  EXPECT_EQ(hmacs->count, 6) << "the cached key signs";

  auto request = StreamRequest();
  request->SetSigningTimestamp(Utils::DateTime::Now());
  ASSERT_TRUE(signer.SignRequest(*request, "eu-west-3", true));
  EXPECT_EQ(hmacs->count, 11) << "another region derives its own key";
  EXPECT_NE(request->GetHeaderValue("authorization").find("/eu-west-3/ombrel/nvx4_request"), std::string::npos);
  ASSERT_TRUE(signer.SignRequest(*request, nullptr, "other", true));
  EXPECT_EQ(hmacs->count, 16) << "and another service";

  NVXAuthEventStreamV4Signer rotated(
      std::make_shared<Auth::SimpleNVXCredentialsProvider>(NVXCredentials(kAkid, "another-secret")), "ombrel",
      "us-east-1");
  ASSERT_TRUE(rotated.SignEventMessage(second, prior));
  EXPECT_EQ(hmacs->count, 21);
}

TEST_F(EventStreamSigner, FailuresLeaveTheChainAndTheMessageAsTheyWere) {
  NVXAuthEventStreamV4Signer signer(Provider(), "ombrel", "us-east-1");
  auto hmacs = CountHmacs();
  hmacs->fail = true;
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Error);
  std::string prior = "seed";
  Utils::Event::Message message;
  message.WriteEventPayload("a");
  EXPECT_FALSE(signer.SignEventMessage(message, prior));
  EXPECT_EQ(prior, "seed");
  EXPECT_TRUE(message.GetEventHeaders().empty());
  auto request = StreamRequest();
  EXPECT_FALSE(signer.SignRequest(*request));
  EXPECT_FALSE(request->HasHeader("authorization"));
  EXPECT_TRUE(log->HasLine("[ERROR]", "Failed to HMAC (SHA256) date string \"20240301\""));

  // A failure is not cached: once HMACs work again, so does signing.
  hmacs->fail = false;
  EXPECT_TRUE(signer.SignEventMessage(message, prior));
  EXPECT_EQ(prior.size(), 64u);
}

TEST_F(EventStreamSigner, AResignedMessageGetsTheNewDateAndSignature) {
  NVXAuthEventStreamV4Signer signer(Provider(), "ombrel", "us-east-1");
  Utils::Event::Message message;
  message.WriteEventPayload("payload");
  message.InsertEventHeader(":date", EventHeaderValue(EventHeaderValue::EventHeaderType::TIMESTAMP, 0));
  const unsigned char stale[4] = {1, 2, 3, 4};
  message.InsertEventHeader(":chunk-signature", EventHeaderValue(EventHeaderValue::EventHeaderType::BYTE_BUF, stale, 4));
  message.InsertEventHeader(":event-type", EventHeaderValue(std::string("Chunk")));
  std::string prior = "seed";
  const int64_t before = Utils::DateTime::Now().Millis();
  ASSERT_TRUE(signer.SignEventMessage(message, prior));
  const auto& headers = message.GetEventHeaders();
  EXPECT_GE(headers.at(":date").GetEventHeaderValueAsTimestamp(), before);
  EXPECT_EQ(headers.at(":chunk-signature").GetEventHeaderValueAsBytebuf().GetLength(), 32u);
  EXPECT_EQ(headers.at(":event-type").GetEventHeaderValueAsString(), "Chunk");
}

TEST_F(EventStreamSigner, TokensAnonymityAndPresigning) {
  NVXAuthEventStreamV4Signer signer(Provider("tok/en+1=="), "ombrel", "us-east-1");
  NvxTest::ScopedCapture log(Utils::Logging::LogLevel::Trace);
  auto request = StreamRequest();
  ASSERT_TRUE(signer.SignRequest(*request));
  EXPECT_EQ(request->GetHeaderValue("x-nvz-security-token"), "tok/en+1==");
  EXPECT_NE(request->GetHeaderValue("authorization").find("x-nvz-security-token"), std::string::npos);
  std::string prior = Client::GetAuthorizationHeader(*request);
  Utils::Event::Message message;
  ASSERT_TRUE(signer.SignEventMessage(message, prior));
  for (const auto& line : log->Lines()) EXPECT_EQ(line.find("tok/en+1=="), std::string::npos) << line;
  EXPECT_TRUE(log->HasLine("[DEBUG]", "x-nvz-security-token:*****"));
  EXPECT_TRUE(log->HasLine("[INFO]", "Signing an event with an empty payload"));

  NVXAuthEventStreamV4Signer anonymous(std::make_shared<Auth::AnonymousNVXCredentialsProvider>(), "ombrel",
                                       "us-east-1");
  auto untouched = StreamRequest();
  const auto before = untouched->GetHeaders();
  EXPECT_TRUE(anonymous.SignRequest(*untouched));
  EXPECT_EQ(untouched->GetHeaders(), before);
  EXPECT_FALSE(signer.PresignRequest(*untouched, 60));
  EXPECT_FALSE(signer.PresignRequest(*untouched, "r", "s", 60));
  EXPECT_EQ(untouched->GetUri().GetQueryString(), "");
}

// One signer serves every stream of its client: threads signing for two regions refill the key cache
// under each other while another changes the clock skew.
TEST_F(EventStreamSigner, ThreadsShareOneSignerAndItsKeyCache) {
  NVXAuthEventStreamV4Signer signer(Provider(), "ombrel", "us-east-1");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (t % 2 == 0) {
          std::string prior = "seed";
          Utils::Event::Message message;
          message.WriteEventPayload("m" + std::to_string(i));
          good += signer.SignEventMessage(message, prior) && prior.size() == 64 ? 1 : 0;
        } else {
          StandardHttpRequest request(URI("https://h/"), HttpMethod::HTTP_POST);
          good += signer.SignRequest(request, i % 2 ? "eu-west-3" : "us-east-1", true) ? 1 : 0;
        }
      }
    });
  }
  std::thread skew([&] {
    for (int i = 0; i < 100; ++i) signer.SetClockSkew(std::chrono::milliseconds(i));
  });
  for (auto& thread : threads) thread.join();
  skew.join();
  EXPECT_EQ(good, 160);
}

}  // namespace

}  // namespace signer_eventstream_test
