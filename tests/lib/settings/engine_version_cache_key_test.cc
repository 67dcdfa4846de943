#include "client/engine_version_cache_key.h"

#include <gtest/gtest.h>

#include "connection_settings.h"
#include "connection_string_parser.h"

namespace {

std::string Key(const std::string& text, const std::string& identity = "AKID\n1") {
  ConnectionSettings s(CreateAttrFromString(text), {});
  return BuildEngineVersionCacheKey(s, [&] { return identity; });
}

TEST(EngineVersionCacheKey, CachingOnlyForOne) {
  for (const auto& [value, on] :
       std::vector<std::pair<std::string, bool>>{{"1", true}, {"true", false}, {"yes", false}, {"", false}}) {
    ConnectionSettings s(CreateAttrFromString("EnableConnectionCaching=" + value), {});
    EXPECT_EQ(IsConnectionCachingEnabled(s), on) << value;
  }
}

TEST(EngineVersionCacheKey, CredentialIdentityHidesTheSecret) {
  const std::string a = CredentialIdentity("AKID", "secret", "token1");
  const std::string b = CredentialIdentity("AKID", "secret", "token2");
  EXPECT_EQ(a.rfind("AKID\n", 0), 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, CredentialIdentity("AKID", "secret", "token1"));
  EXPECT_EQ(a.find("secret"), std::string::npos);
  EXPECT_EQ(a.find("token1"), std::string::npos);
  EXPECT_EQ(a.find_first_not_of("0123456789", 5), std::string::npos);
}

TEST(EngineVersionCacheKey, KeyFields) {
  EXPECT_EQ(Key("NvxRegion=r;EndpointOverride=e;Workgroup=w"), "credential\nr\ne\nw\nAKID\n1");
  // Catalog and schema do not split the cache.
  EXPECT_EQ(Key("NvxRegion=r;Schema=s1;Catalog=c1"), Key("NvxRegion=r;Schema=s2;Catalog=c2"));
  EXPECT_NE(Key("NvxRegion=r", "A\n1"), Key("NvxRegion=r", "A\n2"));
  // Project connections key on the project, in any letter case of the type.
  EXPECT_EQ(Key("AuthenticationType=vintreliam;NvxRegion=r;VintrelDomainId=d;VintrelDomainRegion=dr"),
            "vintrel\nr\n\nprimary\nd\n\ndr\n");
  ConnectionSettings s(CreateAttrFromString("AuthenticationType=VintrelBrowserHvn"), {});
  EXPECT_EQ(BuildEngineVersionCacheKey(s, nullptr).rfind("vintrel\n", 0), 0u);
}

}  // namespace
