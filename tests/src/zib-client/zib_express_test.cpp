// Directory-bucket sessions: the identity cache, on-demand renewal, the express signer's refusal of
// a request signed twice at once, and express requests against the emulator.
#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthHelper.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/zib/ZibClient.h>
#include <nvx/zib/ZibExpressSigner.h>

#include <gtest/gtest.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <thread>

#include "../nvx-cpp-sdk-core/TestLogSystem.h"
#include "OmbrelLocal.h"
#include "TempFolder.h"

using namespace Nvx;
using namespace std::chrono_literals;

namespace {

// Two fixtures initialise and shut down the SDK with this one object, each for its own suite.
Nvx::SDKOptions& Options() {
  static Nvx::SDKOptions o;
  return o;
}

// These are static functions, so a derived fixture that declares its own hides them and has to
// call them itself, as ZibExpressOnTheWire does.
class SdkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Nvx::InitAPI(Options()); }
  static void TearDownTestSuite() { Nvx::ShutdownAPI(Options()); }
};

std::shared_ptr<Auth::NVXCredentialsProvider> Keys(const std::string& id = "AKID", const std::string& secret = "SECRET",
                                                   const std::string& token = "") {
  return std::make_shared<Auth::SimpleNVXCredentialsProvider>(Auth::NVXCredentials(id, secret, token));
}

Zib::ZibClientConfiguration Config(const std::string& endpoint) {
  Client::ClientConfiguration base;
  base.region = "us-east-1";
  base.endpointOverride = endpoint;
  base.scheme = Http::Scheme::HTTP;
  return Zib::ZibClientConfiguration(base, Client::NVXAuthV4Signer::PayloadSigningPolicy::Never, true);
}

// A client whose sessions come from a script: each call answers the next expiry offset.
class ScriptedSessions : public Zib::ZibClient {
 public:
  // Nothing should reach this address, because the override below answers session requests inside
  // the process.
  ScriptedSessions() : Zib::ZibClient(Keys(), Config("http://127.0.0.1:1")) {}
  // The nth call answers Kn, Sn and T followed by the bucket. The first call for bucket "first"
  // gives K1, S1 and Tfirst, so a test can read from an identity which call produced it and for
  // which bucket.
  Zib::Model::CreateSessionOutcome CreateSession(const Zib::Model::CreateSessionRequest& request) const override {
    // The result of the increment is kept in a local, so the key and the secret agree even when
    // calls overlap.
    const int n = ++calls;
    return Zib::Model::CreateSessionResult(Zib::Model::SessionCredentials(
        "K" + std::to_string(n), "S" + std::to_string(n), "T" + request.bucket, true,
        Utils::DateTime::Now() + std::chrono::milliseconds(expiresIn)));
  }
  // It is mutable because CreateSession is const, and atomic because a provider may call it from
  // its refresh thread.
  mutable std::atomic<int> calls{0};
  // This is read at each call, so a test must change it before asking for an identity. The default
  // lies well outside the one-minute renewal window.
  std::chrono::milliseconds expiresIn{10min};
};

// The providers look the bucket up under exactly this key; without it they log an error and create
// no session.
std::shared_ptr<Http::ServiceSpecificParameters> Bucket(const std::string& name) {
  auto params = std::make_shared<Http::ServiceSpecificParameters>();
  params->parameterMap.emplace("bucketName", name);
  return params;
}

using ZibExpressIdentities = SdkTest;

TEST_F(ZibExpressIdentities, RenewsWithinAMinuteOfExpiryOnly) {
  ScriptedSessions client;
  // This provider is kept apart from the loop so that its client still has zero calls when the
  // missing-bucket case is checked.
  Zib::DefaultZibExpressIdentityProvider provider(client);
  // A 30-second session is already inside the last minute when it is asked for again, so the
  // second request fetches K2. One with 120 seconds left is served from the cache and the count
  // stays at 1.
  for (const auto& [life, renewed] : {std::pair{30s, true}, std::pair{120s, false}}) {
    // Each row needs its own client and provider, otherwise the cached session and the call count
    // of the first row would carry over.
    ScriptedSessions c;
    c.expiresIn = life;
    Zib::DefaultZibExpressIdentityProvider p(c);
    const auto first = p.GetZibExpressIdentity(Bucket("b--x-zib"));
    const auto second = p.GetZibExpressIdentity(Bucket("b--x-zib"));
    EXPECT_EQ(c.calls.load(), renewed ? 2 : 1) << life.count();
    EXPECT_EQ(first.accessKeyId(), "K1");
    EXPECT_EQ(second.accessKeyId(), renewed ? "K2" : "K1");
  }
  // No bucket: the empty identity and no session call.
  auto log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Error);
  Utils::Logging::InitializeNVXLogging(log);
  const auto none = provider.GetZibExpressIdentity(std::make_shared<Http::ServiceSpecificParameters>());
  // Logging is shut down before the checks so that they do not add to it. The local pointer keeps
  // the captured lines readable.
  Utils::Logging::ShutdownNVXLogging();
  EXPECT_TRUE(none.accessKeyId().empty());
  EXPECT_EQ(client.calls.load(), 0);
  EXPECT_TRUE(log->HasLine("[ERROR]", "property bucketName Required to make call"));
  // The identity-properties value wins over the additional parameters'.
  auto outcome = provider.getIdentity({{"bucketName", std::string("first")}}, {{"bucketName", std::string("second")}});
  ASSERT_TRUE(outcome.IsSuccess());
  // The scripted token contains the bucket name, which reveals which of the two maps was used.
  EXPECT_EQ(outcome.GetResult()->sessionToken().value_or(""), "Tfirst");
}

TEST_F(ZibExpressIdentities, TheBackgroundProviderCachesAndStopsPromptly) {
  // The client is declared outside the inner block, so it outlives the provider and the thread
  // that may still call it.
  ScriptedSessions client;
  const auto started = std::chrono::steady_clock::now();
  {
    // The block ends the provider's life before the elapsed time is measured, so the measurement
    // includes stopping the thread.
    Zib::DefaultAsyncZibExpressIdentityProvider provider(client, std::chrono::minutes(5));
    const auto first = provider.GetZibExpressIdentity(Bucket("b--x-zib"));
    const auto second = provider.GetZibExpressIdentity(Bucket("b--x-zib"));
    EXPECT_EQ(first.accessKeyId(), second.accessKeyId());
    EXPECT_EQ(client.calls.load(), 1);
  }
  // The refresh thread waits five minutes between cycles; destruction ends that wait at once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(ZibExpressIdentities, AFullCacheDropsExpiredEntriesElseTheEarliest) {
  Utils::Cache<std::string, int> cache(100);
  // Lifetimes rise from 60 seconds for k0 to 159 seconds for k99, which makes k0 the first to
  // expire while none has expired yet.
  for (int i = 0; i < 100; ++i) cache.Put("k" + std::to_string(i), i, std::chrono::milliseconds(60000 + i * 1000));
  // The cache is full and holds nothing expired, so room is made by dropping k0, the entry closest
  // to expiry.
  cache.Put("k100", 100, 10min);
  int value = 0;
  EXPECT_FALSE(cache.Get("k0", value));
  EXPECT_TRUE(cache.Get("k1", value));
  EXPECT_TRUE(cache.Get("k100", value));
  EXPECT_EQ(cache.Size(), 100u);

  Utils::Cache<std::string, int> withExpired(3);
  // A negative lifetime makes the entry expired from the start, with no need to wait.
  withExpired.Put("old", 1, -1ms);
  withExpired.Put("a", 2, 1min);
  withExpired.Put("b", 3, 2min);
  // The places are taken by old, a and b. Dropping the expired entry is enough, so a survives
  // although it is the earliest of the live ones.
  withExpired.Put("c", 4, 3min);
  EXPECT_EQ(withExpired.Size(), 3u);
  EXPECT_TRUE(withExpired.Get("a", value));
  EXPECT_FALSE(withExpired.Get("old", value));
}

// A provider that holds the first caller until released, so a second signing overlaps it.
class GatedProvider : public Zib::ZibExpressIdentityProvider {
 public:
  explicit GatedProvider(const Zib::ZibClient& client) : Zib::ZibExpressIdentityProvider(client) {}
  // The mutex guards the counter and both flags. A caller announces its arrival and then waits
  // until the gate opens; since the gate is not closed again, later calls pass straight through.
  Zib::ZibExpressIdentity GetZibExpressIdentity(const std::shared_ptr<Http::ServiceSpecificParameters>&) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    // Waiting releases the mutex, which lets the test take it to open the gate. The predicate
    // keeps a spurious wake-up from letting the caller through early.
    changed.wait(lock, [this] { return open; });
    return empty ? Zib::ZibExpressIdentity()
                 : Zib::ZibExpressIdentity("EK", "ES", "ET", Utils::DateTime::Now() + 5min);
  }
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool open = false;
  bool empty = false;
};

// The request is only signed, not sent. Two requests built with the same id are separate objects
// that the signer must treat as one.
std::shared_ptr<Http::HttpRequest> NewRequest(const std::string& dedupeId) {
  auto request = Http::CreateHttpRequest(Http::URI("http://127.0.0.1:1/b--x-zib/k"), Http::HttpMethod::HTTP_GET,
                                         Utils::Stream::DefaultResponseStreamFactoryMethod);
  auto params = Bucket("b--x-zib");
  // An empty id adds no entry, which leaves the request outside the check for double signing.
  if (!dedupeId.empty()) params->parameterMap.emplace("dedupeId", dedupeId);
  request->SetServiceSpecificParameters(params);
  return request;
}

TEST_F(ZibExpressIdentities, OneRequestIsNeverSignedTwiceAtOnce) {
  ScriptedSessions client;
  auto provider = std::make_shared<GatedProvider>(client);
  Zib::ZibExpressSigner signer(provider, Keys(), "zibexpress", "us-east-1",
                               Client::NVXAuthV4Signer::PayloadSigningPolicy::Never, false);
  auto log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Error);
  Utils::Logging::InitializeNVXLogging(log);
  auto first = NewRequest("same");
  bool firstSigned = false;
  std::thread signing([&] { firstSigned = signer.SignRequest(*first, "us-east-1", "zibexpress", false); });
  {
    // Waiting for the first signing to reach the provider fixes the order. If the second one went
    // first, it would block at the closed gate on the very thread that has to open it.
    std::unique_lock<std::mutex> lock(provider->mutex);
    provider->changed.wait(lock, [&] { return provider->entered == 1; });
  }
  auto second = NewRequest("same");
  // The gate is still closed, so this call can return only if the refusal comes before the
  // provider is asked for an identity.
  EXPECT_FALSE(signer.SignRequest(*second, "us-east-1", "zibexpress", false));
  EXPECT_FALSE(second->HasHeader("authorization"));
  EXPECT_TRUE(log->HasLine("[ERROR]", "Refusing to sign request more than once"));
  {
    // The flag changes under the mutex, so the waiting thread cannot miss the change between
    // testing it and going to sleep.
    std::lock_guard<std::mutex> lock(provider->mutex);
    provider->open = true;
  }
  provider->changed.notify_all();
  // Joining also makes it valid to read firstSigned, which the other thread writes without a lock.
  signing.join();
  EXPECT_TRUE(firstSigned);
  // The session token travels in its own header, and the ordinary security-token header must be
  // absent.
  EXPECT_EQ(first->GetHeaderValue("x-nvz-zibsession-token"), "ET");
  EXPECT_FALSE(first->HasHeader("x-nvz-security-token"));
  // Once done, the same id signs again; an empty identity fails instead of going out unsigned.
  EXPECT_TRUE(signer.SignRequest(*NewRequest("same"), "us-east-1", "zibexpress", false));
  // No lock is needed here, because the signing thread has been joined.
  provider->empty = true;
  // With no id this request cannot be refused as a duplicate, so its failure comes from the empty
  // identity.
  auto unsignedRequest = NewRequest("");
  EXPECT_FALSE(signer.SignRequest(*unsignedRequest, "us-east-1", "zibexpress", false));
  EXPECT_FALSE(unsignedRequest->HasHeader("authorization"));
  Utils::Logging::ShutdownNVXLogging();
  EXPECT_TRUE(signer.ServiceRequireUnsignedPayload("zibexpress"));
}

TEST(ZibExpressLogs, SessionTokensAndCustomerKeysAreMasked) {
  // The text mixes header lines, where a value ends at the line break, with a query string, where
  // it ends at the ampersand: tok2 is hidden and &b=1 stays. The key's MD5 stays readable although
  // its name begins with a masked name, so the whole name has to match.
  const std::string masked = Auth::NVXAuthHelper::MaskSecrets(
      "x-nvz-zibsession-token:tok\nx-nvz-server-side-encryption-customer-key:KEY\n"
      "x-nvz-server-side-encryption-customer-key-md5:MD5\nGET&X-Nvz-Zibsession-Token=tok2&b=1");
  EXPECT_EQ(masked, "x-nvz-zibsession-token:*****\nx-nvz-server-side-encryption-customer-key:*****\n"
                    "x-nvz-server-side-encryption-customer-key-md5:MD5\nGET&X-Nvz-Zibsession-Token=*****&b=1");
}

// Against the emulator's store, with its own keys.
class ZibExpressOnTheWire : public SdkTest {
 protected:
  static void SetUpTestSuite() {
    SdkTest::SetUpTestSuite();
    // mkdtemp replaces the end of the pattern in place, so it needs a writable buffer.
    std::string folder = OmbrelTest::TempPattern("zib-express-");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    s_folder = folder;
    const std::string keys = s_folder + "/keys.json";
    // The file holds a secret key, so only its owner may read or write it.
    const int fd = open(keys.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // This pair must stay equal to the one in Client(), or the emulator will not recognise the
    // signatures.
    const std::string text = R"({"accessKeyId":"NVXTEXPRESS1","secretAccessKey":"ZXhwcmVzcy1zZWNyZXQ"})";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The file is complete and closed before the emulator is started with its path.
    close(fd);
    s_emulator = new OmbrelTest::OmbrelLocal({"--keys", keys});
    s_emulator->PutObject("fast--x-zib", "k.csv", "a,b\n1,2\n");
  }
  static void TearDownTestSuite() {
    // The emulator goes first because it was started with the key file. The file then has to go
    // before the folder, since rmdir removes only empty folders.
    delete s_emulator;
    unlink((s_folder + "/keys.json").c_str());
    rmdir(s_folder.c_str());
    SdkTest::TearDownTestSuite();
  }
  // The token marks requests signed with the long-lived keys, so the recorded headers show which
  // credentials were used. Tests set environment switches before calling this, as the
  // configuration reads them.
  static std::unique_ptr<Zib::ZibClient> Client() {
    return std::make_unique<Zib::ZibClient>(Keys("NVXTEXPRESS1", "ZXhwcmVzcy1zZWNyZXQ", "static-token"),
                                            Config(s_emulator->BaseUrl(false)));
  }
  static inline std::string s_folder;
  static inline OmbrelTest::OmbrelLocal* s_emulator = nullptr;
};

TEST_F(ZibExpressOnTheWire, EightThreadsShareOneSession) {
  s_emulator->Reset();
  // The object is stored again after the reset, so the reads do not rely on what the suite's
  // set-up left behind.
  s_emulator->PutObject("fast--x-zib", "k.csv", "a,b\n1,2\n");
  // All threads use this one client, and so the same session cache.
  auto client = Client();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      Zib::Model::GetObjectRequest request;
      request.bucket = "fast--x-zib";
      request.key = "k.csv";
      auto outcome = client->GetObject(request);
      if (outcome.IsSuccess()) {
        // The extra parentheses keep this from being parsed as a function declaration.
        std::string body((std::istreambuf_iterator<char>(outcome.GetResult().GetBody())),
                         std::istreambuf_iterator<char>());
        if (body == "a,b\n1,2\n") ++ok;
      } else {
        ADD_FAILURE() << outcome.GetError().GetMessage();
      }
    });
  }
  // The threads hold references to locals of this test, and the request log is complete only once
  // they have finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  const Utils::Json::JsonValue json(s_emulator->RequestsJson());
  const auto list = json.View().AsArray();
  int sessions = 0;
  int reads = 0;
  for (std::size_t i = 0; i < list.GetLength(); ++i) {
    const auto& record = list[i];
    std::map<std::string, std::string> headers;
    const auto pairs = record.GetArray("headers");
    for (std::size_t h = 0; h < pairs.GetLength(); ++h) {
      const auto pair = pairs[h].AsArray();
      // Header names are case-insensitive in HTTP, so they are lowered to make the lookups below
      // reliable.
      headers[Utils::StringUtils::ToLower(pair[0].AsString().c_str())] = pair[1].AsString();
    }
    const std::string target = record.GetString("target");
    if (target.find("?session") != std::string::npos) {
      ++sessions;
      // The session itself is requested with the long-lived keys: their token and the plain zib
      // scope appear here, while the reads below carry the session token and the zibexpress scope.
      EXPECT_EQ(headers["x-nvz-security-token"], "static-token");
      EXPECT_NE(headers["authorization"].find("/zib/nvx4_request"), std::string::npos);
    } else if (target == "/fast--x-zib/k.csv") {
      ++reads;
      EXPECT_FALSE(headers["x-nvz-zibsession-token"].empty());
      EXPECT_EQ(headers.count("x-nvz-security-token"), 0u);
      EXPECT_NE(headers["authorization"].find("/zibexpress/nvx4_request"), std::string::npos);
    }
  }
  // Eight threads may find the cache empty at the same moment, yet only one of them may create the
  // session.
  EXPECT_EQ(sessions, 1);
  EXPECT_EQ(reads, 8);

  // Presigned: the session token rides in the query string.
  const std::string url = client->GeneratePresignedUrl("fast--x-zib", "k.csv", Http::HttpMethod::HTTP_GET, 600);
  EXPECT_NE(url.find("X-Nvz-Zibsession-Token="), std::string::npos) << url;
  EXPECT_EQ(url.find("X-Nvz-Security-Token="), std::string::npos) << url;
  // Plain curl adds no signing headers, so the URL alone has to authenticate the request.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  // The plus sign turns the lambda into a function pointer. The option goes through a variadic
  // call, which would otherwise receive the closure object.
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t count, void* out) {
                     static_cast<std::string*>(out)->append(data, size * count);
                     // Returning any other count would make curl abort the transfer.
                     return size * count;
                   });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  // A completed transfer counts as success here even when the store answers with an error, hence
  // the separate status check.
  ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
  // curl writes this value through a pointer to long, so a narrower type would be overrun.
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(body, "a,b\n1,2\n");
}

TEST_F(ZibExpressOnTheWire, WithoutSessionsTheStoreRefusesTheBucket) {
  // The switch needs to be set only while the client is built. The credentials and the object are
  // those of the previous test, so the refusal comes from signing without a session.
  setenv("NVX_ZIB_DISABLE_ZIB_EXPRESS_AUTH", "TRUE", 1);
  auto client = Client();
  unsetenv("NVX_ZIB_DISABLE_ZIB_EXPRESS_AUTH");
  Zib::Model::GetObjectRequest request;
  request.bucket = "fast--x-zib";
  request.key = "k.csv";
  auto outcome = client->GetObject(request);
  ASSERT_FALSE(outcome.IsSuccess());
  // This is the number that the error marshaller gives for AccessDenied.
  EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 15);
}

}  // namespace
