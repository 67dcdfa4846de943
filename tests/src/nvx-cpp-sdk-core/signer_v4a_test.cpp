// Asymmetric signing through the runtime signer: the signature verifies with `openssl dgst -verify`
// under the key the runtime derives from the credentials, over the string to sign that
// tests/support/nvx4_signer.py computes; what is signed and copied back; and the failures.
#include <anvilo/auth/signer/NvxSigV4aSigner.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/http/standard/StandardHttpRequest.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <gtest/gtest.h>

#if defined(NVX_CRT_HAS_IO)
#include <nvx/auth/credentials.h>
#include <nvx/cal/ecc.h>
#include <nvx/crt/Types.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "Nvx4SignerOracle.h"
#include "TestLogSystem.h"
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace signer_v4a_test {

namespace {

using namespace Nvx;
using Nvx::Utils::Json::JsonValue;

const char kAkid[] = "NVXTESTV4AKEY";
const char kSecret[] = "c2ZugfQ4GGOctu3ek9zplNB0iwuqZWEdO27btsr";

using test_support::Hex;

// Turns each pair of hex digits into one byte, "30" into 0x30. A single digit left over at the end
// is ignored, and a pair that does not start with a hex digit makes stoi throw.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

using test_support::Shell;

// Starts the SDK once for the whole suite, since asymmetric signing goes through the runtime that
// InitAPI brings up. The helpers build a fresh provider, signer and request for each call, so
// tests share nothing but the running SDK.
class AsymmetricSigning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitAPI(Options()); }
  static void TearDownTestSuite() { ShutdownAPI(Options()); }
  // A function-local static, so that InitAPI and ShutdownAPI get the same options object.
  static SDKOptions& Options() {
    static SDKOptions o;
    return o;
  }
  static std::shared_ptr<Auth::NVXCredentialsProvider> Keys() {
    return std::make_shared<Auth::SimpleNVXCredentialsProvider>(Auth::NVXCredentials(kAkid, kSecret));
  }
  // The policy Never leaves the body out of the signature, so over HTTPS the content hash header
  // reads UNSIGNED-PAYLOAD.
  static Client::NVXAuthV4Signer Signer(const char* service = "ombrel") {
    return Client::NVXAuthV4Signer(Keys(), service, "us-east-1", Client::NVXAuthV4Signer::PayloadSigningPolicy::Never,
                                   true, Auth::NVXSigningAlgorithm::ASYMMETRIC_SIGV4);
  }
  // Adds the two headers that must stay out of the signature, and a fixed time so that the string
  // to sign can be computed separately.
  static Http::Standard::StandardHttpRequest Request(const char* url) {
    Http::Standard::StandardHttpRequest request{Http::URI(url), Http::HttpMethod::HTTP_GET};
    request.SetHeaderValue("user-agent", "app/1 m/A");
    request.SetHeaderValue("x-nvzn-trace-id", "Root=1");
    request.SetSigningTimestamp(Utils::DateTime("2024-01-02T03:04:05Z", Utils::DateFormat::ISO_8601));
    return request;
  }
};

// ECDSA signatures usually differ from one run to the next, so no expected text can be pinned. The
// test instead rebuilds the string to sign with python, derives the key from the same credentials
// and lets openssl decide whether the three belong together.
TEST_F(AsymmetricSigning, TheSignatureVerifiesWithOpensslUnderTheDerivedKey) {
  auto signer = Signer();
  EXPECT_STREQ(signer.GetName(), "AsymmetricSignatureV4");
  auto request = Request("https://h.example/k?x=1");
  ASSERT_TRUE(signer.SignRequest(request, false));
  const std::string authorization = request.GetHeaderValue("authorization");
  ASSERT_EQ(authorization.rfind("NVX4-ECDSA-P256-SHA256 ", 0), 0u) << authorization;
  EXPECT_EQ(request.GetHeaderValue("x-nvz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(request.GetHeaderValue("x-nvz-date"), "20240102T030405Z");
  const std::size_t signedAt = authorization.find("SignedHeaders=");
  // 14 is the length of "SignedHeaders="; the list runs up to the next comma.
  const std::string signedHeaders = authorization.substr(signedAt + 14, authorization.find(',', signedAt) - signedAt - 14);
  EXPECT_EQ(signedHeaders.find("user-agent"), std::string::npos) << signedHeaders;
  EXPECT_EQ(signedHeaders.find("x-nvzn-trace-id"), std::string::npos) << signedHeaders;

  // The string to sign, as python3 computes it for the request that went out.
  JsonValue input;
  // Describes to python the same request that Request() built. Time, query, headers and keys must
  // be kept in step with it, or the string to sign differs and verification fails.
  input.WithString("method", "GET")
      .WithString("uri", "/k?x=1")
      .WithString("region", "us-east-1")
      .WithString("service", "ombrel")
      .WithString("date", "20240102T030405Z")
      .WithInteger("algorithm", 1)
      .WithInteger("signature_type", 0)
      .WithInteger("flags", 3)
      .WithString("signed_body_value", "UNSIGNED-PAYLOAD")
      .WithInteger("signed_body_header", 1)
      .WithString("access_key", kAkid)
      .WithString("secret", kSecret)
      .WithString("body", "");
  Utils::Array<JsonValue> headers(3);
  // The two unsigned headers are handed over as well, so that python leaves them out by its own
  // rules and the comparison of the header lists means something.
  const std::pair<const char*, const char*> pairs[] = {
      {"host", "h.example"}, {"user-agent", "app/1 m/A"}, {"x-nvzn-trace-id", "Root=1"}};
  for (std::size_t i = 0; i < 3; ++i) {
    Utils::Array<JsonValue> pair(2);
    pair[0].AsString(pairs[i].first);
    pair[1].AsString(pairs[i].second);
    headers[i].AsArray(std::move(pair));
  }
  input.WithArray("headers", std::move(headers));
  const JsonValue oracle = NvxTest::RunNvx4Signer("canonical", input.View().WriteCompact());
  const std::string stringToSign = oracle.View().GetString("string_to_sign");
  // An empty string here means that python reported a problem; its reply is printed before openssl
  // could give a less telling failure.
  ASSERT_FALSE(stringToSign.empty()) << oracle.View().WriteReadable();
  EXPECT_EQ(oracle.View().GetString("signed_headers"), signedHeaders);

  // The public key the runtime derives from the same credentials.
  nvx_credentials* plain = nvx_credentials_new(Crt::ApiAllocator(), Crt::ByteCursorFromCString(kAkid),
                                               Crt::ByteCursorFromCString(kSecret), Crt::ByteCursorFromCString(""),
                                               UINT64_MAX);
  nvx_credentials* derived = nvx_credentials_new_ecc_from_nvx_credentials(Crt::ApiAllocator(), plain);
  ASSERT_NE(derived, nullptr);
  // The cursor only views the key bytes, so they are copied out as hex before the credentials that
  // own them are released.
  nvx_byte_cursor d{};
  nvx_ecc_key_pair_get_private_key(nvx_credentials_get_ecc_key_pair(derived), &d);
  const std::string scalar = Hex(d.ptr, d.len);
  nvx_credentials_release(derived);
  nvx_credentials_release(plain);
  // 32 bytes in hex. The key file written below has fixed length fields around the scalar, so a
  // shorter one would make it unreadable for openssl.
  ASSERT_EQ(scalar.size(), 64u);

  const OmbrelTest::TempFolder temp_folder("v4a-");

  const std::string folder = temp_folder.string();
  const std::string dir(folder);
  // The derived private scalar as a P-256 ECPrivateKey; openssl computes its public key.
  std::ofstream(dir + "/key.der", std::ios::binary)
      << Unhex("30310201010420" + scalar + "a00a06082a8648ce3d030107");
  // The stream that wrote key.der was a temporary, closed at the end of its statement, so openssl
  // finds the complete file.
  Shell("openssl ec -inform DER -in " + dir + "/key.der -pubout -outform DER -out " + dir + "/pub.der 2>&1");
  // The signature is the last part of the header, and 10 is the length of "Signature=". Its DER
  // form varies in length and may be padded with asterisks, which are removed next because Unhex
  // expects digits only.
  std::string signature = authorization.substr(authorization.find("Signature=") + 10);
  while (!signature.empty() && signature.back() == '*') signature.pop_back();
  std::ofstream(dir + "/sig.der", std::ios::binary) << Unhex(signature);
  std::ofstream(dir + "/data", std::ios::binary) << stringToSign;
  // Openssl hashes the data file itself, so the file must hold the string to sign and not its
  // digest.
  const std::string verified = Shell("openssl dgst -sha256 -verify " + dir + "/pub.der -keyform DER -signature " + dir +
                                   "/sig.der " + dir + "/data 2>&1");
  EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;
  // The counter-check: with one byte more, the same signature and key must no longer verify. That
  // shows the success above depended on the text.
  std::ofstream(dir + "/data", std::ios::binary) << stringToSign << "x";
  EXPECT_EQ(Shell("openssl dgst -sha256 -verify " + dir + "/pub.der -keyform DER -signature " + dir + "/sig.der " + dir +
                "/data 2>&1")
                .find("Verified OK"),
            std::string::npos);
  Shell("rm -rf " + dir);
}

TEST_F(AsymmetricSigning, PresigningReplacesTheWholeQuery) {
  // Both services are tried because they may differ in how the payload is treated. The checks look
  // for each parameter by itself, so their order in the query is left open.
  for (const char* service : {"zib", "ombrel"}) {
    SCOPED_TRACE(service);
    auto signer = Signer(service);
    auto request = Request("https://h.example/k?x=1");
    ASSERT_TRUE(signer.PresignRequest(request, 900));
    const std::string query = request.GetUri().GetQueryString();
    EXPECT_EQ(query.rfind("?", 0), 0u) << query;
    // The caller's own x=1 is in the list because the signer writes the query anew and must not
    // lose it.
    for (const char* parameter : {"X-Nvz-Algorithm=NVX4-ECDSA-P256-SHA256", "X-Nvz-Credential=", "X-Nvz-Date=",
                                  "X-Nvz-SignedHeaders=", "X-Nvz-Expires=900", "X-Nvz-Signature=", "x=1"}) {
      EXPECT_NE(query.find(parameter), std::string::npos) << parameter << " in " << query;
    }
    EXPECT_FALSE(request.HasHeader("authorization"));
  }
}

TEST_F(AsymmetricSigning, FailuresAreReportedAtOnce) {
  // The test keeps its own pointer to the log that it installs, so it can search the lines while
  // logging is active.
  auto log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Debug);
  Utils::Logging::InitializeNVXLogging(log);
  // An empty region: the runtime refuses to start; false at once, never a wait.
  Client::NVXAuthV4Signer noRegion(Keys(), "ombrel", "", Client::NVXAuthV4Signer::PayloadSigningPolicy::Never, true,
                                   Auth::NVXSigningAlgorithm::ASYMMETRIC_SIGV4);
  auto request = Request("https://h.example/k");
  EXPECT_FALSE(noRegion.SignRequest(request, "", false));
  EXPECT_TRUE(log->HasLine("[ERROR]", "Encountered internal error during signing process with NVX signature version 4 (Asymmetric):"));
  EXPECT_FALSE(request.HasHeader("authorization"));
  // Removes the capturing log, so that later tests of the suite do not write into it.
  Utils::Logging::ShutdownNVXLogging();
}

// Every thread signs five requests of its own through one signer, so 8 times 5 gives 40. A call
// that failed, or a result that ended up on another thread's request, would lower the count.
TEST_F(AsymmetricSigning, EightThreadsShareOneSigner) {
  auto signer = Signer();
  std::vector<std::thread> threads;
  // The threads only count; the one check is made after they have finished.
  std::atomic<int> signedCount{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&signer, &signedCount] {
      for (int i = 0; i < 5; ++i) {
        auto request = Request("https://h.example/k");
        if (signer.SignRequest(request, false) &&
            request.GetHeaderValue("authorization").rfind("NVX4-ECDSA-P256-SHA256 ", 0) == 0) {
          ++signedCount;
        }
      }
    });
  }
  // Must come before the count is read and before the signer, which the threads hold by reference,
  // goes out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(signedCount.load(), 40);
}

// ---- The generic client's asymmetric signer ----

std::shared_ptr<Http::HttpRequest> SharedRequest(const char* url) {
  auto request = std::make_shared<Http::Standard::StandardHttpRequest>(Http::URI(url), Http::HttpMethod::HTTP_GET);
  // Mixed case here, lower case in Request(): leaving these headers out must not depend on how the
  // caller spelled them.
  request->SetHeaderValue("User-Agent", "app/1 m/A");
  request->SetHeaderValue("X-Nvzn-Trace-Id", "Root=1");
  return request;
}

// Returns an empty string where the header or the list is absent, so a failed signing shows up in
// the checks instead of throwing from substr.
std::string SignedHeadersOf(const Http::HttpRequest& request) {
  const std::string authorization = request.GetHeaderValue("authorization");
  const std::size_t at = authorization.find("SignedHeaders=");
  return at == std::string::npos ? "" : authorization.substr(at + 14, authorization.find(',', at) - at - 14);
}

// Runs the generic signer over combinations of property and scheme, and reads the outcome from the
// content hash and region headers it leaves on the request.
TEST_F(AsymmetricSigning, TheGenericSignerReadsItsPropertiesAsText) {
  anvilo::NvxSigV4aSigner signer("ombrel", "us-east-1");
  const anvilo::NvxCredentialIdentity identity(kAkid, kSecret, std::nullopt, std::nullopt, std::nullopt);
  struct Case {
    const char* name;
    anvilo::PropertyMap properties;
    const char* url;
    std::string bodyValue;
    std::string regionSet;
  };
  // The SHA-256 of no bytes, expected wherever the payload is signed, since none of these requests
  // has a body.
  const std::string emptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // The payload goes unsigned only when SignPayload is false and the scheme is HTTPS. Over plain
  // HTTP the same "false" still gives the hash, and so does leaving the property out. A region
  // given as a property takes the place of the constructor's us-east-1.
  const Case cases[] = {
      {"text false on HTTPS", {{"SignPayload", std::string("false")}}, "https://h.example/k", "UNSIGNED-PAYLOAD",
       "us-east-1"},
      // A flag where text is expected reads as its text, never as a bad variant access.
      {"flag false on HTTPS", {{"SignPayload", false}}, "https://h.example/k", "UNSIGNED-PAYLOAD", "us-east-1"},
      {"flag true", {{"SignPayload", true}}, "https://h.example/k", emptySha, "us-east-1"},
      {"false over plain HTTP", {{"SignPayload", std::string("false")}}, "http://h.example/k", emptySha, "us-east-1"},
      {"no property, no body", {}, "https://h.example/k", emptySha, "us-east-1"},
      {"region override", {{anvilo::SIGNER_REGION_PROPERTY, std::string("eu-west-1")}}, "https://h.example/k",
       emptySha, "eu-west-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = SharedRequest(c.url);
    const auto outcome = signer.sign(request, identity, c.properties);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    // The result is the very request passed in, signed in place and not a copy.
    EXPECT_EQ(outcome.GetResult(), request);
    EXPECT_EQ(request->GetHeaderValue("x-nvz-content-sha256"), c.bodyValue);
    EXPECT_EQ(request->GetHeaderValue("x-nvz-region-set"), c.regionSet);
    EXPECT_EQ(request->GetSigningRegion(), c.regionSet);
    const std::string signedHeaders = SignedHeadersOf(*request);
    EXPECT_NE(signedHeaders.find("host"), std::string::npos) << signedHeaders;
    EXPECT_EQ(signedHeaders.find("user-agent"), std::string::npos) << signedHeaders;
    EXPECT_EQ(signedHeaders.find("x-nvzn-trace-id"), std::string::npos) << signedHeaders;
  }
}

TEST_F(AsymmetricSigning, TheGenericSignerPresignsAndLeavesAnonymousRequestsAlone) {
  anvilo::NvxSigV4aSigner signer("ombrel", "us-east-1");
  const anvilo::NvxCredentialIdentity identity(kAkid, kSecret, std::nullopt, std::nullopt, std::nullopt);
  auto request = SharedRequest("https://h.example/k?x=1");
  // The region argument is empty, yet the query names us-east-1: the signer falls back on the
  // region it was constructed with. Service and lifetime are given for this call.
  const auto presigned = signer.presign(request, identity, {}, "", "zib", 600);
  ASSERT_TRUE(presigned.IsSuccess());
  const std::string query = request->GetUri().GetQueryString();
  for (const char* parameter : {"X-Nvz-Algorithm=NVX4-ECDSA-P256-SHA256", "X-Nvz-Expires=600", "X-Nvz-Signature=",
                                "X-Nvz-Region-Set=us-east-1", "x=1"}) {
    EXPECT_NE(query.find(parameter), std::string::npos) << parameter << " in " << query;
  }
  EXPECT_FALSE(request->HasHeader("authorization"));

  // An empty secret is enough to make the identity anonymous. Signing then succeeds without
  // touching the headers or the signing region.
  const anvilo::NvxCredentialIdentity anonymous(kAkid, "", std::nullopt, std::nullopt, std::nullopt);
  auto untouched = SharedRequest("https://h.example/k");
  const auto headersBefore = untouched->GetHeaders();
  const auto outcome = signer.sign(untouched, anonymous, {});
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_EQ(untouched->GetHeaders(), headersBefore);
  EXPECT_TRUE(untouched->GetSigningRegion().empty());
}

TEST_F(AsymmetricSigning, TheGenericSignerFailsAtOnceWhenTheRuntimeRefuses) {
  auto log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Debug);
  Utils::Logging::InitializeNVXLogging(log);
  // Neither the constructor nor a property names a region, so the runtime has nothing to sign for
  // and refuses.
  anvilo::NvxSigV4aSigner signer("ombrel", "");
  const anvilo::NvxCredentialIdentity identity(kAkid, kSecret, std::nullopt, std::nullopt, std::nullopt);
  const auto outcome = signer.sign(SharedRequest("https://h.example/k"), identity, {});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 26);
  // The caller gets only this general message; what the runtime objected to is in the log line
  // checked next.
  EXPECT_EQ(outcome.GetError().GetMessage(), "Failed to sign the request with sigv4");
  EXPECT_TRUE(log->HasLine("[ERROR]", "Encountered internal error during signing process with NVX signature version 4 (Asymmetric):"));
  Utils::Logging::ShutdownNVXLogging();
}

TEST_F(AsymmetricSigning, EightThreadsShareOneGenericSigner) {
  anvilo::NvxSigV4aSigner signer("ombrel", "us-east-1");
  // The token gives each signed request a header that can be checked, so the count covers the
  // copying of results back onto the right request as well as the signing.
  const anvilo::NvxCredentialIdentity identity(kAkid, kSecret, std::string("TOKEN"), std::nullopt, std::nullopt);
  std::atomic<int> signedCount{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto request = SharedRequest("https://h.example/k");
        if (signer.sign(request, identity, {}).IsSuccess() &&
            request->GetHeaderValue("x-nvz-security-token") == "TOKEN") {
          ++signedCount;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(signedCount.load(), 40);
}

}  // namespace
#endif

}  // namespace signer_v4a_test
