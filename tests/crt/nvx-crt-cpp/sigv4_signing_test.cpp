// The runtime request signer through the wrapper: the configuration's defaults and setters, header and
// query signatures checked against tests/support/nvx4_signer.py, and the refusals.
#include "CrtTestSupport.h"
#include "OmbrelLocal.h"

#include <nvx/crt/auth/Sigv4Signing.h>

#include <nvx/common/error.h>

#include <cstdio>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace sigv4_signing_test {

namespace {

using namespace Nvx::Crt;
using namespace Nvx::Crt::Auth;

// In milliseconds, as DateTime takes it. The same instant is written out as 20240102T030405Z in
// the expectations below, so the two change together.
constexpr uint64_t kFixedMillis = 1704164645000ULL;  // 2024-01-02T03:04:05Z

std::string Text(ByteCursor cursor) { return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len); }

// Returns the first header whose name matches exactly, case included. A missing header and one
// with an empty value both give an empty string.
std::string HeaderValue(const Http::HttpMessage& message, const std::string& name) {
  for (std::size_t i = 0; i < message.GetHeaderCount(); ++i) {
    const auto header = message.GetHeader(i);
    if (header && Text(header->name) == name) return Text(header->value);
  }
  return {};
}

// The signature python3 computes for the request described by `json` (nvx4_signer.py's "sign").
std::string OracleSignature(const std::string& json) {
  std::string path = OmbrelTest::TempPattern("crt_sigv4_");
  // mkstemp is used for its unique name; the descriptor is closed at once and the file is written
  // again through a stream, which closes at the end of its statement and so before the script
  // reads it.
  const int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  std::ofstream(path, std::ios::trunc) << json;
  // The JSON goes in through standard input, which spares it the shell's quoting.
  const std::string out = CrtTest::CommandOutput(std::string("/usr/bin/python3 ") + OMBREL_SOURCE_DIR +
                                                 "/tests/support/nvx4_signer.py sign < " + path);
  std::remove(path.c_str());
  const std::string key = "\"signature\": \"";
  const std::size_t at = out.find(key);
  // Cuts out the 64 hex digits after the key. If the key is not there, the whole output is
  // returned, so the failed comparison shows what the script printed instead.
  return at == std::string::npos ? out : out.substr(at + key.size(), 64);
}

// Makes a new request for each call, because signing writes its results into the request itself.
// The header test repeats these headers and this body in the JSON for the Python signer, so a
// change here has to be made there too.
std::shared_ptr<Http::HttpRequest> GetWorkGroup(const char* path = "/") {
  auto request = std::make_shared<Http::HttpRequest>();
  request->SetMethod(ByteCursorFromCString("POST"));
  request->SetPath(ByteCursorFromCString(path));
  for (const auto& [name, value] : {std::pair{"host", "ombrel.us-east-1.nvx-cloud.invalid"},
                                    std::pair{"x-nvz-target", "NorvexOmbrel.GetWorkGroup"},
                                    std::pair{"content-type", "application/x-nvz-json-1.1"}}) {
    request->AddHeader({ByteCursorFromCString(name), ByteCursorFromCString(value), {}});
  }
  request->SetBody(std::make_shared<std::stringstream>(R"({"WorkGroup":"primary"})"));
  return request;
}

// Fixes every input that would otherwise vary, above all the time, so that the same request gives
// the same signature on each run. The credentials carry the largest expiration the type can hold.
void Configure(NvxSigningConfig& config) {
  config.SetRegion(String("us-east-1"));
  config.SetService(String("ombrel"));
  config.SetSigningTimepoint(DateTime(kFixedMillis));
  config.SetCredentials(std::make_shared<Credentials>(ByteCursorFromCString("AKIDEXAMPLE"),
                                                      ByteCursorFromCString("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
                                                      ByteCursorFromCString(""), UINT64_MAX));
}

class SigningTest : public CrtTest::WithApiHandle {};

TEST_F(SigningTest, ADefaultConfigurationAndItsSetters) {
  // Read before the configuration is made, so the default signing time cannot be earlier unless
  // the clock is set back.
  const uint64_t before = DateTime::Now().Millis();
  NvxSigningConfig config;
  EXPECT_EQ(config.GetType(), 1);
  EXPECT_EQ(config.GetSigningAlgorithm(), SigningAlgorithm::SigV4);
  EXPECT_EQ(config.GetSignatureType(), SignatureType::HttpRequestViaHeaders);
  EXPECT_TRUE(config.GetUseDoubleUriEncode());
  EXPECT_TRUE(config.GetShouldNormalizeUriPath());
  EXPECT_FALSE(config.GetOmitSessionToken());
  EXPECT_TRUE(config.GetRegion().empty());
  EXPECT_TRUE(config.GetService().empty());
  EXPECT_TRUE(config.GetSignedBodyValue().empty());
  EXPECT_EQ(config.GetSignedBodyHeader(), SignedBodyHeaderType::None);
  EXPECT_EQ(config.GetExpirationInSeconds(), 0u);
  // The subtraction is unsigned: a default time even 1 ms before the first reading would wrap to a
  // huge number and fail, so this one check bounds both sides.
  EXPECT_LE(config.GetSigningTimepoint().Millis() - before, 1000u);

  {
    String region("eu-west-3");
    config.SetRegion(region);
  }  // the copy stays
  EXPECT_EQ(config.GetRegion(), "eu-west-3");
  // The runtime's structure holds only a cursor, so this shows that it points at the
  // configuration's own copy and not at the string that has just gone.
  EXPECT_EQ(Text(config.GetUnderlyingHandle()->region), "eu-west-3");
  config.SetOmitSessionToken(true);
  config.SetUseDoubleUriEncode(false);
  EXPECT_TRUE(config.GetOmitSessionToken());
  EXPECT_FALSE(config.GetUseDoubleUriEncode());
  // Still on after double encoding was switched off: the two path settings do not affect each
  // other.
  EXPECT_TRUE(config.GetShouldNormalizeUriPath());
  config.SetSignedBodyValue(String(SignedBodyValue::UnsignedPayloadStr()));
  EXPECT_EQ(Text(config.GetUnderlyingHandle()->signed_body_value), "UNSIGNED-PAYLOAD");
  config.SetSigningTimepoint(DateTime(kFixedMillis));
  EXPECT_EQ(config.GetSigningTimepoint().Millis(), kFixedMillis);
}

TEST_F(SigningTest, HeaderSignaturesMatchThePythonSigner) {
  NvxSigningConfig config;
  Configure(config);
  Sigv4HttpRequestSigner signer;
  int calls = 0;
  // Starts at -1 so that a callback that never ran is not mistaken for success.
  int error = -1;
  auto request = GetWorkGroup();
  ASSERT_TRUE(signer.SignRequest(request, config, [&](const std::shared_ptr<Http::HttpRequest>&, int code) {
    ++calls;
    error = code;
  }));
  // Credentials were given: the runtime signed before returning.
  ASSERT_EQ(calls, 1);
  ASSERT_EQ(error, 0);
  // Read from the request that was passed in, since the signer adds its headers there.
  const std::string authorization = HeaderValue(*request, "Authorization");
  ASSERT_NE(authorization.find("Signature="), std::string::npos) << authorization;
  EXPECT_EQ(HeaderValue(*request, "X-Nvz-Date"), "20240102T030405Z");
  // Describes the same request a second time for the Python signer. The body is given in hex so
  // that its quotes need no escaping, and the content hash header is off because this
  // configuration does not ask for one.
  const std::string json = R"({"method":"POST","path":"/","query":"","headers":[)"
                           R"(["host","ombrel.us-east-1.nvx-cloud.invalid"],)"
                           R"(["x-nvz-target","NorvexOmbrel.GetWorkGroup"],)"
                           R"(["content-type","application/x-nvz-json-1.1"]],)"
                           R"("body_hex":")" + [] {
                             std::string hex;
                             // Room for two hex digits and the terminating zero.
                             char b[3];
                             // The unsigned type matters: a negative char would be widened to a
                             // long run of f digits and cut off by the buffer. The first byte,
                             // '{', gives 7b.
                             for (unsigned char c : std::string(R"({"WorkGroup":"primary"})")) {
                               std::snprintf(b, sizeof b, "%02x", c);
                               hex += b;
                             }
                             return hex;
                           }() + R"(","content_sha256_header":false,"access_key":"AKIDEXAMPLE",)"
                                 R"("secret_key":"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY","region":"us-east-1",)"
                                 R"("service":"ombrel","date":"20240102T030405Z","escape_path":true})";
  const std::string expected = OracleSignature(json);
  // 10 is the length of "Signature=". The rest of the header is compared as it stands, so the
  // signature has to be its last part. The assertion above has already made sure the text is
  // found.
  EXPECT_EQ(authorization.substr(authorization.find("Signature=") + 10), expected) << authorization;
}

TEST_F(SigningTest, QuerySignaturesPutTheirParametersInThePath) {
  NvxSigningConfig config;
  Configure(config);
  config.SetSignatureType(SignatureType::HttpRequestViaQueryParams);
  config.SetExpirationInSeconds(900);
  config.SetSignedBodyValue(String(SignedBodyValue::UnsignedPayloadStr()));
  Sigv4HttpRequestSigner signer;
  int error = -1;
  // The path already has a query, and a=1 is looked for below to show that signing keeps it.
  auto request = GetWorkGroup("/k?a=1");
  ASSERT_TRUE(signer.SignRequest(request, config, [&](const std::shared_ptr<Http::HttpRequest>&, int code) { error = code; }));
  ASSERT_EQ(error, 0);
  // With query signing the result goes into the path, so it is read back from the request after
  // the call.
  const std::string path = Text(*request->GetPath());
  // Each piece is searched for separately, so neither their order nor the value of the signature
  // is checked here.
  for (const char* parameter : {"X-Nvz-Algorithm=NVX4-HMAC-SHA256", "X-Nvz-Credential=", "X-Nvz-Date=20240102T030405Z",
                                "X-Nvz-SignedHeaders=", "X-Nvz-Expires=900", "X-Nvz-Signature=", "a=1"}) {
    EXPECT_NE(path.find(parameter), std::string::npos) << parameter << " in " << path;
  }
  EXPECT_EQ(HeaderValue(*request, "Authorization"), "");
}

// Two configurations are turned down, each lacking one thing. They share one callback, so the
// single check at the end covers both.
TEST_F(SigningTest, RefusalsNeverCallBack) {
  Sigv4HttpRequestSigner signer;
  bool called = false;
  auto callback = [&called](const std::shared_ptr<Http::HttpRequest>&, int) { called = true; };

  // Has a region and a service but neither credentials nor a provider to ask for them.
  NvxSigningConfig bare;
  bare.SetRegion(String("us-east-1"));
  bare.SetService(String("ombrel"));
  nvx_reset_error();
  EXPECT_FALSE(signer.SignRequest(GetWorkGroup(), bare, callback));
  EXPECT_EQ(LastError(), 34);

  NvxSigningConfig noRegion;
  Configure(noRegion);
  // Replaces the region that Configure set. Credentials, service and time are still in place, so
  // only the region can be at fault.
  noRegion.SetRegion(String(""));
  EXPECT_FALSE(signer.SignRequest(GetWorkGroup(), noRegion, callback));
  EXPECT_NE(LastError(), 0);
  EXPECT_FALSE(called);
}

TEST_F(SigningTest, ARequestDroppedByItsCallerIsStillSigned) {
  // A provider that answers from a delegate, so that the request travels through the record.
  CredentialsProviderDelegateConfig source;
  // Makes new credentials each time it is asked.
  source.Handler = [] {
    return std::make_shared<Credentials>(ByteCursorFromCString("AKID"), ByteCursorFromCString("SECRET"),
                                         ByteCursorFromCString(""), UINT64_MAX);
  };
  NvxSigningConfig config;
  config.SetRegion(String("us-east-1"));
  config.SetService(String("ombrel"));
  // No credentials are set directly, so the signer has to go through the provider.
  config.SetCredentialsProvider(CredentialsProvider::CreateCredentialsProviderDelegate(source));
  Sigv4HttpRequestSigner signer;
  std::string authorization;
  int error = -1;
  {
    auto request = GetWorkGroup();
    // The callback reads the header from the request it is handed, because the test's own pointer
    // ends with this block.
    ASSERT_TRUE(signer.SignRequest(request, config, [&](const std::shared_ptr<Http::HttpRequest>& signed_, int code) {
      error = code;
      authorization = HeaderValue(*signed_, "Authorization");
    }));
  }
  EXPECT_EQ(error, 0);
  // The slash closes the key id, so a longer one such as AKIDEXAMPLE would not match.
  EXPECT_NE(authorization.find("Credential=AKID/"), std::string::npos) << authorization;
}

// Goes the whole way: starts an emulator that knows one key pair, connects to it, signs a request
// with that pair, sends it and expects the work group back.
TEST_F(SigningTest, ASignedGetWorkGroupSentThroughARuntimeConnectionIsAccepted) {
  const OmbrelTest::TempFolder temp_folder("crt-sign-");
  const std::string folder = temp_folder.string();
  const std::string keys = std::string(folder) + "/keys.json";
  // Opened with open and not a stream so that the file with the secret is created readable by its
  // owner alone.
  const int fd = open(keys.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string text = R"({"accessKeyId":"NVXTCRTSIGNER01","secretAccessKey":"c2VjcmV0LW9mLXRoZS1ydW50aW1lLXNpZ25lcg"})";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  // A separate emulator and not the shared one, since it needs its own key file. That file has to
  // be written and closed before the process starts.
  OmbrelTest::OmbrelLocal emulator({"--keys", keys});
  const std::string host = "127.0.0.1:" + std::to_string(emulator.HttpPort());

  // One mutex and one condition variable serve both waits below, first for the connection and
  // later for the end of the stream.
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<Http::HttpClientConnection> connection;
  bool setUp = false;
  Http::HttpClientConnectionOptions options;
  options.HostName = "127.0.0.1";
  options.Port = static_cast<uint32_t>(emulator.HttpPort());
  // setUp is kept apart from the pointer so that a failed connection ends the wait at once, and
  // the assertion on the pointer then reports it, instead of the 20 seconds running out.
  options.OnConnectionSetupCallback = [&](const std::shared_ptr<Http::HttpClientConnection>& c, int) {
    std::lock_guard<std::mutex> lock(mutex);
    connection = c;
    setUp = true;
    changed.notify_all();
  };
  // Captures nothing, so it does not matter if the shutdown is reported after this test's locals
  // are gone.
  options.OnConnectionShutdownCallback = [](Http::HttpClientConnection&, int) {};
  ASSERT_TRUE(Http::HttpClientConnection::CreateConnection(options));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return setUp; }));
  }
  ASSERT_TRUE(connection);

  const std::string body = R"({"WorkGroup":"primary"})";
  auto request = std::make_shared<Http::HttpRequest>();
  request->SetMethod(ByteCursorFromCString("POST"));
  request->SetPath(ByteCursorFromCString("/"));
  // Counted from the body itself, 23 bytes here, so the header stays right if the text changes.
  const std::string length = std::to_string(body.size());
  // Strings and not literals, because host and length are only known at run time. The host
  // includes the port, as it is part of what gets signed.
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"host", host},
                                    {"x-nvz-target", "NorvexOmbrel.GetWorkGroup"},
                                    {"content-type", "application/x-nvz-json-1.1"},
                                    {"content-length", length}}) {
    request->AddHeader({ByteCursorFromArray(reinterpret_cast<const uint8_t*>(name.data()), name.size()),
                        ByteCursorFromArray(reinterpret_cast<const uint8_t*>(value.data()), value.size()), {}});
  }
  request->SetBody(std::make_shared<std::stringstream>(body));

  // No signing time is set, unlike in Configure, so the default applies and the request is signed
  // with the present time.
  NvxSigningConfig config;
  config.SetRegion(String("us-east-1"));
  config.SetService(String("ombrel"));
  // Asks for the hash of the body as an additional header, which the comparison with the Python
  // signer leaves out.
  config.SetSignedBodyHeader(SignedBodyHeaderType::XNvzContentSha256);
  // Has to be the same pair as in the key file above.
  config.SetCredentials(std::make_shared<Credentials>(ByteCursorFromCString("NVXTCRTSIGNER01"),
                                                      ByteCursorFromCString("c2VjcmV0LW9mLXRoZS1ydW50aW1lLXNpZ25lcg"),
                                                      ByteCursorFromCString(""), UINT64_MAX));
  int signError = -1;
  // Signing comes after the last header and the body are in place and before the stream is made,
  // so what is sent is what was signed.
  ASSERT_TRUE(Sigv4HttpRequestSigner().SignRequest(
      request, config, [&](const std::shared_ptr<Http::HttpRequest>&, int code) { signError = code; }));
  ASSERT_EQ(signError, 0);

  // Status and answer are written by the callbacks without the lock. They are read only after
  // complete has been seen under the mutex, and it is set there once the stream has finished with
  // them.
  int status = 0;
  bool complete = false;
  std::string answer;
  Http::HttpRequestOptions requestOptions;
  // A plain pointer: the shared pointer above keeps the request alive until the test ends.
  requestOptions.request = request.get();
  requestOptions.onIncomingHeaders = [&](Http::HttpStream& stream, enum nvx_http_header_block, const Http::HttpHeader*,
                                         std::size_t) { status = stream.GetResponseStatusCode(); };
  // Appends, since a body may arrive in several pieces.
  requestOptions.onIncomingBody = [&](Http::HttpStream&, const ByteCursor& data) { answer += Text(data); };
  requestOptions.onStreamComplete = [&](Http::HttpStream&, int) {
    std::lock_guard<std::mutex> lock(mutex);
    complete = true;
    changed.notify_all();
  };
  auto stream = connection->NewClientStream(requestOptions);
  ASSERT_TRUE(stream);
  // Nothing is sent until the stream is activated, so the callbacks are all in place before the
  // exchange starts.
  ASSERT_TRUE(stream->Activate());
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return complete; }));
  }
  EXPECT_EQ(status, 200) << answer;
  EXPECT_NE(answer.find("\"primary\""), std::string::npos) << answer;
  // The stream is let go before the connection it runs on.
  stream.reset();
  connection.reset();
  // The file goes first, because rmdir removes only an empty folder.
  unlink(keys.c_str());
  rmdir(folder.c_str());
}

}  // namespace

}  // namespace sigv4_signing_test
