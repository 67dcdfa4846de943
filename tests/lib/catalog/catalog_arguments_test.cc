// Catalog-call arguments: identifiers, search patterns, the local matcher, the
// listing filter expression and the two catalog decisions. python3's `re` is
// the outside oracle for the matcher and the expressions.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../query/outside_check.h"
#include "metadata_fetcher/catalog_service.h"
#include "metadata_fetcher/metadata_utils.h"

namespace {

using ombrel::testing::JsonString;
using ombrel::testing::RunOracle;

// The last argument 0 selects pattern mode. Blanks, quotes and wildcards all stay as given, and
// the table argument is stored twice, as table and as table_pattern.
TEST(CatalogParameters, PatternModeKeepsArgumentsAndCopiesTheTablePattern) {
  const MetadataParameters p = GetCatalogParameters("  sales  ", "s%", "ord%", "c_1", "'TABLE', 'VIEW'", 0);
  EXPECT_EQ(p.catalog, "  sales  ");
  EXPECT_EQ(p.schema, "s%");
  EXPECT_EQ(p.table, "ord%");
  EXPECT_EQ(p.table_pattern, "ord%");
  EXPECT_EQ(p.column, "c_1");
  EXPECT_EQ(p.table_types, "'TABLE', 'VIEW'");
  EXPECT_EQ(p.data_type, 0);
  EXPECT_FALSE(p.metadata_id);
}

// With 1 as the last argument, catalog, schema, table and column are converted to identifiers.
// Leading blanks survive and trailing ones do not, so "  sales  " becomes "  sales". The table
// type list is not an identifier and passes unchanged.
TEST(CatalogParameters, IdentifierModeConvertsEachArgumentAndDropsThePattern) {
  const MetadataParameters p = GetCatalogParameters("  sales  ", "Sales", "\"Order Lines\"", "a\\b", "TABLE", 1);
  EXPECT_EQ(p.catalog, "  sales");
  EXPECT_EQ(p.schema, "Sales");  // never case-folded
  EXPECT_EQ(p.table, "Order Lines");
  EXPECT_EQ(p.table_pattern, "");
  EXPECT_EQ(p.column, "a\\b");
  EXPECT_EQ(p.table_types, "TABLE");
  EXPECT_TRUE(p.metadata_id);
}

// When there are two quotes, the text between them is the result and everything outside is
// dropped: x"ab"y gives ab. Otherwise only trailing blanks are removed.
TEST(CatalogParameters, IdentifierConversion) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\"Order Lines\"", "Order Lines"},
      {"x\"ab\"y", "ab"},
      {"\"\"", ""},
      {"a\"b  ", "a\"b"},        // one quote only: not a quoted identifier
      {"name \t\r\n", "name"},   // trailing blanks go
      {"name\v\f", "name\v\f"},  // vertical tab and form feed stay
      {" \t", ""},
      {"a\\b", "a\\b"},    // backslashes are kept, not doubled
      {"a\\\\b", "a\\\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertOdbcCatalogParamToIdentifier(c.in), c.out) << c.in;
}

// A percent sign becomes .* and an underscore becomes a dot. A backslash makes the next character
// literal and disappears itself, unless that character needs escaping in the expression too. So
// sales\_2024 becomes sales_2024, while a lone backslash at the end turns into an escaped
// backslash.
TEST(OmbrelExpression, ConvertsPatternsToRegularExpressions) {
  const struct {
    std::string pattern, expression;
  } cases[] = {
      {"sales%", "sales.*"},     {"sales_2024", "sales.2024"}, {"sales\\_2024", "sales_2024"},
      {"100\\%", "100%"},        {"a.b(c)", "a\\.b\\(c\\)"},   {"x-y=z", "x\\-y\\=z"},
      {"a\\\\%", "a\\\\.*"},     {"a\\", "a\\\\"},             {"a\\b%", "ab.*"},
      {"a\\.b", "a\\.b"},        {"\\\\", "\\\\"},             {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertOdbcPatternToOmbrelExpression(c.pattern), c.expression) << c.pattern;
  // 256 characters is the longest pattern that is converted. One more gives an empty expression.
  EXPECT_EQ(ConvertOdbcPatternToOmbrelExpression(std::string(257, 'a')), "");
  EXPECT_EQ(ConvertOdbcPatternToOmbrelExpression(std::string(256, 'a')), std::string(256, 'a'));
}

TEST(EcmaScriptForms, PatternsAndArgumentLists) {
  EXPECT_EQ(ConvertOdbcPatternToECMAScript("a_b"), "a.b");
  EXPECT_EQ(ConvertOdbcPatternToECMAScript("a\\_b"), "a_b");
  EXPECT_EQ(ConvertOdbcPatternToECMAScript("a\\\\_b"), "a\\\\.b");
  // Unlike in the filter expression above, the dot passes through unescaped.
  EXPECT_EQ(ConvertOdbcPatternToECMAScript("a.b%"), "a.b.*");
  EXPECT_EQ(ConvertOdbcArgumentListToECMAScriptPattern("%"), ".*");
  EXPECT_EQ(ConvertOdbcArgumentListToECMAScriptPattern("'TABLE', 'VIEW'"), "TABLE|VIEW");
  // The list is split at commas, blanks and single quotes around an item are dropped, and the
  // items are joined with a bar. A comma at the very end adds nothing, but an empty item in the
  // middle stays, as the a,,b case shows.
  EXPECT_EQ(ConvertOdbcArgumentListToECMAScriptPattern(" TABLE ,VIEW,"), "TABLE|VIEW");
  EXPECT_EQ(ConvertOdbcArgumentListToECMAScriptPattern("'SYSTEM TABLE'"), "SYSTEM TABLE");
  EXPECT_EQ(ConvertOdbcArgumentListToECMAScriptPattern("a,,b"), "a||b");
  EXPECT_EQ(ConvertOdbcArgumentListToECMAScriptPattern(""), "");
}

// The pattern has to cover the whole value, so ab does not match abc. The exception is the empty
// pattern, which accepts any value here, just as a lone percent sign does. An escaped wildcard
// matches only itself.
TEST(LikeMatcher, Cases) {
  const struct {
    std::string value, pattern;
    bool case_sensitive, match;
  } cases[] = {
      {"orders", "ord%", true, true},   {"orders", "%s", true, true},     {"orders", "o_ders", true, true},
      {"orders", "%", true, true},      {"orders", "", true, true},       {"orders", "ORD%", true, false},
      {"orders", "ORD%", false, true},  {"order_1", "order\\_1", true, true},
      {"orderX1", "order\\_1", true, false},                              {"ab", "a\\b", true, true},
      {"a\\", "a\\", true, true},       {"", "%%", true, true},           {"", "", true, true},
      {"", "_", true, false},           {"abc", "ab", true, false},       {"a%", "a\\%", true, true},
      {"ab", "a\\%", true, false},      {"", "\\%", true, false},         {"xaxb", "%a%b", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(like_matcher::MatchOdbcPattern(c.value, c.pattern, c.case_sensitive), c.match)
        << c.value << " ~ " << c.pattern;
  }
}

// Both functions read from left to right and take a backslash together with the character after
// it. In a\\% the first backslash therefore escapes the second, which leaves the percent sign as a
// real wildcard. A backslash with nothing after it stands for itself.
TEST(LikeMatcher, UnescapeAndWildcardScan) {
  EXPECT_EQ(like_matcher::Unescape("a\\"), "a\\");
  EXPECT_EQ(like_matcher::Unescape("a\\\\b"), "a\\b");
  EXPECT_EQ(like_matcher::Unescape("t\\_1\\%"), "t_1%");
  EXPECT_EQ(like_matcher::Unescape(""), "");
  EXPECT_FALSE(like_matcher::ContainsUnescapedWildcard("plain"));
  EXPECT_TRUE(like_matcher::ContainsUnescapedWildcard("ab%"));
  EXPECT_FALSE(like_matcher::ContainsUnescapedWildcard("a\\_b"));
  EXPECT_FALSE(like_matcher::ContainsUnescapedWildcard("a\\"));
  EXPECT_TRUE(like_matcher::ContainsUnescapedWildcard("a\\\\%"));
  EXPECT_FALSE(like_matcher::ContainsUnescapedWildcard(""));
}

// On random patterns over `ab.(%_\` and values over `ab.(\`, the matcher agrees
// with python's re on the pattern read escape-wise, and every filter
// expression compiles and accepts every value the matcher accepts.
TEST(LikeMatcher, AgreesWithPythonRe) {
  // A fixed seed repeats the same cases on each run, so a failure can be reproduced.
  std::mt19937 rng(20261216);
  const std::string pattern_chars = "ab.(%_\\";
  // Values contain neither % nor _, so a pattern that has one of them escaped can never match.
  const std::string value_chars = "ab.(\\";
  // Lengths start at 0, so empty patterns and values are drawn too. The blanks are only
  // placeholders that the loop overwrites.
  auto random_text = [&rng](const std::string& alphabet, int max_length) {
    std::string out(std::uniform_int_distribution<int>(0, max_length)(rng), ' ');
    for (char& c : out) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return out;
  };
  std::string cases;
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string pattern = random_text(pattern_chars, 6);
    const std::string value = random_text(value_chars, 4);
    const bool match = like_matcher::MatchOdbcPattern(value, pattern, true);
    accepted += match;
    // One JSON object per line: pattern, value, the matcher's verdict and the filter expression.
    cases += "{\"p\":" + JsonString(pattern) + ",\"v\":" + JsonString(value) + ",\"m\":" +
             (match ? "true" : "false") + ",\"e\":" + JsonString(ConvertOdbcPatternToOmbrelExpression(pattern)) +
             "}\n";
  }
  // The expressions are tested on accepted values, so a run with hardly any matches would prove
  // little.
  ASSERT_GT(accepted, 100);
  const auto verdict =
      RunOracle(std::string("python3 ") + OMBREL_CATALOG_TEST_DIR + "/check_catalog.py patterns {cases}", cases);
  EXPECT_EQ(verdict.exit_status, 0) << verdict.output;
}

// One all-lowercase name and one with a capital, so the tests can tell exact comparison from
// comparison that ignores case.
std::vector<OmbrelCatalogInfo> Known() { return {{"main", "SKARVEL"}, {"Sales", "DREVO"}}; }

// In pattern mode an empty catalog or an unescaped wildcard asks for enumeration. In identifier
// mode only the empty one does, because % is then an ordinary name. When the second argument is
// true, the answer is no even for these.
TEST(CatalogDecisions, EnumerationRequest) {
  auto pattern = [](const std::string& catalog) { return GetCatalogParameters(catalog, "", "", "", "", 0); };
  auto identifier = [](const std::string& catalog) { return GetCatalogParameters(catalog, "", "", "", "", 1); };
  EXPECT_TRUE(IsCatalogEnumerationRequest(pattern("%"), false));
  EXPECT_TRUE(IsCatalogEnumerationRequest(pattern("a_b"), false));
  EXPECT_FALSE(IsCatalogEnumerationRequest(pattern("a\\_b"), false));
  EXPECT_FALSE(IsCatalogEnumerationRequest(pattern("a\\"), false));
  EXPECT_TRUE(IsCatalogEnumerationRequest(pattern(""), false));
  EXPECT_TRUE(IsCatalogEnumerationRequest(identifier(""), false));
  EXPECT_FALSE(IsCatalogEnumerationRequest(identifier("%"), false));
  EXPECT_FALSE(IsCatalogEnumerationRequest(pattern("%"), true));
  EXPECT_FALSE(IsCatalogEnumerationRequest(pattern(""), true));
}

// The answer is no only when the request names a known catalog. Patterns with wildcards and empty
// catalogs give yes, and so does an unknown name such as zz. Pattern mode compares case exactly,
// so sales misses Sales, while identifier mode finds it. Escapes are resolved first, which turns
// ma\in into main.
TEST(CatalogDecisions, DependsOnDrevoSubCatalogs) {
  auto pattern = [](const std::string& catalog) { return GetCatalogParameters(catalog, "", "", "", "", 0); };
  auto identifier = [](const std::string& catalog) { return GetCatalogParameters(catalog, "", "", "", "", 1); };
  EXPECT_TRUE(CatalogRequestDependsOnDrevoSubCatalogs(pattern("Sal%"), false, "", Known()));
  EXPECT_FALSE(CatalogRequestDependsOnDrevoSubCatalogs(pattern("Sales"), false, "", Known()));
  EXPECT_TRUE(CatalogRequestDependsOnDrevoSubCatalogs(pattern("sales"), false, "", Known()));
  EXPECT_FALSE(CatalogRequestDependsOnDrevoSubCatalogs(identifier("sales"), false, "", Known()));
  EXPECT_TRUE(CatalogRequestDependsOnDrevoSubCatalogs(identifier("zz"), false, "", Known()));
  EXPECT_TRUE(CatalogRequestDependsOnDrevoSubCatalogs(pattern(""), false, "", Known()));
  EXPECT_FALSE(CatalogRequestDependsOnDrevoSubCatalogs(pattern("ma\\in"), false, "", Known()));
  // Single-catalog mode asks only about the configured catalog.
  EXPECT_FALSE(CatalogRequestDependsOnDrevoSubCatalogs(pattern("zz"), true, "MAIN", Known()));
  // The request names the known catalog main, but the configured one is other, which is unknown,
  // so the answer is yes. In the case before, MAIN is found although its case differs.
  EXPECT_TRUE(CatalogRequestDependsOnDrevoSubCatalogs(pattern("main"), true, "other", Known()));
}

}  // namespace
