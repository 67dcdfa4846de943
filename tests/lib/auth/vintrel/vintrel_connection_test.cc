// The project-connection lookup: listing pages, the choice by work group, the
// credentials read with their secret, the shared connection-id cache and its
// stale entries, against the emulator's Plexmark routes; a fake client for the
// answers the emulator never gives.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../query/log_capture.h"
#include "auth/credentials_provider.h"
#include "auth/vintrel/sso_redeem_token_client.h"
#include "auth/vintrel/vintrel_connection_service.h"
#include "auth_test_support.h"
#include "vintrel_test_support.h"

namespace {

using namespace ombrel::testing;
namespace Model = Nvx::Plexmark::Model;

// One entry of the emulator's connection list. An empty work group leaves the member out instead
// of writing an empty text, which is how a connection without a work group looks.
std::string Connection(const std::string& domain, const std::string& project, const std::string& id,
                       const std::string& workgroup = "", const std::string& type = "OMBREL") {
  std::string json = "{\"domainId\":\"" + domain + "\",\"projectId\":\"" + project + "\",\"connectionId\":\"" + id +
                     "\",\"type\":\"" + type + "\"";
  if (!workgroup.empty()) json += ",\"workgroup\":\"" + workgroup + "\"";
  return json + "}";
}

// Each test uses a domain of its own: the process-wide cache outlives tests.
std::string UniqueDomain() {
  // The counter keeps domains apart within a run, and it is atomic so that a call from another
  // thread can't get the same number.
  static std::atomic<int> next{0};
  return "dzd-" + std::to_string(++next) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
}

class VintrelConnections : public VintrelEmulatorTest {
 protected:
  static Nvx::Auth::NVXCredentials Caller() { return Nvx::Auth::NVXCredentials(kVintrelAccessKey, kVintrelSecretKey); }
  // Makes a new service object for each call, so whatever two calls share can only come from the
  // process-wide cache. The project is always "p", and caching is off unless a test asks for it.
  static VintrelConnectionServiceImpl Service(const std::string& domain, const std::string& workgroup,
                                              bool caching = false,
                                              const Nvx::Auth::NVXCredentials& caller = Caller()) {
    return VintrelConnectionServiceImpl(caller, PlexmarkConfig(), domain, "p", workgroup, caching);
  }
};

// One pass through the whole lookup: list the project's connections page by page, choose one by
// work group, then read that connection with its secret.
TEST_F(VintrelConnections, PagesWorkgroupChoiceAndSecretRead) {
  const std::string d = UniqueDomain();
  // A page size of 1 forces a second page. "Primary" comes first and differs only in case, so a
  // match that ignored case would not settle on c-lower. The connection of project "other" must
  // not show up at all.
  ConfigurePlexmark("{\"pageSize\":1,\"connections\":[" + Connection(d, "p", "c-upper", "Primary") + "," +
                    Connection(d, "other", "c-other", "primary") + "," + Connection(d, "p", "c-lower", "primary") +
                    "]}");
  const auto before = std::chrono::system_clock::now();
  const auto credentials = Service(d, "primary").GetConnectionCredentials();
  EXPECT_EQ(credentials.GetNVXAccessKeyId().substr(0, 4), "ASIA");
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::milliseconds(credentials.GetExpiration().Millis()));
  // The credentials last about an hour. The bounds leave five minutes below and one above for the
  // time the calls take.
  EXPECT_GT(expiry, before + std::chrono::minutes(55));
  EXPECT_LT(expiry, before + std::chrono::minutes(61));

  const auto sent = Requests("/v2/domains/");
  // Two pages for the two connections of project p, then one read. The connection of the other
  // project would have added a third page.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/v2/domains/" + d + "/connections?projectIdentifier=p&type=OMBREL");
  EXPECT_NE(sent[1].target.find("nextToken="), std::string::npos);
  // The listing carries no secrets, so the chosen id is read once more with withSecret=1.
  EXPECT_EQ(sent[2].target, "/v2/domains/" + d + "/connections/c-lower?withSecret=1");
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "GET");
    // The signature's scope must name the caller's key, the region and the plexmark service.
    EXPECT_NE(r.authorization.find(std::string("Credential=") + kVintrelAccessKey + "/"), std::string::npos);
    EXPECT_NE(r.authorization.find("/vr-east-1/plexmark/"), std::string::npos);
  }
}

// The cases fix the rule of choice. A single connection is taken even when its work group differs
// from the setting; with several, exactly one must match, and an empty setting can't choose
// between them. Each refusal has its own message.
TEST_F(VintrelConnections, ChoiceAndItsRefusals) {
  struct Case {
    std::vector<std::string> workgroups;  // one connection each, "-" for none
    std::string setting;
    std::string chosen;  // or the error
  };
  const std::vector<Case> cases{
      {{"other"}, "primary", "c0"},
      {{"primary", "-"}, "", "[VINTREL] Multiple Ombrel connections found for project p. Specify Workgroup to select "
                             "which connection to use."},
      {{"a", "b"}, "c", "[VINTREL] No Ombrel connection matching workgroup 'c' in project p"},
      {{"a", "-", "a"}, "a", "[VINTREL] Multiple Ombrel connections match workgroup 'a' in project p"},
      {{"-", "b"}, "b", "c1"},
      {{}, "b", "[VINTREL] No Ombrel connections found for project p"},
  };
  for (const auto& c : cases) {
    const std::string d = UniqueDomain();
    std::string list;
    for (std::size_t i = 0; i < c.workgroups.size(); ++i) {
      if (i) list += ",";
      // Ids follow the position in the list, so in the case {"-", "b"} the connection with work
      // group b is c1. The dash stands for a connection that has no work group at all.
      list += Connection(d, "p", "c" + std::to_string(i), c.workgroups[i] == "-" ? "" : c.workgroups[i]);
    }
    // A connection of another type is never listed.
    list += std::string(list.empty() ? "" : ",") + Connection(d, "p", "glue", c.setting, "DREVO");
    ConfigurePlexmark("{\"connections\":[" + list + "]}");
    std::string outcome;
    try {
      Service(d, c.setting).GetConnectionCredentials();
      // After a success the last request is the read with the secret, and its path shows which
      // connection was chosen.
      outcome = Requests("/v2/domains/").back().target;
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    // Expected errors begin with the [VINTREL] prefix and expected ids don't, so a single field
    // can serve for both.
    if (c.chosen.rfind("[VINTREL]", 0) == 0) {
      EXPECT_EQ(outcome, c.chosen);
    } else {
      EXPECT_EQ(outcome, "/v2/domains/" + d + "/connections/" + c.chosen + "?withSecret=1");
    }
  }
}

// The first page brings a token and the second brings the same one again. The listing must stop
// there with an error, after exactly two calls, instead of asking for ever.
TEST_F(VintrelConnections, ARepeatedPageTokenEndsTheListing) {
  const std::string d = UniqueDomain();
  ConfigurePlexmark("{\"repeatNextToken\":true,\"connections\":[" + Connection(d, "p", "c0") + "]}");
  EXPECT_EQ(ThrownMessage([&] { Service(d, "").GetConnectionCredentials(); }),
            "[VINTREL] ListConnections failed: repeated nextToken");
  EXPECT_EQ(Count("listConnections"), 2);
}

TEST_F(VintrelConnections, ServiceErrorsNameTheirMessage) {
  const std::string d = UniqueDomain();
  ConfigurePlexmark("{\"connections\":[" + Connection(d, "p", "c0") + "]}");
  // A key the emulator doesn't know. The service's own message has to reach the user behind the
  // name of the operation that failed.
  const Nvx::Auth::NVXCredentials stranger("AKUNKNOWN", "nope");
  EXPECT_EQ(ThrownMessage([&] { Service(d, "", false, stranger).GetConnectionCredentials(); }),
            "[VINTREL] ListConnections failed: The security token included in the request is invalid.");
}

// The counts run on through the whole test, also across the second ConfigurePlexmark, so each
// expected number includes the calls before it.
TEST_F(VintrelConnections, CachedIdIsSharedAndReResolvedWhenStale) {
  const std::string d = UniqueDomain();
  ConfigurePlexmark("{\"connections\":[" + Connection(d, "p", "c-old") + "]}");
  Service(d, "", true).GetConnectionCredentials();
  Service(d, "", true).GetConnectionCredentials();
  EXPECT_EQ(Count("listConnections"), 1);
  // The cache holds the connection id and not the credentials, so the secret is read again for
  // each connection even when the listing is skipped.
  EXPECT_EQ(Count("getConnection"), 2);
  // Caching off neither reads nor writes the shared entry.
  Service(d, "", false).GetConnectionCredentials();
  EXPECT_EQ(Count("listConnections"), 2);
  // Another caller identity has an entry of its own.
  const auto issued = Service(d, "", false).GetConnectionCredentials();
  Service(d, "", true, issued).GetConnectionCredentials();
  EXPECT_EQ(Count("listConnections"), 4);

  // The project's connection is replaced: the cached id is not found any more.
  ConfigurePlexmark("{\"connections\":[" + Connection(d, "p", "c-new") + "]}");
  LogCapture log;
  // The cached c-old is tried first and not found. The service then lists again, which is the
  // fifth listing, and reads c-new.
  Service(d, "", true).GetConnectionCredentials();
  EXPECT_EQ(log.Count("[VINTREL] Cached connection id c-old no longer resolves, re-resolving"), 1u);
  EXPECT_EQ(Requests("/v2/domains/").back().target, "/v2/domains/" + d + "/connections/c-new?withSecret=1");
  // Still five listings afterwards, so the new id has replaced the old one in the cache.
  Service(d, "", true).GetConnectionCredentials();
  EXPECT_EQ(Count("listConnections"), 5);
}

// A client whose answers the test writes.
class FakePlexmark : public Nvx::Plexmark::PlexmarkClient {
 public:
  // The key and region only satisfy the base class. Both operations are overridden, so no request
  // is sent.
  FakePlexmark() : PlexmarkClient(Nvx::Auth::NVXCredentials("AK", "SK"), Config()) {}
  Model::ListConnectionsOutcome ListConnections(const Model::ListConnectionsRequest&) const override {
    ++lists;
    Nvx::Utils::Json::JsonValue page("{\"items\":[{\"connectionId\":\"" + listed + "\"}]}");
    return Model::ListConnectionsResult(page.View());
  }
  Model::GetConnectionOutcome GetConnection(const Model::GetConnectionRequest& request) const override {
    ++gets;
    // Only the id that the listing gives exists. Any other is answered as not found, which is how
    // a stale id from the cache looks to the service.
    if (request.GetIdentifier() != listed) {
      return Nvx::Plexmark::PlexmarkError(Nvx::Client::CoreErrors::RESOURCE_NOT_FOUND, "ResourceNotFoundException",
                                          "Connection " + request.GetIdentifier() + " not found", false);
    }
    Nvx::Utils::Json::JsonValue result(reply);
    return Model::GetConnectionResult(result.View());
  }
  static Nvx::Client::ClientConfiguration Config() {
    Nvx::Client::ClientConfiguration c;
    c.region = "vr-east-1";
    return c;
  }
  std::string listed = "c1";
  std::string reply;
  // The overridden operations are const, so the counters have to be mutable.
  mutable int lists = 0;
  mutable int gets = 0;
};

// The reply of the read is checked again although the listing already asked for one type. Another
// type, a missing secret and missing credentials are each refused with the connection's id in the
// message.
TEST(VintrelConnectionAnswers, TypeAndCredentialChecks) {
  struct Case {
    std::string reply;
    std::string expected;  // the error, or "" for success
  };
  const std::vector<Case> cases{
      {R"({"type":"OMBREL","connectionCredentials":{"accessKeyId":"A","secretAccessKey":"S","expiration":1900000000}})",
       ""},
      {R"({"type":"DREVO","connectionCredentials":{"accessKeyId":"A","secretAccessKey":"S"}})",
       "[VINTREL] Connection c1 is not an Ombrel connection"},
      {R"({"type":"OMBREL","connectionCredentials":{"accessKeyId":"A"}})",
       "[VINTREL] GetConnection returned empty credentials for c1"},
      {R"({"type":"OMBREL"})", "[VINTREL] GetConnection returned empty credentials for c1"},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakePlexmark>();
    fake->reply = c.reply;
    // A cache for each case, so an id from one case can't reach the next.
    ConnectionIdCache cache(300000);
    VintrelConnectionServiceImpl service(fake, "d", "p", "", cache, false);
    if (c.expected.empty()) {
      const auto credentials = service.GetConnectionCredentials();
      EXPECT_EQ(credentials.GetSessionToken(), "");
      // The reply gives the expiration in seconds, 1900000000, and the credentials hold it in
      // milliseconds, hence the three extra zeros. A missing session token reads as empty.
      EXPECT_EQ(credentials.GetExpiration().Millis(), 1900000000000LL);
    } else {
      EXPECT_EQ(ThrownMessage([&] { service.GetConnectionCredentials(); }), c.expected);
    }
  }
}

TEST(VintrelConnectionAnswers, NotFoundIsRetriedOnlyForAnIdFromTheCache) {
  auto fake = std::make_shared<FakePlexmark>();
  fake->reply = R"({"type":"OMBREL","connectionCredentials":{"accessKeyId":"A","secretAccessKey":"S"}})";
  ConnectionIdCache cache(300000);
  // The key of the injected-client form has no prefix.
  const std::string key = "\nd\np\n";
  // Puts a wrong id into the empty cache: the callback runs because nothing is stored under the
  // key yet, and its result is kept.
  cache.GetOrCompute(key, [] { return std::string("stale"); }, nullptr);
  VintrelConnectionServiceImpl cached(fake, "d", "p", "", cache, true);
  EXPECT_EQ(cached.ConnectionIdCacheKey(), key);
  EXPECT_EQ(cached.GetConnectionCredentials().GetNVXAccessKeyId(), "A");
  EXPECT_EQ(fake->lists, 1);
  // Two reads: "stale" is not found, one listing gives c1, and c1 is read.
  EXPECT_EQ(fake->gets, 2);
  // The callback would return "unused" if it ran. Getting "c1" shows that the entry was replaced
  // and not merely removed.
  EXPECT_EQ(cache.GetOrCompute(key, [] { return std::string("unused"); }, nullptr), "c1");

  // An id this very call resolved is not resolved again.
  ConnectionIdCache empty(300000);
  // Lists c1 but then never finds it, so even a freshly resolved id fails.
  struct Liar : FakePlexmark {
    Model::GetConnectionOutcome GetConnection(const Model::GetConnectionRequest& request) const override {
      ++gets;
      return Nvx::Plexmark::PlexmarkError(Nvx::Client::CoreErrors::RESOURCE_NOT_FOUND, "ResourceNotFoundException",
                                          "Connection " + request.GetIdentifier() + " not found", false);
    }
  };
  auto always_missing = std::make_shared<Liar>();
  VintrelConnectionServiceImpl fresh(always_missing, "d", "p", "", empty, true);
  EXPECT_EQ(ThrownMessage([&] { fresh.GetConnectionCredentials(); }),
            "[VINTREL] GetConnection failed: Connection c1 not found");
  // One listing and one read: not found for an id that didn't come from the cache is final. Trying
  // again would only repeat the same answer, or loop without end.
  EXPECT_EQ(always_missing->lists, 1);
  EXPECT_EQ(always_missing->gets, 1);
}

TEST(VintrelConnectionAnswers, BurstOfConnectionsListsOnce) {
  // The fake answers from several threads; its counters are atomic here.
  struct CountingPlexmark : FakePlexmark {
    Model::ListConnectionsOutcome ListConnections(const Model::ListConnectionsRequest& request) const override {
      ++list_calls;
      // The pause keeps the first listing open long enough for the other threads to arrive while
      // it runs. They then have to wait for its result instead of finding it finished.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return FakePlexmark::ListConnections(request);
    }
    Model::GetConnectionOutcome GetConnection(const Model::GetConnectionRequest& request) const override {
      ++get_calls;
      return FakePlexmark::GetConnection(request);
    }
    mutable std::atomic<int> list_calls{0};
    mutable std::atomic<int> get_calls{0};
  };
  std::vector<std::shared_ptr<CountingPlexmark>> clients;
  // Each thread gets a client of its own, as separate connections would have. The cache is the one
  // thing they share, so a single listing can only be its doing.
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_shared<CountingPlexmark>());
    clients.back()->reply = R"({"type":"OMBREL","connectionCredentials":{"accessKeyId":"A","secretAccessKey":"S"}})";
  }
  ConnectionIdCache cache(300000);
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // The listed connection has no work group, yet "w" still gets it, as it is the only one.
      VintrelConnectionServiceImpl service(clients[i], "d", "p", "w", cache, true);
      if (service.GetConnectionCredentials().GetNVXAccessKeyId() == "A") ++succeeded;
    });
  }
  for (auto& t : threads) t.join();
  int lists = 0;
  int gets = 0;
  for (const auto& c : clients) {
    lists += c->list_calls;
    gets += c->get_calls;
  }
  EXPECT_EQ(succeeded, 8);
  // One listing serves all eight, but each connection still reads its own credentials. Which
  // client does the listing is open, so the counters are added up.
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(gets, 8);
}

}  // namespace

namespace {

using namespace ombrel::testing;

class VintrelRedeem : public VintrelEmulatorTest {
 protected:
  // The domain is fixed at dzd-1; only the endpoint changes between the tests.
  static SsoRedeemTokenClientImpl Client(const std::string& override_url) {
    return SsoRedeemTokenClientImpl("dzd-1", "vr-east-1", PlexmarkConfig(), override_url);
  }
};

TEST_F(VintrelRedeem, ScopedTokenBecomesDomainCredentials) {
  // The emulator is told two tokens and the scopes each one carries. Only the first has the scope
  // for domain access, so the second is a known token that is still refused.
  ConfigurePlexmark(R"({"redeemTokens":{"12345":["plexmark:domain:access"],"wrong":["sso:account:access"]}})");
  LogCapture log;
  const auto credentials = Client(Emu().BaseUrl(true)).RedeemAccessToken("12345");
  EXPECT_EQ(credentials.GetNVXAccessKeyId().substr(0, 4), "ASIA");
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  EXPECT_FALSE(IsExpiresSoon(credentials));
  const auto sent = Requests("/sso/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The request isn't signed: the caller has no NVX credentials yet, and the access token in the
  // body is what identifies the user.
  EXPECT_TRUE(sent[0].authorization.empty());
  // A token of digits still goes as a JSON string.
  const Nvx::Utils::Json::JsonValue body(sent[0].body);
  EXPECT_EQ(body.View().GetAllObjects().size(), 2u);
  EXPECT_EQ(body.View().GetString("domainId"), "dzd-1");
  // "12345" would also be a valid JSON number. If it were written as one, the service would get a
  // value of the wrong type, so the type is checked as well as the text.
  EXPECT_TRUE(body.View().GetObject("accessToken").IsString());
  EXPECT_EQ(body.View().GetString("accessToken"), "12345");
  EXPECT_EQ(log.Count("[VINTREL_REDEEM] Redeeming SSO access token at " + Emu().BaseUrl(true) +
                      "/sso/redeem-token, domain=dzd-1"),
            1u);
  // The log names the endpoint and the domain, but the token itself must not appear in it.
  EXPECT_EQ(log.Count("12345"), 0u);

  EXPECT_EQ(ThrownMessage([&] { Client(Emu().BaseUrl(true)).RedeemAccessToken("wrong"); }),
            "Could not authenticate the user");
  EXPECT_EQ(ThrownMessage([&] { Client(Emu().BaseUrl(true)).RedeemAccessToken(""); }),
            "[VINTREL_REDEEM] RedeemAccessToken called with empty SSO access token");
  // Two requests in all, for "12345" and for "wrong". The empty token is refused before anything
  // is sent.
  EXPECT_EQ(Requests("/sso/").size(), 2u);
}

TEST_F(VintrelRedeem, RepliesWithoutUsableCredentials) {
  struct Case {
    std::string reply;
    std::string expected;
  };
  // A missing object and a missing key are told apart. A secret given as the number 7 counts as
  // missing, while an unknown extra member is ignored and the session token may be absent.
  const std::vector<Case> cases{
      {"{}", "[VINTREL_REDEEM] RedeemAccessToken response missing 'credentials' object"},
      {R"({"credentials":{"accessKeyId":"A"}})",
       "[VINTREL_REDEEM] RedeemAccessToken response missing access key or secret"},
      {R"({"credentials":{"accessKeyId":"A","secretAccessKey":7}})",
       "[VINTREL_REDEEM] RedeemAccessToken response missing access key or secret"},
      {R"({"credentials":{"accessKeyId":"A","secretAccessKey":"S"},"other":1})", ""},
  };
  for (const auto& c : cases) {
    // The reply is inserted as raw JSON, so each case must be a complete object. The token keeps
    // the right scope, so the call itself succeeds and only the reading of the reply is tested.
    ConfigurePlexmark(R"({"redeemTokens":{"t":["plexmark:domain:access"]},"redeemReply":)" + c.reply + "}");
    if (c.expected.empty()) {
      const auto credentials = Client(Emu().BaseUrl(true)).RedeemAccessToken("t");
      EXPECT_EQ(credentials.GetNVXSecretKey(), "S");
      EXPECT_EQ(credentials.GetSessionToken(), "");
    } else {
      EXPECT_EQ(ThrownMessage([&] { Client(Emu().BaseUrl(true)).RedeemAccessToken("t"); }), c.expected) << c.reply;
    }
  }
}

TEST_F(VintrelRedeem, EndpointOverrideAndDefaultHost) {
  EXPECT_EQ(Client("https://portal.example:8443").BuildEndpointUrl(), "https://portal.example:8443/sso/redeem-token");
  // The compared start is 27 characters long and ends with the dot after the region. What follows
  // it is the SDK's choice of domain and is left open.
  EXPECT_EQ(Client("").BuildEndpointUrl().substr(0, 27), "https://plexmark.vr-east-1.");
  // An override ending in a slash is taken as given.
  EXPECT_EQ(Client("https://portal.example/").BuildEndpointUrl(), "https://portal.example//sso/redeem-token");
}

}  // namespace
