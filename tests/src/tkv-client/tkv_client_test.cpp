// The token-service client against the emulator over HTTPS: role credentials from AssumeRole (signed),
// SAML and web identity (unsigned), retries, clock-skew correction, endpoint failures, XML replies
// and presigned URLs.
#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/signer/NVXAuthV4Signer.h>
#include <nvx/core/client/AsyncOperationState.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ResponseStream.h>
#include <nvx/tkv/TkvClient.h>
#include <anvilo/auth/NvxAuthSchemes.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../nvx-cpp-sdk-core/Nvx4SignerOracle.h"
#include "../nvx-cpp-sdk-core/TestLogSystem.h"
#include "OmbrelLocal.h"
#include "TempFolder.h"

using namespace Nvx;
using Client::CoreErrors;

namespace {

// The key pair is shared by the emulator's key file, the clients from KeyedClient and the input to
// the python signer, so these two constants are the single place to change it.
const char kAccessKey[] = "NVXTTOKENSERVICE1";
const char kSecretKey[] = "dG8bZV9kj4ScvpulOK08HUF1MVUkW6SfcS";
// The first AssumeRole test looks for assumed-role/reports/nightly, made of this role's last
// segment and the session name, so renaming the role means changing that expectation too.
const char kRole[] = "urx:p:iam::210987654321:role/reports";
const char kProvider[] = "urx:p:iam::210987654321:saml-provider/corp";
const char kSamlRoleAttribute[] = "https://nvx.norvex.com/SAML/Attributes/Role";
// Only upper-case hex digits match, so an invocation id written in lower case fails the
// regex_match.
const char kUuidPattern[] = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
// A PKCE verifier and its S256 challenge (base64url of its SHA-256, computed by python3's hashlib).
const char kVerifier[] = "tkv-client-test-verifier-0123456789abcdefghijklmnop";
const char kChallenge[] = "xlxgWVnx3U3Hmt-93RPApOVBMPNEZfQe3I8ISK7dmUs";

// One request as the emulator received it. The headers stay a list of pairs rather than a map,
// which keeps their order and any repeated names for the signature check. The time is in epoch
// milliseconds, comparable with DateTime::Millis().
struct Recorded {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int64_t receivedMs = 0;

  // Only the stored name is lowered, so callers must pass the name in lower case. The first match
  // wins when a header is repeated, and nullopt keeps an absent header apart from an empty one.
  std::optional<std::string> Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (Utils::StringUtils::ToLower(n.c_str()) == name) return v;
    }
    return std::nullopt;
  }
};

// Takes two digits at a time: "4a4b" gives 0x4a and 0x4b, which is "JK". A lone last digit is
// dropped because the loop needs i + 1 to be in range.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// libcurl may deliver a body in several pieces, so this appends. It must return the full byte
// count, as libcurl aborts the transfer on any other value.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl calls this once for each header line, status line included; appending them gives one
// text that IdToken can search for the redirect's code.
size_t CollectHeader(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One HTTPS exchange through libcurl, trusting the test CA: the status; body and headers filled.
long Curl(const std::string& url, const std::string& caFile, std::string& body, const std::string& postForm = "",
          std::string* headerText = nullptr) {
  // The deleter releases the handle on every way out of the function.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // An empty proxy string turns proxying off even where the environment sets a proxy, so the
  // request goes straight to the local emulator.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (headerText != nullptr) {
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, headerText);
  }
  // A form turns the GET into a POST. libcurl keeps only the pointer to this text, so it has to
  // live until the transfer is over; the caller's argument does.
  if (!postForm.empty()) curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postForm.c_str());
  const CURLcode rc = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // HTTP errors such as 403 still end in CURLE_OK and come back as their status, while -1 means
  // the exchange itself failed, for example in the connection or the TLS handshake. Redirects are
  // not followed, so a 302 is returned as it is.
  return rc == CURLE_OK ? status : -1;
}

std::string Base64(const std::string& text) {
  return Utils::HashingUtils::Base64Encode(Utils::ByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// A SAML response naming the role and provider, valid for the given minutes (negative: expired).
std::string SamlAssertion(int minutes, const std::string& role = kRole) {
  // One limit fills both NotOnOrAfter attributes, so SamlAssertion(-1) is a minute out of date in
  // the subject confirmation and in the conditions alike.
  const std::string limit =
      (Utils::DateTime::Now() + std::chrono::minutes(minutes)).ToGmtString(Utils::DateFormat::ISO_8601);
  // The attribute value is the role and the provider joined by a comma. Both are pasted in without
  // XML escaping, so a role passed here must not contain markup characters.
  const std::string xml =
      "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
      "xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\"><saml:Assertion><saml:Subject><saml:NameID>alice"
      "</saml:NameID><saml:SubjectConfirmation><saml:SubjectConfirmationData NotOnOrAfter=\"" + limit +
      "\"/></saml:SubjectConfirmation></saml:Subject><saml:Conditions NotOnOrAfter=\"" + limit +
      "\"/><saml:AttributeStatement><saml:Attribute Name=\"" + std::string(kSamlRoleAttribute) +
      "\"><saml:AttributeValue>" + role + "," + kProvider +
      "</saml:AttributeValue></saml:Attribute></saml:AttributeStatement></saml:Assertion></samlp:Response>";
  return Base64(xml);
}

// Shares one emulator among the tests of the suite and gives each test a clean start: SetUp resets
// the emulator, declares the role and the provider, and installs a new log. A test that calls
// Reset midway and then wants a real answer from the token service declares them again.
class TkvClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Nvx::InitAPI(Options());
    // mkdtemp rewrites the placeholder at the end of this string in place, so from the next line
    // on it holds the name of the real folder.
    std::string folder = OmbrelTest::TempPattern("tkv-client-");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    s_keys = std::string(folder) + "/keys.json";
    // The file must be complete and closed before the emulator starts, because the emulator gets
    // its path on the command line. Mode 0600 leaves it readable to the owner alone.
    const int fd = open(s_keys.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The keys are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes.
    const std::string text =
        std::string(R"({"accessKeyId":")") + kAccessKey + R"(","secretAccessKey":")" + kSecretKey + R"("})";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    s_emulator = new OmbrelTest::OmbrelLocal({"--keys", s_keys});
  }
  static void TearDownTestSuite() {
    // The emulator goes first, as it was started with this key file. The file must then go before
    // its folder, since rmdir removes only an empty folder, and the API shuts down last.
    delete s_emulator;
    s_emulator = nullptr;
    unlink(s_keys.c_str());
    // The folder is what precedes the last slash of the key path: /tmp/x/keys.json gives /tmp/x.
    rmdir(s_keys.substr(0, s_keys.rfind('/')).c_str());
    Nvx::ShutdownAPI(Options());
  }
  static Nvx::SDKOptions& Options() {
    // A local static, so InitAPI and ShutdownAPI receive the same object.
    static Nvx::SDKOptions o;
    return o;
  }

  void SetUp() override {
    // Reset comes before the configuration, so the role and provider are declared on a cleared
    // emulator.
    s_emulator->Reset();
    s_emulator->ConfigureTkv(std::string(R"({"roles":[")") + kRole + R"("],"samlProviders":[")" + kProvider + R"("]})");
    // A new log for each test keeps HasLine from matching a line that an earlier test caused.
    // Debug level also lets through the warnings and errors the tests look for.
    m_log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Debug);
    Utils::Logging::InitializeNVXLogging(m_log);
  }
  void TearDown() override { Utils::Logging::ShutdownNVXLogging(); }

  static Client::ClientConfiguration Config() {
    Client::ClientConfiguration config;
    config.region = "us-east-1";
    // The HTTPS address of the emulator, whose certificate is accepted through the CA file on the
    // next line. Tests that need endpoint resolution to fail clear or replace this override.
    config.endpointOverride = s_emulator->BaseUrl(true);
    config.caFile = s_emulator->CaFile();
    // Three attempts in total, not three retries: the tests rely on it when they expect max=3 in
    // the request header and exactly three requests under lasting throttling.
    config.retryStrategy = std::make_shared<Client::StandardRetryStrategy>(3);
    return config;
  }
  // The default argument is evaluated on each call, so every client made without one gets its own
  // configuration and retry strategy.
  static std::unique_ptr<Tkv::TkvClient> KeyedClient(const Client::ClientConfiguration& config = Config()) {
    return std::make_unique<Tkv::TkvClient>(Auth::NVXCredentials(kAccessKey, kSecretKey), config);
  }

  // Asks the emulator for its record anew on each call and returns the requests in the order
  // listed. Tests that count requests therefore call Reset between cases.
  static std::vector<Recorded> Requests() {
    const Utils::Json::JsonValue json(s_emulator->RequestsJson());
    std::vector<Recorded> out;
    const auto list = json.View().AsArray();
    for (std::size_t i = 0; i < list.GetLength(); ++i) {
      const auto& v = list[i];
      Recorded r;
      r.method = v.GetString("method");
      r.target = v.GetString("target");
      const auto headers = v.GetArray("headers");
      for (std::size_t h = 0; h < headers.GetLength(); ++h) {
        const auto pair = headers[h].AsArray();
        r.headers.emplace_back(pair[0].AsString(), pair[1].AsString());
      }
      // Bodies travel as hex in the emulator's JSON, so bytes that are not valid text survive the
      // trip.
      r.body = FromHex(v.GetString("bodyHex"));
      r.receivedMs = v.GetInt64("receivedMs");
      // Requests of the control port and of the identity provider are not the client's.
      if (r.target.rfind("/oidc", 0) == 0) continue;
      out.push_back(std::move(r));
    }
    return out;
  }

  // Whether python3's signer, given the secret, computes the signature each request carries.
  static bool SignaturesCheck(const std::vector<Recorded>& records, const std::string& secret) {
    // Builds one JSON array with an item per request, each carrying the method, target, body,
    // secret and the header pairs in their recorded order, and has the script verify them all in
    // one run.
    std::string input = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      Utils::Json::JsonValue item;
      item.WithString("method", r.method).WithString("target", r.target);
      item.WithString("body_hex", NvxTest::ToHex(r.body)).WithString("secret_key", secret);
      Utils::Array<Utils::Json::JsonValue> headers(r.headers.size());
      for (std::size_t h = 0; h < r.headers.size(); ++h) {
        Utils::Array<Utils::Json::JsonValue> pair(2);
        pair[0].AsString(r.headers[h].first);
        pair[1].AsString(r.headers[h].second);
        headers[h].AsArray(pair);
      }
      item.WithArray("headers", headers);
      input += (i ? "," : "") + item.View().WriteCompact();
    }
    input += "]";
    const auto result = NvxTest::RunNvx4Signer("verify", input);
    const auto list = result.View().AsArray();
    // A missing verdict counts as a failure. With no records at all the loop has nothing to refuse
    // and the answer is true, so callers assert the number of requests first.
    if (list.GetLength() != records.size()) return false;
    for (std::size_t i = 0; i < list.GetLength(); ++i) {
      if (!list[i].GetBool("ok")) return false;
    }
    return true;
  }

  // An ID token of the emulator's identity provider, by the authorization-code flow with PKCE.
  static std::string IdToken() {
    // The client id declared here is the one used in both the authorize and the token step below.
    s_emulator->ConfigureOidc(R"({"clients":["app"]})");
    const std::string base = s_emulator->BaseUrl(true);
    // Nothing has to listen at this address: Curl does not follow the redirect, and the code is
    // read from the header that names it. The token step must repeat the same address.
    const std::string redirect = "http://127.0.0.1:1/cb";
    std::string body;
    std::string headers;
    const long status = Curl(base + "/oidc/authorize?client_id=app&redirect_uri=" +
                                 Utils::StringUtils::URLEncode(redirect.c_str()) +
                                 "&response_type=code&code_challenge=" + kChallenge +
                                 "&code_challenge_method=S256&state=st",
                             s_emulator->CaFile(), body, "", &headers);
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns a string. A missing code therefore ends in an empty token, which the caller asserts
    // on.
    EXPECT_EQ(status, 302) << body;
    std::smatch m;
    // The code ends at the next ampersand or white space: from cb?code=abc&state=st the capture is
    // abc.
    if (!std::regex_search(headers, m, std::regex("[?&]code=([^&\\s]+)"))) return {};
    // The code goes into the form just as it stood in the redirect, without a second round of
    // encoding.
    const std::string form = "grant_type=authorization_code&client_id=app&code=" + m[1].str() +
                             "&redirect_uri=" + Utils::StringUtils::URLEncode(redirect.c_str()) +
                             "&code_verifier=" + kVerifier;
    // Collect appends, so without this the token reply would follow the authorize page and fail to
    // parse as JSON.
    body.clear();
    EXPECT_EQ(Curl(base + "/oidc/token", s_emulator->CaFile(), body, form), 200) << body;
    return Utils::Json::JsonValue(body).View().GetString("id_token");
  }

  std::shared_ptr<NvxTest::CapturingLogSystem> m_log;
  static std::string s_keys;
  // Owned by the suite: created in SetUpTestSuite, deleted and set to null in TearDownTestSuite.
  static OmbrelTest::OmbrelLocal* s_emulator;
};
std::string TkvClientTest::s_keys;
OmbrelTest::OmbrelLocal* TkvClientTest::s_emulator = nullptr;

// The session name and the default duration appear literally in the body that the first test
// expects, so they change together.
Tkv::Model::AssumeRoleRequest RoleRequest(int durationSeconds = 900) {
  Tkv::Model::AssumeRoleRequest request;
  request.SetRoleUrx(kRole);
  request.SetRoleSessionName("nightly");
  request.SetDurationSeconds(durationSeconds);
  return request;
}

// Seconds from now until the time.
int64_t SecondsUntil(const Utils::DateTime& time) { return (time.Millis() - Utils::DateTime::Now().Millis()) / 1000; }

// Follows the credentials from issue to use: the reply is checked first, then the exact request
// that produced it, and last a call to the query service signed with what was issued.
TEST_F(TkvClientTest, AssumeRoleIssuesCredentialsThatSignForTheQueryService) {
  auto client = KeyedClient();
  auto outcome = client->AssumeRole(RoleRequest());
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetExceptionName() << ": " << outcome.GetError().GetMessage();
  const auto& credentials = outcome.GetResult().GetCredentials();
  EXPECT_FALSE(credentials.GetAccessKeyId().empty());
  EXPECT_FALSE(credentials.GetSecretAccessKey().empty());
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  // The ten seconds allow for the time the call takes and for SecondsUntil cutting off fractions
  // of a second.
  EXPECT_NEAR(static_cast<double>(SecondsUntil(credentials.GetExpiration())), 900.0, 10.0);
  EXPECT_NE(outcome.GetResult().GetAssumedRoleUser().GetUrx().find("assumed-role/reports/nightly"), std::string::npos);
  EXPECT_FALSE(outcome.GetResult().GetRequestId().empty());

  const auto records = Requests();
  ASSERT_EQ(records.size(), 1u);
  const auto& sent = records[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/");
  // Pins the whole form, including the order of its fields with the version last; a reordered or
  // extra parameter fails here.
  EXPECT_EQ(sent.body, "Action=AssumeRole&RoleUrx=" + Utils::StringUtils::URLEncode(kRole) +
                           "&RoleSessionName=nightly&DurationSeconds=900&Version=2011-06-15");
  EXPECT_TRUE(std::regex_match(sent.Header("nvz-sdk-invocation-id").value_or(""), std::regex(kUuidPattern)));
  // Header returns an optional, so an absent header compares unequal and fails too. The first
  // attempt carries no ttl part, unlike the retry tested further down.
  EXPECT_EQ(sent.Header("nvz-sdk-request"), "attempt=1; max=3");
  ASSERT_TRUE(sent.Header("authorization"));
  // The credential scope names the region and the tkv service, so a signature made for another
  // service would not contain this text.
  EXPECT_NE(sent.Header("authorization")->find("/us-east-1/tkv/nvx4_request"), std::string::npos);
  EXPECT_TRUE(SignaturesCheck(records, kSecretKey));

  // The issued credentials sign a query-service call.
  auto signedBy = [&](const std::string& token) {
    // Builds the call by hand instead of through a client, so the token is the one thing that
    // differs between the two uses below.
    auto request = Http::CreateHttpRequest(Http::URI(s_emulator->BaseUrl(true) + "/"), Http::HttpMethod::HTTP_POST,
                                           Utils::Stream::DefaultResponseStreamFactoryMethod);
    auto body = std::make_shared<std::stringstream>(R"({"WorkGroup":"primary"})");
    request->AddContentBody(body);
    request->SetHeaderValue("x-nvz-target", "NorvexOmbrel.GetWorkGroup");
    request->SetHeaderValue("content-type", "application/x-nvz-json-1.1");
    // The length of the literal body above: 1 for the brace, 11 for the quoted name, 1 for the
    // colon, 9 for the quoted value and 1 for the closing brace make 23. Editing the body means
    // counting again.
    request->SetHeaderValue("content-length", "23");
    // Signs for the ombrel service, not for tkv: the issued credentials are tried where they are
    // meant to be used.
    Client::NVXAuthV4Signer signer(
        std::make_shared<Auth::SimpleNVXCredentialsProvider>(
            Auth::NVXCredentials(credentials.GetAccessKeyId(), credentials.GetSecretAccessKey(), token)),
        "ombrel", "us-east-1");
    EXPECT_TRUE(signer.SignRequest(*request));
    auto response = Http::CreateHttpClient(Config())->MakeRequest(request);
    return response ? static_cast<int>(response->GetResponseCode()) : -1;
  };
  EXPECT_EQ(signedBy(credentials.GetSessionToken()), 200);
  // The same keys were accepted with their token one line above, so this refusal comes from the
  // missing token alone.
  EXPECT_EQ(signedBy(""), 403);
}

// Both operations prove identity by a document in the body, so they must go out without an
// authorization header even when the client could sign. The token is fetched first, as it needs
// the identity provider.
TEST_F(TkvClientTest, SamlAndWebIdentityGoUnsignedThoughTheClientHoldsKeys) {
  auto client = KeyedClient();
  const std::string token = IdToken();
  ASSERT_FALSE(token.empty());
  // Clears what fetching the token left behind, then repeats the declaration from SetUp so that
  // the two calls below find their role and provider.
  s_emulator->Reset();
  s_emulator->ConfigureTkv(std::string(R"({"roles":[")") + kRole + R"("],"samlProviders":[")" + kProvider + R"("]})");

  Tkv::Model::AssumeRoleWithSAMLRequest saml;
  saml.SetRoleUrx(kRole);
  saml.SetPrincipalUrx(kProvider);
  saml.SetSAMLAssertion(SamlAssertion(5));
  saml.SetDurationSeconds(1800);
  auto samlOutcome = client->AssumeRoleWithSAML(saml);
  ASSERT_TRUE(samlOutcome.IsSuccess()) << samlOutcome.GetError().GetMessage();
  EXPECT_FALSE(samlOutcome.GetResult().GetCredentials().GetSessionToken().empty());
  EXPECT_NEAR(static_cast<double>(SecondsUntil(samlOutcome.GetResult().GetCredentials().GetExpiration())), 1800.0, 10.0);

  Tkv::Model::AssumeRoleWithWebIdentityRequest web;
  web.SetRoleUrx(kRole);
  web.SetRoleSessionName("web");
  web.SetWebIdentityToken(token);
  auto webOutcome = client->AssumeRoleWithWebIdentity(web);
  ASSERT_TRUE(webOutcome.IsSuccess()) << webOutcome.GetError().GetMessage();
  EXPECT_FALSE(webOutcome.GetResult().GetCredentials().GetAccessKeyId().empty());
  // The request sets no duration and, as the exact body below shows, none is sent. The 3600
  // seconds are thus the service's own default, while the SAML call above got the 1800 it asked
  // for.
  EXPECT_NEAR(static_cast<double>(SecondsUntil(webOutcome.GetResult().GetCredentials().GetExpiration())), 3600.0, 10.0);

  auto records = Requests();
  ASSERT_EQ(records.size(), 2u);
  // The first record is the SAML call and the second the web identity call, in the order they were
  // made. The long values are encoded again here from the request, so the comparison covers their
  // escaping as well.
  EXPECT_EQ(records[0].body, "Action=AssumeRoleWithSAML&RoleUrx=" + Utils::StringUtils::URLEncode(kRole) +
                                 "&PrincipalUrx=" + Utils::StringUtils::URLEncode(kProvider) + "&SAMLAssertion=" +
                                 Utils::StringUtils::URLEncode(saml.GetSAMLAssertion().c_str()) +
                                 "&DurationSeconds=1800&Version=2011-06-15");
  EXPECT_EQ(records[1].body, "Action=AssumeRoleWithWebIdentity&RoleUrx=" + Utils::StringUtils::URLEncode(kRole) +
                                 "&RoleSessionName=web&WebIdentityToken=" + Utils::StringUtils::URLEncode(token.c_str()) +
                                 "&Version=2011-06-15");
  for (const auto& r : records) {
    // No signature and no session token either: the check covers both headers that signing could
    // add.
    EXPECT_FALSE(r.Header("authorization")) << r.body;
    EXPECT_FALSE(r.Header("x-nvz-security-token"));
  }

  // A bad token or assertion is refused once: the error is final.
  struct Case {
    const char* name;
    std::function<Tkv::TkvError()> call;
  };
  const Case cases[] = {
      {"expired assertion",
       [&] {
         // Works on a copy, so the valid request stays as it was; the same holds for the next
         // case.
         auto request = saml;
         request.SetSAMLAssertion(SamlAssertion(-1));
         return client->AssumeRoleWithSAML(request).GetError();
       }},
      {"forged token",
       [&] {
         auto request = web;
         // Keeps the header and payload with their dots and swaps only the signature: a.b.c
         // becomes a.b.AAAA.
         request.SetWebIdentityToken(token.substr(0, token.rfind('.') + 1) + "AAAA");
         return client->AssumeRoleWithWebIdentity(request).GetError();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty record, so the count of one below belongs to this case alone
    // and shows that no retry followed.
    s_emulator->Reset();
    s_emulator->ConfigureTkv(std::string(R"({"roles":[")") + kRole + R"("],"samlProviders":[")" + kProvider + R"("]})");
    const auto error = c.call();
    EXPECT_EQ(error.GetExceptionName(), "InvalidIdentityToken");
    EXPECT_EQ(error.GetResponseCode(), Http::HttpResponseCode::BAD_REQUEST);
    EXPECT_FALSE(error.ShouldRetry());
    EXPECT_EQ(Requests().size(), 1u);
  }
}

// Code and message go in unescaped, so they must be plain text. The type says Sender for every
// code, also for the 500 answer that the client is expected to retry.
std::string ErrorXml(const char* code, const char* message) {
  return std::string("<ErrorResponse><Error><Type>Sender</Type><Code>") + code + "</Code><Message>" + message +
         "</Message></Error><RequestId>r-1</RequestId></ErrorResponse>";
}

// A scripted success for the clock test, whose second attempt is dated 20 minutes ahead: the reply
// comes from the rule, whatever the emulator itself would make of that date.
std::string CredentialsXml() {
  return "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>NVXTSCRIPTED</AccessKeyId>"
         "<SecretAccessKey>s</SecretAccessKey><SessionToken>t</SessionToken>"
         "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials></AssumeRoleResult></AssumeRoleResponse>";
}

// A JSON text literal of the given text.
std::string JsonText(const std::string& text) {
  Utils::Json::JsonValue value;
  value.WithString("t", text);
  const std::string whole = value.View().WriteCompact();
  // Cuts the value out of a one-member object: for abc the whole is {"t":"abc"}, 11 characters;
  // skipping the 5 before the value and the closing brace leaves 5, the quoted "abc". This relies
  // on compact output having no spaces.
  return whole.substr(5, whole.size() - 6);
}

// Covers both ends of the retry strategy: an error that passes after one attempt, and throttling
// that outlasts all of them.
TEST_F(TkvClientTest, ServerErrorsAndThrottlingAreRetriedByTheStrategy) {
  auto client = KeyedClient();
  // The rule serves one request and is then spent, so the first attempt gets the 500 and the
  // second reaches the emulator's normal answer.
  s_emulator->AddRules(R"({"path":"/","times":1,"status":500,"body":)" + JsonText(ErrorXml("InternalFailure", "busy")) + "}");
  auto outcome = client->AssumeRole(RoleRequest());
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  auto records = Requests();
  ASSERT_EQ(records.size(), 2u);
  // One call, one invocation id; the retry says which attempt it is and until when it may be served.
  EXPECT_EQ(records[0].Header("nvz-sdk-invocation-id"), records[1].Header("nvz-sdk-invocation-id"));
  EXPECT_TRUE(std::regex_match(records[1].Header("nvz-sdk-request").value_or(""),
                               std::regex("ttl=\\d{8}T\\d{6}Z; attempt=2; max=3")))
      << records[1].Header("nvz-sdk-request").value_or("");
  // Both attempts must verify with the headers they carried. The second has a different
  // nvz-sdk-request value, so it is checked as a request of its own.
  EXPECT_TRUE(SignaturesCheck(records, kSecretKey));
  EXPECT_TRUE(m_log->HasLine("[WARN]", "Request failed, now waiting "));

  s_emulator->Reset();
  // Three throttled answers use up the three attempts, so the last error reaches the caller. The
  // role is not declared again after this Reset, since the rule answers all the requests of this
  // part.
  s_emulator->AddRules(R"({"path":"/","times":3,"throttle":true})");
  outcome = client->AssumeRole(RoleRequest());
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetResponseCode(), Http::HttpResponseCode::TOO_MANY_REQUESTS);
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(TkvClientTest, ASkewedClockIsCorrectedOnceItMovedEnough) {
  const std::string refused = ErrorXml("SignatureDoesNotMatch", "Signature expired");
  auto client = KeyedClient();
  // The offset puts the server's clock 1,200,000 ms, or 20 minutes, ahead. The first rule refuses
  // the signature and the second accepts the retry, each for one request.
  s_emulator->AddRules(R"([{"path":"/","times":1,"status":403,"dateOffsetMs":1200000,"body":)" + JsonText(refused) +
                       R"(},{"path":"/","times":1,"dateOffsetMs":1200000,"body":)" + JsonText(CredentialsXml()) + "}]");
  auto outcome = client->AssumeRole(RoleRequest());
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  const auto records = Requests();
  ASSERT_EQ(records.size(), 2u);
  const Utils::DateTime signedAt(records[1].Header("x-nvz-date").value_or(""), Utils::DateFormat::ISO_8601_BASIC);
  // The retry must be signed by the server's clock: received at 12:00:00, it should be dated about
  // 12:20:00. The five seconds cover whole-second dates and the time in transit.
  EXPECT_NEAR(static_cast<double>(signedAt.Millis()), static_cast<double>(records[1].receivedMs + 1200000), 5000.0);
  EXPECT_TRUE(m_log->HasLine("[WARN]", "Signature check likely failed due to clock skew; adjusting the signing "
                                       "timestamp and retrying."));
  // Corrected at once, without the backoff.
  EXPECT_LT(records[1].receivedMs - records[0].receivedMs, 1000);

  // Two refusals that must not lead to a correction. The rules have no times limit and would
  // answer a retry as well, so the single recorded request shows that none was made.
  struct Case {
    const char* name;
    std::string rule;
  };
  const Case cases[] = {
      {"cached answer", R"({"path":"/","status":403,"dateOffsetMs":1200000,"headers":{"age":"5"},"body":)" +
                            JsonText(refused) + "}"},
      {"small skew", R"({"path":"/","status":403,"dateOffsetMs":180000,"body":)" + JsonText(refused) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s_emulator->Reset();
    s_emulator->AddRules(c.rule);
    // A new client for each case, so that a correction learned by an earlier one cannot affect the
    // result.
    auto fresh = KeyedClient();
    auto failed = fresh->AssumeRole(RoleRequest());
    ASSERT_FALSE(failed.IsSuccess());
    EXPECT_EQ(failed.GetError().GetErrorType(), CoreErrors::SIGNATURE_DOES_NOT_MATCH);
    EXPECT_EQ(Requests().size(), 1u);
  }
}

// Shares one client among threads without any locking in the test: 8 threads with 3 calls each
// make 24 calls, and each must succeed.
TEST_F(TkvClientTest, OneClientServesEightThreads) {
  auto client = KeyedClient();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        if (client->AssumeRole(RoleRequest()).IsSuccess()) ++good;
      }
    });
  }
  // The threads hold references to the client and the counter, so all must be joined before either
  // is read or goes out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 24);
  const auto records = Requests();
  ASSERT_EQ(records.size(), 24u);
  std::set<std::string> ids;
  for (const auto& r : records) ids.insert(r.Header("nvz-sdk-invocation-id").value_or(""));
  // Each call needs its own id. A repeated id would shrink the set, and so would missing headers,
  // which all fall together as the empty string.
  EXPECT_EQ(ids.size(), 24u);
}

TEST_F(TkvClientTest, EndpointFailuresStopBeforeAnythingIsSent) {
  {
    auto config = Config();
    // The exclamation mark is not allowed in a DNS label, so the address is refused as a
    // validation error before any lookup.
    config.endpointOverride = "https://a!b";
    auto outcome = KeyedClient(config)->AssumeRole(RoleRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::VALIDATION);
    EXPECT_EQ(outcome.GetError().GetMessage(), "Invalid DNS Label found in URI host");
  }
  {
    auto config = Config();
    // Config sets both an override and a region; clearing both leaves the rules nothing to build
    // an address from.
    config.endpointOverride.clear();
    config.region.clear();
    auto outcome = KeyedClient(config)->AssumeRole(RoleRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::ENDPOINT_RESOLUTION_FAILURE);
    EXPECT_EQ(outcome.GetError().GetMessage(), "Invalid Configuration: Missing Region");
  }
  {
    // A resolver offering only the asymmetric scheme to a client that cannot sign with it.
    Client::GenericClientConfiguration config(Config());
    // The client can sign with SigV4 or send unsigned, but the resolver below offers SigV4a only.
    // The two lists share no scheme, so selection fails before a request is built and sent.
    Tkv::TkvClientBase::AuthSchemeMap schemes;
    schemes.emplace(anvilo::SIGV4_SCHEME_ID,
                    anvilo::SigV4AuthScheme(std::make_shared<anvilo::SimpleNvxCredentialIdentityResolver>(
                                                Auth::NVXCredentials(kAccessKey, kSecretKey)),
                                            "tkv", "us-east-1"));
    schemes.emplace(anvilo::NO_AUTH_SCHEME_ID, anvilo::NoAuthScheme());
    Tkv::TkvClientBase client(
        config, "tkv", "TKV", Http::CreateHttpClient(config), std::make_shared<Client::TkvErrorMarshaller>(),
        Tkv::MakeTkvEndpointProvider(),
        std::make_shared<anvilo::GenericAuthSchemeResolver<>>(
            std::vector<anvilo::AuthSchemeOption>{anvilo::SigV4aAuthSchemeOption::sigV4aAuthSchemeOption}),
        schemes);
    const auto request = RoleRequest();
    auto outcome = client.MakeRequestDeserialize(&request, "AssumeRole", Http::HttpMethod::HTTP_POST,
                                                 [](Endpoint::NVXEndpoint&) {});
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
    EXPECT_EQ(outcome.GetError().GetMessage(), "Failed to select an auth scheme");
    // Nor does it presign.
    EXPECT_EQ(client.GeneratePresignedUrl([](Endpoint::NVXEndpoint&) {}, Http::HttpMethod::HTTP_GET, "us-east-1",
                                          "tkv", 3600, {}, nullptr),
              "");
  }
  {
    auto client = KeyedClient();
    const auto request = RoleRequest();
    bool endpointSeen = false;
    // The response handler is left empty. The call logs this and gives up before it resolves an
    // endpoint, which the flag in the endpoint callback would otherwise reveal.
    client->MakeRequestAsync(&request, "AssumeRole", Http::HttpMethod::HTTP_POST,
                             [&](Endpoint::NVXEndpoint&) { endpointSeen = true; }, {}, {}, nullptr);
    EXPECT_FALSE(endpointSeen);
    EXPECT_TRUE(m_log->HasLine("[FATAL]", "Unable to continue NVXClient request: response handler is missing!"));
  }
  // One check for all the blocks. It says most about the last two, whose configuration points at
  // the emulator and whose requests would have been recorded there.
  EXPECT_TRUE(Requests().empty());
}

// Calls MakeRequestDeserialize directly, so the outcome holds the XML document itself and not a
// typed result.
TEST_F(TkvClientTest, RepliesAreReadAsXmlDocuments) {
  auto client = KeyedClient();
  const auto request = RoleRequest();
  // The rule is spent after one request. A retry would get a normal answer and succeed, so the
  // failure below also shows that an unreadable reply is not retried.
  s_emulator->AddRules(R"({"path":"/","times":1,"body":"not xml"})");
  auto outcome = client->MakeRequestDeserialize(&request, "AssumeRole", Http::HttpMethod::HTTP_POST,
                                                [](Endpoint::NVXEndpoint&) {});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::UNKNOWN);
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "Xml Parse Error");
  // Counts the lines instead of using HasLine, because the point is that the failure is logged
  // exactly once.
  int parseErrors = 0;
  for (const auto& line : m_log->Lines()) {
    if (line.find("[ERROR]") != std::string::npos && line.find("Xml parsing for error failed") != std::string::npos) {
      ++parseErrors;
    }
  }
  EXPECT_EQ(parseErrors, 1);

  // A reply without a body is a success with a null root element, not a parse error; callers must
  // check for that before reading the document.
  s_emulator->AddRules(R"({"path":"/","times":1,"status":204})");
  outcome = client->MakeRequestDeserialize(&request, "AssumeRole", Http::HttpMethod::HTTP_POST,
                                           [](Endpoint::NVXEndpoint&) {});
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_TRUE(outcome.GetResult().GetPayload().GetRootElement().IsNull());
  // The result reports OK although the rule answered 204, so this code does not tell an empty
  // reply from a full one.
  EXPECT_EQ(outcome.GetResult().GetResponseCode(), Http::HttpResponseCode::OK);
}

TEST_F(TkvClientTest, PresignedAssumeRoleUrls) {
  auto client = KeyedClient();
  Tkv::Model::AssumeRoleRequest request;
  request.SetRoleUrx(kRole);
  request.SetRoleSessionName("url");
  const std::string url = client->GeneratePresignedUrl(request, "us-east-1");
  ASSERT_FALSE(url.empty());
  // The call passes no lifetime, so the 3600 seconds are the default.
  EXPECT_NE(url.find("X-Nvz-Expires=3600"), std::string::npos) << url;
  EXPECT_NE(url.find("Action=AssumeRole"), std::string::npos) << url;
  EXPECT_TRUE(std::regex_match(url, std::regex(std::regex_replace(s_emulator->BaseUrl(true), std::regex("[.]"), "\\.") +
                                                "/?\\?.*")))
      << url;

  // python3's signer computes the same signature over the query without it.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(url, m, std::regex("[?&]X-Nvz-Signature=([0-9a-f]{64})")));
  // Copied out at once, because the next search reuses the same match object.
  const std::string claimed = m[1].str();
  // The signature cannot cover itself, so it is taken out with the ampersand before it:
  // A=1&X-Nvz-Signature=... leaves A=1. The rest keeps its order and encoding.
  const std::string query = std::regex_replace(url.substr(url.find('?') + 1), std::regex("&?X-Nvz-Signature=[0-9a-f]{64}"), "");
  ASSERT_TRUE(std::regex_search(url, m, std::regex("X-Nvz-Date=(\\d{8}T\\d{6}Z)")));
  const std::string date = m[1].str();
  bool matched = false;
  // The URL does not tell which payload value was signed, so both are tried and a match with
  // either one is enough.
  for (const char* payload : {"UNSIGNED-PAYLOAD", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}) {
    Utils::Json::JsonValue in;
    Utils::Array<Utils::Json::JsonValue> hostPair(2);
    hostPair[0].AsString("host");
    hostPair[1].AsString(s_emulator->BaseUrl(true).substr(8));
    Utils::Array<Utils::Json::JsonValue> headers(1);
    headers[0].AsArray(hostPair);
    Utils::Array<Utils::Json::JsonValue> signedHeaders(1);
    signedHeaders[0].AsString("host");
    in.WithString("method", "GET").WithString("path", "/").WithString("query", query).WithArray("headers", headers);
    in.WithString("payload_hash", payload).WithString("access_key", kAccessKey).WithString("secret_key", kSecretKey);
    in.WithString("region", "us-east-1").WithString("service", "tkv").WithString("date", date);
    // Only host is signed, and the date is already in the query, so the script must not add
    // headers of its own to what it signs.
    in.WithArray("signed_headers", signedHeaders).WithBool("content_sha256_header", false).WithBool("date_header", false);
    const auto out = NvxTest::RunNvx4Signer("sign", in.View().WriteCompact());
    if (out.View().GetString("signature") == claimed) matched = true;
  }
  EXPECT_TRUE(matched) << url;

  std::string body;
  // Fetches the URL with plain libcurl and no extra headers, which shows that the query alone
  // carries all the authorization needed.
  EXPECT_EQ(Curl(url, s_emulator->CaFile(), body), 200) << body;
  EXPECT_NE(body.find("<AccessKeyId>"), std::string::npos) << body;

  // Without a region the endpoint does not resolve: no URL.
  auto config = Config();
  config.endpointOverride.clear();
  config.region.clear();
  EXPECT_EQ(KeyedClient(config)->GeneratePresignedUrl(request, ""), "");
  EXPECT_TRUE(m_log->HasLine("[ERROR]", "Presigned URL generating failed. Encountered error: "));
}

// Resolves through the token service's rules, keeping the parameters each resolution was given.
class RecordingEndpointProvider : public Tkv::TkvEndpointProviderBase {
 public:
  // Wraps the provider the client would use by default, so the answers stay real and only the
  // parameters are observed.
  RecordingEndpointProvider() : m_inner(Tkv::MakeTkvEndpointProvider()) {}
  void InitBuiltInParameters(const Client::GenericClientConfiguration& config) override {
    m_inner->InitBuiltInParameters(config);
  }
  void InitBuiltInParameters(const Client::GenericClientConfiguration& config, const std::string& name) override {
    m_inner->InitBuiltInParameters(config, name);
  }
  void OverrideEndpoint(const std::string& endpoint) override { m_inner->OverrideEndpoint(endpoint); }
  Endpoint::ClientContextParameters& AccessClientContextParameters() override {
    // Hands out the inner provider's own object, so a parameter set through this wrapper takes
    // part in the inner resolution.
    return m_inner->AccessClientContextParameters();
  }
  const Endpoint::ClientContextParameters& GetClientContextParameters() const override {
    return m_inner->GetClientContextParameters();
  }
  Endpoint::ResolveEndpointOutcome ResolveEndpoint(const Endpoint::EndpointParameters& parameters) const override {
    // Resolution may be called from several threads. The lock protects the list and, as it is held
    // until the return, also makes the inner resolutions run one at a time.
    std::lock_guard<std::mutex> lock(m_mutex);
    seen.push_back(parameters);
    return m_inner->ResolveEndpoint(parameters);
  }
  // Mutable because ResolveEndpoint is const. Tests read it without the lock, so they must do so
  // only when no call is running.
  mutable std::vector<Endpoint::EndpointParameters> seen;

 private:
  std::shared_ptr<Tkv::TkvEndpointProviderBase> m_inner;
  mutable std::mutex m_mutex;
};

TEST_F(TkvClientTest, AnIdentitysAccountReachesTheEndpointRules) {
  for (const std::string account : {"", "210987654321"}) {
    SCOPED_TRACE(account);
    // A new provider for each pass, so the list starts empty and its size counts the resolutions
    // of this one call.
    auto provider = std::make_shared<RecordingEndpointProvider>();
    Auth::NVXCredentials credentials(kAccessKey, kSecretKey);
    credentials.SetAccountId(account);
    Tkv::TkvClient client(credentials, Config(), provider);
    // The features checked below are kept on the request, so each pass needs a new one.
    const auto request = RoleRequest();
    ASSERT_TRUE(client.AssumeRole(request).IsSuccess());
    ASSERT_EQ(provider->seen.size(), 1u);
    const auto& parameters = provider->seen[0];
    if (account.empty()) {
      // An empty account adds no parameter at all, rather than one with an empty value.
      EXPECT_TRUE(parameters.empty());
      EXPECT_EQ(request.GetUserAgentFeatures().count(Client::UserAgentFeature::RESOLVED_ACCOUNT_ID), 0u);
    } else {
      ASSERT_EQ(parameters.size(), 1u);
      EXPECT_EQ(parameters[0].GetName(), "AccountId");
      EXPECT_EQ(parameters[0].GetStrValueNoCheck(), account);
      // The origin shows that the account came in with the operation and not from the client's
      // configuration or built-in values.
      EXPECT_EQ(parameters[0].GetOrigin(), Endpoint::EndpointParameter::ParameterOrigin::OPERATION_CONTEXT);
      EXPECT_EQ(request.GetUserAgentFeatures().count(Client::UserAgentFeature::RESOLVED_ACCOUNT_ID), 1u);
    }
  }
}

// A request carrying an operation state continues on the client's executor and completes the state;
// the same state taken already leaves a later call synchronous.
TEST_F(TkvClientTest, ARequestWithAnOperationStateCompletesItAsynchronously) {
  auto client = KeyedClient();
  std::promise<Tkv::AssumeRoleOutcome> delivered;
  // The callback may run on another thread and holds the promise by reference, so the test has to
  // wait for it before the promise goes out of scope. It must run only once, since a second
  // set_value would throw.
  auto state = std::make_shared<Client::OutcomeAsyncOperationState<Tkv::AssumeRoleOutcome, anvilo::client::XmlOutcome>>(
      nullptr, [&delivered](Tkv::AssumeRoleOutcome&& outcome) { delivered.set_value(std::move(outcome)); });
  auto request = std::make_shared<Client::AsyncOperationRequest<Tkv::Model::AssumeRoleRequest>>(RoleRequest(), state);
  // The request needs the state when it is constructed, so the link back from the state can only
  // be made afterwards, and must be there before the call.
  state->BindRequest(request);
  auto immediate = client->MakeRequestDeserialize(request.get(), "AssumeRole", Http::HttpMethod::HTTP_POST,
                                                  [](Endpoint::NVXEndpoint&) {});
  ASSERT_FALSE(immediate.IsSuccess());
  // This failure is a placeholder that sends the caller to the state; the real outcome arrives
  // through the callback.
  EXPECT_EQ(immediate.GetError().GetMessage(), "Request continues on the async request path");
  auto future = delivered.get_future();
  // The time limit turns a completion that never comes into a failed test instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto outcome = future.get();
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
  EXPECT_FALSE(outcome.GetResult().GetCredentials().GetSessionToken().empty());

  // Taken: the request no longer offers its state, so the call runs on this thread.
  auto again = client->MakeRequestDeserialize(request.get(), "AssumeRole", Http::HttpMethod::HTTP_POST,
                                              [](Endpoint::NVXEndpoint&) {});
  EXPECT_TRUE(again.IsSuccess()) << again.GetError().GetMessage();
  // One request from the asynchronous call and one from the synchronous call; returning the
  // placeholder sent nothing extra.
  EXPECT_EQ(Requests().size(), 2u);
}

}  // namespace
