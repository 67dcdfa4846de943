#include "auth/credentials_provider.h"

#include <gtest/gtest.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "../query/log_capture.h"
#include "auth/string_hash.h"
#include "auth_test_support.h"
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace {

using namespace std::chrono_literals;
using Nvx::Auth::NVXCredentials;
using Nvx::Utils::DateTime;
using ombrel::testing::FixedClock;
using ombrel::testing::LogCapture;
using ombrel::testing::MakeSettings;
using ombrel::testing::ThrownMessage;

using test_support::Hex;

// Runs the libc++ oracle over chains of texts; one combined seed per chain.
std::vector<std::uint64_t> OracleChains(const std::vector<std::vector<std::string>>& chains) {
  std::string name = OmbrelTest::TempPattern("ombrel_hash_in_");
  const int fd = mkstemp(name.data());
  EXPECT_GE(fd, 0);
  close(fd);
  {
    std::ofstream in(name);
    for (const auto& chain : chains) {
      for (std::size_t i = 0; i < chain.size(); ++i) in << (i ? "," : "") << Hex(chain[i]);
      in << "\n";
    }
  }
  const std::string command = std::string(OMBREL_LIBCXX_HASH_HELPER) + " < " + name;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::vector<std::uint64_t> seeds;
  unsigned long long value = 0;
  while (pipe != nullptr && fscanf(pipe, "%llu", &value) == 1) seeds.push_back(value);
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0);
  std::remove(name.c_str());
  return seeds;
}

TEST(CacheKey, HashCombineMatchesLibcxxAtEveryLength) {
  std::mt19937_64 random(20261216);
  std::vector<std::vector<std::string>> chains;
  for (int length = 0; length <= 300; ++length) {
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> chain;
      const int texts = 1 + round;
      for (int t = 0; t < texts; ++t) {
        // The first text of each chain has exactly the length; the others vary.
        const int n = t == 0 ? length : static_cast<int>(random() % 301);
        std::string text(static_cast<std::size_t>(n), '\0');
        for (char& c : text) c = static_cast<char>(random() & 0xff);
        chain.push_back(std::move(text));
      }
      chains.push_back(std::move(chain));
    }
  }
  const std::vector<std::uint64_t> expected = OracleChains(chains);
  ASSERT_EQ(expected.size(), chains.size());
  for (std::size_t i = 0; i < chains.size(); ++i) {
    std::uint64_t seed = 0;
    for (const auto& text : chains[i]) HashCombine(seed, text);
    ASSERT_EQ(seed, expected[i]) << "chain " << i << ", first text of " << chains[i][0].size() << " bytes";
  }
}

TEST(CacheKey, KnownValues) {
  EXPECT_EQ(ombrel::auth::CityHash64(""), 0x9ae16a3b2f90404fULL);
  EXPECT_EQ(ombrel::auth::CityHash64("alice"), 0xa7166b3170ca0408ULL);

  auto settings = MakeSettings({{"DSN", "ombrel"}, {"UID", "alice"}, {"empty", ""}});
  // An absent key and a key with an empty value give the same key.
  EXPECT_EQ(GetHashKeyFromParams({"absent"}, *settings), 11160318156688833032ULL);
  EXPECT_EQ(GetHashKeyFromParams({"empty"}, *settings), 11160318156688833032ULL);
  EXPECT_EQ(GetHashKeyFromParams({"empty", "absent"}, *settings), 16363048068791111810ULL);
  EXPECT_EQ(GetHashKeyFromParams({"DSN", "UID"}, *settings), 12117714158385285563ULL);
  EXPECT_EQ(GetHashKeyFromParams({"DSN", "UID"}, *settings, {"x"}), 3219733255750137796ULL);
  // Only values enter the key, never the names.
  auto renamed = MakeSettings({{"A", "ombrel"}, {"B", "alice"}});
  EXPECT_EQ(GetHashKeyFromParams({"A", "B"}, *renamed), 12117714158385285563ULL);
}

TEST(CredentialTests, RefreshMarginIs120000Ms) {
  const auto t = ombrel::testing::WholeSecondsFromNow(86400);
  FixedClock clock(t);
  const NVXCredentials fresh;
  EXPECT_TRUE(IsCredentialsEmpty(fresh));
  EXPECT_FALSE(IsExpiresSoon(fresh));
  EXPECT_FALSE(IsCredentialsEmpty(NVXCredentials("AK", "SK", "")));
  EXPECT_TRUE(IsCredentialsEmpty(NVXCredentials("AK", "", "ST")));
  EXPECT_TRUE(IsCredentialsEmpty(NVXCredentials("", "SK", "ST")));

  const struct {
    std::chrono::milliseconds left;
    bool soon;
  } cases[] = {{119999ms, true}, {120000ms, false}, {0ms, true}, {-5000ms, true}, {3600000ms, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsExpiresSoon(NVXCredentials("AK", "SK", "", DateTime(t + c.left))), c.soon) << c.left.count();
  }
}

NVXCredentials Sample(std::chrono::system_clock::time_point expiry) {
  return NVXCredentials("AKID", "se\"cret\\", "tok\nen", DateTime(expiry));
}

TEST(CredentialRecord, RoundTripAndExpiryMargin) {
  const auto t = ombrel::testing::WholeSecondsFromNow(86400);
  FixedClock clock(t);
  const std::string text = NvxCredsToJsonString(Sample(t + 120s));
  EXPECT_EQ(text.front(), '{');
  EXPECT_NE(text.find("\n\t\"AccessKeyId\" : \"AKID\","), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\n}");

  auto [found, read] = ExtractCredentialsFromFile(text);
  ASSERT_TRUE(found);
  EXPECT_EQ(read.GetNVXAccessKeyId(), "AKID");
  EXPECT_EQ(read.GetNVXSecretKey(), "se\"cret\\");
  EXPECT_EQ(read.GetSessionToken(), "tok\nen");
  EXPECT_EQ(read.GetExpiration(), DateTime(t + 120s));

  clock.Set(t + 1ms);
  auto [late, none] = ExtractCredentialsFromFile(text);
  EXPECT_FALSE(late);
  EXPECT_EQ(none.GetNVXAccessKeyId(), "");
  EXPECT_EQ(none.GetExpiration(), NVXCredentials::NeverExpires());
}

TEST(CredentialRecord, IncompleteOrDamagedRecordsAreNotFound) {
  FixedClock clock(ombrel::testing::WholeSecondsFromNow(0));
  LogCapture log;
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"2999-01-01T00:00:00Z"})",
       "[AUTH] Missing required credential parameter: SessionToken"},
      {R"({"SecretAccessKey":"s","SessionToken":""})", "[AUTH] Missing required credential parameter: AccessKeyId"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","SessionToken":"","Expiration":"soon"})",
       "[AUTH] Failed to parse credential expiration date: soon"},
      {"not json", "[AUTH] Failed to parse cached credentials JSON file"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ExtractCredentialsFromFile(c.text).first) << c.text;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.logged;
  }
  EXPECT_EQ(log.Count("Missing required credential parameter: Expiration"), 0u);
}

// A chain of `levels` elements nested below a root; the deepest is a role attribute.
Nvx::Utils::Xml::XmlDocument Nested(int levels) {
  auto doc = Nvx::Utils::Xml::XmlDocument::CreateWithRootNode("root");
  auto node = doc.GetRootElement();
  for (int i = 1; i < levels; ++i) node = node.CreateChildElement("level");
  auto attribute = node.CreateChildElement("saml2:Attribute");
  attribute.SetAttributeValue("Name", "Role");
  attribute.CreateChildElement("saml2:AttributeValue").SetText("deep");
  return doc;
}

TEST(XmlAttributeWalk, DepthLimitIs100LevelsBelowTheStart) {
  std::vector<std::string> values;
  // The value element sits 100 levels below the root: walked completely.
  getXmlAttributeValues(Nested(99).GetRootElement(), "Attribute", "Name", "Role", values, true, 0);
  EXPECT_EQ(values, std::vector<std::string>{"deep"});

  LogCapture log;
  values.clear();
  EXPECT_EQ(ThrownMessage([&] {
              getXmlAttributeValues(Nested(100).GetRootElement(), "Attribute", "Name", "Role", values, true, 0);
            }),
            "SAML response XML structure exceeds maximum allowed depth");
  EXPECT_NE(log.Text().find("[AUTH] XML recursion depth limit exceeded (100)"), std::string::npos);
}

TEST(XmlAttributeWalk, MatchesAndOrder) {
  const std::string xml =
      "<r><saml2:Attribute Name=\"Role\"><v>a</v><v>b</v></saml2:Attribute>"
      "<Attribute Name=\"Other\"><v>x</v></Attribute>"
      "<g><Attribute Name=\"Role\"><v>c</v></Attribute></g>"
      "<Attribute Name=\"Role\"/><Attribute Name=\"Role\"><v>skipped</v></Attribute></r>";
  const auto doc = Nvx::Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  ASSERT_TRUE(doc.WasParseSuccessful());
  std::vector<std::string> values;
  getXmlAttributeValues(doc.GetRootElement(), "Attribute", "Name", "Role", values, true, 0);
  // An empty matching element ends the walk of its level: the sibling after it is not collected.
  EXPECT_EQ(values, (std::vector<std::string>{"a", "b", "c"}));

  values.clear();
  getXmlAttributeValues(doc.GetRootElement(), "Attribute", "Name", "Role", values, false, 0);
  EXPECT_EQ(values, (std::vector<std::string>{"c"}));
}

TEST(XmlAttributeWalk, ManySiblingsDoNotDeepenTheStack) {
  auto doc = Nvx::Utils::Xml::XmlDocument::CreateWithRootNode("root");
  auto root = doc.GetRootElement();
  for (int i = 0; i < 100000; ++i) root.CreateChildElement("item");
  auto last = root.CreateChildElement("Attribute");
  last.SetAttributeValue("Name", "Role");
  last.CreateChildElement("v").SetText("found");
  std::vector<std::string> values;
  getXmlAttributeValues(doc.GetRootElement(), "Attribute", "Name", "Role", values, true, 0);
  EXPECT_EQ(values, std::vector<std::string>{"found"});
}

TEST(JsonHelpers, RequestBodyKeepsJsonTypes) {
  const Nvx::Utils::Json::JsonValue body(
      CreateJsonRequestBody({{"n", "3600"}, {"z", "null"}, {"s", "abc"}, {"b", "true"}, {"o", "{\"k\":[1]}"}}));
  ASSERT_TRUE(body.WasParseSuccessful());
  const auto view = body.View();
  EXPECT_TRUE(view.GetObject("n").IsIntegerType());
  EXPECT_EQ(view.GetInteger("n"), 3600);
  EXPECT_TRUE(view.KeyExists("z"));
  EXPECT_FALSE(view.ValueExists("z"));
  EXPECT_EQ(view.GetString("s"), "abc");
  EXPECT_TRUE(view.GetBool("b"));
  EXPECT_EQ(view.GetObject("o").GetArray("k").GetLength(), 1u);
  EXPECT_EQ(CreateJsonRequestBody({}), "{}");
}

TEST(EndpointOverrides, TokenServicesTakeTheirOverride) {
  auto settings = MakeSettings({{"TkvEndpointOverride", "https://tkv.example"}, {"TarnkeepEndpointOverride", ""}});
  Nvx::Client::ClientConfiguration config;
  InitializeTKEndpoint(*settings, config);
  EXPECT_EQ(config.endpointOverride, "");
  InitializeTkvEndpoint(*settings, config);
  EXPECT_EQ(config.endpointOverride, "https://tkv.example");
}

}  // namespace
